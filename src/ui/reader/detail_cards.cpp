#include "ui/reader/detail_cards.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

DetailCard::DetailCard(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void DetailCard::setColors(const QColor &fill, const QColor &stroke, double strokeWidth)
{
    m_fill = fill;
    m_stroke = stroke;
    m_strokeWidth = strokeWidth;
    update();
}

void DetailCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 1, -2, -3);
    if (m_shadowed) {
        // Two soft shadows, drawn as widening translucent outlines below the card.
        for (int i = 3; i >= 1; --i) {
            QColor shade(0, 0, 0, 6 * (4 - i));
            p.setPen(Qt::NoPen);
            p.setBrush(shade);
            p.drawRoundedRect(r.translated(0, i).adjusted(-i / 2.0, 0, i / 2.0, 0), m_radius + i, m_radius + i);
        }
    }
    QPainterPath path;
    path.addRoundedRect(r, m_radius, m_radius);
    p.fillPath(path, m_fill);
    if (m_tint.alpha() > 0) {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        QColor a = m_tint;
        a.setAlphaF(0.12);
        QColor b = m_tint;
        b.setAlphaF(0.04);
        g.setColorAt(0, a);
        g.setColorAt(0.5, b);
        g.setColorAt(1, Qt::transparent);
        p.fillPath(path, g);
    }
    if (m_stroke.alpha() > 0 && m_strokeWidth > 0) {
        QPen pen(m_stroke, m_strokeWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double inset = m_strokeWidth / 2;
        p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
    }
}

} // namespace orvelle::ui
