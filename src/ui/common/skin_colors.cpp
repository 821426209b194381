#include "ui/common/skin_colors.h"

#include "ui/common/skin_applier.h"

#include <QApplication>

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
    c.setAlphaF(float(c.alphaF() * color.opacity));
    return c;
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
    return c;
}

SkinColors SkinColors::current()
{
    const SkinApplier *applier = SkinApplier::installed();
    return forSkin(applier ? applier->appliedSkin() : AppVisualSkin::mist, QApplication::palette());
}

QColor SkinColors::avatar(const QString &text)
{
    const SkinApplier *applier = SkinApplier::installed();
    return resolveSkinColor(avatarColor(applier ? applier->appliedSkin() : AppVisualSkin::mist, text),
                            QApplication::palette());
}

} // namespace orvelle::ui
