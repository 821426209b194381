// The statement of the receive services on email_accounts.
#include "database/account_queries_for_receive.h"

namespace orvelle::AccountQueries {

QList<SqliteRow> accountsForUnreadBadge(SqliteConnection &db)
{
    return db.query(QStringLiteral("SELECT * FROM email_accounts"));
}

} // namespace orvelle::AccountQueries
