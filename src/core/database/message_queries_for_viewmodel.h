#pragma once
// The statements the view models run on email_messages; on the connection they are given.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::MessageQueries {

// The stored row of the id, every column.
std::optional<SqliteRow> currentMessageRow(SqliteConnection &db, const QUuid &id);

} // namespace orvelle::MessageQueries
