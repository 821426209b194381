#pragma once
// Sizes as the byte-count formatter's file style writes them: decimal units (1 KB = 1000 bytes),
// the largest unit that keeps the number at or above 1, no fraction digits for bytes and KB, one
// for MB, two for GB and above, trailing zeros dropped; zero bytes is "Zero KB". English unit names,
// "." as the decimal separator. Pure and thread-safe.
#include <QString>

namespace orvelle::byteCount {

QString fileStyle(qint64 bytes);
// The same, restricted to the MB and GB units (values below 1 MB are shown as a fraction of a MB,
// values of 1000 GB and above stay in GB).
QString megaOrGigabytes(qint64 bytes);

} // namespace orvelle::byteCount
