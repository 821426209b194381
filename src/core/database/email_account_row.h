#pragma once
// The one row codec of email_accounts: every reader of an account row (the central store, MCP, the
// badge) decodes it here, and the store writes it here. Readers are tolerant, as stored files may
// come from older versions: ports and flags accept integers, whole reals and texts; unusable
// enumeration texts fall back to their defaults; NULL dates read as the epoch (created/updated) or
// absent (last sync). Pure functions; they run on the connection they are given.
#include "model/email_account.h"
#include "platform/sqlite_connection.h"

namespace orvelle::EmailAccountRow {

// Throws EmailDatabaseError::invalidData when id is not a UUID text.
EmailAccount decode(const SqliteRow &row);
// Inserts the account, or updates its row in place (ON CONFLICT(id) DO UPDATE: never a REPLACE,
// which would cascade to the account's folders and mail).
void upsert(SqliteConnection &db, const EmailAccount &account);

// Port reader: an integer, a whole real or a text holding 1...65535 (blanks and a leading "+"
// allowed); anything else, or a missing column, gives defaultPort.
qint64 portColumn(const SqliteRow &row, const QString &column, qint64 defaultPort);
// Flag reader: integers and reals (non-zero is true), texts 1/true/yes/y and 0/false/no/n (any
// case, blanks allowed); anything else, or a missing column, gives defaultValue.
bool flagColumn(const SqliteRow &row, const QString &column, bool defaultValue);

} // namespace orvelle::EmailAccountRow
