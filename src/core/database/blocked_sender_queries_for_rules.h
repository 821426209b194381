#pragma once
// The statements of the junk filter over email_blocked_senders; on the connection given.
#include "platform/sqlite_connection.h"

namespace orvelle::BlockedSenderQueries {

// Every entry, the last changed first.
QList<SqliteRow> all(SqliteConnection &db);
// What tells a changed table without reading it: PRAGMA data_version moves with every commit of
// another connection (the other process); the row count and sums catch this connection's own
// writes that did not go through the service (a deleted account's entries).
QString fingerprint(SqliteConnection &db);
// A new entry, or the note and updated_at of the account's entry for that address.
void upsert(SqliteConnection &db, const QString &id, const QString &accountId, const QString &email,
            const std::optional<QString> &note, double now);
void remove(SqliteConnection &db, const QString &id);

} // namespace orvelle::BlockedSenderQueries
