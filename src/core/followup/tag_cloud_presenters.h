#pragma once
// The tag cloud's rules: the search over the tag statistics, the chip sizes (relative to the
// largest count of the filtered list) and the filter query a chip sets; and the flow arrangement
// that places chips left to right in wrapping lines. Pure; any thread.
#include <QList>
#include <QPair>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace orvelle {

using TagStatistic = QPair<QString, qint64>;

// Entries whose lower-cased tag contains the lower-cased, untrimmed query; order kept.
QList<TagStatistic> filteredTagStatistics(const QList<TagStatistic> &statistics, const QString &query);
// The count of the first entry, or 1 when there is none or it is below 2.
qint64 tagChipReferenceCount(const QList<TagStatistic> &filtered);
double tagChipRatio(qint64 count, qint64 reference);
// 11 + 8 × ratio.
double tagChipFontSize(double ratio);
// Semibold above 0.5.
bool tagChipIsSemibold(double ratio);
// "tag:" + the tag, exactly.
QString tagFilterQuery(const QString &tag);

struct FlowArrangement {
    QList<QPointF> offsets;
    // The width includes one spacing after the last item of the widest line.
    QSizeF size{0, 0};
};

// Left to right, a new line when an item would pass maxWidth (the first item of a line always
// stays, however wide); items of a line share its top edge.
FlowArrangement arrangeFlow(const QList<QSizeF> &sizes, double maxWidth, double spacing);
// The width to arrange for: the proposed one, or 300 when the proposal leaves it open.
double flowArrangementWidth(std::optional<double> proposedWidth);

} // namespace orvelle
