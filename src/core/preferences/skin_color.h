#pragma once
// Colours of the visual skins without Qt Gui: an sRGB triple, or one of the platform's semantic
// colours that the UI resolves from its palette (they follow the light or dark appearance by
// themselves). `opacity` applies to either kind. Value types; thread-safe.
#include <QList>

namespace orvelle {

struct SkinColor
{
    enum class Kind {
        rgb,
        accent,                  // the user's system-wide accent
        secondary,               // the secondary label colour
        windowBackground,
        controlBackground,
        textBackground,
        gray,
        black,
        white,
    };
    Kind kind = Kind::rgb;
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    static constexpr SkinColor rgb(double r, double g, double b, double a = 1) { return {Kind::rgb, r, g, b, a}; }
    static constexpr SkinColor platform(Kind k, double a = 1) { return {k, 0, 0, 0, a}; }
    constexpr SkinColor withOpacity(double a) const { return {kind, red, green, blue, a}; }
    bool operator==(const SkinColor &) const = default;
};

// A linear gradient with evenly spaced stops; the direction belongs to the property that gives it.
struct SkinGradient
{
    QList<SkinColor> stops;
    bool operator==(const SkinGradient &) const = default;
};

} // namespace orvelle
