/*
 * Finds or updates all local copies of a message. Both functions first turn the id into a
 * CopyMatch and then let MessageQueries work on the rows it fits, all on the connection passed in.
 */
#include "mcp/mcp_local_copies.h"

#include "database/message_queries_for_mcp.h"
#include "mcp/mcp_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::MCPStdioServer {

namespace {

// The shared first step: an id without a match throws here, before either function lists or
// changes a row.
MessageQueries::CopyMatch copyMatch(SqliteConnection &db, const QUuid &messageId)
{
    auto match = MessageQueries::localCopyMatch(db, messageId);
    if (!match)
        throw MCPError(QStringLiteral("Message not found"));
    return std::move(*match);
}

} // namespace

QStringList localCopyIds(SqliteConnection &db, const QUuid &messageId)
{
    const MessageQueries::CopyMatch match = copyMatch(db, messageId);
    const QString self = uuid::toText(messageId);
    // The addressed id is put first and skipped when the query returns it, so it appears once.
    QStringList ids{self};
    for (const QString &id : MessageQueries::localCopyIds(db, match)) {
        if (id != self)
            ids.append(id);
    }
    return ids;
}

void updateLocalCopies(SqliteConnection &db, const QUuid &messageId, LocalCopyAssignment assignment,
                       const SqliteValue &value)
{
    MessageQueries::updateLocalCopies(db, copyMatch(db, messageId), assignment, value, clock::nowSeconds());
}

} // namespace orvelle::MCPStdioServer
