#include "viewmodel/search_term_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelle::searchscan {

namespace {

inline char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

template<bool Fold> inline bool sameAt(const char16_t *text, const char16_t *term, qsizetype n)
{
    if constexpr (Fold) {
        for (qsizetype i = 0; i < n; ++i)
            if (asciiLower(text[i]) != term[i])
                return false;
        return true;
    } else {
        return std::memcmp(text, term, size_t(n) * sizeof(char16_t)) == 0;
    }
}

#if defined(__SSE2__)
template<bool Fold> inline __m128i load(const char16_t *p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (Fold) {
        // ASCII text: every unit is below 0x80, so the signed comparisons hold.
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16('A' - 1)), _mm_cmplt_epi16(v, _mm_set1_epi16('Z' + 1)));
        return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi16(0x20)));
    } else {
        return v;
    }
}
#endif

template<bool Fold> bool find(QStringView textView, QStringView termView)
{
    const qsizetype n = termView.size();
    const qsizetype m = textView.size();
    if (n == 0)
        return true;
    if (n > m)
        return false;
    const auto *text = reinterpret_cast<const char16_t *>(textView.utf16());
    const auto *term = reinterpret_cast<const char16_t *>(termView.utf16());
    const char16_t first = term[0];
    const char16_t last = term[n - 1];
    const qsizetype starts = m - n + 1; // positions a match can begin at
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi16(short(first));
    const __m128i lasts = _mm_set1_epi16(short(last));
    for (; i + 8 <= starts; i += 8) {
        const __m128i head = _mm_cmpeq_epi16(load<Fold>(text + i), firsts);
        const __m128i tail = _mm_cmpeq_epi16(load<Fold>(text + i + n - 1), lasts);
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(head, tail)));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            const qsizetype at = i + bit / 2;
            if (n <= 2 || sameAt<Fold>(text + at + 1, term + 1, n - 2))
                return true;
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i < starts; ++i) {
        const char16_t c = Fold ? asciiLower(text[i]) : text[i];
        if (c == first && sameAt<Fold>(text + i, term, n))
            return true;
    }
    return false;
}

} // namespace

PairFilter::PairFilter(QStringView text)
{
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 1; i < text.size(); ++i) {
        const unsigned s = slot(units[i - 1], units[i]);
        m_bits[s >> 6] |= quint64(1) << (s & 63);
    }
}

bool PairFilter::mayContain(QStringView term) const
{
    const auto *units = reinterpret_cast<const char16_t *>(term.utf16());
    for (qsizetype i = 1; i < term.size(); ++i) {
        const unsigned s = slot(units[i - 1], units[i]);
        if (!(m_bits[s >> 6] & (quint64(1) << (s & 63))))
            return false;
    }
    return true;
}

unsigned PairFilter::slot(char16_t a, char16_t b)
{
    return ((quint32(a) << 16 | quint32(b)) * 0x9E3779B1u) >> 20;
}

bool contains(QStringView text, QStringView term)
{
    return find<false>(text, term);
}

bool containsAsciiFolded(QStringView text, QStringView term)
{
    return find<true>(text, term);
}

} // namespace orvelle::searchscan
