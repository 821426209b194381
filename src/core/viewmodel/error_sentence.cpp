/*
 * Turns failures of mail servers, the keyring, the mail store, AI requests and signatures into
 * localized sentences a user can act on. The "of" overloads join whatFailed's name for the action
 * to a reason; the "reason" overloads find that reason, trying the specific sources before the
 * general sentence, and build it with compose from cause, hint and details. Errors that reach this
 * code only as text are recognised by table entry or by known prefix, so the wording of those
 * prefixes is part of the contract. installSignatureSentences hooks the exception overload into
 * the signature service and has to run before that service reports a failure in these words.
 */
#include "viewmodel/error_sentence.h"

#include "model/localized_text.h"
#include "signatures/email_signature_service.h"
#include "transport/email_connection_test_text.h"

#include <QRegularExpression>

namespace orvelle::ErrorSentence {

namespace {

using Cause = LibEtPanError::Cause;

// Looks a sentence up by its table key, with the Chinese wording passed along as the fallback. The
// key goes through fromLatin1, so it must stay ASCII or Latin-1; the fallback is UTF-16 and must
// end in a null, as a u"" literal does.
QString keyed(const char *key, const char16_t *fallback)
{
    return localized::text(QString::fromLatin1(key), QString::fromUtf16(fallback));
}

// One Han character is enough. ownWords uses this to tell this program's Chinese sentences from a
// library's words, so a library message that quotes a Chinese name counts as Chinese too.
bool hasHan(const QString &s)
{
    for (const QChar c : s)
        if (c.script() == QChar::Script_Han)
            return true;
    return false;
}

// "<reason>. <what to do>" (either may be empty), then "(details: <own words>)".
QString compose(const QString &why, const QString &hint, const QString &words = QString())
{
    // An empty part leaves no stray punctuation: with no reason the hint stands alone, and the
    // joining format is used only when both exist. Reason "A", hint "B" and words "c" give
    // "A。B（详细信息：c）" with the fallback formats.
    QString out = why;
    if (!hint.isEmpty())
        out = out.isEmpty() ? hint : localized::format(keyed("error.format.hint", u"%@。%@"), {out, hint});
    // Trimmed first, so words of white space alone add no empty pair of brackets.
    const QString own = words.trimmed();
    if (!own.isEmpty())
        out = localized::format(keyed("error.format.detail", u"%@（详细信息：%@）"), {out, own});
    return out;
}

QString networkHint()
{
    return keyed("error.hint.network", u"请检查网络连接并确认服务器正在运行，然后重试。");
}

QString laterHint()
{
    return keyed("error.hint.later", u"请稍后重试。");
}

// What to do after a session failure of a known cause; empty where the reason already says it.
QString hintFor(Cause cause)
{
    // There is no default branch, which lets a compiler warn when a new Cause is not handled here;
    // a value outside the list ends at the network hint below the switch.
    switch (cause) {
    case Cause::hostNotFound:
    case Cause::refused:
    case Cause::unreachable:
    case Cause::timedOut:
    case Cause::connectionLost:
    case Cause::other:
        return networkHint();
    case Cause::proxy:
        return keyed("error.hint.proxy", u"请检查代理设置。");
    case Cause::notMailServer:
    case Cause::tlsHandshake:
        // An empty hint makes compose return the reason without the joining format.
        return QString();
    case Cause::greetingRejected:
        return laterHint();
    case Cause::certificateUntrusted:
        // Its reason already says how to trust the certificate.
        return QString();
    case Cause::certificateHostMismatch:
    case Cause::certificateExpired:
        return keyed("error.hint.certificate",
                     u"请检查账户设置中的服务器地址；如果证书无误，请在系统的证书存储中信任它。");
    case Cause::credentialsRejected:
        return keyed("error.hint.password", u"请在账户设置中重新输入密码；部分邮箱服务需要使用应用专用密码。");
    case Cause::noUsableLogin:
    case Cause::plainTextRefused:
        return keyed("error.hint.serverSettings", u"请检查账户设置中的端口和加密方式。");
    }
    return networkHint();
}

// The keyring's answer, told apart by the words the secret store writes for each case.
QString keyringReason(const QString &why)
{
    // The secret store writes "Secret Service read failed: <case> (<the library's words>)".
    static const QRegularExpression library(QStringLiteral(R"(\((.*)\)\s*$)"));
    // The match is greedy and tied to the end of the text, so it runs from the first bracket that
    // fits to the last one: "failed: x (a (b))" yields "a (b)". Without a closing bracket at the
    // end, ownWords picks the details instead.
    const QRegularExpressionMatch m = library.match(why);
    const QString words = m.hasMatch() ? m.captured(1) : ownWords(why);
    // These phrases are matched exactly, case included, against the secret store's English text.
    // If the wording changes there, the answer drops to the general keyring sentence at the end.
    if (why.contains(QLatin1String("keyring is locked")))
        return compose(keyed("error.keyring.locked", u"钥匙串已锁定"),
                       keyed("error.hint.unlockKeyring",
                             u"请解锁钥匙串（桌面会要求输入登录密码），然后重试；已保存的密码不受影响。"),
                       words);
    if (why.contains(QLatin1String("no Secret Service reachable")))
        return compose(keyed("error.keyring.missing", u"没有正在运行的钥匙串服务"),
                       keyed("error.hint.startKeyring",
                             u"请启动桌面的钥匙串服务（GNOME Keyring 或 KWallet），然后重试；已保存的密码不受影响。"),
                       words);
    return compose(keyed("error.keyring.failed", u"无法读取钥匙串"),
                   keyed("error.hint.keyringRetry", u"请重试；已保存的密码不受影响。"), words);
}

// A failure on this computer names what failed here; the server is not mentioned.
QString localReason(const EmailServiceError &error)
{
    using LocalCause = EmailServiceError::LocalCause;
    switch (error.localCause()) {
    case LocalCause::memory:
        return compose(keyed("error.reason.localMemory", u"这台电脑的内存不够用"),
                       keyed("error.hint.localMemory", u"请关闭一些程序，然后重试。"));
    case LocalCause::cancelled:
        // Leaves the switch for the sentence below, which also serves as the answer for a value
        // the switch does not list.
        break;
    }
    return compose(
        keyed("error.reason.localCancelled", u"Orvelle 当时太忙，在这台电脑上停止了等待；不是邮件服务器的问题"),
        laterHint());
}

// Both constants are compared with the error's text character by character, the prefix with its
// closing space. They are for recognition, not display, so they are not looked up in the tables.
const QString keyringReadPrefix = QStringLiteral("无法读取钥匙串中的密码: ");
const QString passwordNotFound = QStringLiteral("密码未找到");

// A mail-service error known only by the description a lower layer kept ("认证失败: 密码未找到").
std::optional<EmailServiceError> serviceErrorIn(const QString &description)
{
    using Code = EmailServiceError::Code;
    // Only codes whose prefix can be told apart in a plain description are tried, in this order,
    // and the first prefix that fits wins.
    for (const Code code :
         {Code::connectionFailed, Code::authenticationFailed, Code::networkError, Code::parseError, Code::timedOut}) {
        const QString head = EmailServiceError::prefix(code);
        if (!description.startsWith(head))
            continue;
        // The prefix is cut off because reason compares what remains with passwordNotFound and
        // keyringReadPrefix from its first character. "认证失败: 密码未找到" must become "密码未找到" to get the
        // sentence about a missing password.
        const QString rest = description.mid(head.size());
        switch (code) {
        case Code::connectionFailed:
            return EmailServiceError::connectionFailed(rest);
        case Code::authenticationFailed:
            return EmailServiceError::authenticationFailed(rest);
        case Code::networkError:
            return EmailServiceError::networkError(rest);
        case Code::parseError:
            return EmailServiceError::parseError(rest);
        // Stands for timedOut alone, the one code in the loop's list without a case above. A code
        // added to that list needs its own case, or it would come back as a timeout.
        default:
            return EmailServiceError::timedOut(rest);
        }
    }
    return std::nullopt;
}

QString heading(Action action, const QString &why)
{
    return localized::format(keyed("error.format.heading", u"%@: %@"), {whatFailed(action), why});
}

} // namespace

// Names the failed action without a cause; heading puts it before the colon, and the exception
// overload returns it alone when there is no exception to explain.
QString whatFailed(Action action)
{
    switch (action) {
    case Action::operation:
        return keyed("error.action.operation", u"操作失败");
    case Action::archive:
        return keyed("error.action.archive", u"归档失败");
    case Action::remove:
        return keyed("error.action.remove", u"删除失败");
    case Action::loadFolders:
        return keyed("error.action.loadFolders", u"加载文件夹失败");
    case Action::loadBody:
        return keyed("error.action.loadBody", u"加载正文失败");
    case Action::polish:
        return keyed("error.action.polish", u"AI 美化失败");
    case Action::exportFile:
        return keyed("error.action.export", u"导出失败");
    case Action::send:
        return keyed("error.action.send", u"发送失败");
    case Action::saveDraft:
        // Takes its key from the compose window's group rather than from "error.action", so a
        // change to that entry shows here as well.
        return keyed("compose.saveDraft.failed", u"保存草稿失败");
    case Action::loadThread:
        return keyed("error.action.loadThread", u"加载线程失败");
    case Action::markRead:
        return keyed("error.action.markRead", u"本地标记已读失败");
    case Action::markUnread:
        return keyed("error.action.markUnread", u"本地标记未读失败");
    case Action::openAttachment:
        return keyed("error.action.openAttachment", u"打开附件失败");
    case Action::saveMessage:
        return keyed("error.action.saveMessage", u"保存失败");
    case Action::deleteFolder:
        return keyed("error.action.deleteFolder", u"删除文件夹失败");
    case Action::keepSentCopy:
        return keyed("error.action.keepSentCopy", u"已发送邮件保存到本地失败");
    case Action::sync:
        return keyed("error.action.sync", u"同步失败");
    case Action::loadMessages:
        return keyed("error.action.loadMessages", u"加载邮件失败");
    case Action::scheduleSend:
        return keyed("error.action.scheduleSend", u"定时发送失败");
    case Action::loadSignatures:
        return keyed("error.action.loadSignatures", u"加载签名失败");
    case Action::saveSignature:
        return keyed("error.action.saveSignature", u"保存签名失败");
    case Action::setDefaultSignature:
        return keyed("error.action.setDefaultSignature", u"设置默认签名失败");
    case Action::deleteSignature:
        return keyed("error.action.deleteSignature", u"删除签名失败");
    }
    // Reached only by a value outside the enumeration, which is then named like Action::operation.
    return keyed("error.action.operation", u"操作失败");
}

// Keeps only text free of Han characters. "认证失败: 连接: timeout 10:30" loses two heads and gives
// "timeout 10:30", while "login: 密码" has no Han before its first colon, keeps its Han text and so
// gives an empty string, which compose then leaves out.
QString ownWords(const QString &description)
{
    // Strip "<Chinese text>: " heads one by one; what follows the last one is the library's.
    static const QRegularExpression head(QStringLiteral(R"(^[^:：]*\p{Han}[^:：]*(?::\s+|：\s*))"));
    QString rest = description.trimmed();
    // Each match takes at least one Han character and a colon, so the rest shrinks and the loop
    // ends. An ASCII colon counts only with white space after it, which keeps times and
    // "host:port" whole; a full-width colon needs none.
    for (;;) {
        const QRegularExpressionMatch m = head.match(rest);
        if (!m.hasMatch())
            break;
        rest = rest.mid(m.capturedLength()).trimmed();
    }
    return hasHan(rest) ? QString() : rest;
}

// Checks run from the specific to the general: keyring, this computer, a session failure with a
// known cause, the error code, then texts this program wrote itself. The order matters, since a
// later step would blame the server for a failure that never reached it.
QString reason(const EmailServiceError &error, const std::optional<EmailAccount> &account, Server server)
{
    const QString &text = error.text();
    if (error.code() == EmailServiceError::Code::authenticationFailed) {
        // A missing password arrives under the same code as a rejected login, and the text alone
        // separates them. Tested before the switch below, which would say the server refused the
        // password.
        if (text == passwordNotFound)
            return compose(keyed("error.keyring.notStored", u"钥匙串中没有保存此账户的密码"),
                           keyed("error.hint.enterPassword", u"请在账户设置中重新输入密码。"));
        if (text.startsWith(keyringReadPrefix))
            return keyringReason(text.mid(keyringReadPrefix.size()));
    }
    if (error.code() == EmailServiceError::Code::local)
        return localReason(error);
    const std::optional<LibEtPanError> &session = error.sessionError();
    const bool outgoing = server == Server::outgoing;
    // Without an account the host is empty and the port 0; the sentences that print them are
    // guarded by a check for the account.
    const QString host = !account ? QString() : outgoing ? account->smtpHost : account->imapHost;
    const int port = !account ? 0 : outgoing ? int(account->smtpPort) : int(account->imapPort);
    if (session && session->cause != Cause::other && account) {
        // The account form's sentence (with the server's words), then what to do.
        const QString why = EmailConnectionTestText::reason(
            outgoing ? EmailConnectionTestText::Protocol::smtp : EmailConnectionTestText::Protocol::imap,
            EmailConnectionTestText::Step::connect, *session, host, port);
        // The sentence in "why" already carries the server's words when there are any, so the
        // library's description is added only when the server said nothing; otherwise the user
        // would read two sets of details.
        const QString words = session->serverText.trimmed().isEmpty() ? ownWords(session->description) : QString();
        return compose(why, hintFor(session->cause), words);
    }
    // The server's own words come before the library's and are not passed through ownWords, so a
    // server's answer in Chinese is kept.
    const QString words = session && !session->serverText.trimmed().isEmpty() ? session->serverText : ownWords(text);
    switch (error.code()) {
    case EmailServiceError::Code::timedOut:
        return compose(keyed("error.reason.timedOut", u"邮件服务器没有在规定时间内回应"), networkHint(), words);
    case EmailServiceError::Code::connectionFailed:
    case EmailServiceError::Code::networkError:
        // An account with an empty host would print a bare ":993", so it gets the sentence without
        // an address.
        if (account && !host.isEmpty())
            return compose(localized::format(keyed("account.test.connectFailed", u"无法连接到 %@:%lld"),
                                             {host, QString::number(port)}),
                           networkHint(), words);
        return compose(keyed("error.reason.connection", u"无法连接到邮件服务器"), networkHint(), words);
    case EmailServiceError::Code::authenticationFailed:
        return compose(keyed("account.test.credentialsRejected", u"服务器拒绝了用户名或密码"),
                       hintFor(Cause::credentialsRejected), words);
    case EmailServiceError::Code::parseError:
        return compose(keyed("error.reason.parse", u"无法解读邮件服务器的答复"), laterHint(), words);
    case EmailServiceError::Code::invalidConfiguration:
    case EmailServiceError::Code::passedOn:
    case EmailServiceError::Code::local:
        break;
    }
    // This program's own refusal ("找不到源文件夹"): its table entry; else the service's words.
    const QString own = localized::text(text, QString());
    // The lookup has an empty fallback, so an empty result means the text has no table entry and
    // the search goes on.
    if (!own.isEmpty())
        return own;
    // A send refused before it began because the draft could not be kept: that sentence, then the
    // database's own words.
    const QString notKept =
        keyed("send.error.notKept",
              u"邮件未发送：无法先把它保存下来。请释放磁盘空间或检查个人资料文件夹是否可写，然后再发送。");
    // Compared with the sentence as keyed returns it now, so a text that holds a different wording
    // of it is not recognised here.
    if (text.startsWith(notKept)) {
        QString detail = text.mid(notKept.size()).trimmed();
        // One outer pair of brackets is removed because compose puts its own around the details:
        // "(disk full)" goes on as "disk full".
        if (detail.startsWith(u'(') && detail.endsWith(u')'))
            detail = detail.mid(1, detail.size() - 2);
        return compose(notKept, QString(), ownWords(detail));
    }
    // A refusal already taken from the tables ("The mail server refused a recipient address …"),
    // with the server's words when it gave any.
    if (error.code() == EmailServiceError::Code::invalidConfiguration && !text.isEmpty() && !hasHan(text))
        return compose(text, QString(), session ? session->serverText : QString());
    // Also takes texts with Han characters that have no table entry; their words come out empty,
    // so reason and hint stand alone unless the server's words are there.
    return compose(keyed("error.reason.service", u"邮件服务报告了错误"), laterHint(), words);
}

// The database domain is settled first and its description serves only as details. Other domains
// are read by text: a table entry is shown as it is, a known mail-service prefix is turned back
// into an EmailServiceError, and the rest gets the general sentence.
QString reason(const EmailStoreError &error)
{
    if (error.domain == EmailStoreError::databaseDomain)
        return compose(keyed("error.reason.database", u"无法读写邮件数据库"),
                       keyed("error.hint.database", u"请重试；如果一直失败，请重新启动 Orvelle。"),
                       ownWords(error.description));
    const QString own = localized::text(error.description, QString());
    if (!own.isEmpty())
        return own;
    // No account is passed on, since a store error does not carry one.
    if (const std::optional<EmailServiceError> service = serviceErrorIn(error.description))
        return reason(*service);
    return compose(keyed("error.reason.service", u"邮件服务报告了错误"), laterHint(), ownWords(error.description));
}

QString reason(const AIError &error)
{
    using Case = AIError::Case;
    // Built up front because several branches share it; the key, quota and privacy cases do
    // without it.
    const QString settingsHint = keyed("error.hint.aiSettings", u"请在 AI 设置中检查服务地址和模型，然后重试。");
    switch (error.errorCase()) {
    case Case::networkError:
    case Case::transportFailed:
        return compose(keyed("error.reason.aiUnreachable", u"无法连接 AI 服务"), settingsHint,
                       ownWords(error.detail()));
    case Case::requestFailed: {
        const int status = error.statusCode();
        const QString code = QString::number(status);
        // The provider's body can be a whole page: its first line, cut.
        QString body = error.body().trimmed().section(QLatin1Char('\n'), 0, 0);
        // Lengths are in UTF-16 units: a line of 200 stays whole, while one of 201 becomes 199
        // plus the ellipsis, so the result is never over 200.
        if (body.size() > 200)
            body = body.left(199) + QChar(0x2026);
        // The status decides the advice: 401 and 403 point to the key, 429 to waiting, and any
        // other, such as 500, to the address and model settings. The body goes to compose without
        // ownWords, so a provider's message in Chinese still shows.
        if (status == 401 || status == 403)
            return compose(
                localized::format(keyed("error.reason.aiKey", u"AI 服务拒绝了 API 密钥（HTTP %lld）"), {code}),
                keyed("error.hint.aiKey", u"请在 AI 设置中检查 API 密钥。"), body);
        if (status == 429)
            return compose(
                localized::format(keyed("error.reason.aiBusy", u"AI 服务繁忙或额度已用完（HTTP %lld）"), {code}),
                laterHint(), body);
        return compose(localized::format(keyed("error.reason.aiRequest", u"AI 服务返回了错误（HTTP %lld）"), {code}),
                       settingsHint, body);
    }
    case Case::invalidEndpoint:
        return compose(keyed("error.reason.aiAddress", u"AI 服务地址无效"), settingsHint);
    case Case::invalidResponse:
    case Case::decodingFailed:
        return compose(keyed("error.reason.aiAnswer", u"无法解读 AI 服务的答复"), settingsHint,
                       ownWords(error.detail()));
    case Case::serialisationFailed:
    case Case::emptyInput:
    case Case::configMissing:
    case Case::privacyModeBlocked:
    case Case::accountPrivacyBlocked:
    case Case::emptyResponse:
    case Case::invalidImage:
        break;
    }
    // The remaining cases are this program's own sentences, already from the tables.
    const QString own = error.description();
    // The sentence is both key and fallback, so one without a table entry is shown unchanged.
    return localized::text(own, own);
}

QString of(Action action, const EmailServiceError &error, const std::optional<EmailAccount> &account)
{
    // Only Action::send is explained with the SMTP host and port; every other action uses the IMAP
    // ones.
    return heading(action, reason(error, account, action == Action::send ? Server::outgoing : Server::incoming));
}

QString of(Action action, const EmailStoreError &error)
{
    return heading(action, reason(error));
}

QString of(Action action, const AIError &error)
{
    return heading(action, reason(error));
}

// For a caller that already has a finished sentence: nothing is looked up, stripped or given a
// hint.
QString headed(Action action, const QString &sentence)
{
    return heading(action, sentence);
}

// For failures known only by their description. A table entry or a mail-service prefix decides
// first; after that the action itself picks the reason, so exporting or saving a message speaks of
// the file and folder, and the description survives only as details.
QString of(Action action, const QString &description)
{
    const QString own = localized::text(description, QString());
    if (!own.isEmpty())
        return heading(action, own);
    if (const std::optional<EmailServiceError> service = serviceErrorIn(description))
        return heading(action, reason(*service));
    const bool file = action == Action::exportFile || action == Action::saveMessage;
    const QString hint = file ? keyed("error.hint.file", u"请确认文件夹存在、可以写入且磁盘有剩余空间。") : laterHint();
    const QString why = file               ? keyed("error.reason.file", u"无法写入文件")
        : action == Action::openAttachment ? keyed("error.reason.attachment", u"无法取得或打开附件")
                                           : keyed("error.reason.service", u"邮件服务报告了错误");
    return heading(action, compose(why, hint, ownWords(description)));
}

QString of(Action action, std::exception_ptr signatureError)
{
    // std::rethrow_exception must not be given a null pointer, so that case ends here with the
    // action's name and no reason.
    if (!signatureError)
        return whatFailed(action);
    try {
        // Rethrowing is the way to learn the type behind the pointer. The signature error is
        // caught before std::exception, so its own code and description are used where they exist.
        std::rethrow_exception(signatureError);
    } catch (const EmailSignatureServiceError &e) {
        if (e.code() == EmailSignatureServiceError::accountMissing)
            return heading(action,
                           keyed("signature.error.accountMissing", u"账号不存在，无法保存签名。请先添加邮箱账号。"));
        return heading(action, e.description());
    } catch (const std::exception &e) {
        return of(action, EmailStoreError::database(e));
    } catch (...) {
    }
    // Reached by an exception not derived from std::exception. It has no text to read, so an empty
    // description goes through the store-error path and no details appear.
    return of(action, EmailStoreError::databaseText(QString()));
}

void installSignatureSentences()
{
    installSignatureFailureSentence([](SignatureFailure failure, std::exception_ptr error) {
        switch (failure) {
        case SignatureFailure::load:
            return of(Action::loadSignatures, error);
        case SignatureFailure::save:
            return of(Action::saveSignature, error);
        case SignatureFailure::setDefault:
            return of(Action::setDefaultSignature, error);
        case SignatureFailure::remove:
            // Breaks to the return below the switch, so the lambda returns a sentence for any
            // value of SignatureFailure.
            break;
        }
        return of(Action::deleteSignature, error);
    });
}

} // namespace orvelle::ErrorSentence
