// The statements of the action-item store over email_action_items and their tombstones.
#include "database/action_item_queries_for_followup.h"

#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::ActionItemQueries {

namespace {

// Ordered by rowid, not created_at, so the stored times have no effect on the order.
const QString kSelectAll = QStringLiteral(
    "SELECT id, message_id, account_id, title, title_key, due_at, state, source, snoozed_until, completed_at, "
    "created_at, updated_at FROM email_action_items ORDER BY rowid DESC");
const QString kCountAll = QStringLiteral("SELECT COUNT(*) FROM email_action_items");
const QString kCountItems =
    QStringLiteral("SELECT COUNT(*) FROM email_action_items WHERE message_id = ? AND title_key = ?");
const QString kCountTombstones =
    QStringLiteral("SELECT COUNT(*) FROM email_action_item_tombstones WHERE message_id = ? AND title_key = ?");
// A plain INSERT, so a row that breaks a constraint is an error here, unlike in kInsertManual.
// State, source and the empty due date are fixed in the text, which leaves seven values to bind.
const QString kInsertAi = QStringLiteral(
    "INSERT INTO email_action_items (id, message_id, account_id, title, title_key, due_at, state, source, "
    "snoozed_until, completed_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, NULL, 'open', 'ai', NULL, NULL, ?, "
    "?)");
// OR IGNORE skips a row that would break a uniqueness constraint and leaves the existing one as it
// was, without an error.
const QString kInsertManual = QStringLiteral(
    "INSERT OR IGNORE INTO email_action_items (id, message_id, account_id, title, title_key, due_at, state, source, "
    "snoozed_until, completed_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
// Leaves message_id, account_id and created_at alone, so an update cannot move an item to another
// message or change its age.
const QString kUpdate = QStringLiteral(
    "UPDATE email_action_items SET title = ?, title_key = ?, due_at = ?, state = ?, source = ?, snoozed_until = ?, "
    "completed_at = ?, updated_at = ? WHERE id = ?");
// COALESCE takes the id of a tombstone already there for the same message and title key, and the
// new id otherwise. With T1 stored and T2 offered, T1 is written again with the new deleted_at;
// with none stored, T2 is used.
const QString kTombstone = QStringLiteral(
    "INSERT OR REPLACE INTO email_action_item_tombstones (id, message_id, account_id, title_key, deleted_at, source) "
    "VALUES (COALESCE((SELECT id FROM email_action_item_tombstones WHERE message_id = ? AND title_key = ?), ?), "
    "?, ?, ?, ?, 'ai')");
const QString kDelete = QStringLiteral("DELETE FROM email_action_items WHERE id = ?");
// SQLite changes this number when another connection commits to the database, not for commits made
// on this connection.
const QString kDataVersion = QStringLiteral("PRAGMA data_version");

// An absent date becomes a default SqliteValue, so optional dates can be bound in place without
// changing the count of values.
SqliteValue seconds(const std::optional<QDateTime> &date)
{
    if (!date)
        return {};
    return clock::toSeconds(*date);
}

} // namespace

// Hands out the statement itself, so the caller reads the rows from it and no list is built here.
SqliteStatement &everyItem(SqliteConnection &db)
{
    return db.cached(kSelectAll);
}

qsizetype itemCount(SqliteConnection &db)
{
    return qsizetype(db.scalar(kCountAll).integer().value_or(0));
}

// Compare the number only with an earlier one from the same connection; -1 means that no integer
// came back.
qint64 dataVersion(SqliteConnection &db)
{
    return db.scalar(kDataVersion).integer().value_or(-1);
}

// Looks at items in any state, so a done or snoozed one still counts as present.
bool hasItem(SqliteConnection &db, const QString &messageId, const QString &titleKey)
{
    return db.scalar(kCountItems, {messageId, titleKey}).integer().value_or(0) > 0;
}

// Matches on message and title key, not on the item's id, so a tombstone is still found once the
// item's own row is gone.
bool hasTombstone(SqliteConnection &db, const QString &messageId, const QString &titleKey)
{
    return db.scalar(kCountTombstones, {messageId, titleKey}).integer().value_or(0) > 0;
}

void insertAiItem(SqliteConnection &db, const QString &id, const QString &messageId, const QString &accountId,
                  const QString &title, const QString &titleKey, double at)
{
    db.execute(kInsertAi, {id, messageId, accountId, title, titleKey, at, at});
}

void insertManualItem(SqliteConnection &db, const EmailActionItem &item)
{
    // Takes the title key as the item holds it, where update() works it out again from the title.
    db.execute(kInsertManual,
               {uuid::toText(item.id), uuid::toText(item.messageId), uuid::toText(item.accountId), item.title,
                item.titleKey, seconds(item.dueAt), rawValue(item.state), rawValue(item.source),
                seconds(item.snoozedUntil), seconds(item.completedAt), clock::toSeconds(item.createdAt),
                clock::toSeconds(item.updatedAt)});
}

void update(SqliteConnection &db, const EmailActionItem &item)
{
    // The key is derived afresh from the title, so a changed title cannot leave the old key
    // behind. The id is bound last, for the WHERE clause.
    db.execute(kUpdate,
               {item.title, EmailActionItem::normalizedTitleKey(item.title), seconds(item.dueAt), rawValue(item.state),
                rawValue(item.source), seconds(item.snoozedUntil), seconds(item.completedAt),
                clock::toSeconds(item.updatedAt), uuid::toText(item.id)});
}

void tombstone(SqliteConnection &db, const EmailActionItem &item, const QString &newId, double at)
{
    const QString message = uuid::toText(item.messageId);
    // Message and title key are bound twice: first for the lookup of an existing tombstone, then
    // for the row's own columns, with newId between them as the fallback.
    db.execute(kTombstone, {message, item.titleKey, newId, message, uuid::toText(item.accountId), item.titleKey, at});
}

// Deletes the item's row and writes no tombstone; that takes a separate call to tombstone().
void remove(SqliteConnection &db, const QUuid &id)
{
    db.execute(kDelete, {uuid::toText(id)});
}

} // namespace orvelle::ActionItemQueries
