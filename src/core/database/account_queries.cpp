/*
 * Decodes email_accounts rows into EmailAccount values and deletes one account by its UUID text,
 * so ids must be stored in the form uuid::toText gives or the DELETE matches no row.
 */
#include "database/account_queries.h"

#include "database/email_account_row.h"
#include "platform/uuid.h"

namespace orvelle::AccountQueries {

QList<EmailAccount> allAccounts(SqliteConnection &db)
{
    QList<EmailAccount> out;
    for (const SqliteRow &row :
         db.query(QStringLiteral("SELECT * FROM email_accounts ORDER BY is_default DESC, created_at DESC")))
        out.append(EmailAccountRow::decode(row));
    return out;
}

void deleteAccount(SqliteConnection &db, const QUuid &accountId)
{
    db.execute(QStringLiteral("DELETE FROM email_accounts WHERE id = ?"), {uuid::toText(accountId)});
}

} // namespace orvelle::AccountQueries
