/*
 * Byte-level helpers for text search: a substring search that filters 16 starting places at once,
 * and two conversions that detect non-ASCII text by OR-ing its code units together.
 */
#include "rules/byte_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvelle {

const char *findBytes(const char *haystack, std::size_t haystackSize, const char *needle, std::size_t needleSize)
{
    if (needleSize == 0)
        return haystack;
    if (needleSize > haystackSize)
        return nullptr;
    std::size_t at = 0;
#if defined(__SSE2__)
    // For a 3-byte needle in 20 bytes, one block covers places 0 to 15 and memmem below searches
    // on from 16. A 1-byte needle goes straight to memmem.
    if (needleSize >= 2) {
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i last = _mm_set1_epi8(needle[needleSize - 1]);
        // Blocks of 16 starting places whose last byte still lies in the haystack.
        for (; at + needleSize - 1 + 16 <= haystackSize; at += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(haystack + at + needleSize - 1));
            unsigned mask =
                unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask != 0) {
                const std::size_t place = at + std::size_t(__builtin_ctz(mask));
                // The first and last bytes already agree, so only the middle is compared; for a
                // 2-byte needle that is zero bytes.
                if (std::memcmp(haystack + place + 1, needle + 1, needleSize - 2) == 0)
                    return haystack + place;
                // Clears the lowest set bit, so candidates are tried from left to right and the
                // first hit is the earliest.
                mask &= mask - 1;
            }
        }
    }
#endif
    const void *hit = memmem(haystack + at, haystackSize - at, needle, needleSize);
    return static_cast<const char *>(hit);
}

bool appendAsciiLowered(QStringView s, QByteArray &out)
{
    const qsizetype at = out.size();
    out.resize(at + s.size());
    const char16_t *from = s.utf16();
    char *to = out.data() + at;
    char16_t seen = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = from[i];
        // A unit of 0x80 or more leaves a high bit set here, which the final comparison detects.
        seen |= c;
        to[i] = char((c >= u'A' && c <= u'Z') ? c + 32 : c);
    }
    return seen < 0x80;
}

QByteArray utf8Bytes(QStringView s)
{
    const char16_t *from = s.utf16();
    char16_t seen = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        seen |= from[i];
    if (seen >= 0x80)
        return s.toUtf8();
    QByteArray out(s.size(), Qt::Uninitialized);
    char *to = out.data();
    for (qsizetype i = 0; i < s.size(); ++i)
        to[i] = char(from[i]);
    return out;
}

} // namespace orvelle
