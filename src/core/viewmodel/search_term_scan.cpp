/*
 * Finds a term by testing its first and last unit at many start positions and comparing the middle
 * only where both agree. The public overloads only choose unit type and case folding for one find
 * template, which scans in SSE2 blocks where available and finishes the remaining starts one by
 * one. PairFilter works apart from it, as a cheap test a caller can make before scanning.
 */
#include "viewmodel/search_term_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelle::searchscan {

namespace {

template<typename Unit> inline Unit asciiLower(Unit c)
{
    return (c >= Unit('A') && c <= Unit('Z')) ? Unit(c + 32) : c;
}

// With Fold only the text is lowered, so the term must arrive in lower case: a capital in it would
// never match.
template<typename Unit, bool Fold> inline bool sameAt(const Unit *text, const Unit *term, qsizetype n)
{
    if constexpr (Fold) {
        for (qsizetype i = 0; i < n; ++i)
            if (asciiLower(text[i]) != term[i])
                return false;
        return true;
    } else {
        return std::memcmp(text, term, size_t(n) * sizeof(Unit)) == 0;
    }
}

#if defined(__SSE2__)
template<bool Fold> inline __m128i load16(const char16_t *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (Fold) {
        // ASCII text: every unit is below 0x80, so the signed comparisons hold.
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16('A' - 1)), _mm_cmplt_epi16(v, _mm_set1_epi16('Z' + 1)));
        // Setting bit 0x20 lowers a capital: 'A' 0x41 becomes 'a' 0x61.
        return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi16(0x20)));
    } else {
        return v;
    }
}

// Bit i*sizeof(Unit) of the mask is set where position i may start the term.
template<typename Unit, bool Fold> inline unsigned candidates(const Unit *at, qsizetype n, Unit first, Unit last)
{
    if constexpr (sizeof(Unit) == 2) {
        const __m128i head = _mm_cmpeq_epi16(load16<Fold>(at), _mm_set1_epi16(short(first)));
        const __m128i tail = _mm_cmpeq_epi16(load16<Fold>(at + n - 1), _mm_set1_epi16(short(last)));
        return unsigned(_mm_movemask_epi8(_mm_and_si128(head, tail)));
    } else {
        static_assert(!Fold, "bytes are compared as they are");
        const __m128i head =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), _mm_set1_epi8(char(first)));
        const __m128i tail =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at + n - 1)), _mm_set1_epi8(char(last)));
        return unsigned(_mm_movemask_epi8(_mm_and_si128(head, tail)));
    }
}
#endif

template<typename Unit, bool Fold> bool find(const Unit *text, qsizetype m, const Unit *term, qsizetype n)
{
    // An empty term is in every text; returning here also keeps term[0] and term[n - 1] valid.
    if (n == 0)
        return true;
    if (n > m)
        return false;
    const Unit first = term[0];
    const Unit last = term[n - 1];
    const qsizetype starts = m - n + 1; // positions a match can begin at
    qsizetype i = 0;
#if defined(__SSE2__)
    constexpr qsizetype lanes = 16 / sizeof(Unit);
    // A block runs only if all its starts are valid, which also keeps the tail load inside the
    // text. With m = 20, n = 5 and 16-bit units, starts is 16, and the block at 8 loads its tail
    // from units 12 to 19.
    for (; i + lanes <= starts; i += lanes) {
        unsigned mask = candidates<Unit, Fold>(text + i, n, first, last);
        while (mask) {
            const int bit = __builtin_ctz(mask);
            // The mask has one bit per byte, so for 16-bit units bit 6 means position 3 of the
            // block.
            const qsizetype at = i + bit / qsizetype(sizeof(Unit));
            // Both ends already match, leaving n - 2 units; the n <= 2 test keeps that length from
            // going negative for a single unit.
            if (n <= 2 || sameAt<Unit, Fold>(text + at + 1, term + 1, n - 2))
                return true;
            // A 16-bit unit sets two mask bits, and both must go or the same position would be
            // tried again.
            mask &= ~((sizeof(Unit) == 2 ? 3u : 1u) << bit);
        }
    }
#endif
    // Takes the starts that do not fill a block, or all of them without SSE2.
    for (; i < starts; ++i) {
        const Unit c = Fold ? asciiLower(text[i]) : text[i];
        if (c == first && sameAt<Unit, Fold>(text + i, term, n))
            return true;
    }
    return false;
}

const char16_t *units(QStringView s)
{
    return reinterpret_cast<const char16_t *>(s.utf16());
}

} // namespace

PairFilter::PairFilter(QStringView text)
{
    const char16_t *u = units(text);
    for (qsizetype i = 1; i < text.size(); ++i) {
        const unsigned s = slot(u[i - 1], u[i]);
        // The slot's upper six bits pick the word and its lower six the bit: slot 130 is bit 2 of
        // word 2.
        m_bits[s >> 6] |= quint64(1) << (s & 63);
    }
}

bool PairFilter::mayContain(QStringView term) const
{
    const char16_t *u = units(term);
    for (qsizetype i = 1; i < term.size(); ++i) {
        const unsigned s = slot(u[i - 1], u[i]);
        // One absent pair proves the term absent. Colliding pairs can only cause a needless scan,
        // and a term under two units has no pair, so it passes.
        if (!(m_bits[s >> 6] & (quint64(1) << (s & 63))))
            return false;
    }
    return true;
}

unsigned PairFilter::slot(char16_t a, char16_t b)
{
    // The product wraps at 32 bits; its top 12 bits give 0 to 4095, exactly the range of m_bits.
    return ((quint32(a) << 16 | quint32(b)) * 0x9E3779B1u) >> 20;
}

bool contains(QStringView text, QStringView term)
{
    return find<char16_t, false>(units(text), text.size(), units(term), term.size());
}

bool containsAsciiFolded(QStringView text, QStringView term)
{
    return find<char16_t, true>(units(text), text.size(), units(term), term.size());
}

bool contains(QByteArrayView text, QByteArrayView term)
{
    return find<unsigned char, false>(reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                                      reinterpret_cast<const unsigned char *>(term.data()), term.size());
}

bool isWellFormed(QStringView s)
{
    const char16_t *u = units(s);
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (QChar::isHighSurrogate(u[i])) {
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(u[i + 1]))
                return false;
            // Steps over the low half, which the next turn would otherwise take for an unpaired
            // one.
            ++i;
        } else if (QChar::isLowSurrogate(u[i])) {
            return false;
        }
    }
    return true;
}

} // namespace orvelle::searchscan
