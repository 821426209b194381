#pragma once
// The list and count reads of the central store: folder pages, folder, account and virtual-folder
// counts, and the All Mail and virtual-folder lists (one message per mail, with the flags of all
// its copies). Statements from EmailMessageQueries; they run on the connection they are given.
#include "model/email_message.h"
#include "model/email_virtual_folder_kind.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QUuid>

namespace orvelle::MessageQueries {

// One page of a folder, newest first; *total (when given) is the folder's count. An unknown
// folder reads as empty.
QList<EmailMessage> folderPage(SqliteConnection &db, const QUuid &folderId, int limit, int offset, qint64 *total);
// 0 for an unknown folder.
qint64 folderMessageCount(SqliteConnection &db, const QUuid &folderId);
qint64 accountMessageCount(SqliteConnection &db, const QUuid &accountId);
qint64 virtualFolderMessageCount(SqliteConnection &db, const QUuid &accountId, EmailVirtualFolderKind kind);
QList<EmailMessage> aggregateMessages(SqliteConnection &db, const QUuid &accountId, int limit);

// What the grouped lists (All Mail, virtual folders) are read from, as one value: the rows of
// messages, their attachments and folders written through this connection (the connection counts
// them, see SqliteConnection::countRowWrites), and other connections' commits. Two equal stamps:
// those lists read the same rows. A stamp taken in a read job holds for what that job read.
struct ListedRowsStamp {
    SqliteConnection::RowWrites messages;
    SqliteConnection::RowWrites attachments;
    SqliteConnection::RowWrites folders;
    qint64 otherCommits = -1; // PRAGMA data_version
    bool operator==(const ListedRowsStamp &) const = default;
};
ListedRowsStamp listedRowsStamp(SqliteConnection &db);
// PRAGMA schema_version: changes with every change of the schema, by any connection.
qint64 schemaVersion(SqliteConnection &db);
QList<EmailMessage> virtualFolderMessages(SqliteConnection &db, const QUuid &accountId, EmailVirtualFolderKind kind,
                                          int limit);

} // namespace orvelle::MessageQueries
