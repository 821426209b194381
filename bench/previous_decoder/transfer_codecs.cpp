// Transfer encodings, charset labels and RFC 2047 encoded words.
#include "platform/log.h"
#include "platform/text.h"
#include "previous_decoder/email_content_decoder.h"
#include "previous_decoder/mime_text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvelle::previous {

namespace {

// Turns transfer-encoded mail bytes and RFC 2047 encoded words back into plain bytes or text.
// Header values go through decodeEncodedWords, which finds the words and hands each payload to
// decodeBase64Word or decodeQuotedPrintable; both reduce it to bytes and finish with the charset
// conversion of mime_text.h. Bodies go through decodeTransferEncoding, which works on bytes alone
// and applies no charset. A decoder that cannot finish answers nullopt, and its caller falls back
// to the undecoded input.
constexpr uchar kSkip = 0xFF;
// Both markers must stay at 64 or above: the fast loop of decodeBase64 separates data from
// everything else with one comparison.
constexpr uchar kPad = 0xFE;

// Value of each byte in the base64 alphabet; kPad for "=", kSkip for bytes outside it.
constexpr auto kBase64Values = [] {
    std::array<uchar, 256> t{};
    t.fill(kSkip);
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = uchar(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = uchar(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c)
        t[c] = uchar(c - '0' + 52);
    t['+'] = 62;
    t['/'] = 63;
    t['='] = kPad;
    return t;
}();

int hexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// "=XY" read as an unsigned byte in base 16: two hex digits, or "+d", or "-0".
int escapeValue(char32_t a, char32_t b)
{
    // Every accepted form ends in a hex digit, so that one is checked first. "=4A" gives 4 * 16 +
    // 10 = 74, "=+5" gives 5, "=-0" gives 0, and "=-5" is refused.
    const int hb = hexValue(b);
    if (hb < 0)
        return -1;
    if (a == '+')
        return hb;
    if (a == '-')
        return hb == 0 ? 0 : -1;
    const int ha = hexValue(a);
    return ha < 0 ? -1 : ha * 16 + hb;
}

// A soft line break: "=" then optional transport padding (spaces, tabs) then LF or CR LF.
qsizetype softBreakLength(QByteArrayView t, qsizetype i)
{
    qsizetype j = i + 1;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t'))
        ++j;
    if (j < t.size() && t[j] == '\n')
        return j + 1 - i;
    if (j + 1 < t.size() && t[j] == '\r' && t[j + 1] == '\n')
        return j + 2 - i;
    // A real break is at least two bytes long, so 0 is free to mean "none". An "=" at the very end
    // of the input is not a break and stays literal.
    return 0;
}

} // namespace

QByteArray EmailContentDecoder::stringEncoding(const QString &charset)
{
    return mime::encodingName(charset);
}

std::optional<QString> EmailContentDecoder::convert(const QByteArray &bytes, const QString &charset)
{
    return mime::convertBytes(bytes, charset);
}

// Bytes outside the alphabet are skipped wherever they stand, so line breaks need no removal
// first. Each group must reach four characters: a leftover at the end gives nullopt. More groups
// may follow a padded one, and empty input gives an empty array.
std::optional<QByteArray> EmailContentDecoder::decodeBase64(QByteArrayView text)
{
    const auto *src = reinterpret_cast<const uchar *>(text.data());
    const qsizetype n = text.size();
    // At most n / 4 groups can complete, three bytes each, so the buffer cannot overflow: ten
    // characters reserve 9 bytes for at most 6. The surplus is cut off at the end.
    QByteArray out(n / 4 * 3 + 3, Qt::Uninitialized);
    auto *dst = reinterpret_cast<uchar *>(out.data());
    uint quad[4];
    int have = 0;
    int pad = 0;
    qsizetype i = 0;
    while (i < n) {
        // Whole groups of four alphabet characters, the bulk of any base64 text.
        if (have == 0) {
            while (i + 4 <= n) {
                const uint a = kBase64Values[src[i]], b = kBase64Values[src[i + 1]], c = kBase64Values[src[i + 2]],
                           d = kBase64Values[src[i + 3]];
                // Data values fit in six bits, so the OR reaches 64 as soon as one of the four is
                // a marker. Nothing has been consumed yet; the slow path below takes over at the
                // same position.
                if ((a | b | c | d) >= 64)
                    break;
                const uint triple = (a << 18) | (b << 12) | (c << 6) | d;
                dst[0] = uchar(triple >> 16);
                dst[1] = uchar(triple >> 8);
                dst[2] = uchar(triple);
                dst += 3;
                i += 4;
            }
            if (i >= n)
                break;
        }
        const uint v = kBase64Values[src[i++]];
        if (v == kPad) {
            // One character carries only six bits, less than a byte, so padding can start at the
            // third place at the earliest.
            if (have < 2)
                return std::nullopt;
            ++pad;
            quad[have++] = 0;
        } else if (v == kSkip) {
            continue;
        } else {
            if (pad > 0)
                return std::nullopt; // data after padding inside one group
            quad[have++] = v;
        }
        // Padding went in as zeros, so the shifts are the same for every group and only the number
        // of bytes written differs. "TQ==" gives 19, 16, 0, 0 with pad 2, and only the top byte,
        // 77 or "M", is written.
        if (have == 4) {
            const uint triple = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
            *dst++ = uchar(triple >> 16);
            if (pad < 2)
                *dst++ = uchar(triple >> 8);
            if (pad < 1)
                *dst++ = uchar(triple);
            have = 0;
            pad = 0;
        }
    }
    if (have != 0)
        return std::nullopt;
    out.truncate(reinterpret_cast<char *>(dst) - out.constData());
    return out;
}

// Copies the stretches between "=" signs whole and resolves each "=" on its own: a soft break
// vanishes, an escape becomes one byte, and otherwise the "=" is kept and the scan goes on right
// after it. Malformed input therefore never fails; "=ZZ" comes out as it went in.
QByteArray EmailContentDecoder::decodeQuotedPrintableBytes(QByteArrayView t)
{
    // Each step writes no more bytes than it consumes, so the input size is enough room.
    QByteArray out(t.size(), Qt::Uninitialized);
    char *dst = out.data();
    const char *begin = t.data();
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype at = i + mime::findByte(begin + i, n - i, '=');
        std::memcpy(dst, begin + i, size_t(at - i));
        dst += at - i;
        if (at >= n)
            break;
        i = at;
        if (const qsizetype soft = softBreakLength(t, i)) {
            i += soft;
            continue;
        }
        if (i + 2 < n) {
            const int v = escapeValue(char32_t(uchar(t[i + 1])), char32_t(uchar(t[i + 2])));
            if (v >= 0) {
                *dst++ = char(v);
                i += 3;
                continue;
            }
        }
        *dst++ = '=';
        ++i;
    }
    out.truncate(dst - out.constData());
    return out;
}

std::optional<QString> EmailContentDecoder::decodeQuotedPrintable(const QString &text, const QString &charset)
{
    // Scalars above U+00FF cannot come from a QP byte stream; keep their low eight bits like any
    // other literal character.
    QByteArray bytes;
    bytes.reserve(text.size());
    const auto ucs4 = text.toUcs4();
    for (qsizetype i = 0; i < ucs4.size(); ++i)
        bytes.append(char(ucs4[i] & 0xFF));
    // Escapes are resolved on the byte image; a non-ASCII scalar is never part of an escape.
    return convert(decodeQuotedPrintableBytes(bytes), charset);
}

std::optional<QString> EmailContentDecoder::decodeBase64Word(const QString &text, const QString &charset)
{
    QString compact = text;
    compact.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
    const auto bytes = decodeBase64(compact.toLatin1());
    // Incomplete base64 and bytes the charset refuses both end in nullopt; the caller cannot tell
    // them apart.
    if (!bytes)
        return std::nullopt;
    return convert(*bytes, charset);
}

// Works in two passes, because the blanks between two words can be judged only once both have been
// decoded. The first pass records the position and result of each word, the second rebuilds the
// value around them.
QString EmailContentDecoder::decodeEncodedWords(const QString &value)
{
    struct Word {
        qsizetype start;
        qsizetype end; // one past "?="
        std::optional<QString> text;
    };
    QList<Word> words;
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i + 1 < n) {
        const qsizetype s = value.indexOf(QLatin1String("=?"), i);
        if (s < 0)
            break;
        // =?charset?X?text?=  with non-empty charset and text, none containing "?"
        const qsizetype q1 = value.indexOf(QLatin1Char('?'), s + 2);
        if (q1 < 0)
            break;
        // In "=?UTF-8?Q?a_b?=" s is 0, q1 is 7, the letter is at 8 and the payload starts at 10;
        // q3 is 13 and the word ends at 15. The length test keeps the index q1 + 2 in range.
        bool ok = q1 > s + 2 && q1 + 3 < n && value[q1 + 2] == QLatin1Char('?');
        QChar letter = ok ? value[q1 + 1] : QChar();
        ok = ok &&
            (letter == QLatin1Char('b') || letter == QLatin1Char('B') || letter == QLatin1Char('q') ||
             letter == QLatin1Char('Q'));
        qsizetype q3 = ok ? value.indexOf(QLatin1Char('?'), q1 + 3) : -1;
        ok = ok && q3 > q1 + 3 && q3 + 1 < n && value[q3 + 1] == QLatin1Char('=');
        if (!ok) {
            // Moves on by one character only, since a proper word may begin inside the rejected
            // stretch.
            i = s + 1;
            continue;
        }
        QString charset = value.mid(s + 2, q1 - s - 2);
        // RFC 2231 section 5: a language may follow the charset after "*".
        if (const qsizetype star = charset.indexOf(QLatin1Char('*')); star > 0)
            charset.truncate(star);
        const QString payload = value.mid(q1 + 3, q3 - q1 - 3);
        std::optional<QString> decoded;
        if (letter.toLower() == QLatin1Char('b')) {
            decoded = decodeBase64Word(payload, charset);
        } else {
            QString p = payload;
            // Done before the escapes are resolved, so that an underscore written as "=5F"
            // survives as one.
            p.replace(QLatin1Char('_'), QLatin1Char(' '));
            decoded = decodeQuotedPrintable(p, charset);
        }
        words.append({s, q3 + 2, decoded});
        i = q3 + 2;
    }
    if (words.isEmpty())
        return value;

    QString out;
    out.reserve(value.size());
    qsizetype pos = 0;
    for (qsizetype w = 0; w < words.size(); ++w) {
        const Word &word = words[w];
        QString gap = value.mid(pos, word.start - pos);
        // Blanks between two decoded words only separate them and are dropped. If either word
        // failed it stays in its raw form, and the gap stays with it.
        const bool joinable = w > 0 && words[w - 1].text && word.text && !gap.isEmpty() &&
            std::all_of(gap.cbegin(), gap.cend(), [](QChar c) {
                                  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
                                      c == QLatin1Char('\n');
                              });
        if (!joinable)
            out += gap;
        out += word.text ? *word.text : value.mid(word.start, word.end - word.start);
        pos = word.end;
    }
    out += value.mid(pos);
    return out;
}

// Never fails: base64 that does not decode and unknown encodings hand back the data unchanged, so
// the result alone does not show whether decoding took place. A missing encoding counts as an
// empty name.
QByteArray EmailContentDecoder::decodeTransferEncoding(const QByteArray &data, const std::optional<QString> &encoding)
{
    if (data.isEmpty())
        return data;
    const QString name = mime::trimmedText(encoding.value_or(QString())).toLower();
    if (name == QLatin1String("base64")) {
        const auto bytes = decodeBase64(data);
        return bytes ? *bytes : data;
    }
    if (name == QLatin1String("quoted-printable"))
        return decodeQuotedPrintableBytes(data);
    if (name.isEmpty() || name == QLatin1String("7bit") || name == QLatin1String("8bit") ||
        name == QLatin1String("binary"))
        return data;
    log::warning("⚠️", "EmailContentDecoder",
                 QStringLiteral("未知附件编码 '") + name + QStringLiteral("'，原样落盘"));
    return data;
}

} // namespace orvelle::previous
