#pragma once
// The colour roles of a visual skin as toolkit colours, for widgets and delegates that paint
// themselves. Platform colours of a skin (skin `system`, the accent) resolve against a palette:
// the accent is the palette's Highlight, i.e. the desktop's accent. Main thread only.
#include "preferences/app_visual_skin.h"

#include <QColor>
#include <QList>
#include <QPalette>

namespace orvelle::ui {

struct SkinColors {
    AppVisualSkin skin = AppVisualSkin::mist;
    QColor accent;
    QColor secondaryAccent;
    QColor panelFill;
    QColor cardBackground;
    QColor border;
    QColor accentWash;
    QColor subtleFill;
    QList<QColor> backgroundGradient; // top-leading to bottom-trailing
    QList<QColor> sidebarGradient;    // top to bottom

    static SkinColors forSkin(AppVisualSkin skin, const QPalette &palette);
    // The skin the SkinApplier applied last (mist before any), against the application palette.
    static SkinColors current();
    // The avatar colour of a text under the current skin.
    static QColor avatar(const QString &text);
};

QColor resolveSkinColor(const SkinColor &color, const QPalette &palette);

} // namespace orvelle::ui
