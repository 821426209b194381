/*
 * Assembles the complete message text in one pass, appending to a single byte array. build() first
 * settles the boundary, UUID and date, then writes the headers, and last picks one of three body
 * shapes from two questions: is there an HTML body, and are there attachments. Each textPart()
 * result begins with its own Content-Type lines, so it serves both as a part inside a multipart
 * and as the tail of the main header block.
 */
#include "transport/libetpan/mime_message_builder.h"

#include "platform/log.h"
#include "platform/uuid.h"
#include "content/mime_header_encoder.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvelle::mime_message_builder {

namespace enc = mime_header_encoder;

namespace {

QString joinMailboxes(const QList<SmtpMailbox> &list)
{
    QStringList parts;
    for (const SmtpMailbox &m : list)
        parts.append(enc::formatMailbox(m.name, m.address));
    return parts.join(QStringLiteral(", "));
}

QByteArray textPart(const QString &body, const char *subtype)
{
    QByteArray out = QByteArray("Content-Type: text/") + subtype + "; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    out += enc::quotedPrintableEncode(body).toLatin1();
    return out;
}

// Accepts a bare type/subtype only. An empty value or one with parameters, such as "text/plain;
// charset=x", falls back to application/octet-stream, since the value is written into the header
// unquoted.
QString safeMimeType(const QString &type)
{
    static const QRegularExpression token(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    return token.match(type).hasMatch() ? type : QStringLiteral("application/octet-stream");
}

} // namespace

QString messageIdDomain(const QString &sender)
{
    if (sender.isEmpty())
        return QStringLiteral("localhost");
    // The last "@" counts because a quoted local part may contain one: "a@b"@example.com gives
    // example.com.
    const qsizetype at = sender.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? sender : sender.mid(at + 1);
}

QByteArray build(const SmtpOutgoingMessage &message, const QString &sender, const Options &options)
{
    const QString boundary = options.boundary.isEmpty()
        ? QStringLiteral("boundary_") + uuid::toText(uuid::create()) : options.boundary;
    // Unique too, so that no body line can end the inner part by accident.
    const QString altBoundary = QStringLiteral("alt_") + boundary;
    const QString messageUuid = options.messageUuid.isEmpty() ? uuid::toText(uuid::create()) : options.messageUuid;
    const QDateTime date = options.date.isValid() ? options.date : QDateTime::currentDateTime();

    QByteArray out;
    out += enc::foldedHeader("From", enc::formatMailbox(message.fromName, sender));
    out += enc::foldedHeader("To", joinMailboxes(message.to));
    if (!message.cc.isEmpty())
        out += enc::foldedHeader("Cc", joinMailboxes(message.cc));
    out += enc::foldedHeader("Subject", enc::encodeMimeHeader(message.subject));
    out += "Date: " + enc::rfc5322Date(date).toLatin1() + "\r\n";
    out += "Message-ID: <" + messageUuid.toUtf8() + '@' + enc::stripLineBreaks(messageIdDomain(sender)).toUtf8() + ">\r\n";
    // Trimmed before the test, so a value of nothing but blanks or line breaks writes no header at
    // all.
    const QString inReplyTo = enc::stripLineBreaks(message.inReplyTo).trimmed();
    if (!inReplyTo.isEmpty())
        out += enc::foldedHeader("In-Reply-To", inReplyTo);
    const QString references = enc::stripLineBreaks(message.references).trimmed();
    if (!references.isEmpty())
        out += enc::foldedHeader("References", references);
    // Marks the mail as machine-made, which lets other automatic responders refrain from answering
    // it.
    if (message.autoSubmitted)
        out += "Auto-Submitted: auto-replied\r\n";
    if (message.readReceipt) {
        out += enc::foldedHeader("Disposition-Notification-To", sender);
        out += enc::foldedHeader("Return-Receipt-To", sender);
    }
    out += "MIME-Version: 1.0\r\n";

    const QByteArray b = boundary.toLatin1();
    const QByteArray alt = altBoundary.toLatin1();
    const bool hasHtml = !message.htmlBody.isEmpty();
    if (message.attachments.isEmpty()) {
        // No blank line has been written yet: the part's own headers complete the message headers,
        // and its blank line starts the body.
        if (!hasHtml)
            return out + textPart(message.body, "plain");
        out += "Content-Type: multipart/alternative; boundary=\"" + b + "\"\r\n\r\n";
        // Plain text goes first because multipart/alternative lists its versions in rising order
        // of preference, and readers show the last one they support.
        out += "--" + b + "\r\n" + textPart(message.body, "plain") + "\r\n";
        out += "--" + b + "\r\n" + textPart(message.htmlBody, "html") + "\r\n";
        out += "--" + b + "--\r\n";
        return out;
    }

    out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
    if (!hasHtml) {
        // The added CRLF belongs to the delimiter that follows, which must start on a new line.
        out += textPart(message.body, "plain") + "\r\n";
    } else {
        // The two bodies are nested as one part of the mixed message, so a reader picks between
        // them without treating the attachments as further alternatives.
        out += "Content-Type: multipart/alternative; boundary=\"" + alt + "\"\r\n\r\n";
        out += "--" + alt + "\r\n" + textPart(message.body, "plain") + "\r\n";
        out += "--" + alt + "\r\n" + textPart(message.htmlBody, "html") + "\r\n";
        out += "--" + alt + "--\r\n";
    }
    for (const SmtpAttachment &a : message.attachments) {
        const QString filename = a.filename.isEmpty() ? QStringLiteral("attachment") : a.filename;
        // Only missing data skips an attachment, and the mail still goes out without it; present
        // but empty data gives a part with no base64 lines.
        if (!a.data) {
            log::warning("⚠️", "LibEtPan SMTP", QStringLiteral("跳过无效附件: %1").arg(filename));
            continue;
        }
        const QByteArray coded = enc::encodeMimeHeaderValue(filename).toUtf8();
        const QByteArray type = safeMimeType(a.mimeType).toLatin1();
        out += "--" + b + "\r\n";
        out += "Content-Type: " + type + "; name=\"" + coded + "\"\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; filename=\"" + coded + "\"\r\n\r\n";
        const QByteArray base64 = a.data->toBase64();
        // MIME limits encoded lines to 76 characters, which hold 57 bytes. 100 bytes encode to 136
        // characters and give lines of 76 and 60.
        for (qsizetype i = 0; i < base64.size(); i += 76)
            out += base64.mid(i, 76) + "\r\n";
    }
    // Written even if every attachment was skipped; the body part alone still makes a complete
    // multipart.
    out += "--" + b + "--\r\n";
    return out;
}

} // namespace orvelle::mime_message_builder
