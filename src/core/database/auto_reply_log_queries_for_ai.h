#pragma once
// The statements of the auto-reply scheduler over email_auto_reply_log (one row per account and
// sender: the last automatic answer); on the connection given.
#include "platform/sqlite_connection.h"

namespace orvelle::AutoReplyLogQueries {

// The sender of the account was answered after `since`.
bool answeredSince(SqliteConnection &db, const QString &accountId, const QString &senderEmail, double since);
void remember(SqliteConnection &db, const QString &accountId, const QString &senderEmail, double repliedAt,
              const QString &messageId);

} // namespace orvelle::AutoReplyLogQueries
