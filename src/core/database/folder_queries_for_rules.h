#pragma once
// The statements the rules subsystem runs on email_folders; on the connection given.
#include "platform/sqlite_connection.h"

#include <QSet>
#include <QUuid>
#include <optional>

namespace orvelle::FolderQueries {

// The ids of the account's folders.
QSet<QUuid> folderIdsOfAccount(SqliteConnection &db, const QString &accountId);
bool isFolderOfAccount(SqliteConnection &db, const QString &folderId, const QString &accountId);
// The id text of one of the account's folders of that type.
std::optional<QString> folderOfType(SqliteConnection &db, const QString &accountId, const QString &type);

} // namespace orvelle::FolderQueries
