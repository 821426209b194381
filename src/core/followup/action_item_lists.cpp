/*
 * Maps each inbox tab to its raw name, texts and symbol through one constant table, and puts to-do
 * items in display order. For a tab, actionInboxItems asks the store for the items at the given
 * moment and passes them to the matching sort; the card's order and count work on a list the
 * caller supplies. The sorts take their list by value, so the caller's own list keeps its order.
 * The current time is an argument throughout, so rows, count and overdue marks agree when given
 * the same now.
 */
#include "followup/action_item_lists.h"

#include "followup/email_action_store.h"
#include "model/localized_text.h"

#include <algorithm>

namespace orvelle {

namespace {

struct SegmentInfo {
    ActionInboxSegment segment;
    const char *raw;
    const char *titleKey;
    const char *titleFallback;
    const char *emptyKey;
    const char *emptyFallback;
    const char *symbol;
};

// Rows must stay in the order of the enumerators, because info() uses the enumerator's value as
// the index: snoozed is 1 and takes the second row.
constexpr SegmentInfo kSegments[] = {
    {ActionInboxSegment::open, "open", "action.inbox.tab.open", "待处理", "action.inbox.empty.open", "暂无待处理行动项",
     "checkmark.circle"},
    {ActionInboxSegment::snoozed, "snoozed", "action.inbox.tab.snoozed", "已延期", "action.inbox.empty.snoozed",
     "暂无延期的行动项", "moon.zzz"},
    {ActionInboxSegment::done, "done", "action.inbox.tab.done", "已完成", "action.inbox.empty.done",
     "还没有已完成的行动项", "tray"},
};

const SegmentInfo &info(ActionInboxSegment segment)
{
    return kSegments[int(segment)];
}

int stateRank(EmailActionItemState state)
{
    switch (state) {
    case EmailActionItemState::open:
        return 0;
    case EmailActionItemState::snoozed:
        return 1;
    case EmailActionItemState::done:
        return 2;
    }
    // Reached only by a value outside the enumerators, which then sorts after done.
    return 3;
}

} // namespace

QList<ActionInboxSegment> allActionInboxSegments()
{
    // This list is separate from kSegments, so a new segment has to be added in both.
    return {ActionInboxSegment::open, ActionInboxSegment::snoozed, ActionInboxSegment::done};
}

QString rawValue(ActionInboxSegment segment)
{
    return QString::fromLatin1(info(segment).raw);
}

std::optional<ActionInboxSegment> actionInboxSegmentFromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive: "done" is found, "Done" gives nullopt.
    for (const SegmentInfo &s : kSegments)
        if (raw == QLatin1String(s.raw))
            return s.segment;
    return std::nullopt;
}

QString actionInboxSegmentTitle(ActionInboxSegment segment)
{
    // Keys are plain ASCII, but the fallbacks hold Chinese text and must be decoded as UTF-8.
    return localized::text(QString::fromLatin1(info(segment).titleKey), QString::fromUtf8(info(segment).titleFallback));
}

QString actionInboxSegmentEmptyText(ActionInboxSegment segment)
{
    return localized::text(QString::fromLatin1(info(segment).emptyKey), QString::fromUtf8(info(segment).emptyFallback));
}

QString actionInboxSegmentSymbol(ActionInboxSegment segment)
{
    return QString::fromLatin1(info(segment).symbol);
}

QList<EmailActionItem> sortedInboxOpen(QList<EmailActionItem> items)
{
    std::stable_sort(items.begin(), items.end(), [](const EmailActionItem &a, const EmailActionItem &b) {
        // Two items with the same due date compare equal here; createdAt does not break the tie.
        if (a.dueAt && b.dueAt)
            return *a.dueAt < *b.dueAt;
        // Just one of the two has a due date here, and it goes first whichever side it is on.
        // Items due 5 May and 3 May plus undated ones created 1 May and 2 May come out as 3 May, 5
        // May, created 2 May, created 1 May.
        if (a.dueAt || b.dueAt)
            return bool(a.dueAt);
        return a.createdAt > b.createdAt;
    });
    return items;
}

QList<EmailActionItem> sortedInboxSnoozed(QList<EmailActionItem> items)
{
    std::stable_sort(items.begin(), items.end(), [](const EmailActionItem &a, const EmailActionItem &b) {
        if (a.snoozedUntil && b.snoozedUntil)
            return *a.snoozedUntil < *b.snoozedUntil;
        // False both ways when neither has a time, as a strict ordering needs. The store counts a
        // snoozed item without a time as due, so its snoozedItems does not return one.
        return bool(a.snoozedUntil) && !b.snoozedUntil;
    });
    return items;
}

QList<EmailActionItem> sortedInboxDone(QList<EmailActionItem> items)
{
    std::stable_sort(items.begin(), items.end(), [](const EmailActionItem &a, const EmailActionItem &b) {
        if (a.completedAt && b.completedAt)
            return *a.completedAt > *b.completedAt;
        return bool(a.completedAt) && !b.completedAt;
    });
    return items;
}

QList<EmailActionItem> actionInboxItems(const EmailActionStore &store, ActionInboxSegment segment, const QDateTime &now)
{
    switch (segment) {
    case ActionInboxSegment::open:
        // The store's active items include snoozed ones whose time has come. One snoozed until
        // 9:00 is listed here from 9:00 on and no longer under snoozed, even before the wake timer
        // rewrites its state.
        return sortedInboxOpen(store.activeItems(now));
    case ActionInboxSegment::snoozed:
        return sortedInboxSnoozed(store.snoozedItems(now));
    case ActionInboxSegment::done:
        return sortedInboxDone(store.doneItems());
    }
    return {};
}

QList<EmailActionItem> sortedCardItems(QList<EmailActionItem> items)
{
    // Rank decides before age: done created on the 1st, open on the 3rd and open on the 2nd become
    // open 2nd, open 3rd, done 1st.
    std::stable_sort(items.begin(), items.end(), [](const EmailActionItem &a, const EmailActionItem &b) {
        const int ra = stateRank(a.state), rb = stateRank(b.state);
        if (ra != rb)
            return ra < rb;
        return a.createdAt < b.createdAt;
    });
    return items;
}

int cardHeaderCount(const QList<EmailActionItem> &items, const QDateTime &now)
{
    return int(
        std::count_if(items.cbegin(), items.cend(), [&now](const EmailActionItem &i) { return i.isActive(now); }));
}

bool isOverdue(const EmailActionItem &item, const QDateTime &now)
{
    // An item due exactly at now is not yet overdue. The stored state is tested, so a snoozed item
    // whose time has come is not marked until it is reopened.
    return item.dueAt && *item.dueAt < now && item.state == EmailActionItemState::open;
}

} // namespace orvelle
