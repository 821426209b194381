#pragma once
// The statement the composition's store backends run on email_folders; on the connection given.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::FolderQueries {

// Every column of the account's folder at `path`, the lowest id when there are several.
std::optional<SqliteRow> folderAtPath(SqliteConnection &db, const QUuid &accountId, const QString &path);

} // namespace orvelle::FolderQueries
