#pragma once
// The statements of the central store on email_folders (rows decoded and written by
// EmailFolderRow). They run on the connection they are given, inside the caller's transaction.
#include "model/email_folder.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QUuid>
#include <optional>

namespace orvelle::FolderQueries {

// Every folder of every account, by type, then name.
QList<EmailFolder> allFolders(SqliteConnection &db);
std::optional<EmailFolder> folderById(SqliteConnection &db, const QUuid &folderId);
void deleteFolder(SqliteConnection &db, const QString &folderId);

// Stores the folder as the one row of its mailbox: rows of the account whose trimmed paths are
// equal (INBOX in any letter case) are merged into the one holding the most messages (the oldest
// on a tie), which takes the folder's fields but keeps its id and path; their mail moves along.
struct MergedFolder {
    EmailFolder folder;   // as stored
    QList<QUuid> removed; // rows merged away
};
MergedFolder mergeIntoMailboxRow(SqliteConnection &db, const EmailFolder &folder);
// The most filled row of the folder's mailbox, untouched; inserts `folder` when there is none.
EmailFolder findOrInsertMailboxRow(SqliteConnection &db, const EmailFolder &folder);
// The account's first row with exactly that path; inserts `folder` when there is none.
EmailFolder findOrInsertByExactPath(SqliteConnection &db, const EmailFolder &folder);

// A sync of the folder ended at `at` (seconds since 1970): its last_sync_date, and total_count
// when the server told how many messages it holds.
void recordCounted(SqliteConnection &db, const QUuid &folderId, double at, std::optional<qint64> serverCount);

} // namespace orvelle::FolderQueries
