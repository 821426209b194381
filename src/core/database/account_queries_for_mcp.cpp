// The statements of the mail tools on email_accounts.
#include "database/account_queries_for_mcp.h"

#include "database/account_visibility.h"
#include "platform/uuid.h"

#include <QStringBuilder>

namespace orvelle::AccountQueries {

QList<SqliteRow> visibleAccountSummaries(SqliteConnection &db)
{
    return db.query(
        QStringLiteral(
            "SELECT id, email_address, display_name, service_type, is_enabled, is_default FROM email_accounts "
            "WHERE NOT %1 ORDER BY is_default DESC, created_at DESC")
            .arg(privateAccountCondition()));
}

// Gives no value both for an unknown id and for a private account, so the caller cannot tell the
// two apart from the result.
std::optional<SqliteRow> visibleAccount(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_accounts WHERE id = ? AND NOT ") % privateAccountCondition(),
                       {uuid::toText(id)});
}

std::optional<SqliteRow> draftOwnerAccount(SqliteConnection &db, const QString &accountId)
{
    // The condition yields 0 or 1 and never NULL, so NOT is safe to put before it: an account
    // whose flag is NULL gives NOT 0 and counts as visible.
    const QString notPrivate = QStringLiteral("NOT ") % privateAccountCondition();
    // Only an empty id falls back to another account, and LIMIT 1 then takes the first in the
    // order. A given id that is unknown or private yields no row, not the default account.
    return accountId.isEmpty()
        ? db.queryOne(QStringLiteral("SELECT id, email_address FROM email_accounts WHERE ") % notPrivate
                      % QStringLiteral(" ORDER BY is_default DESC, created_at DESC LIMIT 1"))
        : db.queryOne(QStringLiteral("SELECT id, email_address FROM email_accounts WHERE id = ? AND ") % notPrivate,
                      {accountId});
}

bool isVisibleAccount(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT 1 FROM email_accounts WHERE id = ? AND NOT ") % privateAccountCondition(),
                       {uuid::toText(id)})
        .has_value();
}

// Not the opposite of isVisibleAccount: an id with no row is false in both. The id is compared as
// the text given, without passing through uuid::toText.
bool isPrivateAccount(SqliteConnection &db, const QString &id)
{
    return db.queryOne(QStringLiteral("SELECT 1 FROM email_accounts WHERE id = ? AND ") % privateAccountCondition(), {id})
        .has_value();
}

QList<SqliteRow> privateAccountIds(SqliteConnection &db)
{
    return db.query(QStringLiteral("SELECT id FROM email_accounts WHERE ") % privateAccountCondition());
}

} // namespace orvelle::AccountQueries
