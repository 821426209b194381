#pragma once
// A plain sRGB colour with opacity, for the core records that carry colours (the UI turns it into
// its toolkit's colour). Components are 0...1, as hex bytes divided by 255. Value type.
#include <QString>
#include <optional>

namespace orvelle {

struct RgbaColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static RgbaColor fromBytes(int red, int green, int blue, double alpha = 1);
    // "#rrggbb" or "#rrggbbaa", with or without the number sign, either letter case; nullopt for
    // anything else.
    static std::optional<RgbaColor> fromHex(const QString &text);
    // The same colour at another opacity.
    RgbaColor withAlpha(double newAlpha) const;
    // "#rrggbb" in lower case; with withAlpha also the opacity byte ("#rrggbbaa").
    QString toHex(bool withAlpha = false) const;

    bool operator==(const RgbaColor &) const = default;
};

} // namespace orvelle
