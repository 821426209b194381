#pragma once
// The statements the automation tools run on email_rules. Rules of private accounts read as
// missing and are never changed; on the connection given.
#include "platform/sqlite_connection.h"

#include <QUuid>
#include <optional>

namespace orvelle::RuleQueries {

std::optional<SqliteRow> visibleRule(SqliteConnection &db, const QUuid &id);
// The account's enabled rules, the newest first.
QList<SqliteRow> enabledVisibleRules(SqliteConnection &db, const QUuid &accountId);
// The visible rules (of one account when `accountId` is not empty; only enabled ones with
// `enabledOnly`), the newest first.
QList<SqliteRow> visibleRules(SqliteConnection &db, const QString &accountId, bool enabledOnly);
struct ToolRuleColumns {
    QString name, conditionsJson, actionsJson;
    bool isEnabled = false;
};
// A new rule without a script.
void insertToolRule(SqliteConnection &db, const QString &id, const QString &accountId, const ToolRuleColumns &rule,
                    double now);
void updateToolRule(SqliteConnection &db, const QString &id, const ToolRuleColumns &rule, double now);
void removeVisible(SqliteConnection &db, const QString &id);
void setVisibleEnabled(SqliteConnection &db, const QString &id, bool enabled, double now);

} // namespace orvelle::RuleQueries
