/*
 * Turns the arguments of the three tools into one OutgoingMail each and hands it to sendAndRecord,
 * which sends it and stores the local copy. Replies and forwards first go through loadSource for
 * the original with its body and the sending account, and the text helpers build subject and body
 * from that. Each tool finishes its argument checks before it calls sendAndRecord, so a bad
 * argument leaves nothing sent. No state is kept here between calls: what a step needs travels in
 * the mail, the source or the result object.
 */
#include "mcp/mcp_send_tools.h"

#include "content/mime_header_encoder.h"
#include "database/email_database.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_store_backend.h"
#include "mcp/mcp_body_loader.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_result_objects.h"
#include "mcp/mcp_tool_arguments.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace orvelle::MCPStdioServer {

namespace {

constexpr const char *kComponent = "MCP";

QJsonArray addresses(const QList<EmailContact> &contacts)
{
    QJsonArray out;
    for (const EmailContact &c : contacts)
        out.append(c.email);
    return out;
}

// own must already be lower case: only the contact's address is lowered before the comparison, so
// a mixed-case own would match nobody. Order and duplicates of the remaining contacts are kept.
QList<EmailContact> withoutOwn(const QList<EmailContact> &contacts, const QString &own)
{
    QList<EmailContact> out;
    for (const EmailContact &c : contacts) {
        if (c.email.toLower() != own)
            out.append(c);
    }
    return out;
}

// A missing key, a null and a number all give no value, while an empty string counts as given.
// Subject and body erase that difference with value_or; htmlBody keeps it.
std::optional<QString> stringArgument(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue v = arguments.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

QList<EmailAttachment> readableAttachments(const QJsonObject &arguments)
{
    const QList<EmailAttachment> attachments = attachmentsFromArgument(arguments.value(QStringLiteral("attachments")));
    requireReadableAttachments(attachments);
    return attachments;
}

// A message whose plain text is absent or empty, such as an HTML-only one, is quoted by its
// preview; its HTML is not converted here.
QString sourceText(const EmailMessage &source)
{
    if (source.textBody && !source.textBody->isEmpty())
        return *source.textBody;
    return source.preview;
}

// The answered or forwarded message with its body, and the account that sends.
struct Source {
    EmailMessage message;
    EmailAccount sender;
};

QCoro::Task<Source> loadSource(QJsonObject arguments)
{
    const QUuid messageId = requireUUIDArgument(arguments, QStringLiteral("messageId"));
    const EmailMessage message = loadMessage(messageId);
    // The caller may choose the sending account; by default it is the one that holds the message.
    const QUuid senderId = optionalIdArgument(arguments, QStringLiteral("accountId")).value_or(message.accountId);
    EmailAccount sender = loadAccount(senderId);
    // The body is fetched through the account that holds the message, even when another one sends.
    // Both accounts are loaded before the fetch starts, so a failed lookup costs no wait for the
    // body.
    const EmailAccount owner = loadAccount(message.accountId);
    auto bodyTask = ensureBodyLoaded(message, owner);
    EmailMessage loaded = co_await bodyTask;
    co_return Source{std::move(loaded), std::move(sender)};
}

} // namespace

// An empty path, a directory and a file that cannot be opened all end in the same error, which
// echoes the path or, without one, the file name. The open is only a probe: no content is read,
// and the file closes at the end of each pass.
void requireReadableAttachments(const QList<EmailAttachment> &attachments)
{
    for (const EmailAttachment &a : attachments) {
        const QString path = a.localPath.value_or(QString());
        QFile file(path);
        if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            throw MCPError(QStringLiteral("附件文件无法读取: ") % echoedPath(path.isEmpty() ? a.filename : path));
    }
}

// Only the start is tested, in any letter case: "Plan" becomes "Re: Plan", while "RE: Plan" stays
// as it is, so prefixes do not pile up along a thread.
QString replySubject(const QString &subject)
{
    return subject.toLower().startsWith(QLatin1String("re:")) ? subject : QStringLiteral("Re: ") % subject;
}

// Works like replySubject with its own prefix, so a forwarded reply carries both: "Re: Plan"
// becomes "Fw: Re: Plan".
QString forwardSubject(const QString &subject)
{
    return subject.toLower().startsWith(QLatin1String("fw:")) ? subject : QStringLiteral("Fw: ") % subject;
}

// Quotes nest, since a line that is already quoted gets a second mark: "a\n> b" becomes "> a\n> >
// b". A text that ends in a line feed ends in a bare "> " line.
QString quotedText(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line.prepend(QStringLiteral("> "));
    return lines.join(u'\n');
}

// The new text comes first, then a blank line, the attribution line and the quote. With an empty
// body the result starts with the two line feeds.
QString replyBody(const QString &body, const EmailMessage &source)
{
    return body % QStringLiteral("\n\nOn ") % isoDateText(source.date) % QStringLiteral(", ")
        % source.from.displayString() % QStringLiteral(" wrote:\n") % quotedText(sourceText(source));
}

// Unlike a reply, the original text follows its header block unquoted. The block names the To
// contacts but not the Cc ones.
QString forwardBody(const QString &body, const EmailMessage &source)
{
    QStringList to;
    for (const EmailContact &c : source.to)
        to.append(c.displayString());
    return body % QStringLiteral("\n---------- Forwarded message ----------\nFrom: ") % source.from.displayString()
        % QStringLiteral("\nDate: ") % isoDateText(source.date) % QStringLiteral("\nSubject: ") % source.subject
        % QStringLiteral("\nTo: ") % to.join(QStringLiteral(", ")) % u'\n' % sourceText(source);
}

// The send splits this in two: an exception up to and including it leaves the coroutine and fails
// the call, while one from the storing steps ends in the catch block below. mail is taken by
// value, so it lives in the coroutine's frame across the awaits.
QCoro::Task<QJsonObject> sendAndRecord(OutgoingMail mail, QStringList warnings)
{
    if (!mail.account.isEnabled)
        throw MCPError(QStringLiteral("邮箱账号已停用"));
    // Must come before contentOf, so that the request and the later copy both take the stripped
    // subject.
    mail.subject = mime_header_encoder::stripLineBreaks(mail.subject);

    EmailSendRequest request = EmailSendRequest::contentOf(mail);
    request.inReplyTo = mail.inReplyTo;
    request.references = mail.references;
    auto sendTask = MCPMailBackend::current()->sendMessage(mail.account, request);
    co_await sendTask;
    log::info("📤", kComponent, QStringLiteral("邮件已发送: ") % uuid::toText(mail.account.id));

    // The server has the mail: from here on a failure is a warning, never an error.
    QString localMessageId;
    try {
        // Looked up inside the try, so that a missing store also becomes a warning once the mail
        // is out.
        const auto store = MCPStoreBackend::required();
        auto folderTask = store->ensureLocalSentFolder(mail.account.id);
        const EmailFolder sent = co_await folderTask;
        // Read once, so the four time fields of the copy are equal.
        const QDateTime now = clock::now();
        EmailMessage copy;
        copy.accountId = mail.account.id;
        copy.folderId = sent.id;
        copy.inReplyTo = mail.copyInReplyTo;
        copy.threadId = mail.copyThreadId;
        // The placeholder is for the local copy alone; the request was built earlier from the
        // subject as given, even an empty one.
        copy.subject = mail.subject.isEmpty() ? QStringLiteral("(无主题)") : mail.subject;
        copy.from = EmailContact(mail.account.displayName, mail.account.emailAddress);
        copy.to = mail.to;
        copy.cc = mail.cc;
        copy.bcc = mail.bcc;
        copy.textBody = mail.body;
        copy.htmlBody = mail.htmlBody;
        // Cut by graphemes, so an emoji or a combined character at the limit is not split.
        copy.preview = text::graphemePrefix(mail.body, EmailMessage::previewLength);
        copy.date = now;
        copy.receivedDate = now;
        copy.isRead = true;
        copy.hasAttachments = !mail.attachments.isEmpty();
        copy.attachments = mail.attachments;
        copy.syncedAt = now;
        copy.updatedAt = now;
        copy.isBodyLoaded = true;
        const QList<EmailMessage> batch{copy};
        auto saveTask = store->saveFetchedMessages(batch, sent);
        const QList<EmailMessage> saved = co_await saveTask;
        // The store's id wins over the one made here, because later calls have to find the stored
        // row by it.
        localMessageId = uuid::toText(saved.isEmpty() ? copy.id : saved.first().id);
    } catch (...) {
        const QString error = describeError(std::current_exception());
        log::warning("⚠️", kComponent, QStringLiteral("邮件已发送，但本地已发送副本未能保存: ") % error);
        warnings.append(QStringLiteral("邮件已发送，但本地已发送副本未能保存: ") % error);
    }

    // localMessageId is the empty text when the copy could not be saved. Blind recipients are
    // reported as a count only, without their addresses.
    QJsonObject result{
        {QStringLiteral("status"), QStringLiteral("sent")},
        {QStringLiteral("smtpAccepted"), true},
        {QStringLiteral("accountId"), uuid::toText(mail.account.id)},
        {QStringLiteral("localMessageId"), localMessageId},
        {QStringLiteral("to"), addresses(mail.to)},
        {QStringLiteral("cc"), addresses(mail.cc)},
        {QStringLiteral("bccCount"), qint64(mail.bcc.size())},
        {QStringLiteral("attachmentCount"), qint64(mail.attachments.size())},
    };
    if (!warnings.isEmpty())
        result.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    co_return result;
}

QCoro::Task<QJsonValue> sendMessageTool(QJsonObject arguments)
{
    OutgoingMail mail;
    mail.account = loadAccount(requireUUIDArgument(arguments, QStringLiteral("accountId")));
    mail.to = parseRecipients(arguments.value(QStringLiteral("to")), true);
    mail.cc = parseRecipients(arguments.value(QStringLiteral("cc")), false);
    mail.bcc = parseRecipients(arguments.value(QStringLiteral("bcc")), false);
    mail.subject = stringArgument(arguments, QStringLiteral("subject")).value_or(QString());
    mail.body = stringArgument(arguments, QStringLiteral("body")).value_or(QString());
    mail.htmlBody = stringArgument(arguments, QStringLiteral("htmlBody"));
    mail.attachments = readableAttachments(arguments);
    auto task = sendAndRecord(std::move(mail), {});
    const QJsonObject result = co_await task;
    co_return QJsonValue(result);
}

// Recipients come from the original, not from the arguments: its reply-to list, or its sender when
// that list is empty, and with replyAll its To and Cc contacts as well.
QCoro::Task<QJsonValue> replyMessageTool(QJsonObject arguments)
{
    auto sourceTask = loadSource(arguments);
    const Source source = co_await sourceTask;
    const EmailMessage &original = source.message;
    // The address of the sending account, lowered as withoutOwn requires.
    const QString own = source.sender.emailAddress.toLower();

    QList<EmailContact> primary = original.replyTo.isEmpty() ? QList<EmailContact>{original.from} : original.replyTo;
    OutgoingMail mail;
    mail.account = source.sender;
    // Only the JSON value true counts; the string "true" or the number 1 leaves it a plain reply.
    if (arguments.value(QStringLiteral("replyAll")) == QJsonValue(true)) {
        primary += withoutOwn(original.to, own);
        mail.cc = withoutOwn(original.cc, own);
    }
    // With replyAll the original's sender may also stand among its To contacts, so the joined list
    // is reduced to unique ones.
    mail.to = uniqueContacts(withoutOwn(primary, own));
    // Answering one's own mail leaves nobody to send to: refuse before anything goes out.
    if (mail.to.isEmpty())
        throw MCPError(QStringLiteral("至少需要一个收件人"));
    mail.body = replyBody(stringArgument(arguments, QStringLiteral("body")).value_or(QString()), original);
    mail.subject = replySubject(original.subject);
    mail.htmlBody = stringArgument(arguments, QStringLiteral("htmlBody"));
    mail.attachments = readableAttachments(arguments);

    // An empty message id is treated like an absent one, so it is not used as a parent.
    const std::optional<QString> parentId =
        original.messageId && !original.messageId->isEmpty() ? original.messageId : std::nullopt;
    // The ancestors come first and the parent last: a chain "a b" and the parent "c" give "a b c".
    // With neither, references is set to the empty text.
    QStringList references;
    if (const auto chain = original.threadReferences())
        references.append(*chain);
    if (parentId)
        references.append(*parentId);
    mail.inReplyTo = parentId;
    mail.references = references.join(u' ');
    mail.copyInReplyTo = parentId;
    mail.copyThreadId = parentId;

    auto sendTask = sendAndRecord(std::move(mail), {});
    QJsonObject result = co_await sendTask;

    // Marked replied only now that the server accepted the answer.
    try {
        EmailDatabase::shared().write([&original](SqliteConnection &db) { markRepliedLocally(db, original); });
    } catch (...) {
        const QString error = describeError(std::current_exception());
        log::warning("⚠️", kComponent, QStringLiteral("回复已发送，但原邮件未能标记为已回复: ") % error);
        // toArray gives an empty array when no warning was recorded yet and otherwise a copy, so a
        // warning about the Sent copy is kept and the extended array has to be inserted again.
        QJsonArray warnings = result.value(QStringLiteral("warnings")).toArray();
        warnings.append(QString(QStringLiteral("回复已发送，但原邮件未能标记为已回复: ") % error));
        result.insert(QStringLiteral("warnings"), warnings);
    }
    co_return QJsonValue(result);
}

// Recipients come from the arguments alone, and attachments too: those of the original are not
// added. The reply and thread fields stay unset, so the forward does not join the original's
// thread.
QCoro::Task<QJsonValue> forwardMessageTool(QJsonObject arguments)
{
    auto sourceTask = loadSource(arguments);
    const Source source = co_await sourceTask;
    const EmailMessage &original = source.message;

    OutgoingMail mail;
    mail.account = source.sender;
    mail.body = forwardBody(stringArgument(arguments, QStringLiteral("body")).value_or(QString()), original);
    mail.subject = forwardSubject(original.subject);
    mail.to = parseRecipients(arguments.value(QStringLiteral("to")), true);
    mail.cc = parseRecipients(arguments.value(QStringLiteral("cc")), false);
    mail.bcc = parseRecipients(arguments.value(QStringLiteral("bcc")), false);
    mail.htmlBody = stringArgument(arguments, QStringLiteral("htmlBody"));
    mail.attachments = readableAttachments(arguments);
    auto task = sendAndRecord(std::move(mail), {});
    const QJsonObject result = co_await task;
    co_return QJsonValue(result);
}

} // namespace orvelle::MCPStdioServer
