// Changes of single loaded rows (a star, the read state, tags): the row is changed where it is,
// and the derived lists follow row by row instead of being rebuilt from 100 000 rows. Whenever a
// row would enter or leave a derived list, or move in it, they rebuild as after a full write, so
// the result always equals the rebuild.
#include "viewmodel/email_view_model.h"

#include "model/held_body.h"
#include "platform/clock.h"
#include "store/email_store.h"

#include <QHash>
#include <QSet>
#include <QThread>
#include <utility>

namespace orvelle {

namespace {
bool isSnoozedAfter(const EmailMessage &m, qint64 nowMs)
{
    return m.snoozedUntil && m.snoozedUntil->toMSecsSinceEpoch() > nowMs;
}

// Positions in list of the given ids; -1 for an id it does not hold. hint[k] is where the row
// probably is (the list usually shows every base row at the same position).
QList<qsizetype> positionsOf(const EmailViewModel::MessageList &list, const QList<QUuid> &ids,
                             const QList<qsizetype> &hints)
{
    QList<qsizetype> found(ids.size(), -1);
    qsizetype missing = 0;
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const qsizetype hint = hints.at(k);
        if (hint < list.size() && list.at(hint).id == ids.at(k))
            found[k] = hint;
        else
            ++missing;
    }
    if (missing == 0)
        return found;
    if (ids.size() == 1) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list.at(i).id == ids.constFirst()) {
                found[0] = i;
                break;
            }
        return found;
    }
    QHash<QUuid, qsizetype> wanted;
    for (qsizetype k = 0; k < ids.size(); ++k)
        if (found.at(k) < 0)
            wanted.insert(ids.at(k), k);
    for (qsizetype i = 0; i < list.size() && !wanted.isEmpty(); ++i) {
        const auto it = wanted.constFind(list.at(i).id);
        if (it == wanted.constEnd())
            continue;
        found[*it] = i;
        wanted.erase(it);
    }
    return found;
}
} // namespace

void EmailViewModel::patchLoadedMessages(const std::function<bool(const EmailMessage &)> &matches,
                                         const std::function<void(EmailMessage &)> &change, PatchScope scope)
{
    patchRows(
        [&matches](const MessageList &list) {
            QList<qsizetype> rows;
            for (qsizetype i = 0; i < list.size(); ++i)
                if (matches(list.at(i)))
                    rows.append(i);
            return rows;
        },
        change, scope);
}

void EmailViewModel::patchLoadedMessage(const QUuid &id, const std::function<void(EmailMessage &)> &change,
                                        PatchScope scope)
{
    patchRows(
        [&id](const MessageList &list) {
            // The id's first field first: this walk runs over every loaded row.
            const EmailMessage *data = list.constData();
            for (qsizetype i = 0; i < list.size(); ++i)
                if (data[i].id.data1 == id.data1 && data[i].id == id)
                    return QList<qsizetype>{i};
            return QList<qsizetype>();
        },
        change, scope);
}

void EmailViewModel::patchRows(const std::function<QList<qsizetype>(const MessageList &)> &rowsOf,
                               const std::function<void(EmailMessage &)> &change, PatchScope scope)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const QDateTime now = clock::now();
    const bool searching = isSearchActive();
    MessageList &base = searching ? m_searchResults : m_messages;
    // The shown list may be the base list itself: let go of it while the base changes, so that
    // no row is copied, then show the changed base again, row by row.
    const bool shownIsBase = m_displayedMessages.constData() == base.constData() &&
        m_displayedMessages.size() == base.size() && !base.isEmpty();
    if (shownIsBase)
        m_displayedMessages = MessageList();

    QList<qsizetype> baseRows;
    MessageList before;
    auto patch = [&](MessageList &list, bool isBase) {
        const QList<qsizetype> rows = rowsOf(std::as_const(list));
        for (qsizetype i : rows) {
            if (isBase) {
                baseRows.append(i);
                before.append(std::as_const(list).at(i));
            }
            change(list[i]);
            m_mayHoldLongBody = m_mayHoldLongBody || heldBody::isLong(list.at(i));
        }
        return !rows.isEmpty();
    };
    const bool resultsChanged = scope == PatchScope::messagesAndSearchResults && patch(m_searchResults, searching);
    // The result's pages not shown yet take the change too, for when the list pages on.
    if (scope == PatchScope::messagesAndSearchResults && hasMoreSearchResults())
        patch(m_searchRest, false);
    const bool messagesChanged = patch(m_messages, !searching);
    if (shownIsBase) {
        m_displayedMessages = base;
        if (!baseRows.isEmpty())
            publishDisplayedMessages(MessageList(), RowPatch{m_displayedRevision, baseRows});
    }

    const quint64 revision = m_displayedRevision;
    if (messagesChanged) {
        Q_EMIT this->messagesChanged();
        Q_EMIT stateChanged();
    }
    if (resultsChanged) {
        Q_EMIT searchResultsChanged();
        Q_EMIT stateChanged();
    }
    // A write during the signals has rebuilt the derived lists already.
    if (baseRows.isEmpty() || m_displayedRevision != revision)
        return;
    if (!patchDerivedLists(baseRows, before, now, shownIsBase))
        refreshDerivedLists();
}

bool EmailViewModel::patchDerivedLists(const QList<qsizetype> &baseRows, const MessageList &before,
                                       const QDateTime &now, bool displayedDone)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Past a snooze end the rebuild brings mail back that no patch knows of.
    if (m_nextSnoozeDueMs && nowMs >= *m_nextSnoozeDueMs)
        return false;
    const MessageList &base = derivedBase();
    QList<QUuid> ids;
    ids.reserve(baseRows.size());
    QSet<QUuid> seen;
    seen.reserve(baseRows.size());
    bool groupsHold = true;
    for (qsizetype k = 0; k < baseRows.size(); ++k) {
        const EmailMessage &old = before.at(k);
        const EmailMessage &now = base.at(baseRows.at(k));
        // What decides whether and where a row shows must stay.
        if (old.id != now.id || old.snoozedUntil != now.snoozedUntil || old.aiCategory != now.aiCategory ||
            seen.contains(now.id))
            return false;
        seen.insert(now.id);
        ids.append(now.id);
        groupsHold = groupsHold && old.date.toMSecsSinceEpoch() == now.date.toMSecsSinceEpoch() &&
            conversationKey(old) == conversationKey(now);
    }

    // The displayed list: each changed row is shown before and after, or neither.
    const QList<qsizetype> shownAt = displayedDone ? baseRows : positionsOf(m_displayedMessages, ids, baseRows);
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const EmailMessage &now = base.at(baseRows.at(k));
        const bool shows = !m_emailStore->isDeletedDraft(now.id) && !isSnoozedAfter(now, nowMs) &&
            (!m_selectedCategory || now.aiCategory == m_selectedCategory);
        if (shows != (shownAt.at(k) >= 0))
            return false;
    }

    // The conversations: the group of each row, when the grouping is built; a change of date or
    // key moves rows between or within groups, so those regroup (on the next read).
    if (m_conversationGroupsPending || !groupsHold) {
        publishConversationGroupsPending(now);
    } else {
        // Many rows (a whole account marked read): find their groups by key, not by a walk each.
        QHash<QString, qsizetype> groupOfKey;
        if (ids.size() > 8)
            for (qsizetype g = 0; g < m_conversationGroups.size(); ++g)
                groupOfKey.insert(m_conversationGroups.at(g).id, g);
        QList<qsizetype> changedGroups;
        QSet<qsizetype> changedGroupSet;
        for (qsizetype k = 0; k < ids.size(); ++k) {
            const EmailMessage &row = base.at(baseRows.at(k));
            if (isSnoozedAfter(row, nowMs))
                continue;
            const QString key = conversationKey(row);
            qsizetype g = 0;
            if (ids.size() > 8)
                g = groupOfKey.value(key, m_conversationGroups.size());
            else
                while (g < m_conversationGroups.size() && m_conversationGroups.at(g).id != key)
                    ++g;
            if (g == m_conversationGroups.size())
                return false;
            ConversationGroup &group = m_conversationGroups[g];
            qsizetype at = 0;
            while (at < group.messages.size() && group.messages.at(at).id != row.id)
                ++at;
            if (at == group.messages.size())
                return false;
            group.messages[at] = row;
            summarizeConversation(group);
            if (!changedGroupSet.contains(g)) {
                changedGroupSet.insert(g);
                changedGroups.append(g);
            }
        }
        ++m_groupsRevision;
        m_groupsPatch = RowPatch{m_groupsRevision - 1, changedGroups};
        Q_EMIT conversationGroupsChanged();
        Q_EMIT stateChanged();
    }

    if (displayedDone)
        return true;
    QList<qsizetype> changedRows;
    for (qsizetype k = 0; k < ids.size(); ++k) {
        const qsizetype at = shownAt.at(k);
        if (at < 0)
            continue;
        m_displayedMessages[at] = base.at(baseRows.at(k));
        changedRows.append(at);
    }
    publishDisplayedMessages(MessageList(), RowPatch{m_displayedRevision, changedRows});
    return true;
}

} // namespace orvelle
