/*
 * Paints a row of capsule chips, each with a coloured dot and a label name. The accessible name,
 * the size hint and the painting all take their labels from shown(), and chipWidth() serves both
 * measuring and drawing, so the reserved space matches what is painted.
 */
#include "ui/mainwindow/label_chips_view.h"

#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

namespace {
constexpr int spacing = 4;
constexpr int dot = 6;
constexpr int innerSpacing = 2;
constexpr int paddingX = 4;
constexpr int paddingY = 1;

QColor colorOf(const EmailLabel &label)
{
    const RgbaColor c = label.color();
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}
} // namespace

LabelChipsView::LabelChipsView(QList<EmailLabel> labels, QWidget *parent) : QWidget(parent), m_labels(std::move(labels))
{
    setObjectName(QStringLiteral("labelChips"));
    QStringList names;
    for (const EmailLabel &l : shown())
        names << l.name;
    // The chips are painted rather than built from child widgets, so their names are handed to
    // assistive technology here.
    setAccessibleName(names.join(QStringLiteral(", ")));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont LabelChipsView::chipFont() const
{
    QFont f = font();
    // A pixel size replaces the inherited font size, while family and other attributes stay.
    f.setPixelSize(9);
    return f;
}

int LabelChipsView::chipWidth(const EmailLabel &label) const
{
    // A name 20 pixels wide gives 4 + 6 + 2 + 20 + 4 = 36.
    return paddingX + dot + innerSpacing + QFontMetrics(chipFont()).horizontalAdvance(label.name) + paddingX;
}

QSize LabelChipsView::sizeHint() const
{
    const QList<EmailLabel> labels = shown();
    // Without this return, the gap count of -1 below would make the width negative.
    if (labels.isEmpty())
        return {0, 0};
    int width = 0;
    for (const EmailLabel &l : labels)
        width += chipWidth(l);
    // Gaps lie only between chips: widths 36 and 50 give 36 + 50 + 4 = 90.
    width += spacing * int(labels.size() - 1);
    return {width, QFontMetrics(chipFont()).height() + 2 * paddingY};
}

void LabelChipsView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(chipFont());
    const int height = QFontMetrics(chipFont()).height() + 2 * paddingY;
    // Centres the row when the widget is taller than its hint.
    const int top = (this->height() - height) / 2;
    int x = 0;
    for (const EmailLabel &label : shown()) {
        const QColor color = colorOf(label);
        const int w = chipWidth(label);
        QColor wash = color;
        wash.setAlphaF(0.1f);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(x, top, w, height), height / 2.0, height / 2.0);
        p.fillPath(capsule, wash);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(x + paddingX, top + (height - dot) / 2.0, dot, dot));
        p.setPen(color);
        // The name as written (plain text, never markup).
        p.drawText(QRect(x + paddingX + dot + innerSpacing, top, w - paddingX * 2 - dot - innerSpacing, height),
                   Qt::AlignLeft | Qt::AlignVCenter, label.name);
        // Must advance by the same width and gap that sizeHint() adds up, or the last chip would
        // be cut off.
        x += w + spacing;
    }
}

} // namespace orvelle::ui
