#pragma once
// The first time a process draws text in a font, Qt loads the font (and the fallbacks its text
// needs), builds its shaping tables and rasterises each glyph; an icon is read and rasterised at
// its first paint. A view shown for the first time pays for all of its fonts and icons in the
// turn that shows it. These functions do the same drawing off screen, into pictures that are
// thrown away, so that the shared caches the window draws from are already filled.
// The pictures are opaque, like a window's, so glyphs are cached in the form the window uses.
// Main thread only.
#include <QFont>
#include <QIcon>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <vector>

class QObject;
class QWidget;

namespace orvelle::ui {

// Lays out and draws the widget (made for this, never shown) at its size, or its size hint when
// it was given none.
void drawWidgetOffScreen(QWidget &widget, qreal devicePixelRatio);
// Lays out and draws `sample` in `font` at that pixel ratio.
void drawTextOffScreen(const QFont &font, const QString &sample, qreal devicePixelRatio);
// A glyph is rasterised once for each quarter of a pixel it may start at: draws `sample` at the
// three quarters a whole-pixel start leaves out.
void drawTextAtQuartersOffScreen(const QFont &font, const QString &sample, qreal devicePixelRatio);
// Draws the icon as an auto-raised tool button of `buttonSize` shows it.
void drawToolButtonOffScreen(const QIcon &icon, const QSize &buttonSize, qreal devicePixelRatio);
// The printable ASCII characters and every other character of `texts`, each once.
QString sampleCharacters(const QStringList &texts);

// Runs the steps one per turn of the event loop, the first after `delay` and each later one
// `spacing` after the one before, so that no turn does more than one. Nothing runs once
// `context` is gone.
void runStepsInTurns(QObject *context, std::vector<std::function<void()>> steps, std::chrono::milliseconds delay,
                     std::chrono::milliseconds spacing);

} // namespace orvelle::ui
