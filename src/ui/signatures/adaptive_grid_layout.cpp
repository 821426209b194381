/*
 * Places items in equal-width columns whose number follows from the available width. columnsFor
 * turns a width into a column count and column width, and arrange walks the items row by row with
 * those two numbers, either just measuring or also placing them. heightForWidth and setGeometry
 * both go through arrange, so the height promised to the parent matches the rows that are placed.
 * The layout owns its items until takeAt hands one out.
 */
#include "ui/signatures/adaptive_grid_layout.h"

#include <QWidget>
#include <algorithm>

namespace orvelle::ui {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumn, int maximumColumn, int columnSpacing, int rowSpacing,
                                       bool centred, QWidget *parent)
    : QLayout(parent), m_minimumColumn(minimumColumn), m_maximumColumn(maximumColumn), m_columnSpacing(columnSpacing),
      m_rowSpacing(rowSpacing), m_centred(centred)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void AdaptiveGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *AdaptiveGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

int AdaptiveGridLayout::minimumColumn() const
{
    // No column narrower than an item can be.
    int widest = m_minimumColumn;
    for (QLayoutItem *item : m_items)
        widest = std::max(widest, item->minimumSize().width());
    // Caps the column, so an item wider than the maximum does not widen it further.
    return std::min(widest, std::max(m_minimumColumn, m_maximumColumn));
}

std::pair<int, int> AdaptiveGridLayout::columnsFor(int width) const
{
    const int minimum = minimumColumn();
    // A row of n columns has n - 1 gaps, hence the extra spacing on both sides. Width 500, minimum
    // 130 and spacing 8 give 508 / 138 = 3 columns of (500 - 16) / 3 = 161.
    const int columns = std::max(1, (width + m_columnSpacing) / (minimum + m_columnSpacing));
    // Below the minimum width, the lower bound drops to the width itself: 100 gives one column of
    // 100, not 130.
    const int columnWidth = std::clamp((width - m_columnSpacing * (columns - 1)) / columns, std::min(minimum, width),
                                       std::max(minimum, m_maximumColumn));
    return {columns, std::max(columnWidth, 1)};
}

int AdaptiveGridLayout::arrange(const QRect &rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const auto [columns, columnWidth] = columnsFor(area.width());
    // A single short row is centred by the columns it fills, not by those that would fit.
    const int used = std::min(columns, int(m_items.size()));
    const int total = used * columnWidth + m_columnSpacing * std::max(0, used - 1);
    const int x0 = area.x() + (m_centred ? std::max(0, (area.width() - total) / 2) : 0);
    int y = area.y();
    int height = 0;
    for (int start = 0; start < m_items.size(); start += columns) {
        int rowHeight = 0;
        const int end = std::min(int(m_items.size()), start + columns);
        for (int i = start; i < end; ++i) {
            QLayoutItem *item = m_items.at(i);
            const int h = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (apply) {
            for (int i = start; i < end; ++i)
                m_items.at(i)->setGeometry(
                    QRect(x0 + (i - start) * (columnWidth + m_columnSpacing), y, columnWidth, rowHeight));
        }
        y += rowHeight + m_rowSpacing;
        // Leaves out the gap after the last row; without items the height stays 0.
        height = y - area.y() - m_rowSpacing;
    }
    return height + m.top() + m.bottom();
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize AdaptiveGridLayout::sizeHint() const
{
    const int width = m_maximumColumn * 2 + m_columnSpacing;
    return {width, heightForWidth(width)};
}

QSize AdaptiveGridLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    return {minimumColumn() + m.left() + m.right(), 0};
}

void AdaptiveGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

} // namespace orvelle::ui
