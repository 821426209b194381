#include "ui/reader/detail_cards.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

namespace orvelle::ui {

DetailCard::DetailCard(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void DetailCard::setColors(const QColor &fill, const QColor &stroke, double strokeWidth)
{
    if (fill == m_fill && stroke == m_stroke && strokeWidth == m_strokeWidth)
        return;
    m_fill = fill;
    m_stroke = stroke;
    m_strokeWidth = strokeWidth;
    changed();
}

void DetailCard::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    // A card taller than a screen or so is drawn each time instead, band by band: its picture
    // would take megabytes, written in full at every change of its height.
    constexpr qreal largestPicture = 1024 * 1024;
    if (qreal(width()) * height() * ratio * ratio > largestPicture) {
        m_picture = QPixmap();
        QPainter p(this);
        p.setClipRegion(event->region());
        paintCard(p, QRectF(event->rect()));
        return;
    }
    if (m_picture.isNull() || m_picture.deviceIndependentSize() != QSizeF(size()) ||
        m_picture.devicePixelRatio() != ratio) {
        m_picture = QPixmap(size() * ratio);
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        QPainter p(&m_picture);
        paintCard(p, QRectF(rect()));
    }
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawPixmap(0, 0, m_picture);
}

void DetailCard::paintCard(QPainter &p, const QRectF &band) const
{
    // Between its corners every row of a card is the same: those rows are copied from one strip,
    // drawn once, and only the corners are traced. Filling the shapes of a long body's card row by
    // row with antialiasing took a frame and more at each paint.
    const QRectF r = QRectF(rect()).adjusted(2, 1, -2, -3);
    const double middleTop = std::ceil(r.top() + m_radius + 10);
    const double middleBottom = std::floor(r.bottom() - m_radius - 4);
    const qreal ratio = p.device()->devicePixelRatioF();
    // A tinted card's rows differ by its gradient, which goes over the strip's shadows and fill
    // and under its stroke. Its sides fall on whole pixels only at a whole pixel ratio and a whole
    // pixel stroke; otherwise it is traced throughout.
    const bool tinted = m_tint.alpha() > 0;
    const auto whole = [](double x) { return std::abs(x - std::round(x)) < 1e-9; };
    if (middleBottom - middleTop < stripRows || (tinted && (!whole(ratio) || !whole(m_strokeWidth * ratio)))) {
        paintShapesInBands(p, band);
        return;
    }
    if (m_strip.isNull() || m_strip.devicePixelRatio() != ratio ||
        m_strip.deviceIndependentSize() != QSizeF(width(), stripRows) || m_stripTinted != tinted) {
        m_strip = QPixmap(QSize(width(), stripRows) * ratio);
        m_strip.setDevicePixelRatio(ratio);
        m_strip.fill(Qt::transparent);
        m_stripTinted = tinted;
        QPainter strip(&m_strip);
        strip.translate(0, -middleTop);
        paintShapesInBands(strip, QRectF(0, middleTop, width(), stripRows), tinted ? Layers::under : Layers::all);
    }
    const auto traced = [&](double top, double bottom) {
        if (bottom <= top)
            return;
        const QRectF part(band.left(), top, band.width(), bottom - top);
        paintShapesInBands(p, part);
    };
    traced(band.top(), std::min(band.bottom(), middleTop));
    const double from = std::max(band.top(), middleTop);
    const double to = std::min(band.bottom(), middleBottom);
    for (double y = std::floor(from); y < to; y += stripRows) {
        const double rows = std::min<double>(stripRows, std::ceil(to) - y);
        p.drawPixmap(QRectF(0, y, width(), rows), m_strip, QRectF(0, 0, m_strip.width(), rows * ratio));
    }
    if (tinted && std::floor(from) < to) {
        // Between the corners the card's fill covers whole pixels from side to side, and its
        // stroke is a column of whole pixels at each side: the tint and the stroke there are
        // rectangles, filled a few dozen rows at a time (one span a row, under the size the
        // engine hands to the thread pool).
        const QLinearGradient g = tintGradient(r);
        const double w = m_strokeWidth;
        const double last = std::ceil(to);
        for (double y = std::floor(from); y < last; y += 64 / ratio) {
            const double rows = std::min(64 / ratio, last - y);
            p.fillRect(QRectF(r.left(), y, r.width(), rows), g);
            if (m_stroke.alpha() > 0 && w > 0) {
                p.fillRect(QRectF(r.left(), y, w, rows), m_stroke);
                p.fillRect(QRectF(r.right() - w, y, w, rows), m_stroke);
            }
        }
    }
    traced(std::max(band.top(), middleBottom), band.bottom());
}

QLinearGradient DetailCard::tintGradient(const QRectF &r) const
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    QColor a = m_tint;
    a.setAlphaF(0.12);
    QColor b = m_tint;
    b.setAlphaF(0.04);
    g.setColorAt(0, a);
    g.setColorAt(0.5, b);
    g.setColorAt(1, Qt::transparent);
    return g;
}

void DetailCard::paintShapesInBands(QPainter &p, const QRectF &band, Layers layers) const
{
    // Qt's raster engine hands an antialiased fill of more than about a hundred spans to the
    // global thread pool in parts and waits for all of them; on a busy machine each hand-off waits
    // for a pool thread to be scheduled, and a card's six fills stood the window still for that
    // again and again. A few pixel rows of the shapes at a time stay under that size and are drawn
    // here, each exactly as the whole card draws them.
    // Between the corners a pixel row of any shape holds a span or two at each side, and the bands
    // there are taller: each band traces its shapes' part of the band and a margin either side,
    // and a tinted card (drawn in bands all over) traced that margin three times as often.
    const qreal ratio = p.device()->devicePixelRatioF();
    const QRectF r = QRectF(rect()).adjusted(2, 1, -2, -3);
    const double straightTop = r.top() + m_radius + 10;
    const double straightBottom = r.bottom() - m_radius - 4;
    for (double top = band.top(); top < band.bottom();) {
        const double tall = straightPixelRows / ratio;
        const double rows = top >= straightTop && top + tall <= straightBottom ? tall : bandPixelRows / ratio;
        const QRectF part(band.left(), top, band.width(), std::min(rows, band.bottom() - top));
        top += rows;
        p.save();
        p.setClipRect(part, Qt::IntersectClip);
        paintShapes(p, part, layers);
        p.restore();
    }
}

void DetailCard::paintShapes(QPainter &p, const QRectF &band, Layers layers) const
{
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 1, -2, -3);
    // Only the shapes' part in the band is drawn: a card thousands of pixels tall is traced in full
    // by every fill, however little of it is shown. Cut a little beyond the band, the cut's corners
    // fall outside it, and inside it the sides are those of the whole card.
    const double margin = m_radius + 8;
    QRectF shape = r;
    shape.setTop(std::max(r.top(), band.top() - margin));
    shape.setBottom(std::min(r.bottom(), band.bottom() + margin));
    // A shape cut on one side only (at the card's top or bottom) stays taller than its corners (the
    // shadows' are the largest), or they would be drawn smaller.
    const double least = 2 * (m_radius + 4);
    if (shape.height() < least && shape.top() > r.top())
        shape.setTop(std::max(r.top(), shape.bottom() - least));
    if (shape.height() < least && shape.bottom() < r.bottom())
        shape.setBottom(std::min(r.bottom(), shape.top() + least));
    if (shape.height() <= 0)
        return;
    if (m_shadowed) {
        // Two soft shadows, drawn as widening translucent outlines below the card.
        for (int i = 3; i >= 1; --i) {
            QColor shade(0, 0, 0, 6 * (4 - i));
            p.setPen(Qt::NoPen);
            p.setBrush(shade);
            p.drawRoundedRect(shape.translated(0, i).adjusted(-i / 2.0, 0, i / 2.0, 0), m_radius + i, m_radius + i);
        }
    }
    QPainterPath path;
    path.addRoundedRect(shape, m_radius, m_radius);
    p.fillPath(path, m_fill);
    if (layers == Layers::under)
        return;
    if (m_tint.alpha() > 0)
        p.fillPath(path, tintGradient(r));
    if (m_stroke.alpha() > 0 && m_strokeWidth > 0) {
        QPen pen(m_stroke, m_strokeWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const double inset = m_strokeWidth / 2;
        p.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
    }
}

MiddleElidedLabel::MiddleElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    elide();
    updateGeometry();
}

QSize MiddleElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_full) + m.left() + m.right(), QLabel::sizeHint().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    return {40, QLabel::minimumSizeHint().height()};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideMiddle, contentsRect().width());
    if (shown != text())
        QLabel::setText(shown);
}

MenuLabelButton::MenuLabelButton(QWidget *parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
}

int MenuLabelButton::arrowRoom() const
{
    if (!menu())
        return 0;
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    return style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, this);
}

QSize MenuLabelButton::sizeHint() const
{
    return QToolButton::sizeHint() + QSize(arrowRoom(), 0);
}

void MenuLabelButton::paintEvent(QPaintEvent *event)
{
    const int room = arrowRoom();
    if (room == 0) {
        QToolButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // The bevel over the whole button, without the style's own corner arrow.
    QStyleOptionToolButton panel = opt;
    panel.features &= ~QStyleOptionToolButton::HasMenu;
    panel.text.clear();
    panel.icon = QIcon();
    p.drawComplexControl(QStyle::CC_ToolButton, panel);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, this);
    QStyleOptionToolButton label = opt;
    label.rect = rect().adjusted(frame, frame, -frame - room, -frame);
    p.drawControl(QStyle::CE_ToolButtonLabel, label);
    QStyleOption arrow = opt;
    const int side = std::max(6, room / 2);
    arrow.rect = QRect(width() - frame - room + (room - side) / 2, (height() - side) / 2, side, side);
    p.drawPrimitive(QStyle::PE_IndicatorArrowDown, arrow);
}

} // namespace orvelle::ui
