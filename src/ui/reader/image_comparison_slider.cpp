/*
 * Paints two pictures in the same place, the original left of a divider and the adjusted one right
 * of it. The divider's place is the slider's own integer value, so mouse, keys and assistive tools
 * all change one number, and each change repaints. A drag sets that number directly, while a click
 * leaves it to an animation that feeds it step by step. The flag set by moving and cleared by
 * pressing tells the two apart on release.
 */
#include "ui/reader/image_comparison_slider.h"

#include "ui/common/symbol_icon.h"
#include "ui/common/ui_text.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace orvelle::ui {

ImageComparisonSlider::ImageComparisonSlider(QWidget *parent) : QAbstractSlider(parent)
{
    setOrientation(Qt::Horizontal);
    // The value counts thousandths of the width, so a single step of 1000 / 20 = 50 is 0.05 and a
    // page step of 100 is 0.1.
    setRange(0, scale);
    setSingleStep(scale / 20);
    setPageStep(scale / 10);
    setValue(scale / 2);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text(QStringLiteral("原图")) + QStringLiteral(" / ") + text(QStringLiteral("调整后")));
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Calls setValue rather than setPosition, which would stop the animation on its first step.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setValue(int(std::lround(v.toDouble() * scale))); });
    connect(this, &QAbstractSlider::valueChanged, this, qOverload<>(&QWidget::update));
}

void ImageComparisonSlider::setImages(const QImage &original, const QImage &adjusted)
{
    m_original = original;
    m_adjusted = adjusted;
    update();
}

// A width of zero or less gives 0 before the division. In a 480 px widget x = 120 gives 0.25, and
// x = -10, dragged past the left edge, gives 0.
double ImageComparisonSlider::positionFor(double x, double width)
{
    if (width <= 0)
        return 0;
    return std::clamp(x / width, 0.0, 1.0);
}

void ImageComparisonSlider::setPosition(double position)
{
    // A glide still running would overwrite the dragged value on its next step.
    m_animation->stop();
    setValue(int(std::lround(std::clamp(position, 0.0, 1.0) * scale)));
}

void ImageComparisonSlider::mousePressEvent(QMouseEvent *event)
{
    // The press leaves the divider where it is; the move or the release decides what it was.
    m_moved = false;
    event->accept();
}

void ImageComparisonSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_moved = true;
    m_dragging = true;
    setPosition(positionFor(event->position().x(), width()));
}

void ImageComparisonSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_moved) {
        // A click glides to its place.
        m_animation->stop();
        // Starts from the current value, so a click during a glide continues from where the
        // divider stands. From 0.5, a click at x = 120 of 480 takes the value from 500 to 250.
        m_animation->setStartValue(position());
        m_animation->setEndValue(positionFor(event->position().x(), width()));
        m_animation->start();
    }
    m_dragging = false;
    m_moved = false;
}

void ImageComparisonSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    QPainterPath clip;
    clip.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setClipPath(clip);
    p.fillRect(area, QColor(0, 0, 0, 26));
    const double w = area.width();
    const double h = area.height();
    // One missing picture is enough for the placeholder, as half a comparison shows nothing
    // useful.
    if (m_original.isNull() || m_adjusted.isNull()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        const QIcon icon = symbolIcon(QStringLiteral("photo.on.rectangle.angled"));
        icon.paint(&p, QRect(int(w / 2 - 24), int(h / 2 - 40), 48, 48));
        p.drawText(QRectF(0, h / 2 + 16, w, 20), Qt::AlignHCenter, text(QStringLiteral("等待加载预览图片...")));
    } else {
        // Centres the picture at its own aspect ratio: 1000 x 500 in a 480 x 320 area becomes 480
        // x 240 with its top at 40.
        const auto fitted = [&](const QImage &img) {
            QSizeF s = img.size();
            s.scale(area.size(), Qt::KeepAspectRatio);
            return QRectF(QPointF((w - s.width()) / 2, (h - s.height()) / 2), s);
        };
        p.drawImage(fitted(m_adjusted), m_adjusted);
        const double x = w * position();
        p.save();
        // Intersecting keeps the rounded corners, and the restore below lifts this clip before the
        // divider is drawn across it.
        p.setClipRect(QRectF(0, 0, x, h), Qt::IntersectClip);
        p.drawImage(fitted(m_original), m_original);
        p.restore();
        // The divider: two white lines with a soft shadow, and the round handle 20 px above centre.
        for (int i = 2; i >= 1; --i) {
            // Strips 7 and then 5 px wide overlap, so the shadow darkens towards the line.
            p.fillRect(QRectF(x - 1.5 - i, 0, 3 + 2 * i, h), QColor(0, 0, 0, 20));
        }
        p.fillRect(QRectF(x - 1.5, 0, 3, h), Qt::white);
        const QPointF handle(x, h / 2 - 20);
        p.setPen(Qt::NoPen);
        for (int i = 4; i >= 1; --i) {
            // Radii 24 down to 21 stack the same faint black, which fades outwards.
            p.setBrush(QColor(0, 0, 0, 14));
            p.drawEllipse(handle, 20 + i, 20 + i);
        }
        p.setBrush(Qt::white);
        p.drawEllipse(handle, 20, 20);
        p.setPen(QPen(Qt::gray, 2));
        p.drawLine(handle + QPointF(-3, -4), handle + QPointF(-7, 0));
        p.drawLine(handle + QPointF(-7, 0), handle + QPointF(-3, 4));
        p.drawLine(handle + QPointF(3, -4), handle + QPointF(7, 0));
        p.drawLine(handle + QPointF(7, 0), handle + QPointF(3, 4));
        // The labels at the top corners.
        QFont f = font();
        f.setBold(true);
        p.setFont(f);
        const auto label = [&](const QString &t, bool left) {
            // Measured after the bold font is set; the text gets 8 px at each side and 4 above and
            // below.
            const QSizeF s(p.fontMetrics().horizontalAdvance(t) + 16, p.fontMetrics().height() + 8);
            const QRectF r(left ? 8 : w - 8 - s.width(), 8, s.width(), s.height());
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 153));
            p.drawRoundedRect(r, 4, 4);
            p.setPen(Qt::white);
            p.drawText(r, Qt::AlignCenter, t);
        };
        label(text(QStringLiteral("原图")), true);
        label(text(QStringLiteral("调整后")), false);
    }
    // The border is drawn without the clip, whose edge runs along the middle of its stroke. The
    // half-pixel inset centres the 1 px pen on whole pixels.
    p.setClipping(false);
    p.setPen(QPen(QColor(128, 128, 128, 77), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace orvelle::ui
