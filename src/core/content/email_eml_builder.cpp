/*
 * Turns a stored message into the text of a mail file. buildEML() gathers the header lines, then
 * the body lines, and joins them all with CR LF, so a single entry must not bring its own line
 * end. Addresses, ids and the subject go through mime_header_encoder before they are folded, and
 * non-empty bodies go through encodeQuotedPrintable(). An HTML body leads to a
 * multipart/alternative, otherwise the message has one plain text body.
 */
#include "content/email_eml_builder.h"

#include "content/mime_header_encoder.h"
#include "model/email_message.h"
#include "platform/uuid.h"

#include <QStringList>

namespace orvelle {

namespace {

QString headerLine(const char *name, const QString &value)
{
    QString line = QString::fromUtf8(mime_header_encoder::foldedHeader(name, value));
    // The line end goes because buildEML() adds one when joining; two in a row would make a blank
    // line and end the headers early.
    if (line.endsWith(QLatin1String("\r\n")))
        line.chop(2);
    return line;
}

QString mailbox(const EmailContact &c)
{
    return mime_header_encoder::formatMailbox(c.name.value_or(QString()), mime_header_encoder::stripLineBreaks(c.email));
}

QString scalarEscape(char32_t c)
{
    QString out;
    // The whole scalar becomes one piece, so put() cannot break inside it: U+00E9 is the bytes C3
    // A9 and gives "=C3=A9", six columns.
    const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
    for (const char b : utf8)
        out += QStringLiteral("=%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

} // namespace

bool EmailEMLBuilder::needsEncoding(const QString &text)
{
    // Testing UTF-16 units is enough, since both halves of a surrogate pair are above 0x80.
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return true;
    }
    return false;
}

QString EmailEMLBuilder::formatAddressList(const QList<EmailContact> &contacts)
{
    QStringList parts;
    for (const EmailContact &c : contacts)
        parts << mailbox(c);
    return parts.join(QStringLiteral(", "));
}

QString EmailEMLBuilder::formatDate(const QDateTime &date)
{
    return mime_header_encoder::rfc5322Date(date);
}

QString EmailEMLBuilder::encodeQuotedPrintable(const QString &text)
{
    QString out;
    out.reserve(text.size() * 3 / 2);
    qsizetype column = 0;
    const auto put = [&](const QString &piece) {
        // 75 columns leave room for the "=" of the soft break, which makes 76. At column 73 an
        // escape of three characters would reach 76, so the break goes in first.
        if (column + piece.size() > 75) {
            out += QStringLiteral("=\r\n");
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    // Split into scalars rather than UTF-16 units, because half a surrogate pair has no UTF-8 form
    // to escape.
    const QList<uint> scalars = text.toUcs4();
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars.at(i);
        if (c == '\n' || c == '\r') {
            out += QChar(c);
            column = 0;
        } else if (c == ' ' || c == '\t') {
            // RFC 2045 §6.7 (3): blanks at the end of a line would be lost in transport.
            const bool endsLine = i + 1 == scalars.size() || scalars.at(i + 1) == '\n' || scalars.at(i + 1) == '\r';
            put(endsLine ? scalarEscape(c) : QString(QChar(c)));
        } else if ((c >= 33 && c <= 60) || (c >= 62 && c <= 126)) {
            put(QString(QChar(c)));
        } else {
            // Reached by "=" itself (61), which becomes "=3D", by control characters and by
            // everything from 127 up.
            put(scalarEscape(c));
        }
    }
    return out;
}

QString EmailEMLBuilder::buildEML(const EmailMessage &m)
{
    QStringList lines;
    lines << headerLine("From", mailbox(m.from));
    if (!m.to.isEmpty())
        lines << headerLine("To", formatAddressList(m.to));
    if (!m.cc.isEmpty())
        lines << headerLine("Cc", formatAddressList(m.cc));
    if (!m.bcc.isEmpty())
        lines << headerLine("Bcc", formatAddressList(m.bcc));
    if (!m.replyTo.isEmpty())
        lines << headerLine("Reply-To", formatAddressList(m.replyTo));
    if (m.messageId)
        lines << headerLine("Message-ID", mime_header_encoder::stripLineBreaks(*m.messageId));
    if (m.inReplyTo)
        lines << headerLine("In-Reply-To", mime_header_encoder::stripLineBreaks(*m.inReplyTo));
    if (m.references && !m.references->trimmed().isEmpty())
        lines << headerLine("References", mime_header_encoder::stripLineBreaks(*m.references));
    lines << headerLine("Subject", mime_header_encoder::encodeMimeHeader(m.subject));
    lines << QStringLiteral("Date: ") + formatDate(m.date);
    lines << QStringLiteral("MIME-Version: 1.0");

    // An empty body counts as absent, so an empty HTML body does not lead to a multipart.
    const bool hasHtml = m.htmlBody && !m.htmlBody->isEmpty();
    const bool hasText = m.textBody && !m.textBody->isEmpty();
    if (hasHtml) {
        // The boundary must not occur in a part. Encoded bodies cannot contain "=_", as they write
        // "=" only before two hex digits or a line end, and 16 digits of a fresh UUID make it
        // differ per message.
        const QString boundary = QStringLiteral("----=_Part_") + uuid::toText(uuid::create()).remove(QLatin1Char('-')).left(16);
        lines << QStringLiteral("Content-Type: multipart/alternative; boundary=\"") + boundary + QLatin1Char('"');
        lines << QString() << QStringLiteral("This is a multi-part message in MIME format.") << QString();
        // The plain text comes first because multipart/alternative runs from the simplest form to
        // the richest, and readers show the last one they support.
        if (hasText) {
            lines << QStringLiteral("--") + boundary << QStringLiteral("Content-Type: text/plain; charset=UTF-8")
                  << QStringLiteral("Content-Transfer-Encoding: quoted-printable") << QString()
                  << encodeQuotedPrintable(*m.textBody) << QString();
        }
        lines << QStringLiteral("--") + boundary << QStringLiteral("Content-Type: text/html; charset=UTF-8")
              << QStringLiteral("Content-Transfer-Encoding: quoted-printable") << QString()
              << encodeQuotedPrintable(*m.htmlBody) << QString();
        lines << QStringLiteral("--") + boundary + QStringLiteral("--");
    } else if (hasText) {
        lines << QStringLiteral("Content-Type: text/plain; charset=UTF-8")
              << QStringLiteral("Content-Transfer-Encoding: quoted-printable") << QString()
              << encodeQuotedPrintable(*m.textBody);
    } else {
        lines << QStringLiteral("Content-Type: text/plain; charset=UTF-8") << QString();
    }
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace orvelle
