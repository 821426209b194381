/*
 * Scales colours, sizes the body font in pixels and paints one-colour symbols for hand-drawn
 * widgets, keeping no state between calls.
 */
#include "ui/settings/settings_painting.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"

#include <QPainter>
#include <QPixmap>

namespace orvelle::ui::settings_painting {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QFont sized(double pixels, QFont::Weight weight)
{
    QFont f = textStyleFont(TextStyle::body);
    f.setPixelSize(int(pixels + 0.5));
    f.setWeight(weight);
    return f;
}

void drawTinted(QPainter &painter, const QString &symbol, const QRectF &frame, int size, const QColor &color)
{
    QPixmap pm = symbolIcon(symbol).pixmap(QSize(size, size), painter.device()->devicePixelRatioF());
    {
        // SourceIn keeps the symbol's alpha and replaces its colour, so only the shape is filled.
        QPainter tint(&pm);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pm.rect(), color);
    }
    // The pixmap counts device pixels: 30 at a ratio of 2 is shown 15 wide, centred in the frame.
    const QSizeF shown = QSizeF(pm.size()) / pm.devicePixelRatio();
    painter.drawPixmap(QRectF(frame.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), pm,
                       QRectF(pm.rect()));
}

} // namespace orvelle::ui::settings_painting
