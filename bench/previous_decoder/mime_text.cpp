// Byte and text helpers of the MIME decoder: line-end normalization, the part and multipart walk
// over message bytes, header parameters, trimming and grapheme prefixes.
#include "previous_decoder/mime_text.h"
#include "platform/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelle::previous::mime {

QString headerText(QByteArrayView bytes)
{
    if (auto text = decodeUtf8(bytes))
        return *std::move(text);
    return QString::fromLatin1(bytes);
}

QByteArray normalizeLineEnds(const QByteArray &raw)
{
    if (!raw.contains('\r'))
        return raw;
    return normalizeLineEnds(QByteArrayView(raw));
}

QByteArray normalizeLineEnds(QByteArrayView raw)
{
    const char *src = raw.data();
    const char *end = src + raw.size();
    qsizetype cr = findByte(src, raw.size(), '\r');
    if (cr == raw.size())
        return raw.toByteArray();
    QByteArray out(raw.size(), Qt::Uninitialized);
    char *dst = out.data();
    while (true) {
        std::memcpy(dst, src, size_t(cr));
        dst += cr;
        src += cr;
        if (src == end)
            break;
        if (src + 1 < end && src[1] == '\n') {
            *dst++ = '\n';
            src += 2;
        } else {
            *dst++ = '\r';
            src += 1;
        }
        cr = findByte(src, end - src, '\r');
    }
    out.truncate(dst - out.constData());
    return out;
}

qsizetype crlfCount(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype count = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen positions at a time: attachments are long and have a line end every 78 bytes.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (n - i >= 17) {
        // Per-byte counters hold at most 255 rounds.
        const qsizetype rounds = std::min<qsizetype>((n - i - 1) / 16, 255);
        __m128i counters = _mm_setzero_si128();
        for (qsizetype r = 0; r < rounds; ++r, i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
            counters = _mm_sub_epi8(counters, _mm_and_si128(_mm_cmpeq_epi8(here, cr), _mm_cmpeq_epi8(next, lf)));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    for (; i + 1 < n; ++i)
        count += p[i] == '\r' && p[i + 1] == '\n';
    return count;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

QByteArrayView trimmedBytes(QByteArrayView b)
{
    qsizetype s = 0, e = b.size();
    while (s < e && isAsciiSpace(b[s]))
        ++s;
    while (e > s && isAsciiSpace(b[e - 1]))
        --e;
    return b.sliced(s, e - s);
}

QByteArray textOf(QByteArrayView view, bool rawLineEnds)
{
    return rawLineEnds ? normalizeLineEnds(view) : view.toByteArray();
}

namespace {

bool isBlank(QByteArrayView line)
{
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    return true;
}

qsizetype findLineFeed(QByteArrayView bytes, qsizetype from)
{
    if (from >= bytes.size())
        return -1;
    const qsizetype at = from + findByte(bytes.data() + from, bytes.size() - from, '\n');
    return at < bytes.size() ? at : -1;
}

// The first delimiter ("--" and the boundary) at or after from. Encoded attachments hold no "-"
// at all, so looking for that byte skips them at memchr speed.
qsizetype findDelimiter(QByteArrayView haystack, QByteArrayView delimiter, qsizetype from)
{
    if (from + delimiter.size() > haystack.size())
        return -1;
    const char *data = haystack.data();
    const char *last = data + haystack.size() - delimiter.size(); // the last possible start
    const char *p = data + from;
    while (p <= last) {
        p = static_cast<const char *>(std::memchr(p, '-', size_t(last - p + 1)));
        if (!p)
            return -1;
        if (std::memcmp(p, delimiter.data(), size_t(delimiter.size())) == 0)
            return p - data;
        ++p;
    }
    return -1;
}

} // namespace

void splitPart(QByteArrayView part, QByteArrayView &headerBlock, QByteArrayView &body, bool rawLineEnds)
{
    // The header block stops before the line break that ends its last line.
    auto headerUpTo = [&](qsizetype lineStart) {
        qsizetype end = lineStart > 0 ? lineStart - 1 : 0;
        if (rawLineEnds && end > 0 && part[end - 1] == '\r')
            --end;
        return part.first(end);
    };
    headerBlock = {};
    body = {};
    qsizetype pos = 0;
    bool anyHeader = false;
    const qsizetype n = part.size();
    while (pos < n) {
        const qsizetype eol = findLineFeed(part, pos);
        const qsizetype lineEnd = eol < 0 ? n : eol;
        const QByteArrayView line = part.sliced(pos, lineEnd - pos);
        const qsizetype next = eol < 0 ? n : eol + 1;
        if (isBlank(line)) {
            headerBlock = headerUpTo(pos);
            body = part.sliced(next);
            return;
        }
        const bool folded = line.startsWith(' ') || line.startsWith('\t');
        // A folded line continues a header; any other line without a colon cannot be a header,
        // so the body starts there (mail that omits the blank line keeps its text).
        if ((folded && !anyHeader) || (!folded && !line.contains(':'))) {
            headerBlock = headerUpTo(pos);
            body = part.sliced(pos);
            return;
        }
        anyHeader = true;
        pos = next;
    }
    // No blank line: everything is header block.
    headerBlock = part;
    if (headerBlock.endsWith('\n')) {
        headerBlock.chop(1);
        if (rawLineEnds && headerBlock.endsWith('\r'))
            headerBlock.chop(1);
    }
}

QList<QByteArrayView> splitMultipart(QByteArrayView body, QByteArrayView boundary, bool rawLineEnds)
{
    QList<QByteArrayView> parts;
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary.toByteArray();
    const qsizetype n = body.size();
    qsizetype partStart = -1; // start of the open part's content, -1 in the preamble
    qsizetype from = 0;
    while (from < n) {
        const qsizetype at = findDelimiter(body, delimiter, from);
        if (at < 0)
            break;
        from = at + 1;
        if (at > 0 && body[at - 1] != '\n')
            continue; // RFC 2046 section 5.1.1: delimiters begin a line
        qsizetype i = at + delimiter.size();
        bool closing = false;
        if (i + 2 <= n && body[i] == '-' && body[i + 1] == '-') {
            closing = true;
            i += 2;
        }
        qsizetype eol = findLineFeed(body, i);
        if (eol < 0)
            eol = n;
        if (!closing) {
            bool padding = true;
            for (qsizetype k = i; k < eol; ++k)
                if (body[k] != ' ' && body[k] != '\t' && body[k] != '\r') {
                    padding = false;
                    break;
                }
            if (!padding)
                continue; // a longer boundary that merely starts with this one
        }
        if (partStart >= 0) {
            // The line break before the delimiter belongs to the delimiter.
            qsizetype end = at > partStart ? at - 1 : partStart;
            if (rawLineEnds && end > partStart && body[end - 1] == '\r')
                --end;
            parts.append(body.sliced(partStart, end - partStart));
        }
        if (closing)
            return parts;
        partStart = eol < n ? eol + 1 : n;
        from = partStart;
    }
    if (partStart >= 0 && partStart <= n)
        parts.append(body.sliced(partStart)); // no closing delimiter: the last part runs to the end
    return parts;
}

std::optional<QString> header(const MimeHeaderMap &headers, QLatin1StringView key)
{
    const auto it = headers.constFind(QString(key));
    if (it == headers.constEnd())
        return std::nullopt;
    return it.value();
}

QString mediaType(const MimeHeaderMap &headers, const QString &defaultType)
{
    const auto ct = header(headers, QLatin1StringView("content-type"));
    if (!ct)
        return defaultType;
    const qsizetype semi = ct->indexOf(QLatin1Char(';'));
    QString type = trimmedText(semi < 0 ? *ct : ct->left(semi)).toLower();
    // RFC 2045 section 5.2: an unparsable type is treated as text/plain.
    if (type.isEmpty() || !type.contains(QLatin1Char('/')))
        return QStringLiteral("text/plain");
    return type;
}

QString childDefaultType(const QString &multipartType)
{
    // RFC 2046 section 5.1.5: the parts of a digest are messages unless they say otherwise.
    return multipartType == QLatin1String("multipart/digest") ? QStringLiteral("message/rfc822")
                                                              : QStringLiteral("text/plain");
}

namespace {

std::optional<QString> scanParameter(const QString &value, QStringView name)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = value.indexOf(name, from, Qt::CaseInsensitive);
        if (at < 0)
            return std::nullopt;
        qsizetype i = at + name.size();
        from = at + 1;
        if (i < value.size() && value[i] == QLatin1Char('"'))
            ++i;
        qsizetype e = i;
        while (e < value.size() && value[e] != QLatin1Char('"') && value[e] != QLatin1Char(';'))
            ++e;
        if (e == i)
            continue;
        const QString v = trimmedText(value.mid(i, e - i));
        if (v.isEmpty())
            continue;
        return v;
    }
}

} // namespace

std::optional<QString> simpleParameter(const QString &value, QLatin1StringView name)
{
    if (auto v = scanParameter(value, QString(name)))
        return v;
    // RFC 2231 form "name*=charset'lang'value": the value after the prefix, as written.
    QString starred(name);
    starred.insert(starred.size() - 1, QLatin1Char('*'));
    auto v = scanParameter(value, starred);
    if (!v)
        return std::nullopt;
    const qsizetype q1 = v->indexOf(QLatin1Char('\''));
    const qsizetype q2 = q1 >= 0 ? v->indexOf(QLatin1Char('\''), q1 + 1) : -1;
    if (q2 > q1)
        *v = v->mid(q2 + 1);
    return v->isEmpty() ? std::nullopt : v;
}

// ---- Text ----

namespace {

bool isWhiteSpaceUnit(char16_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    // Every White_Space code point is in the BMP outside the surrogate range.
    return !QChar::isSurrogate(c) && u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

// Scalars that always form a grapheme cluster of their own (apart from CR LF): with only these
// around, ICU's boundaries fall between every two scalars.
bool isSingleScalarCluster(char32_t c)
{
    if (c < 0x300)
        return true;
    const int kind = u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_CR || kind == U_GCB_LF;
}

// The scalar at i and its length in UTF-16 units; 0 for a lone surrogate.
qsizetype scalarAt(const char16_t *d, qsizetype i, qsizetype size, char32_t &c)
{
    const char16_t u = d[i];
    if (!QChar::isSurrogate(u)) {
        c = u;
        return 1;
    }
    if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(d[i + 1])) {
        c = QChar::surrogateToUcs4(u, d[i + 1]);
        return 2;
    }
    return 0;
}

} // namespace

QString trimmedText(const QString &s)
{
    const auto *d = reinterpret_cast<const char16_t *>(s.constData());
    qsizetype b = 0, e = s.size();
    while (b < e && isWhiteSpaceUnit(d[b]))
        ++b;
    while (e > b && isWhiteSpaceUnit(d[e - 1]))
        --e;
    if (b == 0 && e == s.size())
        return s;
    // text::trimmed() rebuilds a trimmed text from UTF-32, which drops a leading U+FEFF and turns
    // lone surrogates into U+FFFD: same result here (the latter is left to it).
    if (b < e && d[b] == 0xFEFF)
        ++b;
    for (qsizetype i = b; i < e; ++i) {
        if (!QChar::isSurrogate(d[i]))
            continue;
        if (QChar::isHighSurrogate(d[i]) && i + 1 < e && QChar::isLowSurrogate(d[i + 1])) {
            ++i;
            continue;
        }
        return text::trimmed(s);
    }
    return s.mid(b, e - b);
}

QString graphemePrefix(const QString &s, qsizetype n, qsizetype limit)
{
    if (n <= 0)
        return {};
    const qsizetype size = std::min(s.size(), limit);
    auto slow = [&] { return text::graphemePrefix(size < s.size() ? s.left(size) : s, n); };
    const auto *d = reinterpret_cast<const char16_t *>(s.constData());
    qsizetype i = 0;
    qsizetype count = 0;
    while (i < size) {
        char32_t c = 0;
        qsizetype len = scalarAt(d, i, size, c);
        if (len == 0 || !isSingleScalarCluster(c))
            return slow();
        if (c == '\r' && i + 1 < size && d[i + 1] == '\n')
            len = 2;
        i += len;
        if (++count == n) {
            // The last cluster ends here unless the next scalar would join it.
            if (i < size && (scalarAt(d, i, size, c) == 0 || !isSingleScalarCluster(c)))
                return slow();
            break;
        }
    }
    return i >= s.size() ? s : s.left(i);
}

} // namespace orvelle::previous::mime
