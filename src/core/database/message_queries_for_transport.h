#pragma once
// The statement the mail service runs on email_messages; on the connection it is given.
#include "platform/sqlite_connection.h"

namespace orvelle::MessageQueries {

// uid, folder_id, name, type, path, fid (the folder's id) and account_id of the account's stored
// copies of a Message-ID that carry a UID, with their folders.
QList<SqliteRow> serverCopiesOfMessageId(SqliteConnection &db, const QString &accountId, const QString &messageId);

} // namespace orvelle::MessageQueries
