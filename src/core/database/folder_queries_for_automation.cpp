// The statements of the automation tools on email_folders.
#include "database/folder_queries_for_automation.h"

namespace orvelle::FolderQueries {

std::optional<QString> spamFolderOfAccount(SqliteConnection &db, const QString &accountId)
{
    // There is no ORDER BY, so with several spam folders which one comes back is not defined.
    const auto row = db.queryOne(
        QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND type = 'spam' LIMIT 1"), {accountId});
    if (!row)
        return std::nullopt;
    return row->value(0).text();
}

qint64 folderOfAccountCount(SqliteConnection &db, const QString &folderId, const QString &accountId)
{
    // Both conditions must hold, so the id of another account's folder counts 0, just like an
    // unknown id.
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE id = ? AND account_id = ?"),
                     {folderId, accountId})
        .integer()
        .value_or(0);
}

} // namespace orvelle::FolderQueries
