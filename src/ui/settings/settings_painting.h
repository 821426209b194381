#pragma once
// Small painting helpers of the settings window's hand-drawn widgets.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace orvelle::ui::settings_painting {

// The colour with its opacity scaled by `alpha`.
QColor withAlpha(QColor color, double alpha);
// The body font at a pixel size and weight.
QFont sized(double pixels, QFont::Weight weight);
// Paints a symbol in one colour, centred in `frame`.
void drawTinted(QPainter &painter, const QString &symbol, const QRectF &frame, int size, const QColor &color);

} // namespace orvelle::ui::settings_painting
