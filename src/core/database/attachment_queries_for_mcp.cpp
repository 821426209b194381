// The statements of the mail tools on email_attachments.
#include "database/attachment_queries_for_mcp.h"

#include "database/account_visibility.h"
#include "platform/uuid.h"

#include <QStringBuilder>

namespace orvelle::AttachmentQueries {

QList<SqliteRow> ofMessage(SqliteConnection &db, const QString &messageId)
{
    // Without an ORDER BY the row order is left to SQLite, so a caller must not rely on it.
    return db.query(QStringLiteral("SELECT * FROM email_attachments WHERE message_id = ?"), {messageId});
}

QList<SqliteRow> ofMessageByFilename(SqliteConnection &db, const QUuid &messageId)
{
    return db.query(QStringLiteral("SELECT * FROM email_attachments WHERE message_id = ? ORDER BY filename"),
                    {uuid::toText(messageId)});
}

// The subselect gathers the ids of messages for which the condition from notPrivateAccount fails,
// and NOT IN drops the attachments of those messages. The condition is SQL text spliced into the
// statement; the message id stays a bound parameter.
QList<SqliteRow> ofVisibleMessageByFilename(SqliteConnection &db, const QUuid &messageId)
{
    return db.query(QStringLiteral("SELECT * FROM email_attachments WHERE message_id = ? AND message_id NOT IN "
                                   "(SELECT id FROM email_messages WHERE NOT ") %
                        notPrivateAccount(QStringLiteral("account_id")) % QStringLiteral(") ORDER BY filename"),
                    {uuid::toText(messageId)});
}

void deleteOfMessage(SqliteConnection &db, const QString &messageId)
{
    // Deletes rows only; a message without attachments simply matches none.
    db.execute(QStringLiteral("DELETE FROM email_attachments WHERE message_id = ?"), {messageId});
}

} // namespace orvelle::AttachmentQueries
