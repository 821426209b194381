#pragma once
// The statements behind folder pages, the account and virtual-folder counts and the All Mail and
// virtual-folder lists of the central store (also run as they are by the benchmarks). The account
// counts and lists group the copies of one mail (same trimmed Message-ID, else subject|sender|date)
// and leave drafts, junk and deleted mail out. Pure functions but countFolderMessages, which runs
// on the connection it is given.
#include "model/email_virtual_folder_kind.h"
#include "platform/sqlite_connection.h"

#include <QString>
#include <QUuid>

namespace orvelle::EmailMessageQueries {

// Folder-kind predicate of a folder type text, with its arguments: a trash folder also lists the
// account's deleted mail, a junk folder its junk; every other folder its own rows, neither.
struct Predicate {
    QString sql;
    SqliteArguments arguments;
};
Predicate folderPredicate(const QString &type, const QUuid &accountId, const QUuid &folderId);
qint64 countFolderMessages(SqliteConnection &db, const QUuid &folderId, const QUuid &accountId, const QString &type);
// One page of a folder, newest first: arguments of the predicate, then limit and offset.
QString folderPageSql(const QString &predicate);
// Argument: the account id.
QString accountCountSql();
QString virtualFolderCountSql(EmailVirtualFolderKind kind);
// The three virtual-folder counts of one account (unread, attachments, starred) in one pass.
QString virtualFolderCountsSql();
// Argument: the account id. The grouping key, is_read, has_attachments and is_starred of every row
// the virtual-folder counts consider, in key order: each mail is one run of equal keys.
QString virtualFolderKeysSql();
// Arguments: the account id and a limit. One row per mail (a copy with a body in an existing folder,
// else one in an existing folder) with the agg_* flags of all its copies.
QString aggregateMessagesSql();
// The same list drawn from the mails with a copy among the newest rows only. Arguments: the account
// id, the account id again, the number of newest rows and the limit. Its rows are those of
// aggregateMessagesSql when its last row is newer than the newest row left out (newestRowDateSql),
// or when the account has no row beyond them.
QString aggregateMessagesAmongNewestSql();
// The date of the newest row the grouped lists consider after the first n (none when there are no
// more). Arguments: the account id and n.
QString newestRowDateSql();
QString virtualFolderMessagesSql(EmailVirtualFolderKind kind);

} // namespace orvelle::EmailMessageQueries
