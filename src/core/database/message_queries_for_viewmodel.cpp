// The statements of the view models on email_messages.
#include "database/message_queries_for_viewmodel.h"

#include "platform/uuid.h"

namespace orvelle::MessageQueries {

QHash<QString, qint64> plainFolderTotals(SqliteConnection &db)
{
    QHash<QString, qint64> plain;
    for (const SqliteRow &row : db.query(QStringLiteral("SELECT folder_id, COUNT(*) AS n FROM email_messages "
                                                        "WHERE is_deleted = 0 AND is_spam = 0 GROUP BY folder_id")))
        plain.insert(row[0].toText(), row[1].toInteger());
    return plain;
}

std::optional<SqliteRow> currentMessageRow(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
}

} // namespace orvelle::MessageQueries
