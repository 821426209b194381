// Transfer encodings, charset labels and RFC 2047 encoded words.
#include "content/email_content_decoder.h"
#include "content/mime_text.h"
#include "platform/log.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvelle {

namespace {

constexpr uchar kSkip = 0xFF;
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
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// "=XY" read as an unsigned byte in base 16: two hex digits, or "+d", or "-0".
int escapeValue(char32_t a, char32_t b)
{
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

std::optional<QByteArray> EmailContentDecoder::decodeBase64(QByteArrayView text)
{
    const auto *src = reinterpret_cast<const uchar *>(text.data());
    const qsizetype n = text.size();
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

namespace mime {

QByteArray decodeBase64Lenient(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint quad[4];
    int have = 0;
    auto flush = [&](int bytes) {
        const uint triple =
            (quad[0] << 18) | (quad[1] << 12) | (have > 2 ? quad[2] << 6 : 0) | (have > 3 ? quad[3] : 0);
        const char b[3] = {char(triple >> 16), char(triple >> 8), char(triple)};
        out.append(b, bytes);
    };
    for (const char ch : text) {
        const uint v = kBase64Values[uchar(ch)];
        if (v == kSkip)
            continue;
        if (v == kPad) {
            // Padding ends the data: what follows it is not part of this stream.
            if (have >= 2)
                flush(have - 1);
            return out;
        }
        quad[have++] = v;
        if (have == 4) {
            flush(3);
            have = 0;
        }
    }
    // A group cut short still holds whole bytes (two characters one, three two); a single
    // character holds none.
    if (have >= 2)
        flush(have - 1);
    return out;
}

std::optional<QByteArray> decodeUuencode(QByteArrayView text)
{
    // "begin <mode> <name>", data lines led by their byte count, then "end".
    qsizetype pos = 0;
    const qsizetype n = text.size();
    bool begun = false;
    QByteArray out;
    while (pos < n) {
        qsizetype eol = text.indexOf('\n', pos);
        if (eol < 0)
            eol = n;
        QByteArrayView line = text.sliced(pos, eol - pos);
        pos = eol + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!begun) {
            begun = line.startsWith("begin ");
            continue;
        }
        if (line == "end" || line.startsWith("end "))
            break;
        if (line.isEmpty())
            continue;
        const int count = (uchar(line[0]) - 0x20) & 0x3F;
        if (count == 0)
            continue;
        // Encoders that drop trailing spaces shorten the line: missing characters count as zero.
        auto value = [&](qsizetype k) { return k < line.size() ? uint((uchar(line[k]) - 0x20) & 0x3F) : 0u; };
        int written = 0;
        for (qsizetype k = 1; written < count; k += 4) {
            const uint triple = (value(k) << 18) | (value(k + 1) << 12) | (value(k + 2) << 6) | value(k + 3);
            const char b[3] = {char(triple >> 16), char(triple >> 8), char(triple)};
            const int take = std::min(3, count - written);
            out.append(b, take);
            written += take;
        }
    }
    if (!begun)
        return std::nullopt;
    return out;
}

bool isUuencodeName(const QString &encoding)
{
    return encoding == QLatin1String("x-uuencode") || encoding == QLatin1String("x-uue") ||
        encoding == QLatin1String("uuencode") || encoding == QLatin1String("uue");
}

QByteArray decodeQuotedPrintableBody(QByteArrayView text, bool rawLineEnds)
{
    // A soft line break on the very last line has no line break left after it.
    QByteArrayView t = text;
    while (!t.isEmpty() && isAsciiSpace(t.back()))
        t.chop(1);
    if (t.endsWith('='))
        t.chop(1);
    else
        t = text;
    return decodeQuotedPrintableBytes(t, rawLineEnds);
}

void logDamagedBase64(qsizetype decodedBytes)
{
    log::warning("⚠️", "EmailContentDecoder",
                 QStringLiteral("base64 内容已损坏，已解码其中完整的部分（") + QString::number(decodedBytes) +
                     QStringLiteral(" 字节）"));
}

} // namespace mime

QByteArray EmailContentDecoder::decodeQuotedPrintableBytes(QByteArrayView t)
{
    return mime::decodeQuotedPrintableBytes(t, false);
}

QByteArray mime::decodeQuotedPrintableBytes(QByteArrayView t, bool rawLineEnds)
{
    QByteArray out(t.size(), Qt::Uninitialized);
    char *dst = out.data();
    const char *begin = t.data();
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype at =
            i + (rawLineEnds ? findEitherByte(begin + i, n - i, '=', '\r') : findByte(begin + i, n - i, '='));
        std::memcpy(dst, begin + i, size_t(at - i));
        dst += at - i;
        if (at >= n)
            break;
        i = at;
        if (t[i] == '\r') {
            // CR LF is a line end, written as LF; a lone CR stays.
            *dst++ = i + 1 < n && t[i + 1] == '\n' ? '\n' : '\r';
            i += i + 1 < n && t[i + 1] == '\n' ? 2 : 1;
            continue;
        }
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

namespace {

struct EncodedWord {
    qsizetype start;
    qsizetype end; // one past "?="
    QString charset;
    std::optional<QByteArray> bytes; // the payload, transfer-decoded
    std::optional<QString> text;
};

std::optional<QByteArray> wordBytes(QChar letter, const QString &payload)
{
    if (letter.toLower() == QLatin1Char('b')) {
        QString compact = payload;
        compact.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
        const QByteArray latin = compact.toLatin1();
        if (auto bytes = EmailContentDecoder::decodeBase64(latin))
            return bytes;
        // Words without their padding are common; what decodes is kept.
        QByteArray bytes = mime::decodeBase64Lenient(latin);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    }
    QByteArray image;
    image.reserve(payload.size());
    for (const char32_t c : QStringView(payload).toUcs4())
        image.append(c == U'_' ? ' ' : char(c & 0xFF));
    return EmailContentDecoder::decodeQuotedPrintableBytes(image);
}

bool isFoldingWhitespace(QStringView gap)
{
    return !gap.isEmpty() && std::all_of(gap.cbegin(), gap.cend(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    });
}

} // namespace

std::optional<QString> EmailContentDecoder::decodeBase64Word(const QString &text, const QString &charset)
{
    const auto bytes = wordBytes(QLatin1Char('b'), text);
    if (!bytes)
        return std::nullopt;
    return convert(*bytes, charset);
}

QString EmailContentDecoder::decodeEncodedWords(const QString &value)
{
    QList<EncodedWord> words;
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
        bool ok = q1 > s + 2 && q1 + 3 < n && value[q1 + 2] == QLatin1Char('?');
        QChar letter = ok ? value[q1 + 1] : QChar();
        ok = ok && (letter == QLatin1Char('b') || letter == QLatin1Char('B') || letter == QLatin1Char('q') ||
                    letter == QLatin1Char('Q'));
        qsizetype q3 = ok ? value.indexOf(QLatin1Char('?'), q1 + 3) : -1;
        ok = ok && q3 > q1 + 3 && q3 + 1 < n && value[q3 + 1] == QLatin1Char('=');
        if (!ok) {
            i = s + 1;
            continue;
        }
        QString charset = value.mid(s + 2, q1 - s - 2);
        // RFC 2231 section 5: a language may follow the charset after "*".
        if (const qsizetype star = charset.indexOf(QLatin1Char('*')); star > 0)
            charset.truncate(star);
        words.append({s, q3 + 2, charset, wordBytes(letter, value.mid(q1 + 3, q3 - q1 - 3)), std::nullopt});
        i = q3 + 2;
    }
    if (words.isEmpty())
        return value;

    // Adjacent words of one charset are one text: encoders split a character's bytes between
    // them. A run whose joined bytes do not convert falls back to word by word.
    for (qsizetype w = 0; w < words.size();) {
        qsizetype last = w;
        QByteArray joined = words[w].bytes.value_or(QByteArray());
        while (
            words[w].bytes && last + 1 < words.size() && words[last + 1].bytes &&
            words[last + 1].charset.compare(words[w].charset, Qt::CaseInsensitive) == 0 &&
            isFoldingWhitespace(QStringView(value).sliced(words[last].end, words[last + 1].start - words[last].end))) {
            ++last;
            joined += *words[last].bytes;
        }
        const auto runText = last > w ? mime::convertHeaderBytes(joined, words[w].charset) : std::nullopt;
        if (runText) {
            words[w].text = runText;
            for (qsizetype k = w + 1; k <= last; ++k)
                words[k].text = QString(); // its text is in the first word of the run
        } else {
            for (qsizetype k = w; k <= last; ++k)
                if (words[k].bytes)
                    words[k].text = mime::convertHeaderBytes(*words[k].bytes, words[k].charset);
        }
        w = last + 1;
    }

    QString out;
    out.reserve(value.size());
    qsizetype pos = 0;
    for (qsizetype w = 0; w < words.size(); ++w) {
        const EncodedWord &word = words[w];
        const QStringView gap = QStringView(value).sliced(pos, word.start - pos);
        const bool joinable = w > 0 && words[w - 1].text && word.text && isFoldingWhitespace(gap);
        if (!joinable)
            out += gap;
        out += word.text ? *word.text : value.mid(word.start, word.end - word.start);
        pos = word.end;
    }
    out += value.mid(pos);
    return out;
}

QByteArray EmailContentDecoder::decodeTransferEncoding(const QByteArray &data, const std::optional<QString> &encoding)
{
    if (data.isEmpty())
        return data;
    const QString name = mime::trimmedText(encoding.value_or(QString())).toLower();
    if (name == QLatin1String("base64")) {
        if (const auto bytes = decodeBase64(data))
            return *bytes;
        // Cut short or with stray characters: every whole group is still the file's data.
        const QByteArray bytes = mime::decodeBase64Lenient(data);
        if (bytes.isEmpty())
            return data;
        mime::logDamagedBase64(bytes.size());
        return bytes;
    }
    if (name == QLatin1String("quoted-printable"))
        return mime::decodeQuotedPrintableBody(data, false);
    if (mime::isUuencodeName(name)) {
        if (const auto bytes = mime::decodeUuencode(data))
            return *bytes;
        log::warning("⚠️", "EmailContentDecoder", QStringLiteral("uuencode 内容缺少 begin 行，原样落盘"));
        return data;
    }
    if (name.isEmpty() || name == QLatin1String("7bit") || name == QLatin1String("8bit") ||
        name == QLatin1String("binary"))
        return data;
    log::warning("⚠️", "EmailContentDecoder", QStringLiteral("未知附件编码 '") + name + QStringLiteral("'，原样落盘"));
    return data;
}

} // namespace orvelle
