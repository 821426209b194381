/*
 * Builds a message record from a Gmail message and encodes an outgoing record for sending. On the
 * way in, headers and labels fill the record first, then walk goes through the part tree to
 * collect bodies and attachments, and the flags and preview that depend on them are set last.
 * Header lists pass through contacts, body data through partText.
 */
#include "transport/gmail/gmail_message_converter.h"

#include "content/email_content_decoder.h"
#include "content/email_eml_builder.h"
#include "model/email_address_validator.h"
#include "model/email_message.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "transport/gmail/gmail_models.h"

namespace orvelle {

namespace {

// Splits an address list at commas outside quotes and angle brackets.
QList<EmailContact> contacts(const std::optional<QString> &header)
{
    QList<EmailContact> out;
    if (!header)
        return out;
    const QString decoded = EmailContentDecoder::decodeEncodedWords(*header);
    QString current;
    bool quoted = false;
    int angle = 0;
    // Pieces the validator cannot parse are left out without an error, so the list may be shorter
    // than the header.
    const auto flush = [&] {
        if (auto c = EmailAddressValidator::parseAddress(current.trimmed()))
            out << *c;
        current.clear();
    };
    // In "A, B" x, y the comma after A is inside quotes and stays, while the one after x splits,
    // which gives two pieces. A stray closing bracket is not counted, since a negative depth would
    // stop all later splitting.
    for (const QChar c : decoded) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == QLatin1Char('<') && !quoted)
            ++angle;
        else if (c == QLatin1Char('>') && !quoted && angle > 0)
            --angle;
        if (c == QLatin1Char(',') && !quoted && angle == 0)
            flush();
        else
            current += c;
    }
    // The last address has no comma after it and would be lost without this call.
    flush();
    return out;
}

// Gives no text when the part has no inline data or its base64url is malformed; the abort option
// rejects bad input instead of decoding around it.
std::optional<QString> partText(const GmailMessagePayload &part)
{
    if (!part.body || !part.body->data)
        return std::nullopt;
    const auto bytes = QByteArray::fromBase64Encoding(part.body->data->toLatin1(),
                                                      QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    // A part that names no charset is read as UTF-8.
    const auto charset = EmailContentDecoder::headerParameter(QStringLiteral("charset"), part.header(QStringLiteral("Content-Type")));
    return EmailContentDecoder::convert(*bytes, charset.value_or(QStringLiteral("utf-8")));
}

// Visits a part before its children, in order. The first text/plain and first text/html part that
// yield text become the bodies; later ones of the same type are ignored. If partText fails, the
// field stays unset and the next such part gets its chance.
void walk(const GmailMessagePayload &part, EmailMessage &m)
{
    const QString type = part.mimeType.value_or(QString()).toLower();
    // A non-empty filename decides, before the type: a text/plain part named notes.txt is an
    // attachment, not the body.
    const bool attachment = part.filename && !part.filename->isEmpty();
    if (attachment) {
        EmailAttachment a;
        a.filename = *part.filename;
        a.mimeType = type;
        a.size = part.body && part.body->size ? *part.body->size : 0;
        a.partPath = part.partId;
        m.attachments << a;
    } else if (type == QLatin1String("text/plain") && !m.textBody) {
        m.textBody = partText(part);
    } else if (type == QLatin1String("text/html") && !m.htmlBody) {
        m.htmlBody = partText(part);
    }
    // An unnamed multipart container matches no branch above and contributes only through its
    // children.
    if (part.parts) {
        for (const GmailMessagePayload &child : *part.parts)
            walk(child, m);
    }
}

} // namespace

EmailMessage GmailMessageConverter::toEmailMessage(const GmailMessage &g, const QUuid &accountId)
{
    const GmailMessagePayload &p = g.payload;
    bool okDate = false;
    const qint64 internalMs = g.internalDate.toLongLong(&okDate);
    // internalDate is text holding milliseconds since the epoch, so "1000" is one second after it.
    // If it is not a number, the current time is used; the Date header is not consulted.
    const QDateTime date = okDate ? QDateTime::fromMSecsSinceEpoch(internalMs, Qt::UTC) : clock::now();
    const QList<EmailContact> from = contacts(p.header(QStringLiteral("From")));
    // An empty From list gives a default contact through value(0). Flags come from the labels, and
    // read is the absence of UNREAD, so a message without labels counts as read.
    EmailMessage m(
        {.accountId = accountId,
         .messageId = p.header(QStringLiteral("Message-ID")),
         .inReplyTo = p.header(QStringLiteral("In-Reply-To")),
         .references = p.header(QStringLiteral("References")),
         .threadId = g.threadId,
         .subject = EmailContentDecoder::decodeEncodedWords(p.header(QStringLiteral("Subject")).value_or(QString())),
         .from = from.value(0),
         .to = contacts(p.header(QStringLiteral("To"))),
         .cc = contacts(p.header(QStringLiteral("Cc"))),
         .replyTo = contacts(p.header(QStringLiteral("Reply-To"))),
         .preview = g.snippet,
         .date = date,
         .isRead = !g.labelIds.contains(QStringLiteral("UNREAD")),
         .isStarred = g.labelIds.contains(QStringLiteral("STARRED")),
         .isImportant = g.labelIds.contains(QStringLiteral("IMPORTANT")),
         .isSpam = g.labelIds.contains(QStringLiteral("SPAM")),
         .isDeleted = g.labelIds.contains(QStringLiteral("TRASH")),
         .isDraft = g.labelIds.contains(QStringLiteral("DRAFT"))});
    // Must precede the next lines, which derive their values from the attachments and bodies
    // found.
    walk(p, m);
    m.hasAttachments = !m.attachments.isEmpty();
    m.isBodyLoaded = m.textBody.has_value() || m.htmlBody.has_value();
    // The server's snippet has priority. A message with only an HTML body and no snippet keeps an
    // empty preview.
    if (m.preview.isEmpty() && m.textBody)
        m.preview = text::graphemePrefix(*m.textBody, EmailMessage::previewLength);
    return m;
}

// Uses the URL alphabet without padding: 4 bytes become 6 characters, not 8 with two equals signs.
QString GmailMessageConverter::rawForSending(const EmailMessage &message)
{
    const QByteArray eml = EmailEMLBuilder::buildEML(message).toUtf8();
    return QString::fromLatin1(eml.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace orvelle
