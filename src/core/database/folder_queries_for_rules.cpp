// The statements of the rules subsystem on email_folders.
#include "database/folder_queries_for_rules.h"

#include "platform/uuid.h"

namespace orvelle::FolderQueries {

QSet<QUuid> folderIdsOfAccount(SqliteConnection &db, const QString &accountId)
{
    QSet<QUuid> ids;
    // Ids that do not parse as UUIDs are left out, so the set can be smaller than the account's
    // number of rows.
    for (const SqliteRow &row :
         db.query(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ?"), {accountId}))
        if (const auto id = uuid::parse(row[0].toText()))
            ids.insert(*id);
    return ids;
}

bool isFolderOfAccount(SqliteConnection &db, const QString &folderId, const QString &accountId)
{
    // The account is part of the condition, so an existing folder of another account gives a count
    // of 0 and thus false.
    return db
               .scalar(QStringLiteral("    SELECT COUNT(*)\n    FROM email_folders\n    WHERE id = ?\n"
                                      "      AND account_id = ?"),
                       {folderId, accountId})
               .toInteger()
        >= 1;
}

std::optional<QString> folderOfType(SqliteConnection &db, const QString &accountId, const QString &type)
{
    // The type is compared as given. With two folders of that type either may be returned, since
    // the query sets no order.
    return db
        .scalar(QStringLiteral("    SELECT id\n    FROM email_folders\n    WHERE account_id = ?\n      AND type = ?\n"
                               "    LIMIT 1"),
                {accountId, type})
        .text();
}

} // namespace orvelle::FolderQueries
