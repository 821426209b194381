/*
 * Flows items into rows through one function: arrange() computes a rectangle per item,
 * heightForWidth() and sizeHint() measure those rectangles, and setGeometry() applies them.
 * Measured and placed positions agree because they come from the same pass. The only state kept
 * here is the item list and the spacing.
 */
#include "ui/compose/flow_layout.h"

#include <QWidget>
#include <climits>

namespace orvelle::ui {

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt(0) returns null once the list is empty, which ends the loop; the layout owns its
    // items.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

void FlowLayout::insertWidget(int index, QWidget *widget)
{
    addChildWidget(widget);
    m_items.insert(std::clamp(index, 0, int(m_items.size())), new QWidgetItem(widget));
    invalidate();
}

QList<QRect> FlowLayout::arrange(const QRect &rect) const
{
    QList<QRect> out;
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const qint64 right = rect.width() == INT_MAX ? qint64(INT_MAX) : qint64(area.x()) + area.width();
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem *item : m_items) {
        // An empty item still adds a null rectangle, so index i means the same item here and in
        // setGeometry().
        if (item->isEmpty()) {
            out.append(QRect());
            continue;
        }
        const QSize hint = item->sizeHint();
        const bool rowStarted = x > area.x();
        // With spacing 4, no margins, width 100 and item widths 40, 40, 30, x runs 0, 44, 88; 88 +
        // 30 passes 100, so the third item wraps.
        if (rowStarted && (rect.width() <= 0 || qint64(x) + hint.width() > right)) {
            x = area.x();
            y += rowHeight + m_spacing;
            rowHeight = 0;
        }
        out.append(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        rowHeight = std::max(rowHeight, hint.height());
    }
    return out;
}

int FlowLayout::heightForWidth(int width) const
{
    int bottom = 0;
    for (const QRect &r : arrange(QRect(0, 0, width, 0)))
        if (r.isValid())
            bottom = std::max(bottom, r.bottom() + 1);
    return bottom + contentsMargins().bottom();
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QRect &r : arrange(QRect(0, 0, INT_MAX, 0)))
        if (r.isValid()) {
            // On one row the last valid item is the rightmost; right() is x + width - 1, hence the
            // + 1.
            width = r.right() + 1;
            height = std::max(height, r.bottom() + 1);
        }
    const QMargins m = contentsMargins();
    return QSize(width + m.right(), height + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QList<QRect> rects = arrange(rect);
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (rects.at(i).isValid())
            m_items.at(i)->setGeometry(rects.at(i));
}

} // namespace orvelle::ui
