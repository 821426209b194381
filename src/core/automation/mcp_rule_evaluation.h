#pragma once
// Runs stored rules for the MCP rule tools: one rule row, or every enabled rule of an account,
// against the newest local messages of the rule's account. Reports scanned, matched and changed
// counts with up to ten samples; unless it is a dry run, rewrites the matched rows with the
// actions and prepares the server move of those that change folder.
//
// Everything but scheduleRuleServerMove runs inside the caller's write transaction and takes its
// connection. A moved row gets the target folder and no UID; its move record keeps the source
// folder and UID read before the update, so the background move records the new UID, or puts
// the row back where it was when the server move fails. Rules of private accounts are never run.
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QJsonObject>
#include <QList>
#include <QUuid>
#include <optional>

namespace orvelle::MCPStdioServer {

struct PendingRuleServerMove {
    QUuid accountId;
    QUuid targetFolderId;
    QList<EmailMessage> messages; // source folder and UID as they were before the rule ran
};

struct RuleEvaluationOutcome {
    QJsonObject result; // ruleId, ruleName, accountId, scannedCount, matchedCount, changedCount, dryRun, samples
    std::optional<PendingRuleServerMove> serverMove;
};

// A stored JSON column as an object: text or blob holding a JSON object, else {}.
QJsonObject decodeJSONObject(const SqliteValue &value);

// True when the actions move or delete mail (moveToFolder, markAsSpam true, delete true).
bool ruleActionsMoveOrDelete(const QJsonObject &actions);

// "Rule not found" unless a rule row with that id (canonical UUID) of a non-private account exists.
SqliteRow findRuleRow(SqliteConnection &db, const QUuid &ruleId);
// Enabled rules of the account, newest first (none for a private account).
QList<SqliteRow> enabledRuleRows(SqliteConnection &db, const QUuid &accountId);

RuleEvaluationOutcome evaluateRule(SqliteConnection &db, const SqliteRow &rule, bool dryRun, int limit);
RuleEvaluationOutcome evaluateRuleById(SqliteConnection &db, const QUuid &ruleId, bool dryRun, int limit);
QList<RuleEvaluationOutcome> evaluateEnabledRules(SqliteConnection &db, const QUuid &accountId, bool dryRun, int limit);

// Every condition present holds (fromContains, subjectContains, bodyContains, hasAttachments,
// isRead); the texts compared case-insensitively by full case folding.
bool ruleConditionsMatch(const SqliteRow &candidate, const QJsonObject &conditions);

// After the transaction committed: hands the move to the mail backend on the main thread, inside
// the server's pending work; returns at once. Nothing for an empty move.
void scheduleRuleServerMove(std::optional<PendingRuleServerMove> move);

} // namespace orvelle::MCPStdioServer
