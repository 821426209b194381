#pragma once
// The statements of the signature service over email_signatures; on the connection given. Rows
// come back whole (every column) for the service's tolerant decoder.
#include "model/email_signature.h"
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::SignatureQueries {

// The account's signatures, the default first, then the last changed.
QList<SqliteRow> ofAccount(SqliteConnection &db, const QUuid &accountId);
// The last changed default of the account.
std::optional<SqliteRow> defaultOfAccount(SqliteConnection &db, const QUuid &accountId);
std::optional<SqliteRow> byId(SqliteConnection &db, const QUuid &id);
bool accountExists(SqliteConnection &db, const QUuid &accountId);
// Inserts, or updates the row in place when it exists (a REPLACE would delete it first); a default
// signature clears the flag on the account's others.
void save(SqliteConnection &db, const EmailSignature &signature);
void remove(SqliteConnection &db, const QUuid &id);
// Makes the signature the account's only default, stamping updated_at.
void makeDefault(SqliteConnection &db, const QUuid &id, const QUuid &accountId, double now);

} // namespace orvelle::SignatureQueries
