#pragma once
// Base of the list-pane models: follows one list of the view model by key. The model keeps only
// the keys of its rows and reads the values from the view model's list, so it never holds a copy
// that a change in place would have to duplicate.
//   - A write that changed rows in place (the view model's RowPatch from the revision the model
//     shows) gives dataChanged for those rows and nothing else.
//   - Any other write is diffed against the list it replaced: rows that left are removed, rows
//     that came are inserted, rows whose value changed get dataChanged; when the rows that stay
//     changed their order (or the caller asks for it, as on a switch of folder) the model resets.
#include "viewmodel/email_view_model.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <algorithm>
#include <functional>
#include <optional>

namespace orvelle {

template<typename Row, typename Key> class DiffingListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    using KeyOf = std::function<Key(const Row &)>;
    using SameValue = std::function<bool(const Row &, const Row &)>;
    using Source = std::function<const QList<Row> &()>;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_keys.size());
    }

protected:
    void setSource(Source source, KeyOf keyOf, SameValue sameValue)
    {
        m_source = std::move(source);
        m_keyOf = std::move(keyOf);
        m_sameValue = std::move(sameValue);
    }

    // Starts showing the source's rows as they are (no signals; before any view is attached).
    void takeRows(quint64 revision)
    {
        m_revision = revision;
        m_keys = keysOf(m_source());
    }

    // Shows nothing (as after a reset).
    void clearRows()
    {
        if (m_keys.isEmpty())
            return;
        beginResetModel();
        m_keys.clear();
        endResetModel();
    }

    // The row's value; valid for 0 <= row < rowCount().
    const Row &rowValue(int row) const
    {
        if (m_diff && m_diff->previousInOrder) {
            // Values no longer known (a write was missed): an empty row until the reset is done.
            static const Row unknown{};
            return m_diff->previous ? m_diff->previous->at(row) : unknown;
        }
        if (m_diff) {
            const Key &key = m_keys.at(row);
            const auto found = m_diff->nextPosition.constFind(key);
            if (found != m_diff->nextPosition.constEnd())
                return m_source().at(*found);
            // A row that is leaving and not yet removed: its value before.
            if (m_diff->previousPosition.isEmpty())
                for (qsizetype i = 0; i < m_diff->previous->size(); ++i)
                    m_diff->previousPosition.insert(m_keyOf(m_diff->previous->at(i)), i);
            return m_diff->previous->at(m_diff->previousPosition.value(key));
        }
        return m_source().at(row);
    }

    // Brings the rows to the source's current revision. patch: what the write changed in place;
    // previous: the list the write replaced (the source's own until then); reset: start afresh.
    void follow(quint64 revision, const std::optional<EmailViewModel::RowPatch> &patch, const QList<Row> &previous,
                bool reset)
    {
        const QList<Row> &next = m_source();
        if (!reset && patch && patch->fromRevision == m_revision && next.size() == m_keys.size()) {
            m_revision = revision;
            notifyChanged(patch->rows);
            return;
        }
        // Missed a write (or it was patched from another revision): the old values are unknown.
        const bool known = !patch && m_revision + 1 == revision && previous.size() == m_keys.size();
        m_revision = revision;
        if (reset || !known) {
            resetTo(next, known ? &previous : nullptr);
            return;
        }
        apply(previous, next);
    }

private:
    struct Diff {
        const QList<Row> *previous = nullptr;
        bool previousInOrder = false; // every row is still the previous list's row
        QHash<Key, qsizetype> nextPosition;
        mutable QHash<Key, qsizetype> previousPosition;
    };

    QList<Key> keysOf(const QList<Row> &rows) const
    {
        QList<Key> keys;
        keys.reserve(rows.size());
        for (const Row &row : rows)
            keys.append(m_keyOf(row));
        return keys;
    }

    // previous: the rows shown until now, when known; views read them while the reset is announced.
    void resetTo(const QList<Row> &next, const QList<Row> *previous)
    {
        Diff before;
        before.previous = previous;
        before.previousInOrder = true;
        m_diff = &before;
        beginResetModel();
        m_diff = nullptr;
        m_keys = keysOf(next);
        endResetModel();
    }

    void apply(const QList<Row> &previous, const QList<Row> &next)
    {
        if (previous.constData() == next.constData() && previous.size() == next.size())
            return; // the same rows
        if (m_keys.isEmpty()) {
            if (next.isEmpty())
                return;
            beginInsertRows(QModelIndex(), 0, int(next.size() - 1));
            m_keys = keysOf(next);
            endInsertRows();
            return;
        }
        if (next.isEmpty()) {
            // Until they are gone the rows are the previous list's, in its order.
            Diff all;
            all.previous = &previous;
            all.previousInOrder = true;
            m_diff = &all;
            beginRemoveRows(QModelIndex(), 0, int(m_keys.size() - 1));
            m_keys.clear();
            endRemoveRows();
            m_diff = nullptr;
            return;
        }
        Diff diff;
        diff.previous = &previous;
        diff.nextPosition.reserve(next.size());
        for (qsizetype i = 0; i < next.size(); ++i)
            diff.nextPosition.insert(m_keyOf(next.at(i)), i);
        bool reset = diff.nextPosition.size() != next.size(); // repeated keys: positions are ambiguous
        qsizetype last = -1;
        for (qsizetype i = 0; !reset && i < m_keys.size(); ++i) {
            const auto found = diff.nextPosition.constFind(m_keys.at(i));
            if (found == diff.nextPosition.constEnd())
                continue;
            reset = *found < last; // the rows that stay must keep their order
            last = *found;
        }
        if (reset) {
            resetTo(next, &previous);
            return;
        }
        // Old values of the rows that stay, in order, for the value comparison below.
        QList<qsizetype> keptBefore;
        for (qsizetype i = 0; i < previous.size(); ++i)
            if (diff.nextPosition.contains(m_keys.at(i)))
                keptBefore.append(i);
        m_diff = &diff;
        // Runs of rows that left, removed from the end.
        for (qsizetype i = m_keys.size() - 1; i >= 0;) {
            if (diff.nextPosition.contains(m_keys.at(i))) {
                --i;
                continue;
            }
            qsizetype first = i;
            while (first > 0 && !diff.nextPosition.contains(m_keys.at(first - 1)))
                --first;
            beginRemoveRows(QModelIndex(), int(first), int(i));
            m_keys.remove(first, i - first + 1);
            endRemoveRows();
            i = first - 1;
        }
        // The rows left are a subsequence of next: walk both, inserting the runs that are new.
        QSet<Key> kept(m_keys.cbegin(), m_keys.cend());
        QList<qsizetype> changed;
        qsizetype keptSeen = 0;
        for (qsizetype i = 0; i < next.size();) {
            if (i < m_keys.size() && m_keys.at(i) == m_keyOf(next.at(i))) {
                if (!m_sameValue(previous.at(keptBefore.at(keptSeen)), next.at(i)))
                    changed.append(i);
                ++keptSeen;
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < next.size() && !kept.contains(m_keyOf(next.at(end))))
                ++end;
            beginInsertRows(QModelIndex(), int(i), int(end - 1));
            m_keys.insert(i, end - i, Key());
            for (qsizetype k = i; k < end; ++k)
                m_keys[k] = m_keyOf(next.at(k));
            endInsertRows();
            i = end;
        }
        m_diff = nullptr;
        notifyChanged(changed);
    }

    // One dataChanged per row; for many rows (a whole account marked read) one over their span.
    void notifyChanged(const QList<qsizetype> &rows)
    {
        if (rows.isEmpty())
            return;
        if (rows.size() <= 64) {
            for (qsizetype row : rows) {
                const QModelIndex at = index(int(row), 0);
                Q_EMIT dataChanged(at, at);
            }
            return;
        }
        const auto [low, high] = std::minmax_element(rows.cbegin(), rows.cend());
        Q_EMIT dataChanged(index(int(*low), 0), index(int(*high), 0));
    }

    Source m_source;
    KeyOf m_keyOf;
    SameValue m_sameValue;
    QList<Key> m_keys;
    quint64 m_revision = 0;
    const Diff *m_diff = nullptr;
};

} // namespace orvelle
