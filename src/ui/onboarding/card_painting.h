#pragma once
// Painting helpers of the home and dashboard cards: the sender avatar (a placeholder until the
// reader's avatar view is installed through setAvatarPainter), translucent "material" fills,
// hand-drawn soft shadows and chips. Main thread only.
#include <QColor>
#include <QList>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <functional>

namespace orvelle::ui::dashboard {

// Paints the round avatar of an address into a square rectangle.
using AvatarPainter = std::function<void(QPainter &painter, const QRectF &rect, const QString &email)>;
// The avatar service's painter, installed at start-up; none restores the placeholder (initial on
// the address's colour).
void setAvatarPainter(AvatarPainter painter);
void paintAvatar(QPainter &painter, const QRectF &rect, const QString &email);

QColor withAlpha(QColor color, double alpha);
bool isDark(const QPalette &palette);
// A soft shadow under a rounded rectangle: a few widening translucent layers.
void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal blur, QPointF offset);
// Several such shadows under one rectangle, painted together (one fill for their common middle).
struct Shadow {
    QColor color;
    qreal blur = 0;
    QPointF offset;
};
void paintShadows(QPainter &painter, const QRectF &rect, qreal radius, const QList<Shadow> &shadows);
// `top` painted over `bottom`, as one colour.
QColor over(const QColor &top, const QColor &bottom);
// A capsule chip with an optional symbol; returns its width.
qreal paintChip(QPainter &painter, QPointF topLeft, const QString &text, const QFont &font, const QColor &fill,
                const QColor &foreground, const QColor &border, qreal hPad, qreal vPad, const QString &symbol = {});
qreal chipWidth(const QString &text, const QFont &font, qreal hPad, bool withSymbol);

// Standard named colours.
QColor systemBlue();
QColor systemPurple();
QColor systemPink();
QColor systemOrange();
QColor systemGreen();
QColor systemYellow();
QColor systemRed();
QColor systemGray();

} // namespace orvelle::ui::dashboard
