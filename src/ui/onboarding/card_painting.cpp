#include "ui/onboarding/card_painting.h"

#include "ui/common/skin_colors.h"
#include "ui/common/symbol_icon.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QPalette>

namespace orvelle::ui::dashboard {

namespace {
AvatarPainter &installedAvatar()
{
    static AvatarPainter painter;
    return painter;
}
} // namespace

void setAvatarPainter(AvatarPainter painter)
{
    installedAvatar() = std::move(painter);
}

void paintAvatar(QPainter &painter, const QRectF &rect, const QString &email)
{
    if (installedAvatar()) {
        installedAvatar()(painter, rect, email);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SkinColors::avatar(email));
    painter.drawEllipse(rect);
    QFont f = painter.font();
    f.setPixelSize(int(rect.height() * 0.42));
    f.setWeight(QFont::DemiBold);
    painter.setFont(f);
    painter.setPen(Qt::white);
    const QString initial = email.isEmpty() ? QStringLiteral("?") : email.left(1).toUpper();
    painter.drawText(rect, Qt::AlignCenter, initial);
    painter.restore();
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal blur, QPointF offset)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int layers = 4;
    for (int i = layers; i >= 1; --i) {
        const qreal grow = blur * i / layers;
        QColor c = color;
        c.setAlphaF(color.alphaF() / layers);
        painter.setBrush(c);
        painter.drawRoundedRect(rect.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                radius + grow / 2, radius + grow / 2);
    }
    painter.restore();
}

qreal chipWidth(const QString &text, const QFont &font, qreal hPad, bool withSymbol)
{
    const QFontMetricsF fm(font);
    return hPad * 2 + fm.horizontalAdvance(text) + (withSymbol ? fm.height() + 4 : 0);
}

qreal paintChip(QPainter &painter, QPointF topLeft, const QString &text, const QFont &font, const QColor &fill,
                const QColor &foreground, const QColor &border, qreal hPad, qreal vPad, const QString &symbol)
{
    const QFontMetricsF fm(font);
    const qreal w = chipWidth(text, font, hPad, !symbol.isEmpty());
    const qreal h = fm.height() + vPad * 2;
    const QRectF r(topLeft, QSizeF(w, h));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(border.alpha() ? QPen(border, 0.5) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r.adjusted(0.25, 0.25, -0.25, -0.25), h / 2, h / 2);
    qreal x = r.left() + hPad;
    if (!symbol.isEmpty()) {
        const qreal s = fm.height() * 0.8;
        symbolIcon(symbol).paint(&painter, QRectF(x, r.top() + (h - s) / 2, s, s).toRect());
        x += fm.height() + 4;
    }
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(QRectF(x, r.top(), r.right() - x, h), Qt::AlignVCenter | Qt::AlignLeft, text);
    painter.restore();
    return w;
}

QColor systemBlue()
{
    return QColor(0, 122, 255);
}
QColor systemPurple()
{
    return QColor(175, 82, 222);
}
QColor systemPink()
{
    return QColor(255, 45, 85);
}
QColor systemOrange()
{
    return QColor(255, 149, 0);
}
QColor systemGreen()
{
    return QColor(52, 199, 89);
}
QColor systemYellow()
{
    return QColor(255, 204, 0);
}
QColor systemRed()
{
    return QColor(255, 59, 48);
}
QColor systemGray()
{
    return QColor(142, 142, 147);
}

} // namespace orvelle::ui::dashboard
