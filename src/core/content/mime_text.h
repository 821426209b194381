#pragma once
// Byte-level helpers shared by the MIME decoder's files (not part of its interface). Pure; the
// charset converters are cached per thread.
#include "content/email_content_decoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelle::mime {

// Header bytes as text: UTF-8 when valid, otherwise ISO 8859-1 (which accepts any byte).
QString headerText(QByteArrayView bytes);
// The four headers the decoder reads (content-type, content-transfer-encoding, content-disposition,
// content-id) of a header block, exactly as EmailContentDecoder::parseHeaders() of headerText()
// of the block would give them, without building the rest. rawLineEnds as for textOf().
MimeHeaderMap contentHeaders(QByteArrayView headerBlock, bool rawLineEnds);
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
// delimited, when given, tells whether any delimiter line (opening or closing) was found.
QList<QByteArrayView> splitMultipart(QByteArrayView body, QByteArrayView boundary, bool rawLineEnds,
                                     bool *delimited = nullptr);
// A leaf part that is a file the sender attached, not message text: its disposition type is
// "attachment", or, with afterBody, it has a file name and no inline disposition.
bool isAttachedFile(const MimeHeaderMap &headers, bool afterBody);
// Whether part index (0-based) of a multipart stands where the message text is: every part of an
// alternative, and the first part (the root of a related, the lead of a mixed) of a multipart that
// stands there itself. A named text part there is the text, not a file after it.
bool inBodyPosition(const QString &multipartType, bool multipartInBodyPosition, qsizetype index);

// Lower-cased media type of a Content-Type value (defaultType without one, "text/plain" for a
// value that is not type/subtype).
QString mediaType(const MimeHeaderMap &headers, const QString &defaultType = QStringLiteral("text/plain"));
// Default type of the parts of a multipart of the given type.
QString childDefaultType(const QString &multipartType);
// The parameters of a header value in order, names lower-cased, quotes and escapes removed.
struct Parameter {
    QString name;
    QString value;
    bool quoted = false;
};
QList<Parameter> parameters(QStringView value);
// A "charset=" or "boundary=" parameter by its exact name (then its RFC 2231 "name*" form),
// surrounding blanks dropped; nullopt when absent or empty.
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

// Offset of the first a or b in the n bytes at p, n when there is none.
inline qsizetype findEitherByte(const char *p, qsizetype n, char a, char b)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, va), _mm_cmpeq_epi8(block, vb))))
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b)
            return i;
    return n;
}

// ---- Transfer encodings ----

// Base64 that is not whole groups: characters outside the alphabet skipped, everything after
// padding ignored, of an incomplete last group only its whole bytes kept.
QByteArray decodeBase64Lenient(QByteArrayView text);
// The data between "begin" and "end" of uuencoded text; nullopt without a begin line.
std::optional<QByteArray> decodeUuencode(QByteArrayView text);
// x-uuencode, x-uue, uuencode, uue (lower-cased).
bool isUuencodeName(const QString &encoding);
// Quoted-printable bytes of a whole body: also a soft line break on the very last line. With
// rawLineEnds (as for textOf()) the result has LF line ends.
QByteArray decodeQuotedPrintableBody(QByteArrayView text, bool rawLineEnds);
QByteArray decodeQuotedPrintableBytes(QByteArrayView text, bool rawLineEnds);
// The log line of a body or file decoded from damaged base64.
void logDamagedBase64(qsizetype decodedBytes);

// ---- Text ----

// text::trimmed() without converting the whole text to UTF-32 (same result).
QString trimmedText(const QString &s);
// text::graphemePrefix(s.left(limit), n) with a fast walk for text whose characters are all single
// scalars (the common case); falls back to ICU's iterator otherwise.
QString graphemePrefix(const QString &s, qsizetype n, qsizetype limit);
bool isValidUtf8(QByteArrayView bytes);
// QString::fromUtf8() of valid UTF-8 in one pass; nullopt when isValidUtf8() fails. With
// rawLineEnds every CR LF becomes LF on the way (as for textOf()).
std::optional<QString> decodeUtf8(QByteArrayView bytes, bool rawLineEnds = false);
// Mail lines hold at most 998 octets (RFC 5322 section 2.1.1). A longer line of a part (hostile or
// broken mail: one line of hundreds of megabytes) is broken into lines of that length before the
// part is decoded, so no decoder and no view ever works on a line without end: base64 ignores the
// breaks, quoted-printable gets soft line breaks (its text unchanged), other text breaks between
// characters. Nothing is dropped. nullopt when no line is longer (the bytes stand as they are).
inline constexpr qsizetype maximumLineLength = 998;
std::optional<QByteArray> boundedLines(QByteArrayView body, const std::optional<QString> &encoding);
// The text of a leaf part straight from the message bytes: EmailContentDecoder::decodePartText()
// of textOf(body, rawLineEnds), without the copy where the part is plain UTF-8 or quoted-printable.
QString decodePartText(QByteArrayView body, const std::optional<QString> &encoding,
                       const std::optional<QString> &charset, bool rawLineEnds);
// UTF-8 with U+FFFD for each invalid sequence (never fails).
QString decodeUtf8Lenient(QByteArrayView bytes);
struct Utf8Damage {
    qsizetype valid = 0;    // well-formed multi-byte sequences
    qsizetype invalid = 0;  // ill-formed sequences
    qsizetype isolated = 0; // of these, single bytes between ASCII (Latin-1 in UTF-8 text)
    qsizetype controls = 0; // C0 and C1 controls other than tab, LF, FF and CR
    qsizetype scalars = 0;  // ASCII bytes, valid and ill-formed sequences
};
Utf8Damage utf8Damage(QByteArrayView bytes);
// A control character that text does not hold: C0 and C1 controls other than tab, LF, FF and CR.
inline bool isStrayControl(char32_t c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || (c >= 0x7F && c < 0xA0);
}
// windows-1252 with the five unassigned bytes as their C1 code points; accepts any byte.
QString decodeWindows1252(QByteArrayView bytes);
// The superset that a label's senders really use (gb2312: GBK, big5: Big5-HKSCS,
// ks_c_5601-1987: CP949); nullopt for other labels.
std::optional<QString> widerCharset(const QString &charset);
// Bytes of a header word or file name in the label's superset (the narrow tables would turn its
// extra characters into errors or private-use code points), else in the label itself.
std::optional<QString> convertHeaderBytes(const QByteArray &bytes, const QString &charset);
// Strict conversion of bytes in the ICU converter of the name (as EmailContentDecoder::convert()).
std::optional<QString> convertBytes(QByteArrayView bytes, const QString &charset);
// EmailContentDecoder::stringEncoding(), memoized per thread.
QByteArray encodingName(const QString &charset);
// The label's encoding is UTF-8 (any spelling, or a label nobody knows).
bool readsAsUtf8(const QString &charset);

} // namespace orvelle::mime
