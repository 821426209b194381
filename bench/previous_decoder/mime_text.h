#pragma once
// Byte-level helpers shared by the MIME decoder's files (not part of its interface). Pure; the
// charset converters are cached per thread.
#include "previous_decoder/email_content_decoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelle::previous::mime {

// Header bytes as text: UTF-8 when valid, otherwise ISO 8859-1 (which accepts any byte).
QString headerText(QByteArrayView bytes);
// Every CR LF pair replaced by LF; a lone CR stays.
QByteArray normalizeLineEnds(const QByteArray &raw);
QByteArray normalizeLineEnds(QByteArrayView raw);
// Number of CR LF pairs.
qsizetype crlfCount(QByteArrayView bytes);
// Leading and trailing ASCII whitespace and line breaks removed.
QByteArrayView trimmedBytes(QByteArrayView bytes);
bool isAsciiSpace(char c);

// Views into a message buffer. With rawLineEnds the buffer still has its CR LF line ends and every
// CR right before an LF counts as absent: the views then cover exactly what the same walk over the
// normalized text would give, and textOf() yields those normalized bytes. Without it the bytes are
// taken as they are.
QByteArray textOf(QByteArrayView view, bool rawLineEnds);

// Header block and body of a whole message or one multipart part by a line walk: a blank first
// line means no headers; header lines run to the first blank line; a line that cannot be a header
// (no colon, or folded with no header before it) starts the body. Without either, all is header.
void splitPart(QByteArrayView part, QByteArrayView &headerBlock, QByteArrayView &body, bool rawLineEnds);
// The parts of a multipart body (see EmailContentDecoder::splitMultipartBody) as views.
QList<QByteArrayView> splitMultipart(QByteArrayView body, QByteArrayView boundary, bool rawLineEnds);

// Lower-cased media type of a Content-Type value (defaultType without one, "text/plain" for a
// value that is not type/subtype).
QString mediaType(const MimeHeaderMap &headers, const QString &defaultType = QStringLiteral("text/plain"));
// Default type of the parts of a multipart of the given type.
QString childDefaultType(const QString &multipartType);
// A "charset=" or "boundary=" parameter: case-insensitive name, optional quote, one or more
// characters other than quote and semicolon; surrounding blanks dropped; nullopt when absent.
std::optional<QString> simpleParameter(const QString &value, QLatin1StringView name);
std::optional<QString> header(const MimeHeaderMap &headers, QLatin1StringView key);

// Offset of the first c in the n bytes at p, n when there is none. Looks at sixteen bytes itself
// before calling memchr: in text the next line end or escape is usually that close.
inline qsizetype findByte(const char *p, qsizetype n, char c)
{
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c))))
            return __builtin_ctz(unsigned(mask));
        if (n == 16)
            return n;
        const void *hit = std::memchr(p + 16, c, size_t(n - 16));
        return hit ? static_cast<const char *>(hit) - p : n;
    }
#endif
    const void *hit = n > 0 ? std::memchr(p, c, size_t(n)) : nullptr;
    return hit ? static_cast<const char *>(hit) - p : n;
}

// ---- Text ----

// text::trimmed() without converting the whole text to UTF-32 (same result).
QString trimmedText(const QString &s);
// text::graphemePrefix(s.left(limit), n) with a fast walk for text whose characters are all single
// scalars (the common case); falls back to ICU's iterator otherwise.
QString graphemePrefix(const QString &s, qsizetype n, qsizetype limit);
bool isValidUtf8(QByteArrayView bytes);
// QString::fromUtf8() of valid UTF-8 in one pass; nullopt when isValidUtf8() fails.
std::optional<QString> decodeUtf8(QByteArrayView bytes);
// Strict conversion of bytes in the ICU converter of the name (as EmailContentDecoder::convert()).
std::optional<QString> convertBytes(QByteArrayView bytes, const QString &charset);
// EmailContentDecoder::stringEncoding(), memoized per thread.
QByteArray encodingName(const QString &charset);

} // namespace orvelle::previous::mime
