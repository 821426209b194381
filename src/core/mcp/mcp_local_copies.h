#pragma once
// The local copies of one message: the rows of the same account with the same trimmed Message-ID,
// or, for a message without one, the same subject, the same sender in any letter case and a date
// less than a millisecond apart. State that the tools change (read, starred, deleted, tags,
// replied, follow-ups) is written to every copy, inside the caller's write transaction.
// The assignment is one of a fixed set, so no caller can put its own text into the statement.
// Rows of private accounts read as not found. Synchronous; runs on the caller's connection.
#include "database/message_queries_for_mcp.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace orvelle::MCPStdioServer {

using LocalCopyAssignment = MessageQueries::LocalCopyColumn;

// The ids (canonical text) of every copy of the message, the addressed row first. Throws
// MCPError("Message not found") when the row is missing.
QStringList localCopyIds(SqliteConnection &db, const QUuid &messageId);

// Sets the column of the assignment to `value` on every copy, stamping one updated_at on all.
void updateLocalCopies(SqliteConnection &db, const QUuid &messageId, LocalCopyAssignment assignment,
                       const SqliteValue &value);

} // namespace orvelle::MCPStdioServer
