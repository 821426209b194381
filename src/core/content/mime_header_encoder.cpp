/*
 * Builds header values and quoted-printable bodies for outgoing mail. The header encoders strip
 * CR, LF and NUL first, then keep ASCII text or turn the whole value into base64 encoded words.
 * foldedHeader() comes last: it strips and folds but does not encode, so non-ASCII values have to
 * pass through an encoder before it. The blanks that encodedWords() puts between words are where
 * it can fold.
 */
#include "content/mime_header_encoder.h"

#include <QStringList>

namespace orvelle::mime_header_encoder {

namespace {

constexpr qsizetype kWordBytes = 39; // 52 base64 characters: a word of 64, within 75
constexpr qsizetype kLineLimit = 78;
constexpr qsizetype kLongestAsciiRun = 900; // with a header's name, still within 998

// DEL (0x7F) counts as non-ASCII here, while tabs and other control characters below 0x20 pass, as
// does an empty text.
bool isAscii(const QString &value)
{
    for (const QChar ch : value)
        if (ch.unicode() > 0x7E)
            return false;
    return true;
}

// Encoded words over whole code points, each at most kWordBytes of UTF-8.
QString encodedWords(const QString &value)
{
    QStringList words;
    QByteArray chunk;
    const QList<uint> points = value.toUcs4();
    for (uint cp : points) {
        const QByteArray bytes = QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1).toUtf8();
        // Tested before appending, so a code point is never split between words: nine emoji of
        // four bytes make 36, a tenth would make 40 and opens the next word.
        if (chunk.size() + bytes.size() > kWordBytes) {
            words.append(QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(chunk.toBase64()) + QStringLiteral("?="));
            chunk.clear();
        }
        chunk.append(bytes);
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words.append(QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(chunk.toBase64()) + QStringLiteral("?="));
    // Decoders drop the blank between adjacent encoded words, so it does not show up in the text.
    return words.join(QLatin1Char(' '));
}

} // namespace

QString stripLineBreaks(const QString &value)
{
    QString out = value;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    out.remove(QChar(u'\0'));
    return out;
}

QString encodeMimeHeader(const QString &value)
{
    const QString clean = stripLineBreaks(value);
    // Folding breaks a line only at blanks: a run of ASCII too long for one line (RFC 5322 §2.1.1,
    // 998 characters) goes as encoded words, which may break anywhere.
    const auto tooLong = [&clean] {
        qsizetype run = 0;
        for (const QChar ch : clean) {
            // 900 characters without a blank still pass, 901 do not.
            run = ch == u' ' || ch == u'\t' ? 0 : run + 1;
            if (run > kLongestAsciiRun)
                return true;
        }
        return false;
    };
    return isAscii(clean) && !tooLong() ? clean : encodedWords(clean);
}

QString encodeMimeHeaderValue(const QString &value)
{
    const QString clean = stripLineBreaks(value);
    if (!isAscii(clean))
        return encodedWords(clean);
    QString out;
    for (const QChar ch : clean) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += ch;
    }
    return out;
}

QString formatMailbox(const QString &name, const QString &address)
{
    const QString cleanName = stripLineBreaks(name).trimmed();
    const QString cleanAddress = stripLineBreaks(address);
    if (cleanName.isEmpty())
        return cleanAddress;
    // Encoded words stand outside quotes, since RFC 2047 does not allow them in a quoted string.
    if (!isAscii(cleanName))
        return encodedWords(cleanName) + QStringLiteral(" <") + cleanAddress + QLatin1Char('>');
    QString quoted = QStringLiteral("\"");
    for (const QChar ch : cleanName) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += ch;
    }
    return quoted + QStringLiteral("\" <") + cleanAddress + QLatin1Char('>');
}

QByteArray foldedHeader(const char *name, const QString &value)
{
    const QByteArray clean = stripLineBreaks(value).toUtf8();
    QByteArray out(name);
    out += ':';
    qsizetype lineLength = out.size();
    const QList<QByteArray> tokens = clean.split(' ');
    bool first = true;
    for (const QByteArray &token : tokens) {
        // The blank written after the break marks the continuation line and also stands for the
        // one split() removed, so unfolding restores the value. Empty tokens come from repeated
        // blanks and never cause a break, which could leave a line of blanks only. After
        // "Subject:" (8) a word of 64 gives 73; a second would give 138, so it moves down.
        if (!first && !token.isEmpty() && lineLength + 1 + token.size() > kLineLimit && lineLength > 1) {
            out += "\r\n";
            lineLength = 0;
        }
        out += ' ';
        out += token;
        lineLength += 1 + token.size();
        first = false;
    }
    out += "\r\n";
    return out;
}

QString quotedPrintableEncode(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size() * 3 / 2 + 16);
    qsizetype lineLength = 0;
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        // Line breaks are copied as they are, not converted to CR LF, and restart the count.
        if (c == '\r' || c == '\n') {
            out += char(c);
            lineLength = 0;
            continue;
        }
        const bool atLineEnd = i + 1 == bytes.size() || bytes[i + 1] == '\r' || bytes[i + 1] == '\n';
        // RFC 2045 §6.7 (3): blanks before a line end are encoded, or transports strip them.
        const bool literal = ((c >= 0x21 && c <= 0x7E && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd));
        const qsizetype unit = literal ? 1 : 3;
        // 75 leaves room for the "=" of a soft break within the 76 allowed. An escape counts as
        // one unit of 3, so at length 73 an "=3D" moves whole to the next line.
        if (lineLength + unit > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        if (literal) {
            out += char(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        lineLength += unit;
    }
    return QString::fromLatin1(out);
}

QString rfc5322Date(const QDateTime &moment)
{
    static const char *days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime local = moment.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // The offset is the one in force at that moment, daylight saving included. The sign is printed
    // separately: -210 minutes gives -0330, where dividing the negative value would put a minus
    // into both fields.
    const int offset = local.offsetFromUtc() / 60;
    const int absOffset = offset < 0 ? -offset : offset;
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", days[d.dayOfWeek() - 1], d.day(),
                             months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second(),
                             offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
}

} // namespace orvelle::mime_header_encoder
