#pragma once
// The one-time repair of messages whose folder is gone (orphans): run on the connection given,
// inside the caller's write transaction.
#include "platform/sqlite_connection.h"

namespace orvelle::MessageQueries {

// Unread living copies inherit the read state of read orphans with the same Message-ID; an orphan
// with a living copy hands its user state to it and goes; the other orphans move to the
// account's inbox. The rows changed by each step.
struct OrphanRepair {
    int inherited = 0;
    int deleted = 0;
    int moved = 0;
};
OrphanRepair repairOrphanMessages(SqliteConnection &db);

} // namespace orvelle::MessageQueries
