/*
 * Turns a skin's abstract colours into concrete ones for a given palette, and derives text and
 * frame colours that stand out from their grounds. Contrast is measured on opaque colours, so
 * translucent fills are first flattened with composited. forSkin works from the palette it is
 * handed, not the application's, because SkinApplier calls it while still building the palette to
 * install. current then serves the result for the applied skin and palette from a cache.
 */
#include "ui/common/skin_colors.h"

#include "ui/common/skin_applier.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace orvelle::ui {

QColor resolveSkinColor(const SkinColor &color, const QPalette &palette)
{
    using K = SkinColor::Kind;
    QColor c;
    switch (color.kind) {
    case K::rgb:
        c = QColor::fromRgbF(float(color.red), float(color.green), float(color.blue));
        break;
    case K::accent:
        c = palette.color(QPalette::Active, QPalette::Highlight);
        break;
    case K::secondary:
        c = palette.color(QPalette::Active, QPalette::WindowText);
        c.setAlphaF(c.alphaF() * 0.5f); // secondary labels are the text colour at half strength
        break;
    case K::windowBackground:
        c = palette.color(QPalette::Active, QPalette::Window);
        break;
    case K::controlBackground:
    case K::textBackground:
        c = palette.color(QPalette::Active, QPalette::Base);
        break;
    case K::gray:
        c = QColor(0x8e, 0x8e, 0x93);
        break;
    case K::black:
        c = Qt::black;
        break;
    case K::white:
        c = Qt::white;
        break;
    }
    // Opacity multiplies the alpha already there: a secondary colour from opaque text starts at
    // 0.5, and an opacity of 0.6 brings it to 0.3.
    c.setAlphaF(float(c.alphaF() * color.opacity));
    return c;
}

// The ground's own alpha is ignored and the result is opaque, so pass an opaque ground. Black at
// alpha 0.25 on white gives 0.75 in each channel.
QColor composited(const QColor &top, const QColor &ground)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + ground.redF() * (1 - a), top.greenF() * a + ground.greenF() * (1 - a),
                            top.blueF() * a + ground.blueF() * (1 - a));
}

namespace {
double luminance(const QColor &c)
{
    // sRGB channels are gamma-encoded and must be made linear before they are weighted and summed.
    auto linear = [](float v) { return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the argument order does not matter. The ratio runs from 1
    // for equal colours to 1.05 / 0.05 = 21 for black and white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &fill)
{
    const QColor opaque = fill.alphaF() < 1 ? composited(fill, Qt::white) : fill;
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    // White wins as soon as it reaches 4.5:1, even where black would contrast more: on #767676
    // white has about 4.54 and black about 4.62, and white is returned.
    if (contrastRatio(white, opaque) >= 4.5)
        return white;
    return contrastRatio(black, opaque) > contrastRatio(white, opaque) ? black : white;
}

// Gives `from` at t = 0 and `to` at t = 1. Alpha is not mixed: the result is opaque.
QColor mixedColor(const QColor &from, const QColor &to, float t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

double leastContrast(const QColor &c, const QList<QColor> &grounds)
{
    // The highest ratio there is, so an empty list returns 21 and counts as readable.
    double least = 21;
    for (const QColor &g : grounds)
        least = std::min(least, contrastRatio(c, g));
    return least;
}

QColor readableTint(const QColor &tint, const QList<QColor> &fills)
{
    QColor base = tint;
    // The contrast functions ignore alpha, so a translucent tint would be measured as a colour it
    // does not show.
    base.setAlphaF(1);
    if (fills.isEmpty())
        return base;
    // A little above 4.5:1, so antialiased glyph edges and a slightly different ground still read.
    constexpr double wanted = 4.8;
    if (leastContrast(base, fills) >= wanted)
        return base;
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    // One direction has to serve all the fills, so the extreme whose worst case is better is
    // chosen.
    const QColor target = leastContrast(white, fills) >= leastContrast(black, fills) ? white : black;
    // Moves in steps of 5% and stops at the first mix that passes, which keeps as much of the
    // tint's hue as the fills allow.
    for (float t = 0.05f; t < 1.0f; t += 0.05f) {
        const QColor candidate = mixedColor(base, target, t);
        if (leastContrast(candidate, fills) >= wanted)
            return candidate;
    }
    // No mix was enough, as can happen when the fills include both very light and very dark ones;
    // the extreme itself may then stay under the wanted ratio.
    return target;
}

QColor chipText(const QColor &tint, const QColor &pill, const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor field = palette.color(QPalette::Active, QPalette::Base);
    // The pill is flattened on both grounds, so one text colour suits a chip on the window and a
    // chip in a field.
    return readableTint(tint, {composited(pill, window), composited(pill, field)});
}

// Finds the faintest tint of the text colour that shows against both window and field. With black
// text on a white window and field, alpha 0.4 gives about 2.85:1 and fails, and 0.45 gives about
// 3.35:1 and is returned as an opaque grey. If no step passes, the full text colour is used.
QColor controlFrame(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor field = palette.color(QPalette::Active, QPalette::Base);
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // A little above 3:1, so a panel fill a shade off the window still keeps the frame visible.
    for (float a = 0.4f; a < 1.0f; a += 0.05f) {
        text.setAlphaF(a);
        const QColor frame = composited(text, window);
        if (contrastRatio(frame, window) >= 3.3 && contrastRatio(frame, field) >= 3.3)
            return frame;
    }
    text.setAlphaF(1);
    return text;
}

namespace {
QList<QColor> resolved(const SkinGradient &g, const QPalette &palette)
{
    QList<QColor> out;
    for (const SkinColor &c : g.stops)
        out << resolveSkinColor(c, palette);
    return out;
}
} // namespace

SkinColors SkinColors::forSkin(AppVisualSkin skin, const QPalette &palette)
{
    SkinColors c;
    c.skin = skin;
    c.accent = resolveSkinColor(accentColor(skin), palette);
    c.secondaryAccent = resolveSkinColor(secondaryAccentColor(skin), palette);
    c.panelFill = resolveSkinColor(panelFillColor(skin), palette);
    c.cardBackground = resolveSkinColor(cardBackgroundColor(skin), palette);
    c.border = resolveSkinColor(borderColor(skin), palette);
    c.accentWash = resolveSkinColor(accentWashColor(skin), palette);
    c.subtleFill = resolveSkinColor(subtleFillColor(skin), palette);
    c.backgroundGradient = resolved(orvelle::backgroundGradient(skin), palette);
    c.sidebarGradient = resolved(orvelle::sidebarGradient(skin), palette);
    // These three are derived from the fields above and must be set after them.
    c.separator = c.border;
    c.selection = c.accentWash;
    c.onAccent = readableOn(c.accent);
    return c;
}

SkinColors SkinColors::current()
{
    // Painted rows ask for these on every paint; they change only with the skin or the palette.
    static SkinColors made;
    static qint64 madePalette = 0;
    static bool valid = false;
    const SkinApplier *applier = SkinApplier::installed();
    const AppVisualSkin skin = applier ? applier->appliedSkin() : AppVisualSkin::mist;
    const QPalette palette = QApplication::palette();
    // The key changes when the palette's contents do, while plain copies share it. These statics
    // have no lock, so calls must stay on one thread.
    if (!valid || made.skin != skin || madePalette != palette.cacheKey()) {
        made = forSkin(skin, palette);
        madePalette = palette.cacheKey();
        valid = true;
    }
    return made;
}

QColor SkinColors::avatar(const QString &text)
{
    // Not cached, as the colour also depends on the text. Without an applier the skin is mist, as
    // in current.
    const SkinApplier *applier = SkinApplier::installed();
    return resolveSkinColor(avatarColor(applier ? applier->appliedSkin() : AppVisualSkin::mist, text),
                            QApplication::palette());
}

} // namespace orvelle::ui
