#pragma once
// Unicode helpers over ICU. "Characters" here are user-perceived characters (extended grapheme
// clusters), never UTF-16 units. All functions are pure and thread-safe.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvelle::text {

// Number of extended grapheme clusters ("e\u0301" is one, "a\r\nb" is three).
qsizetype graphemeCount(const QString &s);
// The first n grapheme clusters of s (all of s when it has fewer).
QString graphemePrefix(const QString &s, qsizetype n);
// The grapheme clusters of s, in order.
QStringList graphemes(const QString &s);
// Calls fn with the UTF-16 bounds of each grapheme cluster of s, in order, until fn returns false.
void forEachGrapheme(const QString &s, const std::function<bool(qsizetype begin, qsizetype end)> &fn);

// True for code points with the Unicode White_Space property (includes line breaks).
bool isWhitespaceOrNewline(char32_t c);
// True for White_Space code points that are not line breaks (U+000A-U+000D, U+0085, U+2028, U+2029).
bool isWhitespace(char32_t c);
// Trims leading/trailing White_Space including line breaks.
QString trimmed(const QString &s);
// Trims leading/trailing White_Space but keeps line breaks.
QString trimmedSpaces(const QString &s);

// Full Unicode case folding (locale independent).
QString caseFolded(const QString &s);
// Case-insensitive comparison after case folding and NFC; <0, 0, >0.
int compareCaseInsensitive(const QString &a, const QString &b);
bool containsCaseInsensitive(const QString &haystack, const QString &needle);
// ASCII case-insensitive search over bytes; the caller makes sure both sides are ASCII (then it
// agrees with full case folding). Boyer-Moore-Horspool, so long haystacks are not walked byte by byte.
bool containsAsciiCaseInsensitive(QByteArrayView haystack, QByteArrayView needle);

// Canonical composition (NFC) and canonical equivalence ("é" == "e\u0301").
QString nfc(const QString &s);
bool canonicallyEqual(const QString &a, const QString &b);

// Words of s by the ICU word break rules (dictionaries for CJK); punctuation and spaces dropped.
QStringList words(const QString &s);

// Strict charset conversion: nullopt when the charset is unknown or the bytes (text) are not valid
// in it. Charset names are IANA names or aliases as ICU knows them ("GBK", "gb2312", "iso-8859-1").
std::optional<QString> decodeStrict(const QByteArray &bytes, const QByteArray &charset);
std::optional<QByteArray> encodeStrict(const QString &text, const QByteArray &charset);
// True when ICU has a converter for the name.
bool isKnownCharset(const QByteArray &charset);
// ICU's canonical name for a charset alias, or empty when unknown.
QByteArray canonicalCharsetName(const QByteArray &charset);
bool isValidUtf8(const QByteArray &bytes);

} // namespace orvelle::text

namespace orvelle::text {
// Collapses every run of blank lines (empty, or only Unicode space separators and tabs) into one empty line, drops blank
// lines at both ends and keeps other lines untouched; text without a line feed is returned as is.
QString removingEmptyLines(const QString &s);
} // namespace orvelle::text
