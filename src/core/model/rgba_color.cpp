/*
 * Converts colours between fractional components and hex text. Parsing divides bytes by 255, and
 * toHex() reverses that through toByte().
 */
#include "model/rgba_color.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace orvelle {

namespace {

int toByte(double component)
{
    // Clamping keeps the result within two hex digits; 0.5 gives 127.5, which rounds to 128.
    return int(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

} // namespace

RgbaColor RgbaColor::fromBytes(int red, int green, int blue, double alpha)
{
    return {red / 255.0, green / 255.0, blue / 255.0, alpha};
}

std::optional<RgbaColor> RgbaColor::fromHex(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('#')))
        digits = digits.mid(1);
    if (digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    for (QChar c : digits) {
        // toLatin1() gives 0 for characters outside Latin-1, which fails the digit test; the
        // second test limits the rest to ASCII whatever the C locale.
        if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto byteAt = [&](qsizetype i) { return digits.mid(i, 2).toInt(nullptr, 16); };
    RgbaColor color = fromBytes(byteAt(0), byteAt(2), byteAt(4));
    if (digits.size() == 8)
        color.alpha = byteAt(6) / 255.0;
    return color;
}

RgbaColor RgbaColor::withAlpha(double newAlpha) const
{
    RgbaColor c = *this;
    c.alpha = newAlpha;
    return c;
}

QString RgbaColor::toHex(bool withAlpha) const
{
    // Width 2 with a zero fill keeps small bytes at two digits: 10 becomes "0a".
    QString out = QStringLiteral("#%1%2%3")
                      .arg(toByte(red), 2, 16, QLatin1Char('0'))
                      .arg(toByte(green), 2, 16, QLatin1Char('0'))
                      .arg(toByte(blue), 2, 16, QLatin1Char('0'));
    if (withAlpha)
        out += QStringLiteral("%1").arg(toByte(alpha), 2, 16, QLatin1Char('0'));
    return out;
}

} // namespace orvelle
