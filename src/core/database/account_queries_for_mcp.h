#pragma once
// The statements the mail tools run on email_accounts. Accounts with privacy mode on are never
// listed; runs on the caller's connection.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::AccountQueries {

// id, email_address, display_name, service_type, is_enabled, is_default of the visible accounts,
// the default first, then the newest.
QList<SqliteRow> visibleAccountSummaries(SqliteConnection &db);
// Every column of one visible account.
std::optional<SqliteRow> visibleAccount(SqliteConnection &db, const QUuid &id);
// id and email_address of the account a new draft goes to: the given one when visible, else
// (an empty id) the default or newest visible one.
std::optional<SqliteRow> draftOwnerAccount(SqliteConnection &db, const QString &accountId);
bool isVisibleAccount(SqliteConnection &db, const QUuid &id);
bool isPrivateAccount(SqliteConnection &db, const QString &id);
// The id column of every private account.
QList<SqliteRow> privateAccountIds(SqliteConnection &db);

} // namespace orvelle::AccountQueries
