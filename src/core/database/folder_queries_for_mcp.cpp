// The statements of the mail tools on email_folders.
#include "database/folder_queries_for_mcp.h"

#include "database/account_visibility.h"
#include "platform/uuid.h"

#include <QStringBuilder>

namespace orvelle::FolderQueries {

namespace {

// The rows a folder shows, counted with `condition` on each row.
QString folderCount(const QString &condition, const char *name)
{
    // The flags outrank the folder a message lies in: an inbox message with both is_deleted and
    // is_spam set counts in trash, not in spam or the inbox. Trash and spam therefore search the
    // whole account, the other types just their own folder. The condition replaces every %1 and
    // must bring its own leading " AND "; the outer query must name email_folders f.
    return QStringLiteral("CASE f.type "
                          "WHEN 'trash' THEN (SELECT COUNT(*) FROM email_messages m WHERE m.account_id = f.account_id "
                          "AND (m.folder_id = f.id OR m.is_deleted = 1)%1) "
                          "WHEN 'spam' THEN (SELECT COUNT(*) FROM email_messages m WHERE m.account_id = f.account_id "
                          "AND m.is_deleted = 0 AND (m.folder_id = f.id OR m.is_spam = 1)%1) "
                          "ELSE (SELECT COUNT(*) FROM email_messages m WHERE m.folder_id = f.id AND m.is_deleted = 0 "
                          "AND m.is_spam = 0%1) END AS %2")
        .arg(condition, QLatin1String(name));
}

} // namespace

QList<SqliteRow> visibleFoldersWithCounts(SqliteConnection &db, const QString &accountId)
{
    // Both counts use the same CASE, so unread_count never exceeds total_count: a folder showing
    // 10 messages, 3 of them unread, gives 10 and 3. The empty condition counts every message
    // shown.
    return db.query(QStringLiteral("SELECT f.id, f.name, f.type, f.path, ") % folderCount(QString(), "total_count") %
                        QStringLiteral(", ") % folderCount(QStringLiteral(" AND m.is_read = 0"), "unread_count") %
                        QStringLiteral(" FROM email_folders f WHERE f.account_id = ? AND ") %
                        notPrivateAccount(QStringLiteral("f.account_id")) % QStringLiteral(" ORDER BY f.type, f.name"),
                    {accountId});
}

std::optional<SqliteRow> visibleFolderKind(SqliteConnection &db, const QString &folderId)
{
    // Privacy is tested inside the WHERE, so a private account's folder and an unknown id both
    // come back as no row and the caller cannot tell them apart.
    return db.queryOne(QStringLiteral("SELECT account_id, type FROM email_folders WHERE id = ? AND ")
                           % notPrivateAccount(QStringLiteral("account_id")),
                       {folderId});
}

std::optional<SqliteRow> visibleFolder(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_folders WHERE id = ? AND ")
                           % notPrivateAccount(QStringLiteral("account_id")),
                       {uuid::toText(id)});
}

QList<SqliteRow> visibleFolderIds(SqliteConnection &db, const QUuid &accountId)
{
    // Sorted by the same columns as visibleFoldersWithCounts, so the two lists agree except among
    // folders equal in type and name.
    return db.query(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND ")
                        % notPrivateAccount(QStringLiteral("account_id"))
                        % QStringLiteral(" ORDER BY type, name"),
                    {uuid::toText(accountId)});
}

} // namespace orvelle::FolderQueries
