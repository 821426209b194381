#pragma once
// The statements of the action-item store over email_action_items and their tombstones (the AI
// items the user deleted, so that a new extraction does not bring them back); on the connection
// given.
#include "model/email_action_item.h"
#include "platform/sqlite_connection.h"

namespace orvelle::ActionItemQueries {

// The connection's cached statement over every item, columns id, message_id, account_id, title,
// title_key, due_at, state, source, snoozed_until, completed_at, created_at, updated_at, the last
// stored row first; the caller steps it and resets it.
SqliteStatement &everyItem(SqliteConnection &db);
// How many items there are.
qsizetype itemCount(SqliteConnection &db);
// The database's data_version (changes by other connections); -1 when unreadable.
qint64 dataVersion(SqliteConnection &db);
// An item or a tombstone with that message and title key exists.
bool hasItem(SqliteConnection &db, const QString &messageId, const QString &titleKey);
bool hasTombstone(SqliteConnection &db, const QString &messageId, const QString &titleKey);
// A new open AI item created and updated `at`.
void insertAiItem(SqliteConnection &db, const QString &id, const QString &messageId, const QString &accountId,
                  const QString &title, const QString &titleKey, double at);
// Ignored when the message already has an item with that title key.
void insertManualItem(SqliteConnection &db, const EmailActionItem &item);
// Writes the item's changeable fields, its title key from its title.
void update(SqliteConnection &db, const EmailActionItem &item);
// Records (or refreshes) the tombstone of an AI item's message and title key deleted `at`.
void tombstone(SqliteConnection &db, const EmailActionItem &item, const QString &newId, double at);
void remove(SqliteConnection &db, const QUuid &id);

} // namespace orvelle::ActionItemQueries
