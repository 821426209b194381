#pragma once
// The statements of the rule service over email_rules; on the connection given. Rows come back
// whole for the service's decoder.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::RuleQueries {

// The account's rules, the newest first.
QList<SqliteRow> ofAccount(SqliteConnection &db, const QString &accountId);
// Every rule (of one account when `accountId` is set; only enabled ones with `enabledOnly`), by
// account, the newest first.
QString listSql(bool byAccount, bool enabledOnly);
QList<SqliteRow> list(SqliteConnection &db, const std::optional<QUuid> &accountId, bool enabledOnly);
std::optional<SqliteRow> byId(SqliteConnection &db, const QString &id);
struct RuleColumns {
    QString id, accountId, name, conditionsJson, actionsJson;
    bool isEnabled = false;
    std::optional<QString> luaCode;
    double createdAt = 0, updatedAt = 0;
};
// Inserts or replaces the whole row.
void save(SqliteConnection &db, const RuleColumns &rule);
void remove(SqliteConnection &db, const QString &id);
void setEnabled(SqliteConnection &db, const QString &id, bool enabled, double updatedAt);

} // namespace orvelle::RuleQueries
