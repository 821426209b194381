#pragma once
// findBytes: the first occurrence of a byte string in another, as memmem answers it. The rules and
// the junk filter search each fetched body for dozens of short texts; this compares 16 places at
// a time on the needle's first and last byte and checks the rest only where both agree.
#include <cstddef>

namespace orvelle {

const char *findBytes(const char *haystack, std::size_t haystackSize, const char *needle, std::size_t needleSize);

} // namespace orvelle
