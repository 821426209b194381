#pragma once
// The statements of follow-up (reply later, waiting, snoozed) and internal notes on
// email_messages; on the connection given. Deleted rows are neither counted nor reminded: a
// message in the bin is not waiting for anything.
#include "platform/sqlite_connection.h"

#include <QStringList>
#include <QUuid>

namespace orvelle::MessageQueries {

struct FollowUpCounts {
    qint64 due = 0, overdue = 0, replyLater = 0, waiting = 0;
};
// Reply-later rows due by `now`, waiting rows since before `waitingThreshold`, and all of each.
FollowUpCounts followUpCounts(SqliteConnection &db, double now, double waitingThreshold);
// The four count statements in that order (the first two take one argument).
QStringList followUpCountStatements();

enum class FollowUpList { replyLater, waiting, snoozed };
// Ids of the list's rows, the earliest date first.
QString followUpListSql(FollowUpList list);
QList<QUuid> followUpListIds(SqliteConnection &db, FollowUpList list);

// id, account_id, subject and reply_later_until of the rows due by `now`.
QList<SqliteRow> dueReplyLater(SqliteConnection &db, double now);
void clearReplyLater(SqliteConnection &db, const QUuid &id, double updatedAt);
// id, account_id, subject and waiting_since of the rows waiting since before `threshold`.
QList<SqliteRow> overdueWaiting(SqliteConnection &db, double threshold);

// The cached statement over the noted rows, last changed first, at most 200: id, subject,
// from_name, from_email, date, internal_note, updated_at, account_id. The caller steps and resets it.
SqliteStatement &notedMessages(SqliteConnection &db);
qint64 notedCount(SqliteConnection &db);

} // namespace orvelle::MessageQueries
