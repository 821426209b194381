#pragma once
// The statements of the central store on email_accounts (rows decoded by EmailAccountRow). They
// run on the connection they are given, inside the caller's transaction.
#include "model/email_account.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QUuid>

namespace orvelle::AccountQueries {

// Every account, the default first, then the newest.
QList<EmailAccount> allAccounts(SqliteConnection &db);
// The account's folders and mail go with it by cascade.
void deleteAccount(SqliteConnection &db, const QUuid &accountId);

} // namespace orvelle::AccountQueries
