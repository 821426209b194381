/*
 * Turns a byte count into text such as "1.5 MB": render picks a unit within the given range and
 * rounds, then number drops trailing zeros. The two public functions handle zero themselves and
 * differ only in the unit range they pass.
 */
#include "model/byte_count_format.h"

#include <cmath>

namespace orvelle::byteCount {

namespace {
const char *const unitNames[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
// Indexed by unit like unitNames, so both arrays must keep the same length and order.
constexpr int fractionDigits[] = {0, 0, 1, 2, 2, 2, 2};

QString number(double value, int digits)
{
    QString s = QString::number(value, 'f', digits);
    // Without this test "100" would lose its zeros and become "1".
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    return s;
}

QString render(qint64 bytes, int firstUnit, int lastUnit)
{
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(double(bytes));
    int unit = firstUnit;
    while (unit < lastUnit && magnitude >= std::pow(1000.0, unit + 1))
        ++unit;
    double value = magnitude / std::pow(1000.0, unit);
    const double scale = std::pow(10.0, fractionDigits[unit]);
    double rounded = std::round(value * scale) / scale;
    // 999,999 bytes rounds to "1000 KB": show it in the next unit instead.
    if (rounded >= 1000.0 && unit < lastUnit) {
        // The digits change with the unit: 999,999 becomes 0.999999 MB, rounds at one digit to 1.0
        // and ends as "1 MB".
        ++unit;
        value = magnitude / std::pow(1000.0, unit);
        const double s = std::pow(10.0, fractionDigits[unit]);
        rounded = std::round(value * s) / s;
    }
    QString unitName = QLatin1String(unitNames[unit]);
    if (unit == 0 && magnitude == 1.0)
        unitName = QStringLiteral("byte");
    return (negative ? QStringLiteral("-") : QString()) + number(rounded, fractionDigits[unit]) + QLatin1Char(' ')
        + unitName;
}
} // namespace

QString fileStyle(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    return render(bytes, 0, 6);
}

QString megaOrGigabytes(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    return render(bytes, 2, 3);
}

} // namespace orvelle::byteCount
