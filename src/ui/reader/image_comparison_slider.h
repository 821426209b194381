#pragma once
// ImageComparisonSlider: a picture before and after an adjustment on top of each other, split by
// a divider the user drags or places with a click (the click animates over 0.2 s). The position
// is a fraction of the width, clamped to 0...1, starting at 0.5. A slider to assistive tools;
// Left and Right move it by 0.05. While a picture is missing a waiting placeholder shows.
// Main thread only.
#include <QAbstractSlider>
#include <QImage>

class QVariantAnimation;

namespace orvelle::ui {

class ImageComparisonSlider : public QAbstractSlider
{
    Q_OBJECT
public:
    static constexpr int scale = 1000;

    explicit ImageComparisonSlider(QWidget *parent = nullptr);
    void setImages(const QImage &original, const QImage &adjusted);
    double position() const { return double(value()) / scale; }
    bool isDragging() const { return m_dragging; }
    // The position rule: x / width, clamped to 0...1.
    static double positionFor(double x, double width);

    QSize sizeHint() const override { return {480, 320}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setPosition(double position);

    QImage m_original;
    QImage m_adjusted;
    bool m_dragging = false;
    bool m_moved = false;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace orvelle::ui
