#pragma once
// The statements the view models run on email_messages; on the connection they are given.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <array>
#include <optional>

namespace orvelle::MessageQueries {

// The virtual-folder counts of one account in the order of allEmailVirtualFolderKinds(), the same
// as EmailMessageQueries::virtualFolderCountsSql() answers, from one read of the account's rows in
// key order.
std::array<qint64, 3> virtualFolderCounts(SqliteConnection &db, const QUuid &accountId);
// The stored row of the id, every column.
std::optional<SqliteRow> currentMessageRow(SqliteConnection &db, const QUuid &id);

} // namespace orvelle::MessageQueries
