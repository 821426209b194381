#pragma once
// The one row codec of email_folders: every reader of a folder row decodes it here, and the store
// writes it here. Counts accept integers and reals; an unusable type text reads as custom.
// Pure functions; they run on the connection they are given.
#include "model/email_folder.h"
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::EmailFolderRow {

// Throws EmailDatabaseError::invalidData when id or account_id is not a UUID text.
EmailFolder decode(const SqliteRow &row);
// Inserts the folder, or updates its row in place (ON CONFLICT(id) DO UPDATE: never a REPLACE,
// which would cascade to the folder's mail).
void upsert(SqliteConnection &db, const EmailFolder &folder);

// A drafts folder: stored with type "drafts", or the account's local Drafts folder. False for no
// folder or no such row.
bool isDraftsFolder(const std::optional<QUuid> &folderId, SqliteConnection &db);
// The account and type text ("custom" when NULL) of a stored folder; none when there is no such
// row or its account id is not a UUID text.
struct AccountAndType {
    QUuid accountId;
    QString type;
};
std::optional<AccountAndType> lookupAccountAndType(const QUuid &folderId, SqliteConnection &db);

} // namespace orvelle::EmailFolderRow
