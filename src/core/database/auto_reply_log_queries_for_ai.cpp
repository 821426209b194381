// The statements of the auto-reply scheduler over email_auto_reply_log.
#include "database/auto_reply_log_queries_for_ai.h"

namespace orvelle::AutoReplyLogQueries {

// The comparison is strict: with since = 100, an answer at exactly 100 does not count and one at
// 101 does.
bool answeredSince(SqliteConnection &db, const QString &accountId, const QString &senderEmail, double since)
{
    return db
        .queryOne(QStringLiteral("SELECT replied_at FROM email_auto_reply_log "
                                 "WHERE account_id = ? AND sender_email = ? AND replied_at > ?"),
                  {accountId, senderEmail, since})
        .has_value();
}

void remember(SqliteConnection &db, const QString &accountId, const QString &senderEmail, double repliedAt,
              const QString &messageId)
{
    // The conflict clause needs a unique key on account_id and sender_email. A second answer
    // overwrites time and message of the first, so the row holds the last one remembered, even if
    // its time is earlier.
    db.execute(QStringLiteral("INSERT INTO email_auto_reply_log (account_id, sender_email, replied_at, message_id) "
                              "VALUES (?, ?, ?, ?) ON CONFLICT(account_id, sender_email) DO UPDATE SET "
                              "replied_at = excluded.replied_at, message_id = excluded.message_id"),
               {accountId, senderEmail, repliedAt, messageId});
}

} // namespace orvelle::AutoReplyLogQueries
