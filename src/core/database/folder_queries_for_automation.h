#pragma once
// The statements the automation tools run on email_folders; on the connection given.
#include "platform/sqlite_connection.h"

#include <optional>

namespace orvelle::FolderQueries {

// The id of one of the account's spam folders.
std::optional<QString> spamFolderOfAccount(SqliteConnection &db, const QString &accountId);
// How many folders of the account have that id (0 or 1).
qint64 folderOfAccountCount(SqliteConnection &db, const QString &folderId, const QString &accountId);

} // namespace orvelle::FolderQueries
