/*
 * Fills lines greedily in two matching passes: measure() adds up sizes and setGeometry() assigns
 * rectangles. Both must break lines at the same places, or the height reported to the parent would
 * not fit the children. Empty items, such as hidden widgets, take no room and no spacing. One
 * height is cached until invalidate(), so a change to the item list has to call it.
 */
#include "ui/common/flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <limits>

namespace orvelle::ui {

FlowLayout::FlowLayout(int spacing, int lineSpacing, QWidget *parent)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt() answers null once the list is empty, which ends the loop. The layout owns its
    // items, but not the widgets inside them.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

void FlowLayout::insertWidget(int index, QWidget *widget)
{
    addChildWidget(widget);
    m_items.insert(std::clamp(index, 0, int(m_items.size())), new QWidgetItem(widget));
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

// With spacing 10, line spacing 4, limit 100 and children 40, 50 and 30 wide, all 20 high, the
// first two fill exactly 100 and the third wraps, giving 100 by 44. The sums are 64-bit so that
// the unlimited case can compare against the largest value.
QSize FlowLayout::measure(int widthLimit) const
{
    const qint64 limit = widthLimit < 0 ? std::numeric_limits<qint64>::max() : widthLimit;
    qint64 x = 0;
    qint64 h = 0;
    qint64 total = 0;
    qint64 widest = 0;
    bool any = false;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        any = true;
        const QSize s = item->sizeHint();
        if (x > 0 && x + m_spacing + s.width() > limit) {
            widest = std::max(widest, x);
            total += h + m_lineSpacing;
            x = s.width();
            h = s.height();
        } else {
            x += x > 0 ? s.width() + m_spacing : s.width();
            h = std::max<qint64>(h, s.height());
        }
    }
    if (!any)
        return {0, 0};
    total += h;
    // A single child wider than the limit still reports the limit as its width.
    return {int(std::min(limit, std::max(widest, x))), int(total)};
}

int FlowLayout::heightForWidth(int width) const
{
    if (width == m_cachedWidth)
        return m_cachedHeight;
    const QMargins m = contentsMargins();
    m_cachedHeight = measure(width - m.left() - m.right()).height() + m.top() + m.bottom();
    m_cachedWidth = width;
    return m_cachedHeight;
}

void FlowLayout::invalidate()
{
    m_cachedWidth = -1;
    QLayout::invalidate();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    return measure(-1) + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // The widest and the tallest child set the minimum, since a line can shrink to one child but
    // no child shrinks below its hint.
    QSize s;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            s = s.expandedTo(item->sizeHint());
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect r = rect.marginsRemoved(contentsMargins());
    int x = r.x();
    int y = r.y();
    int h = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // The right edge is x + width: a child ending exactly there stays on the line.
        if (x > r.x() && x + s.width() > r.x() + r.width()) {
            x = r.x();
            y += h + m_lineSpacing;
            h = 0;
        }
        item->setGeometry(QRect(QPoint(x, y), s));
        // x already includes the spacing before the next child, so the break test above adds only
        // that child's width.
        x += s.width() + m_spacing;
        h = std::max(h, s.height());
    }
}

} // namespace orvelle::ui
