/*
 * Turns one send request into two shapes: the SMTP message, with the attachment bytes loaded into
 * it, and the local copy, which keeps the attachments as the request describes them. Both take
 * their reply headers from threadingHeaders(), so the parent id is written the same way in what is
 * sent and what is stored. The copy stores only that parent id, not the list of references.
 */
#include "transport/email_outgoing_message_builder.h"

#include "platform/clock.h"
#include "platform/log.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailService";

// Order and count are kept; a contact without a name gets an empty string as its name.
QList<SmtpMailbox> mailboxes(const QList<EmailContact> &contacts)
{
    QList<SmtpMailbox> out;
    out.reserve(contacts.size());
    for (const EmailContact &c : contacts)
        out.append(SmtpMailbox{c.name.value_or(QString()), c.email});
    return out;
}

// "<id>" for an id given with or without its brackets; empty for a blank one.
QString bracketed(QString id)
{
    // Trimmed twice: first so that the bracket tests see the brackets, then to drop blanks inside
    // them. "< a@b >" becomes "<a@b>", and "<>" counts as blank.
    id = id.trimmed();
    if (id.startsWith(QLatin1Char('<')))
        id.remove(0, 1);
    if (id.endsWith(QLatin1Char('>')))
        id.chop(1);
    id = id.trimmed();
    return id.isEmpty() ? QString() : QLatin1Char('<') + id + QLatin1Char('>');
}

std::optional<QByteArray> readAttachment(const QString &path)
{
    const QFileInfo info(path);
    // A FIFO or device would block or never end; only regular files are attached.
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // readAll() has no failure value of its own, so the error state is checked afterwards;
    // otherwise a read that broke off halfway would pass for the whole file. An empty file is a
    // valid result with zero bytes.
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

} // namespace

EmailOutgoingMessageBuilder::ThreadingHeaders
EmailOutgoingMessageBuilder::threadingHeaders(const std::optional<QString> &inReplyTo,
                                              const std::optional<QString> &references)
{
    ThreadingHeaders out;
    const QString parent = inReplyTo ? bracketed(*inReplyTo) : QString();
    QStringList ids;
    if (references) {
        static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
        // "<a> <b>", "<a><b>" and "a b" all give the ids a and b.
        QString text = *references;
        text.replace(QLatin1String("><"), QLatin1String("> <"));
        for (const QString &token : text.split(separators, Qt::SkipEmptyParts)) {
            const QString id = bracketed(token);
            if (!id.isEmpty() && !ids.contains(id))
                ids.append(id);
        }
    }
    // The parent is moved to the end even when the list already holds it elsewhere. With parent
    // "b" and references "<a><b> <c>", the ids a, b, c become "<a> <c> <b>". A blank parent leaves
    // both the list and inReplyTo as they are.
    if (!parent.isEmpty()) {
        ids.removeAll(parent);
        ids.append(parent);
        out.inReplyTo = parent;
    }
    out.references = ids.join(QLatin1Char(' '));
    return out;
}

Result<SmtpOutgoingMessage, EmailServiceError> EmailOutgoingMessageBuilder::build(const EmailSendRequest &request,
                                                                                  const QString &fromName)
{
    SmtpOutgoingMessage out;
    out.fromName = fromName;
    out.to = mailboxes(request.to);
    out.cc = mailboxes(request.cc);
    out.bcc = mailboxes(request.bcc);
    out.subject = request.subject;
    out.body = request.body;
    out.htmlBody = request.htmlBody.value_or(QString());
    out.readReceipt = request.readReceipt;
    const ThreadingHeaders threading = threadingHeaders(request.inReplyTo, request.references);
    out.inReplyTo = threading.inReplyTo;
    out.references = threading.references;
    out.autoSubmitted = request.autoSubmitted;

    for (const EmailAttachment &attachment : request.attachments) {
        std::optional<QByteArray> data;
        if (attachment.localPath)
            data = readAttachment(*attachment.localPath);
        // A missing localPath and a failed read both end here, and the partly filled message is
        // discarded. The file name goes only into the error for the user; the log gets just the
        // media type.
        if (!data) {
            log::warning("⚠️", kComponent, QStringLiteral("无法读取附件 (mime=") + attachment.mimeType + QLatin1Char(')'));
            return EmailServiceError::invalidConfiguration(QStringLiteral("无法读取附件「") + attachment.filename
                                                           + QStringLiteral("」，邮件未发送"));
        }
        log::info("📎", kComponent,
                  QStringLiteral("附件已加载: mime=") + attachment.mimeType + QStringLiteral(", bytes=")
                      + QString::number(data->size()));
        // The size had to be logged before this line, which moves the bytes out of data.
        out.attachments.append(SmtpAttachment{std::move(data), attachment.filename, attachment.mimeType});
    }
    return out;
}

EmailMessage EmailOutgoingMessageBuilder::sentCopy(const EmailAccount &account, const EmailSendRequest &request,
                                                   const QUuid &folderId, const QDateTime &date)
{
    EmailMessage::Fields f;
    f.accountId = account.id;
    f.folderId = folderId;
    const ThreadingHeaders threading = threadingHeaders(request.inReplyTo, request.references);
    if (!threading.inReplyTo.isEmpty())
        f.inReplyTo = threading.inReplyTo;
    f.subject = request.subject;
    // An empty display name becomes nullopt, so the contact has no name instead of a blank one.
    f.from = EmailContact(account.displayName.isEmpty() ? std::nullopt : std::optional<QString>(account.displayName),
                          account.emailAddress);
    f.to = request.to;
    f.cc = request.cc;
    f.bcc = request.bcc;
    f.textBody = request.body;
    f.htmlBody = request.htmlBody;
    // An invalid date is replaced by the current time, so the copy always has a usable one.
    f.date = date.isValid() ? date : clock::now();
    f.isRead = true;
    f.hasAttachments = !request.attachments.isEmpty();
    f.attachments = request.attachments;
    // The bodies come straight from the request, so nothing is left to fetch for this copy.
    f.isBodyLoaded = true;
    return EmailMessage(std::move(f));
}

} // namespace orvelle
