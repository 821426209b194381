// EmailService: SMTP sessions and sending.
#include "transport/email_service.h"

#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/text.h"
#include "transport/email_outgoing_message_builder.h"

#include <libetpan/libetpan.h>

namespace orvelle {

namespace {

// Sends mail over SMTP and reports failures as EmailServiceError. The long sendMessage overload
// packs its arguments into an EmailSendRequest for the other one, which builds the message, gets a
// session from createSMTPSession, transmits and disconnects. Connecting, logging in, sending and
// disconnecting each go through runInBackground, in lambdas that hold a shared pointer to the
// session so that it outlives the call. The helpers turn a LibEtPanError into log text and into
// the error the caller sees.
constexpr const char *kComponent = "EmailService";

// The switch has no default, so a compiler can warn when an enumerator is added and not handled
// here.
QString encryptionText(EmailEncryption encryption)
{
    switch (encryption) {
    case EmailEncryption::none: return QStringLiteral("none");
    case EmailEncryption::ssl: return QStringLiteral("ssl");
    case EmailEncryption::startTLS: return QStringLiteral("startTLS");
    }
    // Reached only by a value outside the listed enumerators.
    return QStringLiteral("none");
}

// Puts prefix in front unless description already starts with one of the kept texts, so that a
// message is not labelled twice. Only the start counts: a kept text further in does not stop the
// prefix.
QString prefixedUnless(const QString &description, const QString &prefix, std::initializer_list<const char16_t *> kept)
{
    for (const char16_t *start : kept)
        if (description.startsWith(QString::fromUtf16(start)))
            return description;
    return prefix + description;
}

// "timeout" becomes "连接失败: timeout", while "连接失败" followed by anything stays as it is, since the
// kept text has no colon.
QString connectMessage(const QString &description)
{
    return prefixedUnless(description, QStringLiteral("连接失败: "), {u"连接失败"});
}

// The error with its fixed fields only (no credentials ever reach them).
QString fullError(const LibEtPanError &e)
{
    QString text = QStringLiteral("LibEtPanError(code: %1, description: %2").arg(e.code).arg(e.description);
    // The reason is left out when empty, so the text then ends right after the description.
    if (!e.failureReason.isEmpty())
        text += QStringLiteral(", reason: ") + e.failureReason;
    return text + QLatin1Char(')');
}

void logErrorDetails(const LibEtPanError &e)
{
    log::error("❌", kComponent, QStringLiteral("错误详情: ") + fullError(e));
    log::error("❌", kComponent,
               QStringLiteral("错误域: ") + QString::fromLatin1(LibEtPanError::domain) + QStringLiteral(", 错误代码: ")
                   + QString::number(e.code));
}

// Gives "{key: value, key: value}" in the map's key order, and "{}" for an empty map. A value that
// QVariant cannot turn into text shows as its key with nothing after it.
QString userInfoText(const LibEtPanError &e)
{
    QStringList parts;
    const QVariantMap info = e.userInfo();
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        parts.append(it.key() + QStringLiteral(": ") + it.value().toString());
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The kind of error is chosen by searching the description, so rewording those texts where they
// are produced changes the outcome here. Order matters: a text that mentions 连接 counts as a
// connection failure even if it names a recipient too. What matches neither test becomes a network
// error.
EmailServiceError classifySendFailure(const LibEtPanError &e)
{
    const QString d = e.description;
    if (d.contains(QStringLiteral("连接失败")) || d.contains(QStringLiteral("连接")))
        return EmailServiceError::connectionFailed(connectMessage(d)).withSessionError(e);
    // To, CC and BCC failures share one localized message. It replaces the original description,
    // which stays available through the attached session error.
    if (d.contains(QStringLiteral("添加收件人失败")) || d.contains(QStringLiteral("添加CC收件人失败"))
        || d.contains(QStringLiteral("添加BCC收件人失败")))
        return EmailServiceError::invalidConfiguration(localized::text(
                                                           QStringLiteral("send.error.recipientRejected"),
                                                           QStringLiteral("邮件服务器拒绝了收件人地址。请检查它是否仍是示例占位符，或确认该地址/别名已在邮件服务中创建。")))
            .withSessionError(e);
    return EmailServiceError::networkError(e);
}

} // namespace

// Gives back a session that is connected and logged in; the caller must disconnect it. Once a
// connection has been tried, each failure path disconnects here before returning its error.
EmailService::Reply<EmailService::SmtpSession> EmailService::createSMTPSession(EmailAccount account)
{
    const QString encryption = encryptionText(account.smtpEncryption);
    log::info("📧", kComponent, QStringLiteral("创建新的 SMTP 会话"));
    log::info("📧", kComponent, QStringLiteral("SMTP 服务器: %1:%2").arg(account.smtpHost).arg(account.smtpPort));
    log::info("📧", kComponent, QStringLiteral("SMTP 加密方式: ") + encryption);
    log::info("📧", kComponent, QStringLiteral("用户名: ") + account.emailAddress);

    // The password goes into smtpConfig below, so it is needed before the session object exists.
    // Without one, no connection is tried.
    auto password = co_await readPassword(account.id);
    if (!password) {
        log::error("❌", kComponent, QStringLiteral("SMTP 密码未找到"));
        co_return password.error();
    }
    log::info("📧", kComponent, QStringLiteral("正在创建 LibEtPan SMTP 会话对象..."));
    auto session = std::make_shared<LibEtPanSMTPSession>(smtpConfig(account, *password));
    // Nothing has been connected yet, so this exit needs no disconnect.
    if (!session->isValid()) {
        log::error("❌", kComponent, QStringLiteral("无法创建 SMTP 会话对象"));
        co_return EmailServiceError::connectionFailed(QStringLiteral("无法创建 SMTP 会话"));
    }

    log::info("📧", kComponent, QStringLiteral("SMTP 会话对象创建成功，正在连接服务器..."));
    auto connect = [session] { return session->connect(); };
    const LibEtPanStatus connected = co_await runInBackground(std::move(connect));
    if (!connected) {
        const LibEtPanError &e = connected.error();
        // The same wording goes to the log and into the returned error.
        const QString message = connectMessage(e.description);
        log::error("❌", kComponent, QStringLiteral("SMTP 连接失败: ") + message);
        logErrorDetails(e);
        if (!e.failureReason.isEmpty())
            log::error("❌", kComponent, QStringLiteral("失败原因: ") + e.failureReason);
        // The hints go to the log only. The returned error is a connection failure whatever the
        // code.
        if (e.hasCodeKey) {
            log::error("❌", kComponent, QStringLiteral("LibEtPan 错误代码: %1").arg(e.code));
            if (e.code == 27)
                log::info("💡", kComponent,
                          QStringLiteral("建议: SSL/TLS 错误，请检查端口和加密方式是否匹配（SSL 通常用 465，STARTTLS 用 587）"));
            else if (e.code == 24)
                log::info("💡", kComponent, QStringLiteral("建议: STARTTLS 握手失败，可以尝试使用 SSL 直接连接（端口 465）"));
        }
        // The session is disconnected even though connecting failed. e refers into connected,
        // which lives in the coroutine frame and so stays valid across this wait.
        auto close = [session] { session->disconnect(); };
        co_await runInBackground(std::move(close));
        co_return EmailServiceError::connectionFailed(message).withSessionError(e);
    }
    log::info("✅", kComponent, QStringLiteral("SMTP 连接成功"));
    log::info("📧", kComponent, QStringLiteral("正在登录 SMTP 服务器..."));
    auto login = [session] { return session->login(); };
    const LibEtPanStatus loggedIn = co_await runInBackground(std::move(login));
    // Tested ahead of the general case below, which would report this error as failed
    // authentication.
    if (!loggedIn && loggedIn.error().code == MAILSMTP_ERROR_STREAM) {
        // The connection went away during EHLO or AUTH: a network failure, not a wrong password.
        const LibEtPanError &e = loggedIn.error();
        log::error("❌", kComponent, QStringLiteral("SMTP 登录时连接中断"));
        logErrorDetails(e);
        auto close = [session] { session->disconnect(); };
        co_await runInBackground(std::move(close));
        co_return EmailServiceError::networkError(QStringLiteral("登录时连接中断")).withSessionError(e);
    }
    if (!loggedIn) {
        const LibEtPanError &e = loggedIn.error();
        // Descriptions starting with 登录失败 or 认证失败 already say what went wrong and pass unchanged;
        // "timeout" would become "认证失败: timeout".
        const QString message = prefixedUnless(e.description, QStringLiteral("认证失败: "), {u"登录失败", u"认证失败"});
        log::error("❌", kComponent, QStringLiteral("SMTP 登录失败: ") + message);
        logErrorDetails(e);
        auto close = [session] { session->disconnect(); };
        co_await runInBackground(std::move(close));
        co_return EmailServiceError::authenticationFailed(message).withSessionError(e);
    }
    log::info("✅", kComponent, QStringLiteral("SMTP 登录成功"));
    log::info("✅", kComponent, QStringLiteral("SMTP 会话创建成功"));
    co_return session;
}

EmailService::Reply<std::monostate> EmailService::sendMessage(EmailAccount account, QList<EmailContact> to,
                                                              QList<EmailContact> cc, QList<EmailContact> bcc,
                                                              QString subject, QString body,
                                                              std::optional<QString> htmlBody,
                                                              QList<EmailAttachment> attachments, bool readReceipt,
                                                              std::optional<QString> inReplyTo,
                                                              std::optional<QString> references)
{
    // Filled by position, so the order here must follow the fields of EmailSendRequest. The three
    // recipient lists have the same type, and swapping two of them would still compile. accepted
    // and ending are not passed by this overload.
    EmailSendRequest request{std::move(to),        std::move(cc),        std::move(bcc), std::move(subject),
                             std::move(body),      std::move(htmlBody),  std::move(attachments),
                             readReceipt,          std::move(inReplyTo), std::move(references)};
    co_return co_await sendMessage(std::move(account), std::move(request));
}

// Success means that the session's sendMessage reported success. A failure while building the
// message or opening the session returns at once, and one while sending is held until the session
// is closed.
EmailService::Reply<std::monostate> EmailService::sendMessage(EmailAccount account, EmailSendRequest request)
{
    // Only counts and lengths of the content are logged, not addresses or text. A missing HTML
    // body counts as 0.
    log::info("📧", kComponent,
              QStringLiteral("开始发送邮件: to=%1, cc=%2, bcc=%3, attachments=%4, bodyChars=%5, htmlChars=%6")
                  .arg(request.to.size())
                  .arg(request.cc.size())
                  .arg(request.bcc.size())
                  .arg(request.attachments.size())
                  .arg(text::graphemeCount(request.body))
                  .arg(request.htmlBody ? text::graphemeCount(*request.htmlBody) : 0));

    // Attachments are read now, before any connection: a file that cannot be read stops the send.
    log::info("📧", kComponent, QStringLiteral("正在准备邮件数据（后台线程）..."));
    // request is copied, not moved, because accepted and ending are still read from it for the
    // send step.
    auto build = [request, fromName = account.displayName] {
        return EmailOutgoingMessageBuilder::build(request, fromName);
    };
    auto built = co_await runInBackground(std::move(build));
    if (!built)
        co_return built.error();

    auto session = co_await createSMTPSession(account);
    if (!session)
        co_return session.error();
    SmtpSession smtp = *session;
    const SmtpOutgoingMessage message = std::move(built).value();

    log::info("📧", kComponent, QStringLiteral("正在调用 SMTP sendMessage..."));
    // accepted runs inside the background job, right after a successful send and before the
    // disconnect, so it must not assume the caller's thread. It is skipped when unset and not
    // called after a failed send.
    auto send = [smtp, message, accepted = request.accepted, ending = request.ending] {
        LibEtPanStatus status = smtp->sendMessage(message, ending);
        if (status && accepted)
            accepted();
        return status;
    };
    const LibEtPanStatus sent = co_await runInBackground(std::move(send));
    // Holds the failure until the disconnect below is done; returning from the error branch would
    // skip that step.
    std::optional<EmailServiceError> failure;
    if (sent) {
        log::info("✅", kComponent, QStringLiteral("邮件发送成功"));
    } else {
        const LibEtPanError &e = sent.error();
        log::error("❌", kComponent, QStringLiteral("邮件发送失败: ") + e.description);
        logErrorDetails(e);
        log::error("❌", kComponent, QStringLiteral("错误信息: ") + userInfoText(e));
        failure = classifySendFailure(e);
    }
    log::info("🔌", kComponent, QStringLiteral("断开 SMTP 连接 (sendMessage)"));
    // The outcome is already settled here, and the disconnect does not feed into it.
    auto close = [smtp] { smtp->disconnect(); };
    co_await runInBackground(std::move(close));
    if (failure)
        co_return *failure;
    co_return Result<std::monostate, EmailServiceError>(std::monostate{});
}

} // namespace orvelle
