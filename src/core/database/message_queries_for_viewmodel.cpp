// The statements of the view models on email_messages.
#include "database/message_queries_for_viewmodel.h"

#include "platform/uuid.h"

namespace orvelle::MessageQueries {

std::optional<SqliteRow> currentMessageRow(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"), {uuid::toText(id)});
}

} // namespace orvelle::MessageQueries
