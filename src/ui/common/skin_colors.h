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
    // Derived roles the style paints with.
    QColor separator; // 1 px rules between rows and columns: the skin's hairline
    QColor selection; // the selected row of a list: the accent wash
    QColor onAccent;  // text and glyphs on an accent fill

    static SkinColors forSkin(AppVisualSkin skin, const QPalette &palette);
    // The skin the SkinApplier applied last (mist before any), against the application palette.
    static SkinColors current();
    // The avatar colour of a text under the current skin.
    static QColor avatar(const QString &text);
};

QColor resolveSkinColor(const SkinColor &color, const QPalette &palette);

// The colour a translucent colour shows on an opaque ground.
QColor composited(const QColor &top, const QColor &ground);
// The WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &a, const QColor &b);
// The lowest contrast ratio of the colour against any of the opaque grounds (21 for none).
double leastContrast(const QColor &c, const QList<QColor> &grounds);
// The colour a fraction t of the way from one colour to the other (opaque).
QColor mixedColor(const QColor &from, const QColor &to, float t);
// White where it reads at 4.5:1 or better on the fill, otherwise black (some skin accents are
// light enough that white text on them looks disabled).
QColor readableOn(const QColor &fill);
// The shade of a tint that reads at 4.5:1 as text on each of the opaque fills: the tint itself where
// it does, otherwise mixed toward white (dark fills) or black (light fills) until it does, so a
// purple chip stays purple on every skin.
QColor readableTint(const QColor &tint, const QList<QColor> &fills);
// Text of a chip: the tint's readable shade on the pill, a translucent fill laid over the palette's
// window and field colours (the grounds a chip sits on).
QColor chipText(const QColor &tint, const QColor &pill, const QPalette &palette);
// The frame of an unchecked box or radio button: the text colour mixed into the ground until it
// stands out at 3:1 against both the window and the field colour.
QColor controlFrame(const QPalette &palette);

} // namespace orvelle::ui
