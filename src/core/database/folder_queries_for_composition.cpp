// The statement of the composition's store backends on email_folders.
#include "database/folder_queries_for_composition.h"

#include "platform/uuid.h"

namespace orvelle::FolderQueries {

std::optional<SqliteRow> folderAtPath(SqliteConnection &db, const QUuid &accountId, const QString &path)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_folders WHERE account_id = ? AND path = ? "
                                      "ORDER BY id LIMIT 1"),
                       {uuid::toText(accountId), path});
}

} // namespace orvelle::FolderQueries
