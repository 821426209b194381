/*
 * Reads and writes folder rows, and settles which row stands for a mailbox when several have
 * clashing paths. mergeIntoMailboxRow and findOrInsertMailboxRow share one query, which takes the
 * path twice and whose first row is the survivor; the former folds the other rows into it, the
 * latter only returns it. findOrInsertByExactPath compares the path as it stands. Merging takes
 * several statements that depend on each other, so they belong in one transaction.
 */
#include "database/folder_queries.h"

#include "database/email_folder_row.h"
#include "database/message_queries.h"
#include "platform/uuid.h"

namespace orvelle::FolderQueries {

namespace {

// The SQL form of orvelle::isSameMailboxPath: the most filled row first, then the oldest.
const QString kClashingFolders =
    QStringLiteral("    SELECT f.*,\n"
                   "           (SELECT COUNT(*) FROM email_messages m WHERE m.folder_id = f.id) AS message_count\n"
                   "    FROM email_folders f\n"
                   "    WHERE f.account_id = ?\n"
                   "      AND (TRIM(f.path) = TRIM(?)\n"
                   "           OR (UPPER(TRIM(f.path)) = 'INBOX' AND UPPER(TRIM(?)) = 'INBOX'))\n"
                   "    ORDER BY message_count DESC, f.rowid ASC");

} // namespace

QList<EmailFolder> allFolders(SqliteConnection &db)
{
    QList<EmailFolder> out;
    for (const SqliteRow &row : db.query(QStringLiteral("SELECT * FROM email_folders ORDER BY type, name")))
        out.append(EmailFolderRow::decode(row));
    return out;
}

std::optional<EmailFolder> folderById(SqliteConnection &db, const QUuid &folderId)
{
    const auto row = db.queryOne(QStringLiteral("SELECT * FROM email_folders WHERE id = ?"), {uuid::toText(folderId)});
    if (!row)
        return std::nullopt;
    return EmailFolderRow::decode(*row);
}

// Touches no message itself, so mail that is to be kept must be moved to another folder first, as
// mergeIntoMailboxRow does.
void deleteFolder(SqliteConnection &db, const QString &folderId)
{
    db.execute(QStringLiteral("DELETE FROM email_folders WHERE id = ?"), {folderId});
}

MergedFolder mergeIntoMailboxRow(SqliteConnection &db, const EmailFolder &folder)
{
    MergedFolder out{folder, {}};
    const QList<SqliteRow> rows =
        db.query(kClashingFolders, {uuid::toText(folder.accountId), folder.path, folder.path});
    // A mailbox not seen before is stored under the incoming id and path, with nothing removed.
    if (rows.isEmpty()) {
        EmailFolderRow::upsert(db, folder);
        return out;
    }
    const EmailFolder stored = EmailFolderRow::decode(rows.first());
    // Messages refer to their folder by id, so the survivor's id must win over the incoming one or
    // its mail would lose its folder.
    out.folder.id = stored.id;
    out.folder.path = stored.path;
    // A listing knows nothing of the folder's last sync nor of its count: what the row recorded
    // stays.
    if (!out.folder.lastSyncDate)
        out.folder.lastSyncDate = stored.lastSyncDate;
    // A listed 0 is taken as unknown: a stored 40 stays 40, while a listed 12 replaces it.
    if (out.folder.totalCount == 0)
        out.folder.totalCount = stored.totalCount;
    const QString survivor = uuid::toText(stored.id);
    // Row 0 is the survivor, so folding starts at 1. With rows holding 12, 3 and 0 messages, the
    // second and third are emptied into the first and deleted.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const auto id = rows[i][QStringLiteral("id")].text();
        if (!id)
            continue;
        // Mail moves before the row goes; in the other order the messages would point at a folder
        // that no longer exists.
        MessageQueries::moveFolderMessages(db, *id, survivor);
        deleteFolder(db, *id);
        // A row whose id is not a valid UUID is still merged and deleted, but is missing from the
        // removed list.
        if (const auto parsed = uuid::parse(*id))
            out.removed.append(*parsed);
    }
    EmailFolderRow::upsert(db, out.folder);
    return out;
}

EmailFolder findOrInsertMailboxRow(SqliteConnection &db, const EmailFolder &folder)
{
    const QList<SqliteRow> rows =
        db.query(kClashingFolders, {uuid::toText(folder.accountId), folder.path, folder.path});
    // The row found may have another id than the folder passed in, so callers must go on with the
    // returned one.
    if (!rows.isEmpty())
        return EmailFolderRow::decode(rows.first());
    EmailFolderRow::upsert(db, folder);
    return folder;
}

EmailFolder findOrInsertByExactPath(SqliteConnection &db, const EmailFolder &folder)
{
    // No trimming here: " Work" and "Work" are two folders.
    const auto row = db.queryOne(QStringLiteral("SELECT * FROM email_folders WHERE account_id = ? AND path = ? "
                                                "ORDER BY rowid LIMIT 1"),
                                 {uuid::toText(folder.accountId), folder.path});
    if (row)
        return EmailFolderRow::decode(*row);
    EmailFolderRow::upsert(db, folder);
    return folder;
}

void recordCounted(SqliteConnection &db, const QUuid &folderId, double at, std::optional<qint64> serverCount)
{
    // A folder's count and date are in no message list: the lists read earlier stay good.
    db.withoutCountingRows([&] {
        // Without a server count COALESCE keeps the stored total; a count of 0 is written as 0. An
        // unknown folder id matches no row and changes nothing.
        db.execute(QStringLiteral("UPDATE email_folders SET last_sync_date = ?, total_count = COALESCE(?, total_count) "
                                  "WHERE id = ?"),
                   {at, serverCount ? SqliteValue(*serverCount) : SqliteValue(), uuid::toText(folderId)});
    });
}

} // namespace orvelle::FolderQueries
