#pragma once
// The one row codec of email_folders: every reader of a folder row decodes it here, and the store
// writes it here. Counts accept integers and reals; an unusable type text reads as custom.
// Pure functions; they run on the connection they are given.
#include "model/email_folder.h"
#include "platform/sqlite_connection.h"

namespace orvelle::EmailFolderRow {

// Throws EmailDatabaseError::invalidData when id or account_id is not a UUID text.
EmailFolder decode(const SqliteRow &row);
// Inserts the folder, or updates its row in place (ON CONFLICT(id) DO UPDATE: never a REPLACE,
// which would cascade to the folder's mail).
void upsert(SqliteConnection &db, const EmailFolder &folder);

} // namespace orvelle::EmailFolderRow
