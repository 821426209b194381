#pragma once
// Painted building blocks of the detail pane: a rounded card with fill, inner stroke and two soft
// hand-painted shadows (no QGraphicsEffect, which would force the web view above it off-screen),
// and a capsule chip. Colours are set by the caller. Main thread only.
#include <QColor>
#include <QLabel>
#include <QLinearGradient>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

namespace orvelle::ui {

class DetailCard : public QWidget
{
    Q_OBJECT
public:
    explicit DetailCard(QWidget *parent = nullptr);
    void setColors(const QColor &fill, const QColor &stroke, double strokeWidth = 1.0);
    void setRadius(double radius)
    {
        m_radius = radius;
        changed();
    }
    void setShadowed(bool shadowed)
    {
        m_shadowed = shadowed;
        changed();
    }
    // A top-left to bottom-right tint under the fill (the header's sender wash).
    void setTint(const QColor &tint)
    {
        if (tint == m_tint)
            return;
        m_tint = tint;
        changed();
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void changed()
    {
        m_picture = QPixmap();
        m_strip = QPixmap();
        update();
    }
    // The shapes whole, or only those under the tint (the shadows and the fill).
    enum class Layers { all, under };
    void paintCard(QPainter &p, const QRectF &band) const;
    void paintShapes(QPainter &p, const QRectF &band, Layers layers = Layers::all) const;
    void paintShapesInBands(QPainter &p, const QRectF &band, Layers layers = Layers::all) const;
    QLinearGradient tintGradient(const QRectF &r) const;
    static constexpr int stripRows = 16;
    static constexpr double bandPixelRows = 8;
    static constexpr double straightPixelRows = 16;
    // The card as last drawn: the widgets on it (a row of chips filled in over several turns)
    // repaint parts of it, each a copy from here rather than the shadows and gradient again.
    QPixmap m_picture;
    // Rows of the card between its corners, all alike.
    mutable QPixmap m_strip;
    mutable bool m_stripTinted = false;
    QColor m_fill = Qt::transparent;
    QColor m_stroke = Qt::transparent;
    QColor m_tint = Qt::transparent;
    double m_strokeWidth = 1.0;
    double m_radius = 12;
    bool m_shadowed = false;
};

// One line of plain text cut in its middle only when the width it was given is too small for it.
class MiddleElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    QString m_full;
};

// A tool button that opens its menu on a click and keeps room for the drop-down arrow after its
// label, so the arrow never sits on the text.
class MenuLabelButton : public QToolButton
{
    Q_OBJECT
public:
    explicit MenuLabelButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The room kept after the label; 0 while the button has no menu.
    int arrowRoom() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace orvelle::ui
