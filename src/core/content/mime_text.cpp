// Byte and text helpers of the MIME decoder: line-end normalization, the part and multipart walk
// over message bytes, header parameters, trimming and grapheme prefixes.
#include "content/mime_text.h"
#include "platform/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelle::mime {

QString headerText(QByteArrayView bytes)
{
    if (auto text = decodeUtf8(bytes))
        return *std::move(text);
    // Each header is read on its own: one Latin-1 header must not turn another's raw UTF-8
    // (a file name, a subject) into mojibake.
    QString out;
    out.reserve(bytes.size());
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        do {
            const qsizetype eol = end + findByte(bytes.data() + end, n - end, '\n');
            end = eol < n ? eol + 1 : n;
        } while (end < n && (bytes[end] == ' ' || bytes[end] == '\t'));
        const QByteArrayView one = bytes.sliced(start, end - start);
        if (auto text = decodeUtf8(one))
            out += *text;
        else
            out += QString::fromLatin1(one);
        start = end;
    }
    return out;
}

namespace {

bool equalsAsciiNoCase(QByteArrayView bytes, QLatin1StringView lower)
{
    if (bytes.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i].toLatin1())
            return false;
    }
    return true;
}

} // namespace

MimeHeaderMap contentHeaders(QByteArrayView block, bool rawLineEnds)
{
    // Mail whose header block is not all UTF-8 decides per header: the general path.
    if (!isValidUtf8(block))
        return EmailContentDecoder::parseHeaders(headerText(textOf(block, rawLineEnds)));
    static constexpr QLatin1StringView kKeys[] = {
        QLatin1StringView("content-type"), QLatin1StringView("content-transfer-encoding"),
        QLatin1StringView("content-disposition"), QLatin1StringView("content-id")};
    MimeHeaderMap map;
    if (block.startsWith("\xEF\xBB\xBF"))
        block = block.sliced(3);
    bool open = false;
    int kept = -1; // the open header's index in kKeys, -1 for a header nobody reads
    QByteArray value;
    auto store = [&] {
        if (open && kept >= 0)
            map.insert(QString(kKeys[kept]), trimmedText(QString::fromUtf8(value)));
    };
    const qsizetype n = block.size();
    qsizetype pos = 0;
    while (pos <= n) {
        const qsizetype eol = pos + findByte(block.data() + pos, n - pos, '\n');
        qsizetype end = eol;
        if (rawLineEnds && eol < n && end > pos && block[end - 1] == '\r')
            --end; // CR LF reads as LF
        const QByteArrayView line = block.sliced(pos, end - pos);
        pos = eol + 1;
        if (open && !line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            if (kept >= 0)
                value += line;
            continue;
        }
        const qsizetype colon = findByte(line.data(), line.size(), ':');
        if (colon == line.size())
            continue;
        store();
        open = true;
        kept = -1;
        for (int k = 0; k < int(std::size(kKeys)); ++k)
            if (equalsAsciiNoCase(line.first(colon), kKeys[k])) {
                kept = k;
                value = line.sliced(colon + 1).toByteArray();
                break;
            }
    }
    store();
    return map;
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

std::optional<QByteArray> boundedLines(QByteArrayView body, const std::optional<QString> &encoding)
{
    const char *data = body.data();
    const qsizetype n = body.size();
    // One pass at memchr speed finds the first long line; most parts have none.
    qsizetype lineStart = 0;
    qsizetype firstLong = -1;
    while (lineStart < n) {
        const qsizetype rest = n - lineStart;
        const qsizetype lf = findByte(data + lineStart, std::min(rest, maximumLineLength + 2), '\n');
        if (lf == std::min(rest, maximumLineLength + 2)) {
            // No line feed within the bound (a CR before the LF does not count against it).
            if (rest > maximumLineLength + 1 || (rest == maximumLineLength + 1 && data[n - 1] != '\r')) {
                firstLong = lineStart;
                break;
            }
            return std::nullopt;
        }
        const qsizetype length = lf - (lf > 0 && data[lineStart + lf - 1] == '\r' ? 1 : 0);
        if (length > maximumLineLength) {
            firstLong = lineStart;
            break;
        }
        lineStart += lf + 1;
    }
    if (firstLong < 0)
        return std::nullopt;
    const bool quotedPrintable = encoding && *encoding == QLatin1String("quoted-printable");
    const bool base64 = encoding && *encoding == QLatin1String("base64");
    QByteArray out;
    out.reserve(n + n / maximumLineLength * 2 + 16);
    out.append(data, firstLong);
    qsizetype at = firstLong;
    while (at < n) {
        const qsizetype lf = findByte(data + at, n - at, '\n');
        const qsizetype lineEnd = at + lf; // the LF, or n
        const qsizetype contentEnd = lineEnd > at && data[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        while (contentEnd - at > maximumLineLength) {
            qsizetype cut = at + (quotedPrintable ? maximumLineLength - 1 : maximumLineLength);
            if (quotedPrintable) {
                // Never between "=" and its two hex digits.
                if (data[cut - 1] == '=')
                    cut -= 1;
                else if (data[cut - 2] == '=')
                    cut -= 2;
            } else if (!base64) {
                // Never inside a UTF-8 sequence: back over its continuation bytes.
                qsizetype back = cut;
                while (back > at + 1 && cut - back < 3 && (uchar(data[back]) & 0xC0) == 0x80)
                    --back;
                if ((uchar(data[back]) & 0xC0) != 0x80)
                    cut = back;
            }
            out.append(data + at, cut - at);
            // A bare LF: the line ends of the part's own CR LF lines are normalized after this.
            out.append(quotedPrintable ? QByteArrayView("=\n") : QByteArrayView("\n"));
            at = cut;
        }
        const qsizetype next = lineEnd < n ? lineEnd + 1 : n;
        out.append(data + at, next - at);
        at = next;
    }
    return out;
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

namespace {

constexpr int kMaxNestedDeclarations = 8;

// Header blocks are short: a plain scan beats building a matcher for each.
bool containsBytes(QByteArrayView haystack, QByteArrayView needle)
{
    if (needle.isEmpty() || needle.size() > haystack.size())
        return needle.isEmpty();
    const char *p = haystack.data();
    const char *last = p + haystack.size() - needle.size();
    while (p <= last) {
        p = static_cast<const char *>(std::memchr(p, needle[0], size_t(last - p + 1)));
        if (!p)
            return false;
        if (std::memcmp(p, needle.data(), size_t(needle.size())) == 0)
            return true;
        ++p;
    }
    return false;
}

// "message/" in any case somewhere in the block.
bool mentionsMessageType(QByteArrayView block)
{
    for (qsizetype at = 7; at < block.size(); ++at) {
        at += findByte(block.data() + at, block.size() - at, '/');
        if (at >= block.size())
            return false;
        if (at >= 7 && equalsAsciiNoCase(block.sliced(at - 7, 7), QLatin1StringView("message")))
            return true;
    }
    return false;
}

// Whether the entity at the start of bytes (a part's headers, or those of the message a
// message/rfc822 part carries) declares the boundary for its own multipart. Only header blocks
// that hold the boundary's text or a message type are parsed.
bool declaresBoundary(QByteArrayView bytes, QByteArrayView boundary, bool rawLineEnds, int depth)
{
    if (depth > kMaxNestedDeclarations)
        return false;
    QByteArrayView headerBlock, body;
    splitPart(bytes, headerBlock, body, rawLineEnds);
    const bool mentionsBoundary = containsBytes(headerBlock, boundary);
    if (!mentionsBoundary && !mentionsMessageType(headerBlock))
        return false;
    const MimeHeaderMap headers = contentHeaders(headerBlock, rawLineEnds);
    const QString type = mediaType(headers);
    if (type == QLatin1String("message/rfc822") || type == QLatin1String("message/global"))
        return declaresBoundary(body, boundary, rawLineEnds, depth + 1);
    if (!mentionsBoundary || !type.startsWith(QLatin1String("multipart/")))
        return false;
    const auto ct = header(headers, QLatin1StringView("content-type"));
    const auto own = ct ? simpleParameter(*ct, QLatin1StringView("boundary=")) : std::nullopt;
    return own && own->toUtf8() == boundary;
}

} // namespace

QList<QByteArrayView> splitMultipart(QByteArrayView body, QByteArrayView boundary, bool rawLineEnds, bool *delimited)
{
    if (delimited)
        *delimited = false;
    QList<QByteArrayView> parts;
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary.toByteArray();
    const qsizetype n = body.size();
    qsizetype partStart = -1; // start of the open part's content, -1 in the preamble
    // A part (or a forwarded message in it) that declared this same boundary owns the delimiters
    // up to its own closing one: nested counts such entities still open inside the current part,
    // unchecked is where the latest (sub)part began that was not yet looked at.
    int nested = 0;
    qsizetype unchecked = -1;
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
        if (unchecked >= 0) {
            if (nested < kMaxNestedDeclarations &&
                declaresBoundary(body.sliced(unchecked, at - unchecked), boundary, rawLineEnds, 0))
                ++nested;
            unchecked = -1;
        }
        if (nested > 0) {
            // A delimiter of the nested entity: it closes it, or opens one of its parts.
            if (closing)
                --nested;
            else
                unchecked = eol < n ? eol + 1 : n;
            from = eol < n ? eol + 1 : n;
            continue;
        }
        if (delimited)
            *delimited = true;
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
        unchecked = partStart;
        from = partStart;
    }
    if (partStart >= 0 && partStart <= n)
        parts.append(body.sliced(partStart)); // no closing delimiter: the last part runs to the end
    return parts;
}

bool isAttachedFile(const MimeHeaderMap &headers, bool afterBody)
{
    const auto disposition = header(headers, QLatin1StringView("content-disposition"));
    const QString type = disposition ? trimmedText(disposition->section(QLatin1Char(';'), 0, 0)).toLower() : QString();
    if (type == QLatin1String("attachment"))
        return true;
    if (!afterBody || type == QLatin1String("inline"))
        return false;
    const auto hasName = [](const std::optional<QString> &value, QLatin1StringView name) {
        if (!value)
            return false;
        for (const Parameter &p : parameters(*value))
            if (p.name.startsWith(name) && (p.name.size() == name.size() || p.name[name.size()] == QLatin1Char('*')))
                return true;
        return false;
    };
    return hasName(disposition, QLatin1StringView("filename")) ||
        hasName(header(headers, QLatin1StringView("content-type")), QLatin1StringView("name"));
}

bool inBodyPosition(const QString &multipartType, bool multipartInBodyPosition, qsizetype index)
{
    if (multipartType == QLatin1String("multipart/alternative"))
        return true;
    return multipartInBodyPosition && index == 0;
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

QList<Parameter> parameters(QStringView value)
{
    QList<Parameter> out;
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype eq = -1, semi = i;
        while (semi < n && value[semi] != QLatin1Char(';')) {
            if (eq < 0 && value[semi] == QLatin1Char('='))
                eq = semi;
            if (eq >= 0)
                break;
            ++semi;
        }
        if (eq < 0) {
            i = semi + 1; // a segment without "=" (the media type itself)
            continue;
        }
        // The name is the last word before "=": a missing ";" does not hide a parameter.
        QStringView name = value.sliced(i, eq - i).trimmed();
        for (qsizetype k = name.size() - 1; k >= 0; --k)
            if (name[k].isSpace()) {
                name = name.sliced(k + 1);
                break;
            }
        qsizetype j = eq + 1;
        while (j < n && (value[j] == QLatin1Char(' ') || value[j] == QLatin1Char('\t')))
            ++j;
        Parameter p;
        p.name = name.toString().toLower();
        if (j < n && value[j] == QLatin1Char('"')) {
            const qsizetype open = j++;
            while (j < n && value[j] != QLatin1Char('"')) {
                if (value[j] == QLatin1Char('\\') && j + 1 < n)
                    ++j;
                p.value += value[j++];
            }
            if (j < n) {
                p.quoted = true;
                ++j;
            } else {
                // No closing quote: the value runs to the next ";".
                qsizetype e = open + 1;
                while (e < n && value[e] != QLatin1Char(';'))
                    ++e;
                p.value = value.sliced(open + 1, e - open - 1).trimmed().toString();
                j = e;
            }
            while (j < n && value[j] != QLatin1Char(';'))
                ++j;
        } else {
            qsizetype e = j;
            while (e < n && value[e] != QLatin1Char(';'))
                ++e;
            p.value = value.sliced(j, e - j).trimmed().toString();
            j = e;
        }
        if (!p.name.isEmpty())
            out.append(std::move(p));
        i = j + 1;
    }
    return out;
}

std::optional<QString> simpleParameter(const QString &value, QLatin1StringView name)
{
    QString plain(name);
    if (plain.endsWith(QLatin1Char('=')))
        plain.chop(1);
    const QString starred = plain + QLatin1Char('*');
    const QList<Parameter> params = parameters(value);
    for (const Parameter &p : params)
        if (p.name == plain) {
            const QString v = trimmedText(p.value);
            if (!v.isEmpty())
                return v;
        }
    // RFC 2231 form "name*=charset'lang'value": the value after the prefix, as written.
    for (const Parameter &p : params) {
        if (p.name != starred)
            continue;
        QString v = trimmedText(p.value);
        const qsizetype q1 = v.indexOf(QLatin1Char('\''));
        const qsizetype q2 = q1 >= 0 ? v.indexOf(QLatin1Char('\''), q1 + 1) : -1;
        if (q2 > q1)
            v = v.mid(q2 + 1);
        if (!v.isEmpty())
            return v;
    }
    return std::nullopt;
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

} // namespace orvelle::mime
