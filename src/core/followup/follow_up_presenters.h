#pragma once
// What the follow-up inbox and the notes inbox show beyond layout: the three segments with their
// texts and symbols, a row's status line and its red (overdue) rule, and the notes search.
// Pure functions; any thread except where a text is looked up (the string tables are
// thread-safe).
#include "followup/email_internal_note_service.h"
#include "model/email_message.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace orvelle {

enum class FollowUpInboxSegment { replyLater, waitingOn, snoozed };

QList<FollowUpInboxSegment> allFollowUpInboxSegments();
QString rawValue(FollowUpInboxSegment segment);
std::optional<FollowUpInboxSegment> followUpInboxSegmentFromRawValue(const QString &raw);
QString followUpSegmentTitle(FollowUpInboxSegment segment);
QString followUpSegmentSymbol(FollowUpInboxSegment segment);
// The icon colour as a name: "blue", "orange", "purple".
QString followUpSegmentColorName(FollowUpInboxSegment segment);
QString followUpEmptyTitle(FollowUpInboxSegment segment);
QString followUpEmptyHint(FollowUpInboxSegment segment);
// The text of the row menu's only item.
QString followUpUnmarkText(FollowUpInboxSegment segment);

// Whole days since the waiting-on mark, truncated, 0 when negative.
qint64 followUpWaitingElapsedDays(const QDateTime &since, const QDateTime &now);
// The third line of a row.
QString followUpStatusText(const EmailMessage &message, FollowUpInboxSegment segment, qint64 waitingDays,
                           const QDateTime &now);
// Whether the status line shows in red.
bool isFollowUpRowOverdue(const EmailMessage &message, FollowUpInboxSegment segment, qint64 waitingDays,
                          const QDateTime &now);

// The notes search: lower-cased, untrimmed substring over subject, sender name, sender address
// and note; an empty query keeps all. Rows for which `isLocked` answers true are left out of a
// search (their texts are not shown, so they cannot be matched).
QList<NotedMessageSummary> filteredNoteSummaries(const QList<NotedMessageSummary> &summaries, const QString &query,
                                                 const std::function<bool(const QUuid &accountId)> &isLocked = {});

} // namespace orvelle
