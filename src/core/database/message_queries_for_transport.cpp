// The statement of the mail service on email_messages.
#include "database/message_queries_for_transport.h"

namespace orvelle::MessageQueries {

// The inner join drops a copy whose folder_id matches no folder row, and a mail held in two
// folders gives two rows. There is no ORDER BY, so a caller must not rely on which copy comes
// first.
QList<SqliteRow> serverCopiesOfMessageId(SqliteConnection &db, const QString &accountId, const QString &messageId)
{
    // The account is bound before the Message-ID, in the order of the placeholders.
    return db.query(QStringLiteral("    SELECT m.uid, m.folder_id, f.name, f.type, f.path, f.id AS fid, f.account_id\n"
                                   "    FROM email_messages m\n"
                                   "    INNER JOIN email_folders f ON m.folder_id = f.id\n"
                                   "    WHERE m.account_id = ?\n"
                                   "      AND m.message_id = ?\n"
                                   "      AND m.uid IS NOT NULL\n"
                                   "      AND m.uid > 0\n"
                                   "    "),
                    {accountId, messageId});
}

} // namespace orvelle::MessageQueries
