/*
 * Splits, trims, folds, compares and converts text by handing QString data to ICU and copying the
 * results back. Grapheme and word functions share forEachBoundary, which drives a break iterator
 * cached per thread and reports UTF-16 ranges to a callback. Comparison and search first fold
 * case, then compose to NFC, so both sides must take that same route. Charset functions open a
 * fresh converter for the call through strictConverter and close it on return. Failures come back
 * as an empty result, nullopt or the unchanged input, not as exceptions.
 */
#include "platform/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace orvelle::text {

namespace {

// Copies the text, so the ICU string may be changed in place and may outlive s.
icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString &u)
{
    // The ICU buffer need not be null-terminated, so the length goes along; QString makes its own
    // copy.
    return QString(reinterpret_cast<const QChar *>(u.getBuffer()), u.length());
}

enum class BreakKind { character, word };

// Building a break iterator loads its rules and costs far more than a short text's walk, so each
// thread keeps one per kind. A walk started from inside another walk of the same kind gets its own.
struct CachedIterator {
    std::unique_ptr<icu::BreakIterator> iterator;
    // Set while a walk uses the iterator: a nested setText would move the outer walk onto other
    // text.
    bool busy = false;
};

icu::BreakIterator *createIterator(BreakKind kind)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        kind == BreakKind::character ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                                     : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    // Null on failure; otherwise the caller takes ownership.
    return U_FAILURE(status) ? nullptr : it.release();
}

// Calls fn(start, end, it) for consecutive half-open UTF-16 ranges that together cover s, until fn
// returns false. For "ab" by character these are (0, 1) and (1, 2). Empty text gives no call.
template<typename Fn> void forEachBoundary(BreakKind kind, const QString &s, Fn fn)
{
    // A local of a function template exists once per instantiation, so each callback type has its
    // own pair of slots on each thread.
    thread_local CachedIterator cached[2];
    CachedIterator &slot = cached[kind == BreakKind::character ? 0 : 1];
    std::unique_ptr<icu::BreakIterator> own;
    icu::BreakIterator *it = nullptr;
    if (!slot.busy) {
        if (!slot.iterator)
            slot.iterator.reset(createIterator(kind));
        it = slot.iterator.get();
    } else {
        // Reached when fn starts another walk through the same instantiation, such as
        // forEachGrapheme called from its own callback. This iterator is freed on return.
        own.reset(createIterator(kind));
        it = own.get();
    }
    // Without an iterator fn is never called: graphemeCount then gives 0, and graphemePrefix gives
    // the whole text.
    if (!it)
        return;
    const bool usesSlot = !own;
    if (usesSlot)
        slot.busy = true;
    // Read-only alias of s: no copy of the text.
    const icu::UnicodeString u(false, reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
    it->setText(u);
    int32_t start = it->first();
    // DONE comes after the last boundary, which is the end of the text, so the final range is
    // reported too.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (!fn(start, end, it))
            break;
    }
    if (usesSlot) {
        // The iterator must not keep pointing at s after this call.
        it->setText(icu::UnicodeString());
        slot.busy = false;
    }
}

constexpr BreakKind characterInstance = BreakKind::character;
constexpr BreakKind wordInstance = BreakKind::word;

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Cuts from both ends until keep accepts a code point; what lies between is not tested. With "  a
// " and a whitespace test, b stops at 2 and e at 3, leaving "a". If nothing is accepted, b meets e
// and the result is empty.
template <typename Pred>
QString trimBy(const QString &s, Pred keep)
{
    // Text without surrogates is read in place, from both ends: its code points are its code
    // units, and only the ends are looked at. Text with one, or with U+FEFF, keeps the way through
    // UCS-4 and what it gives (a lone surrogate kept as U+FFFD, a U+FEFF left first dropped).
    const bool inPlace =
        std::none_of(s.cbegin(), s.cend(), [](QChar c) { return c.isSurrogate() || c.unicode() == 0xFEFF; });
    if (inPlace) {
        const QChar *d = s.constData();
        qsizetype b = 0, e = s.size();
        while (b < e && !keep(char32_t(d[b].unicode())))
            ++b;
        while (e > b && !keep(char32_t(d[e - 1].unicode())))
            --e;
        return b == 0 && e == s.size() ? s : s.mid(b, e - b);
    }
    const auto ucs4 = s.toUcs4();
    qsizetype b = 0, e = ucs4.size();
    while (b < e && !keep(char32_t(ucs4[b])))
        ++b;
    while (e > b && !keep(char32_t(ucs4[e - 1])))
        --e;
    if (b == 0 && e == ucs4.size())
        return s;
    // Here b and e count code points, not UTF-16 units, so the slice is taken from the UCS-4 data
    // and a surrogate pair is never split.
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs4.constData()) + b, e - b);
}

struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Opens a converter that stops with an error at malformed input, where ICU's default callbacks
// would put in a substitute character. An empty name, an unknown one or a failed setup gives a
// null converter.
Converter strictConverter(const QByteArray &charset)
{
    if (charset.isEmpty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(charset.constData(), &status));
    if (U_FAILURE(status) || !c)
        return {};
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return {};
    return c;
}

} // namespace

qsizetype graphemeCount(const QString &s)
{
    if (s.isEmpty())
        return 0;
    qsizetype n = 0;
    forEachBoundary(characterInstance, s, [&](int32_t, int32_t, icu::BreakIterator *) { ++n; return true; });
    return n;
}

// Tries a bounded head of the text first and walks the full text only if that gives no certain
// cut.
QString graphemePrefix(const QString &s, qsizetype n)
{
    if (n <= 0)
        return {};
    // No text has more clusters than code units: a short one is its own prefix.
    if (s.size() <= n)
        return s;
    // The end of the n-th cluster of t, if t has that many.
    const auto nthEnd = [n](const QString &t) -> std::optional<int32_t> {
        qsizetype count = 0;
        std::optional<int32_t> cut;
        forEachBoundary(characterInstance, t, [&](int32_t, int32_t end, icu::BreakIterator *) {
            if (++count == n) {
                cut = end;
                return false;
            }
            return true;
        });
        return cut;
    };
    // The iterator copies the text it is given, so a long text is first looked at through its head
    // alone. A boundary inside the head is one of the whole text too (it depends on what comes
    // before it and on the one character after); only the head's own end may not be.
    const qsizetype window = 4 * n + 64;
    // For n = 10 the head is 104 units. In 1000 plain letters the tenth cluster ends at 10, so the
    // cut is accepted. A cut at 104 itself is refused, since the next unit might belong to the
    // same cluster.
    if (window < s.size()) {
        if (const std::optional<int32_t> cut = nthEnd(s.left(window)); cut && *cut < window)
            return s.left(*cut);
    }
    // Clusters with long runs of combining marks can overfill the head, so the count starts again
    // from the beginning of s.
    const std::optional<int32_t> cut = nthEnd(s);
    return cut ? s.left(*cut) : s;
}

void forEachGrapheme(const QString &s, const std::function<bool(qsizetype begin, qsizetype end)> &fn)
{
    if (s.isEmpty())
        return;
    forEachBoundary(characterInstance, s, [&](int32_t b, int32_t e, icu::BreakIterator *) { return fn(b, e); });
}

QStringList graphemes(const QString &s)
{
    QStringList out;
    forEachBoundary(characterInstance, s, [&](int32_t b, int32_t e, icu::BreakIterator *) {
        out << s.mid(b, e - b);
        return true;
    });
    return out;
}

bool isWhitespaceOrNewline(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

bool isWhitespace(char32_t c)
{
    return isWhitespaceOrNewline(c) && !isLineBreak(c);
}

QString trimmed(const QString &s)
{
    return trimBy(s, [](char32_t c) { return !isWhitespaceOrNewline(c); });
}

QString trimmedSpaces(const QString &s)
{
    return trimBy(s, [](char32_t c) { return !isWhitespace(c); });
}

// Folding can change the length: "ß" becomes "ss". Offsets into the result therefore don't map
// back to s.
QString caseFolded(const QString &s)
{
    icu::UnicodeString u(toIcu(s));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return fromIcu(u);
}

QString nfc(const QString &s)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return s;
    icu::UnicodeString u = toIcu(s);
    // Text already in NFC is returned as is, without building a second string.
    if (n->isNormalized(u, status) && U_SUCCESS(status))
        return s;
    // An error from the check must not carry over, because ICU calls do nothing when handed a
    // failed status.
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(u, status);
    return U_FAILURE(status) ? s : fromIcu(out);
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    // Identical strings skip normalization. Others match by composed form, as U+212B and U+00C5
    // do.
    return a == b || nfc(a) == nfc(b);
}

int compareCaseInsensitive(const QString &a, const QString &b)
{
    // Composition comes after folding because folding can leave decomposed sequences. "STRASSE"
    // and "straße" both become "strasse" and give 0. The order is by code value, not by a
    // language's collation.
    return nfc(caseFolded(a)).compare(nfc(caseFolded(b)));
}

// Finding "abc" in "xxabc": the window's last byte is first 'a', whose shift is 2, so at becomes
// 2; there 'c' matches and the backward check confirms the rest.
bool containsAsciiCaseInsensitive(QByteArrayView haystack, QByteArrayView needle)
{
    const qsizetype m = needle.size(), n = haystack.size();
    if (m == 0)
        return true;
    if (m > n)
        return false;
    const auto lower = [](char c) {
        // Unsigned, so bytes from 0x80 up index the 256-entry table correctly.
        const auto u = static_cast<unsigned char>(c);
        return static_cast<unsigned char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
    };
    // Horspool's shift table over the lower-cased bytes: a plain array, one lookup per step.
    std::array<qsizetype, 256> shift;
    shift.fill(m);
    // The needle's last byte is left out, which keeps each shift at 1 or more and the search
    // moving. Later repeats overwrite earlier ones, giving the shortest shift: for "abcab", 'a'
    // ends at 1, 'b' at 3 and 'c' at 2.
    for (qsizetype i = 0; i + 1 < m; ++i)
        shift[lower(needle[i])] = m - 1 - i;
    const unsigned char last = lower(needle[m - 1]);
    for (qsizetype at = 0; at + m <= n;) {
        const unsigned char c = lower(haystack[at + m - 1]);
        if (c == last) {
            qsizetype i = m - 2;
            while (i >= 0 && lower(haystack[at + i]) == lower(needle[i]))
                --i;
            if (i < 0)
                return true;
        }
        at += shift[c];
    }
    return false;
}

bool containsCaseInsensitive(const QString &haystack, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    return nfc(caseFolded(haystack)).contains(nfc(caseFolded(needle)));
}

QStringList words(const QString &s)
{
    QStringList out;
    forEachBoundary(wordInstance, s, [&](int32_t b, int32_t e, icu::BreakIterator *it) {
        // The status belongs to the boundary just reached, so it must be read before the iterator
        // moves on. Numbers have a status of their own and are kept: "Hi, 42" gives "Hi" and "42".
        if (it->getRuleStatus() != UBRK_WORD_NONE)
            out << s.mid(b, e - b);
        return true;
    });
    return out;
}

std::optional<QString> decodeStrict(const QByteArray &bytes, const QByteArray &charset)
{
    Converter c = strictConverter(charset);
    if (!c)
        return std::nullopt;
    // Tested after the charset, so empty bytes in an unknown charset still give nullopt.
    if (bytes.isEmpty())
        return QString();
    UErrorCode status = U_ZERO_ERROR;
    // A measuring pass with no buffer: overflow is the expected outcome here and needed receives
    // the length. Other errors mean the bytes are invalid.
    const int32_t needed = ucnv_toUChars(c.get(), nullptr, 0, bytes.constData(), int32_t(bytes.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    ucnv_reset(c.get());
    icu::UnicodeString out;
    // One extra unit leaves room for the terminator. The string can't be used until releaseBuffer
    // sets its length, so that call precedes the failure return.
    UChar *buffer = out.getBuffer(needed + 1);
    status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(c.get(), buffer, needed + 1, bytes.constData(), int32_t(bytes.size()), &status);
    out.releaseBuffer(U_SUCCESS(status) ? length : 0);
    if (U_FAILURE(status))
        return std::nullopt;
    return fromIcu(out);
}

std::optional<QByteArray> encodeStrict(const QString &text, const QByteArray &charset)
{
    Converter c = strictConverter(charset);
    if (!c)
        return std::nullopt;
    if (text.isEmpty())
        return QByteArray();
    const auto *src = reinterpret_cast<const UChar *>(text.utf16());
    UErrorCode status = U_ZERO_ERROR;
    // Measures first, as decodeStrict does, but needed counts bytes of the target charset.
    const int32_t needed = ucnv_fromUChars(c.get(), nullptr, 0, src, int32_t(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    ucnv_reset(c.get());
    QByteArray out(needed + 1, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(c.get(), out.data(), needed + 1, src, int32_t(text.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Drops the terminator's byte: "é" in ISO-8859-1 needs 1 byte, gets a buffer of 2 and is cut
    // back to 1.
    out.resize(length);
    return out;
}

bool isKnownCharset(const QByteArray &charset)
{
    return bool(strictConverter(charset));
}

QByteArray canonicalCharsetName(const QByteArray &charset)
{
    Converter c = strictConverter(charset);
    if (!c)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const char *name = ucnv_getName(c.get(), &status);
    // The name is copied into the QByteArray before the converter closes on return.
    return U_FAILURE(status) || !name ? QByteArray() : QByteArray(name);
}

bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
    const int32_t n = int32_t(bytes.size());
    int32_t i = 0;
    while (i < n) {
        UChar32 c;
        // Advances i past one sequence and sets c negative if it is ill-formed, such as a
        // truncated, overlong or surrogate encoding. Empty input is valid.
        U8_NEXT(p, i, n, c);
        if (c < 0)
            return false;
    }
    return true;
}

} // namespace orvelle::text

namespace orvelle::text {
// Takes "a\n \n\t\nb" to "a\n\nb": the two blank lines add a single empty entry. Text made up only
// of blank lines, with at least one line feed, becomes empty.
QString removingEmptyLines(const QString &s)
{
    if (!s.contains(QLatin1Char('\n')))
        return s;
    const auto isBlank = [](const QString &line) {
        // Space separators (U+0020, U+00A0, U+3000, ...) and tab; a carriage return is not blank.
        for (const char32_t c : line.toStdU32String()) {
            if (c != U'\t' && QChar::category(c) != QChar::Separator_Space)
                return false;
        }
        return true;
    };
    QStringList out;
    bool previousBlank = false;
    for (const QString &line : s.split(QLatin1Char('\n'))) {
        if (isBlank(line)) {
            if (!previousBlank)
                out << QString();
            previousBlank = true;
        } else {
            out << line;
            previousBlank = false;
        }
    }
    // Only blank lines were stored as empty strings, so testing for empty is enough here.
    while (!out.isEmpty() && out.first().isEmpty())
        out.removeFirst();
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out.join(QLatin1Char('\n'));
}
} // namespace orvelle::text
