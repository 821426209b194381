#pragma once
// The derived lists of the to-do panels: the three segments of the action inbox with their sort
// orders and texts, and the order and count of the card under a message. All sorts are stable, so
// items that compare equal keep the store's order. Pure functions; any thread.
#include "model/email_action_item.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

class EmailActionStore;

enum class ActionInboxSegment { open, snoozed, done };

QList<ActionInboxSegment> allActionInboxSegments();
QString rawValue(ActionInboxSegment segment);
std::optional<ActionInboxSegment> actionInboxSegmentFromRawValue(const QString &raw);
// The localised tab title, empty-state text and the empty state's symbol name.
QString actionInboxSegmentTitle(ActionInboxSegment segment);
QString actionInboxSegmentEmptyText(ActionInboxSegment segment);
QString actionInboxSegmentSymbol(ActionInboxSegment segment);

// Open: dated first by due date, then undated newest created first.
QList<EmailActionItem> sortedInboxOpen(QList<EmailActionItem> items);
// Snoozed: earliest wake-up first (a missing one last).
QList<EmailActionItem> sortedInboxSnoozed(QList<EmailActionItem> items);
// Done: latest completion first (a missing one last).
QList<EmailActionItem> sortedInboxDone(QList<EmailActionItem> items);
// The rows of one segment, derived from the store at `now`.
QList<EmailActionItem> actionInboxItems(const EmailActionStore &store, ActionInboxSegment segment,
                                        const QDateTime &now);

// The card: open, then snoozed, then done; each oldest created first.
QList<EmailActionItem> sortedCardItems(QList<EmailActionItem> items);
// The card's header count: the items active at `now`.
int cardHeaderCount(const QList<EmailActionItem> &items, const QDateTime &now);

// A due date shows in red only while it has passed and the item is open.
bool isOverdue(const EmailActionItem &item, const QDateTime &now);

} // namespace orvelle
