/*
 * Narrows tag counts by a search, scales chips against the first remaining entry and places them
 * in rows. A caller feeds the filtered list's reference count into the ratio, and that ratio into
 * font size and weight; no state is kept between calls.
 */
#include "followup/tag_cloud_presenters.h"

#include <algorithm>

namespace orvelle {

QList<TagStatistic> filteredTagStatistics(const QList<TagStatistic> &statistics, const QString &query)
{
    if (query.isEmpty())
        return statistics;
    const QString q = query.toLower();
    QList<TagStatistic> out;
    for (const TagStatistic &entry : statistics)
        if (entry.first.toLower().contains(q))
            out.append(entry);
    return out;
}

qint64 tagChipReferenceCount(const QList<TagStatistic> &filtered)
{
    // The first entry is the largest only when the list arrives sorted by descending count:
    // filtering keeps the order, but nothing here sorts.
    if (filtered.isEmpty() || filtered.first().second < 2)
        return 1;
    return filtered.first().second;
}

double tagChipRatio(qint64 count, qint64 reference)
{
    // The floor of 1 prevents division by zero. Count 3 against reference 12 gives 0.25, which
    // tagChipFontSize() turns into 13.
    return double(count) / double(std::max<qint64>(reference, 1));
}

double tagChipFontSize(double ratio)
{
    return 11.0 + 8.0 * ratio;
}

bool tagChipIsSemibold(double ratio)
{
    return ratio > 0.5;
}

QString tagFilterQuery(const QString &tag)
{
    return QStringLiteral("tag:") + tag;
}

FlowArrangement arrangeFlow(const QList<QSizeF> &sizes, double maxWidth, double spacing)
{
    FlowArrangement out;
    out.offsets.reserve(sizes.size());
    double x = 0, y = 0, lineHeight = 0, widest = 0;
    for (const QSizeF &size : sizes) {
        // Widths 60 and 60 with maxWidth 100 and spacing 8: x is 68 after the first item and 68 +
        // 60 passes 100, so the second starts a new line.
        if (x > 0 && x + size.width() > maxWidth) {
            y += lineHeight + spacing;
            lineHeight = 0;
            x = 0;
        }
        out.offsets.append(QPointF(x, y));
        lineHeight = std::max(lineHeight, size.height());
        x += size.width() + spacing;
        widest = std::max(widest, x);
    }
    if (!sizes.isEmpty())
        out.size = QSizeF(widest, y + lineHeight);
    return out;
}

double flowArrangementWidth(std::optional<double> proposedWidth)
{
    return proposedWidth ? *proposedWidth : 300.0;
}

} // namespace orvelle
