#pragma once
// The statement the receive services run on email_accounts; on the connection it is given.
#include "platform/sqlite_connection.h"

namespace orvelle::AccountQueries {

// Every column of every account.
QList<SqliteRow> accountsForUnreadBadge(SqliteConnection &db);

} // namespace orvelle::AccountQueries
