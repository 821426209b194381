#pragma once
// The statements the mail tools run on email_folders. Folders of private accounts read as missing;
// runs on the caller's connection.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::FolderQueries {

// id, name, type, path, total_count and unread_count of the account's folders, by type and name.
// The counts are the rows the folder shows (trash also the deleted mail, spam the junk), counted
// rather than read from the folder row, which nothing keeps current.
QList<SqliteRow> visibleFoldersWithCounts(SqliteConnection &db, const QString &accountId);
// account_id and type of one visible folder.
std::optional<SqliteRow> visibleFolderKind(SqliteConnection &db, const QString &folderId);
// Every column of one visible folder.
std::optional<SqliteRow> visibleFolder(SqliteConnection &db, const QUuid &id);
// The id column of the account's visible folders, by type and name.
QList<SqliteRow> visibleFolderIds(SqliteConnection &db, const QUuid &accountId);

} // namespace orvelle::FolderQueries
