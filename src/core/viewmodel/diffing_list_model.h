#pragma once
// Base of the list-pane models: applies a new list by id. Rows that left are removed, rows that
// came are inserted, rows whose value changed get dataChanged; when the rows that stay changed
// their order (or the caller asks for it, as on a switch of folder) the model is reset instead.
#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

namespace orvelle {

class DiffingListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    template<typename Row, typename KeyOf, typename SameValue>
    void applyRows(QList<Row> &rows, const QList<Row> &next, KeyOf keyOf, SameValue sameValue, bool reset)
    {
        using Key = decltype(keyOf(next.value(0)));
        QHash<Key, qsizetype> nextPosition;
        if (!reset) {
            nextPosition.reserve(next.size());
            for (qsizetype i = 0; i < next.size(); ++i)
                nextPosition.insert(keyOf(next.at(i)), i);
            reset = nextPosition.size() != next.size(); // repeated ids: positions are ambiguous
        }
        qsizetype last = -1;
        for (qsizetype i = 0; !reset && i < rows.size(); ++i) {
            const auto found = nextPosition.constFind(keyOf(rows.at(i)));
            if (found == nextPosition.constEnd())
                continue;
            reset = *found < last; // the rows that stay must keep their order
            last = *found;
        }
        if (reset) {
            beginResetModel();
            rows = next;
            endResetModel();
            return;
        }
        // Runs of rows that left, removed from the end.
        for (qsizetype i = rows.size() - 1; i >= 0;) {
            if (nextPosition.contains(keyOf(rows.at(i)))) {
                --i;
                continue;
            }
            qsizetype first = i;
            while (first > 0 && !nextPosition.contains(keyOf(rows.at(first - 1))))
                --first;
            beginRemoveRows(QModelIndex(), int(first), int(i));
            rows.remove(first, i - first + 1);
            endRemoveRows();
            i = first - 1;
        }
        // The rows left are a subsequence of next: walk both, inserting the runs that are new.
        QSet<Key> kept;
        kept.reserve(rows.size());
        for (const Row &row : std::as_const(rows))
            kept.insert(keyOf(row));
        for (qsizetype i = 0; i < next.size();) {
            if (i < rows.size() && keyOf(rows.at(i)) == keyOf(next.at(i))) {
                if (!sameValue(rows.at(i), next.at(i))) {
                    rows[i] = next.at(i);
                    const QModelIndex changed = index(int(i), 0);
                    Q_EMIT dataChanged(changed, changed);
                }
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < next.size() && !kept.contains(keyOf(next.at(end))))
                ++end;
            beginInsertRows(QModelIndex(), int(i), int(end - 1));
            for (qsizetype k = i; k < end; ++k)
                rows.insert(k, next.at(k));
            endInsertRows();
            i = end;
        }
    }
};

} // namespace orvelle
