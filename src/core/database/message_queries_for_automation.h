#pragma once
// The statements the automation tools run on email_messages. Rows of private accounts are left
// out wherever a tool reads mail; on the connection given.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::MessageQueries {

// A rule's candidates: the account's newest `limit` messages, drafts and deleted ones left out,
// prepared and bound for stepping one at a time. Columns id, account_id, folder_id, uid,
// message_id, subject, from_name, from_email, preview, [text_body, html_body,] date, is_read,
// has_attachments, is_important, is_spam, is_deleted, tags. "+account_id" keeps the planner on
// the date index: it walks the newest rows and stops at the limit instead of sorting every row of
// the account.
SqliteStatement ruleCandidates(SqliteConnection &db, const QString &accountId, int limit, bool withBodies);
struct RuleChange {
    qint64 isRead = 0, isImportant = 0, isSpam = 0, isDeleted = 0;
    SqliteValue folder;
    bool moves = false; // filed under another folder: no UID there until the server move reports it
    QString tagsJson;
};
void writeRuleChange(SqliteConnection &db, const QString &id, const RuleChange &change, double now);

// The ai_tags column of one row; NULL when there is no row.
std::optional<SqliteRow> aiTagsOf(SqliteConnection &db, const QString &id);
void setAiTags(SqliteConnection &db, const QString &id, const QString &tagsJson, double now);
// ai_tags of the newest `limit` visible tagged rows, neither deleted nor junk.
QList<SqliteRow> recentAiTags(SqliteConnection &db, qint64 limit);
// id, subject, from_email, from_name, preview, date, ai_tags of the newest visible tagged rows
// whose tags contain `likePattern`, neither deleted nor junk.
QList<SqliteRow> taggedLike(SqliteConnection &db, const QString &likePattern, qint64 limit);

// account_id and folder_id of one visible message.
std::optional<SqliteRow> visiblePlacement(SqliteConnection &db, const QString &id);
void moveToFolder(SqliteConnection &db, const QString &id, const QString &folderId, const SqliteValue &uid,
                  double now);
// Marks one visible copy deleted; changes() tells whether there was one.
void markVisibleDeleted(SqliteConnection &db, const QString &id, double now);

enum class FollowUpColumn { replyLaterUntil, waitingSince, snoozedUntil };
// id, subject, from_name, from_email, date, account_id, reply_later_until, waiting_since,
// snoozed_until of the visible rows with the column set, neither deleted; the earliest first.
QList<SqliteRow> visibleFollowUps(SqliteConnection &db, FollowUpColumn column, qint64 limit);
// account_id of one visible message.
std::optional<SqliteRow> visibleAccountOf(SqliteConnection &db, const QString &id);
// Every column of one visible message.
std::optional<SqliteRow> visibleMessageRow(SqliteConnection &db, const QString &id);

struct SenderActivity {
    qint64 total = 0, recent = 0;
    SqliteValue lastDate;
};
// Visible mail from the lower-cased address, neither deleted: all of it, since `recentBound`, and
// the latest date.
SenderActivity senderActivity(SqliteConnection &db, const QString &address, double recentBound);

} // namespace orvelle::MessageQueries
