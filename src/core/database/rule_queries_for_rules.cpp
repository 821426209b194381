// The statements of the rule service over email_rules.
#include "database/rule_queries_for_rules.h"

#include "platform/uuid.h"

namespace orvelle::RuleQueries {

namespace {

const QString kRulesOfAccountSql =
    QStringLiteral("    SELECT * FROM email_rules\n    WHERE account_id = ?\n    ORDER BY created_at DESC");
const QString kRuleByIdSql = QStringLiteral("    SELECT * FROM email_rules\n    WHERE id = ?");
const QString kSaveSql =
    QStringLiteral("    INSERT OR REPLACE INTO email_rules (\n        id, account_id, name, conditions, actions,\n"
                   "        is_enabled, lua_code, created_at, updated_at\n    ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
const QString kDeleteSql = QStringLiteral("    DELETE FROM email_rules\n    WHERE id = ?");
const QString kEnableSql =
    QStringLiteral("    UPDATE email_rules\n    SET is_enabled = ?, updated_at = ?\n    WHERE id = ?");

} // namespace

QList<SqliteRow> ofAccount(SqliteConnection &db, const QString &accountId)
{
    return db.query(kRulesOfAccountSql, {accountId});
}

QString listSql(bool byAccount, bool enabledOnly)
{
    QString sql = QStringLiteral("SELECT * FROM email_rules WHERE 1=1");
    if (byAccount)
        sql += QStringLiteral(" AND account_id = ?");
    if (enabledOnly)
        sql += QStringLiteral(" AND is_enabled = 1");
    sql += QStringLiteral(" ORDER BY account_id, created_at DESC");
    return sql;
}

QList<SqliteRow> list(SqliteConnection &db, const std::optional<QUuid> &accountId, bool enabledOnly)
{
    SqliteArguments args;
    if (accountId)
        args.positional.append(uuid::toText(*accountId));
    return db.query(listSql(accountId.has_value(), enabledOnly), args);
}

std::optional<SqliteRow> byId(SqliteConnection &db, const QString &id)
{
    return db.queryOne(kRuleByIdSql, {id});
}

void save(SqliteConnection &db, const RuleColumns &r)
{
    db.execute(kSaveSql, {r.id, r.accountId, r.name, r.conditionsJson, r.actionsJson, r.isEnabled,
                          SqliteValue(r.luaCode), r.createdAt, r.updatedAt});
}

void remove(SqliteConnection &db, const QString &id)
{
    db.execute(kDeleteSql, {id});
}

void setEnabled(SqliteConnection &db, const QString &id, bool enabled, double updatedAt)
{
    db.execute(kEnableSql, {enabled, updatedAt, id});
}

} // namespace orvelle::RuleQueries
