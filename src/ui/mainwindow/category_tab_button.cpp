/*
 * Paints one tab as a rounded capsule holding a tinted symbol and a title, and reports the size
 * that fits them. The title and the selected flag can change after construction: their setters
 * store the value and schedule a repaint, and paintEvent() derives both colours from the flag and
 * the current palette each time. sizeHint() and paintEvent() share the paddings and the caption
 * font, so a layout change in one needs a matching change in the other.
 */
#include "ui/mainwindow/category_tab_button.h"

#include "ui/common/skin_colors.h"
#include "ui/common/text_style.h"
#include "ui/mainwindow/row_painting.h"

#include <QPainter>
#include <QPainterPath>

namespace orvelle::ui {

namespace {
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 5;
constexpr int symbolSpacing = 4;
} // namespace

CategoryTabButton::CategoryTabButton(const QString &title, const QString &systemImage, bool isSelected, QWidget *parent)
    : QAbstractButton(parent), m_title(title), m_systemImage(systemImage), m_isSelected(isSelected)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The fixed size policy makes a layout take sizeHint() as the tab's size, so a new title needs
// updateGeometry() as well as a repaint; setSelected() changes only colours and does without it.
void CategoryTabButton::setTitle(const QString &title)
{
    m_title = title;
    setAccessibleName(title);
    updateGeometry();
    update();
}

void CategoryTabButton::setSelected(bool selected)
{
    if (m_isSelected == selected)
        return;
    m_isSelected = selected;
    update();
}

QColor CategoryTabButton::foregroundColor() const
{
    return m_isSelected ? chipText(palette().color(QPalette::Highlight), backgroundColor(), palette())
                        : textColor(palette(), TextStrength::secondary);
}

QColor CategoryTabButton::backgroundColor() const
{
    if (!m_isSelected)
        return Qt::transparent;
    QColor c = palette().color(QPalette::Highlight);
    c.setAlphaF(0.15f);
    return c;
}

QSize CategoryTabButton::sizeHint() const
{
    const QFontMetrics fm(textStyleFont(TextStyle::caption));
    const int symbol = fm.height();
    return QSize(horizontalPadding * 2 + symbol + symbolSpacing + fm.horizontalAdvance(m_title),
                 verticalPadding * 2 + fm.height());
}

void CategoryTabButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setClipPath(capsule);
    p.fillPath(capsule, backgroundColor());
    const QFont font = textStyleFont(TextStyle::caption);
    const QFontMetrics fm(font);
    const int symbol = fm.height() - 2;
    const QColor fg = foregroundColor();
    int x = horizontalPadding;
    p.drawPixmap(QRect(x, (height() - symbol) / 2, symbol, symbol),
                 tintedSymbol(m_systemImage, symbol, fg, devicePixelRatioF()));
    x += symbol + symbolSpacing;
    p.setPen(fg);
    p.setFont(font);
    // With a font height of 16 the symbol is 14 wide and the text starts at 10 + 14 + 4 = 28; at
    // the hinted width the title then has 4 pixels more than its measured advance.
    p.drawText(QRect(x, 0, width() - x - horizontalPadding + 2, height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_title);
    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Highlight));
        pen.setWidthF(1.5);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(capsule);
    }
}

} // namespace orvelle::ui
