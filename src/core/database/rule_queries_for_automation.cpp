// The statements of the automation tools on email_rules.
#include "database/rule_queries_for_automation.h"

#include "database/account_visibility.h"
#include "platform/uuid.h"

#include <QStringBuilder>

namespace orvelle::RuleQueries {

namespace {

QString ofExposedAccounts()
{
    return QStringLiteral(" AND ") % notPrivateAccount(QStringLiteral("account_id"));
}

} // namespace

std::optional<SqliteRow> visibleRule(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_rules WHERE id = ? AND ") %
                           notPrivateAccount(QStringLiteral("account_id")),
                       {uuid::toText(id)});
}

QList<SqliteRow> enabledVisibleRules(SqliteConnection &db, const QUuid &accountId)
{
    return db.query(QStringLiteral("SELECT * FROM email_rules WHERE account_id = ? AND is_enabled = 1 AND ") %
                        notPrivateAccount(QStringLiteral("account_id")) % QStringLiteral(" ORDER BY created_at DESC"),
                    {uuid::toText(accountId)});
}

QList<SqliteRow> visibleRules(SqliteConnection &db, const QString &accountId, bool enabledOnly)
{
    QString sql = QStringLiteral("SELECT * FROM email_rules WHERE ") % notPrivateAccount(QStringLiteral("account_id"));
    QList<SqliteValue> values;
    if (!accountId.isEmpty()) {
        sql += QStringLiteral(" AND account_id = ?");
        values.append(accountId);
    }
    if (enabledOnly)
        sql += QStringLiteral(" AND is_enabled = 1");
    sql += QStringLiteral(" ORDER BY created_at DESC");
    return db.query(sql, SqliteArguments(values));
}

void insertToolRule(SqliteConnection &db, const QString &id, const QString &accountId, const ToolRuleColumns &rule,
                    double now)
{
    db.execute(QStringLiteral("INSERT INTO email_rules (id, account_id, name, conditions, actions, is_enabled, "
                              "lua_code, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?)"),
               {id, accountId, rule.name, rule.conditionsJson, rule.actionsJson, qint64(rule.isEnabled ? 1 : 0), now,
                now});
}

void updateToolRule(SqliteConnection &db, const QString &id, const ToolRuleColumns &rule, double now)
{
    db.execute(QStringLiteral("UPDATE email_rules SET name = ?, conditions = ?, actions = ?, is_enabled = ?, "
                              "updated_at = ? WHERE id = ?"),
               {rule.name, rule.conditionsJson, rule.actionsJson, qint64(rule.isEnabled ? 1 : 0), now, id});
}

void removeVisible(SqliteConnection &db, const QString &id)
{
    db.execute(QStringLiteral("DELETE FROM email_rules WHERE id = ?") % ofExposedAccounts(), {id});
}

void setVisibleEnabled(SqliteConnection &db, const QString &id, bool enabled, double now)
{
    db.execute(QStringLiteral("UPDATE email_rules SET is_enabled = ?, updated_at = ? WHERE id = ?") % ofExposedAccounts(),
               {qint64(enabled ? 1 : 0), now, id});
}

} // namespace orvelle::RuleQueries
