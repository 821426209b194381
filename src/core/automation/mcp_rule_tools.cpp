/*
 * Answers the MCP calls that list, preview, create, update, delete, enable and apply an account's
 * mail rules, and publishes their descriptors. A call enters through the tool name: the name gives
 * a tier, the tier must be exposed, and a handler then checks the arguments and works inside one
 * EmailDatabase read or write callback. Conditions and actions pass through the two normalizers
 * before they are stored, so the tools write a single JSON shape. Tier is checked a second time
 * against the actions themselves, because a rule that moves or deletes mail needs the full level
 * even though its tool is offered at a lower one. Applying a rule changes local rows within the
 * transaction and schedules the server move only after the write has returned.
 */
#include "automation/mcp_rule_tools.h"

#include "database/account_queries_for_mcp.h"
#include "database/rule_queries_for_automation.h"
#include "automation/mcp_family_arguments.h"
#include "automation/mcp_rule_evaluation.h"
#include "database/email_database.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_tool_arguments.h"
#include "mcp/mcp_tool_dates.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QElapsedTimer>
#include <QJsonDocument>

namespace orvelle {

using namespace MCPStdioServer;

namespace {

// These are the names clients send. The tier lookup, the descriptors and the dispatch all compare
// against the same constants, so a rename here reaches all three.
const QString kList = QStringLiteral("list_email_rules");
const QString kPreview = QStringLiteral("preview_email_rule");
const QString kCreate = QStringLiteral("create_email_rule");
const QString kUpdate = QStringLiteral("update_email_rule");
const QString kDelete = QStringLiteral("delete_email_rule");
const QString kSetEnabled = QStringLiteral("set_email_rule_enabled");
const QString kApply = QStringLiteral("apply_email_rule");
const QString kApplyAll = QStringLiteral("apply_email_rules");

const QString kNeedsFull = QStringLiteral("Rule actions that move or delete mail need the full MCP level");

// An empty result means the name belongs to another family, which is what handles() reports and
// what call() turns into an error. The tier returned is only the minimum for the tool;
// requireTierFor may ask for more once the rule's actions are known.
std::optional<ToolTier> tierOf(const QString &name)
{
    if (name == kList || name == kPreview)
        return ToolTier::read;
    if (name == kCreate || name == kUpdate || name == kDelete || name == kSetEnabled || name == kApply ||
        name == kApplyAll)
        return ToolTier::trainable;
    return std::nullopt;
}

// Only a real JSON boolean counts. The string "true" or the number 1 gives the fallback, exactly
// as if the key were absent.
bool boolOr(const QJsonObject &arguments, const QString &key, bool fallback)
{
    const QJsonValue v = arguments.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

// A missing limit becomes 500, and other values are forced into 1 to 5000: 0 gives 1 and 9000
// gives 5000. The clamp is done on 64 bits before the cast, so a huge value cannot wrap when
// narrowed to int.
int limitArgument(const QJsonObject &arguments)
{
    return int(std::clamp<qint64>(integerArgument(arguments, QStringLiteral("limit"), 500), 1, 5000));
}

QString jsonText(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted: the compact form is the sorted-key form.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A canonical UUID text, or "Invalid folder UUID: <key>".
QString folderText(const QJsonValue &value, const QString &key)
{
    // Checks the UUID syntax only; whether such a folder exists, or belongs to the rule's account,
    // is not looked up here. The key goes into the message so the caller can tell folderId from
    // moveToFolder.
    const auto id = uuid::parse(value.toString());
    if (!id)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid folder UUID: ") % key);
    return uuid::toText(*id);
}

// Call this with the final actions and before the write they lead to. {"markAsSpam": false} passes
// at a lower level, since only true counts as a move, while any of moveToFolder, markAsSpam true
// or delete true needs the full level.
void requireTierFor(const QJsonObject &actions)
{
    if (ruleActionsMoveOrDelete(actions) && !isToolTierExposed(ToolTier::full))
        throw MCPStdioServer::MCPError(kNeedsFull);
}

// The account a rule may be created for: stored and not private.
QString exposedAccountText(SqliteConnection &db, const QString &argument)
{
    const auto id = uuid::parse(argument);
    const QString text = id ? uuid::toText(*id) : QString();
    // The test on id comes first, so an unparsed id is never dereferenced. Malformed, unknown and
    // private accounts share one message, which keeps a caller from learning that a private
    // account exists.
    if (!id || !AccountQueries::isVisibleAccount(db, *id))
        throw MCPStdioServer::MCPError(QStringLiteral("Account not found"));
    return text;
}

// Turns a rule row into the object clients see. Conditions and actions go out as nested JSON
// objects rather than text, and a column that does not hold an object is shown as {}. Only a
// stored 1 counts as enabled.
QJsonObject ruleJSON(const SqliteRow &row)
{
    // SQLite may hand back a timestamp as REAL or as INTEGER, so both are accepted: an integer
    // 1700000000 becomes 1700000000.0. Any other type, including NULL, leaves the optional empty.
    const auto seconds = [&row](const char *column) -> std::optional<double> {
        const SqliteValue &v = row.value(QLatin1String(column));
        if (const auto r = v.real())
            return *r;
        if (const auto i = v.integer())
            return double(*i);
        return std::nullopt;
    };
    return QJsonObject{
        {QStringLiteral("id"), textOr(row, QStringLiteral("id"))},
        {QStringLiteral("accountId"), textOr(row, QStringLiteral("account_id"))},
        {QStringLiteral("name"), textOr(row, QStringLiteral("name"))},
        {QStringLiteral("conditions"), decodeJSONObject(row.value(QStringLiteral("conditions")))},
        {QStringLiteral("actions"), decodeJSONObject(row.value(QStringLiteral("actions")))},
        {QStringLiteral("isEnabled"), integerOr(row, QStringLiteral("is_enabled"), 0) == 1},
        {QStringLiteral("createdAt"), isoDateText(seconds("created_at"))},
        {QStringLiteral("updatedAt"), isoDateText(seconds("updated_at"))},
    };
}

// An absent or empty accountId leaves the filter text empty. A malformed one returns an empty list
// instead of an error and never opens the database.
QJsonArray listRules(const QJsonObject &arguments)
{
    QString accountId;
    if (const auto account = optionalStringArgument(arguments, QStringLiteral("accountId"));
        account && !account->isEmpty()) {
        const auto id = uuid::parse(*account);
        if (!id)
            return QJsonArray();
        accountId = uuid::toText(*id);
    }
    // Comparing with QJsonValue(true) makes anything but a JSON true, a missing key included, mean
    // that disabled rules are listed too.
    const bool enabledOnly = arguments.value(QStringLiteral("enabledOnly")) == QJsonValue(true);
    return EmailDatabase::shared().read([&](SqliteConnection &db) {
        QJsonArray out;
        for (const SqliteRow &row : RuleQueries::visibleRules(db, accountId, enabledOnly))
            out.append(ruleJSON(row));
        return out;
    });
}

// Arguments are normalized and the tier is checked before the transaction opens, so a bad folder
// id or a forbidden action costs no write lock. A conditions or actions value that is not an
// object is read as an empty one by toObject().
QJsonObject createRule(const QJsonObject &arguments)
{
    const QString accountArgument = requiredStringArgument(QStringLiteral("accountId"), arguments);
    const QString name = requiredStringArgument(QStringLiteral("name"), arguments);
    const QJsonObject conditions = normalizedRuleConditions(arguments.value(QStringLiteral("conditions")).toObject());
    const QJsonObject actions = normalizedRuleActions(arguments.value(QStringLiteral("actions")).toObject());
    requireTierFor(actions);
    const bool enabled = boolOr(arguments, QStringLiteral("isEnabled"), true);
    const QString id = uuid::toText(uuid::create());
    const double now = clock::toSeconds(clock::now());
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        // The account is checked in the same transaction as the insert, so it cannot be removed or
        // made private between the two. The canonical text is stored, not the spelling the client
        // sent.
        const QString account = exposedAccountText(db, accountArgument);
        RuleQueries::insertToolRule(db, id, account, {name, jsonText(conditions), jsonText(actions), enabled}, now);
    });
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("status"), QStringLiteral("created")}};
}

// Merges the arguments over the stored rule inside one write transaction, so no other write can
// slip in between reading the row and updating it. A field that is absent or of the wrong type
// keeps its stored value.
QJsonObject updateRule(const QJsonObject &arguments)
{
    const QString ruleArgument = requiredStringArgument(QStringLiteral("ruleId"), arguments);
    const auto ruleId = uuid::parse(ruleArgument);
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        if (!ruleId)
            throw MCPStdioServer::MCPError(QStringLiteral("Rule not found"));
        const SqliteRow stored = findRuleRow(db, *ruleId);
        const QJsonValue nameArgument = arguments.value(QStringLiteral("name"));
        const QString name = nameArgument.isString() ? nameArgument.toString() : textOr(stored, QStringLiteral("name"));
        const QJsonValue c = arguments.value(QStringLiteral("conditions"));
        const QJsonValue a = arguments.value(QStringLiteral("actions"));
        // Objects are replaced whole, not merged key by key. With {"isRead": true} stored, sending
        // {"subjectContains": "invoice"} leaves only subjectContains. Stored JSON is normalized
        // again as well, so a malformed folder id already in the row makes even a simple rename
        // fail.
        const QJsonObject conditions = normalizedRuleConditions(
            c.isObject() ? c.toObject() : decodeJSONObject(stored.value(QStringLiteral("conditions"))));
        const QJsonObject actions = normalizedRuleActions(
            a.isObject() ? a.toObject() : decodeJSONObject(stored.value(QStringLiteral("actions"))));
        // Tests the merged actions, so changing only the name of a rule that already moves mail
        // also needs the full level.
        requireTierFor(actions);
        const bool enabled =
            boolOr(arguments, QStringLiteral("isEnabled"), integerOr(stored, QStringLiteral("is_enabled"), 0) == 1);
        RuleQueries::updateToolRule(db, uuid::toText(*ruleId), {name, jsonText(conditions), jsonText(actions), enabled},
                                    clock::toSeconds(clock::now()));
    });
    return QJsonObject{{QStringLiteral("id"), ruleArgument}, {QStringLiteral("status"), QStringLiteral("updated")}};
}

const QString kUnknownRule = QStringLiteral("Invalid argument ruleId: no rule has this id");

// Delete and enable refuse an unknown id; a private account's rule counts as unknown.
QJsonObject deleteRule(const QJsonObject &arguments)
{
    const QString ruleArgument = requiredStringArgument(QStringLiteral("ruleId"), arguments);
    const auto id = uuid::parse(ruleArgument);
    // A malformed id short-circuits and opens no transaction. changes() reports on the latest
    // statement of this connection, so it has to be read inside the callback, right after the
    // delete, before other work can overwrite the count.
    const bool removed = id && EmailDatabase::shared().write([&](SqliteConnection &db) {
        RuleQueries::removeVisible(db, uuid::toText(*id));
        return db.changes() > 0;
    });
    if (!removed)
        throw MCPStdioServer::MCPError(kUnknownRule);
    return QJsonObject{{QStringLiteral("id"), ruleArgument}, {QStringLiteral("status"), QStringLiteral("deleted")}};
}

QJsonObject setRuleEnabled(const QJsonObject &arguments)
{
    const QString ruleArgument = requiredStringArgument(QStringLiteral("ruleId"), arguments);
    const QJsonValue enabled = arguments.value(QStringLiteral("isEnabled"));
    // isEnabled has no default here: a missing or non-boolean value is refused, because guessing
    // could switch a rule the wrong way.
    if (!enabled.isBool())
        throw MCPStdioServer::MCPError(QStringLiteral("Missing required argument: isEnabled"));
    const auto id = uuid::parse(ruleArgument);
    const bool changed = id && EmailDatabase::shared().write([&](SqliteConnection &db) {
        RuleQueries::setVisibleEnabled(db, uuid::toText(*id), enabled.toBool(), clock::toSeconds(clock::now()));
        return db.changes() > 0;
    });
    if (!changed)
        throw MCPStdioServer::MCPError(kUnknownRule);
    return QJsonObject{{QStringLiteral("id"), ruleArgument}, {QStringLiteral("isEnabled"), enabled.toBool()}};
}

// The elapsed time is taken when this is called, so call it directly after write() returns;
// anything placed in between would be counted as lock time.
void logLockHold(const QString &tool, const QElapsedTimer &held)
{
    log::info("⏱️", "MCP", QStringLiteral("%1: write transaction %2 ms").arg(tool).arg(held.elapsed()));
}

// Serves both the preview and the apply tool. A preview forces dryRun whatever the arguments say,
// yet still uses write(), because evaluateRule expects to run in the caller's write transaction.
QJsonObject applyRule(const QJsonObject &arguments, bool preview)
{
    const QString ruleArgument = requiredStringArgument(QStringLiteral("ruleId"), arguments);
    const bool dryRun = preview || boolOr(arguments, QStringLiteral("dryRun"), false);
    const int limit = limitArgument(arguments);
    const auto ruleId = uuid::parse(ruleArgument);
    QElapsedTimer held;
    const RuleEvaluationOutcome outcome = EmailDatabase::shared().write([&](SqliteConnection &db) {
        // Started inside the callback so that time spent before the callback runs is left out of
        // the logged figure.
        held.start();
        if (!ruleId)
            throw MCPStdioServer::MCPError(QStringLiteral("Rule not found"));
        const SqliteRow rule = findRuleRow(db, *ruleId);
        // A dry run skips the tier check, so a rule that moves or deletes mail can be previewed at
        // a level that may not apply it.
        if (!dryRun)
            requireTierFor(decodeJSONObject(rule.value(QStringLiteral("actions"))));
        return evaluateRule(db, rule, dryRun, limit);
    });
    logLockHold(preview ? kPreview : kApply, held);
    // Has to stay after write() has returned: the background move relies on the updated rows being
    // committed. If the callback throws, control never gets here and nothing is moved on the
    // server.
    scheduleRuleServerMove(outcome.serverMove);
    return outcome.result;
}

// Runs an account's enabled rules in a single write transaction, then adds up their results. The
// limit applies to each rule separately, so ten rules with a limit of 500 may scan up to 5000 rows
// in total.
QJsonObject applyRules(const QJsonObject &arguments)
{
    const QString accountArgument = requiredStringArgument(QStringLiteral("accountId"), arguments);
    const bool dryRun = boolOr(arguments, QStringLiteral("dryRun"), false);
    const int limit = limitArgument(arguments);
    const auto accountId = uuid::parse(accountArgument);
    QElapsedTimer held;
    const QList<RuleEvaluationOutcome> outcomes = EmailDatabase::shared().write([&](SqliteConnection &db) {
        held.start();
        if (!accountId || !AccountQueries::isVisibleAccount(db, *accountId))
            throw MCPStdioServer::MCPError(QStringLiteral("Invalid argument accountId: no account has this id"));
        // Every rule is checked before anything is written.
        if (!dryRun) {
            for (const SqliteRow &rule : enabledRuleRows(db, *accountId))
                requireTierFor(decodeJSONObject(rule.value(QStringLiteral("actions"))));
        }
        return evaluateEnabledRules(db, *accountId, dryRun, limit);
    });
    logLockHold(kApplyAll, held);
    // These are sums over rules, not counts of distinct messages: one message matched by two rules
    // adds 2 to matched.
    qint64 matched = 0;
    qint64 changed = 0;
    QJsonArray rules;
    for (const RuleEvaluationOutcome &o : outcomes) {
        matched += o.result.value(QStringLiteral("matchedCount")).toInteger();
        changed += o.result.value(QStringLiteral("changedCount")).toInteger();
        rules.append(o.result);
    }
    // One call per rule, in the order the rules were evaluated. Rules without a server move pass
    // an empty optional, which is ignored.
    for (const RuleEvaluationOutcome &o : outcomes)
        scheduleRuleServerMove(o.serverMove);
    return QJsonObject{
        {QStringLiteral("accountId"), accountArgument},
        {QStringLiteral("ruleCount"), qint64(outcomes.size())},
        {QStringLiteral("matchedCount"), matched},
        {QStringLiteral("changedCount"), changed},
        {QStringLiteral("dryRun"), dryRun},
        {QStringLiteral("rules"), rules},
    };
}

QJsonObject property(const char *type, const char *description)
{
    return schemaProperty(type, description);
}

} // namespace

// Builds a fresh object from the known keys, so unknown keys and values of the wrong type are
// dropped without an error. An empty text is dropped too, as it would match any message. For
// example {"fromContains": "", "isRead": false, "x": 1} becomes {"isRead": false}.
QJsonObject MCPStdioServer::normalizedRuleConditions(const QJsonObject &conditions)
{
    QJsonObject out;
    for (const char *key : {"fromContains", "subjectContains", "bodyContains"}) {
        const QJsonValue v = conditions.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty())
            out.insert(QLatin1String(key), v);
    }
    // Unlike the other keys, a non-empty folder string that is not a UUID throws instead of being
    // dropped, since losing it silently would widen the rule to other folders.
    const QJsonValue folder = conditions.value(QStringLiteral("folderId"));
    if (folder.isString() && !folder.toString().isEmpty())
        out.insert(QStringLiteral("folderId"), folderText(folder, QStringLiteral("folderId")));
    // False is kept because it is a condition of its own: isRead false selects unread mail, while
    // a missing isRead accepts both.
    for (const char *key : {"hasAttachments", "isRead"}) {
        const QJsonValue v = conditions.value(QLatin1String(key));
        if (v.isBool())
            out.insert(QLatin1String(key), v);
    }
    return out;
}

// Same approach as for conditions, with one fixed key: addTags is present in the result even when
// no action was given, so an empty input yields {"addTags": []}. Running the result through again
// changes nothing, which updateRule needs when it normalizes stored actions.
QJsonObject MCPStdioServer::normalizedRuleActions(const QJsonObject &actions)
{
    QJsonObject out;
    for (const char *key : {"markAsRead", "markAsImportant", "markAsSpam", "delete"}) {
        const QJsonValue v = actions.value(QLatin1String(key));
        if (v.isBool())
            out.insert(QLatin1String(key), v);
    }
    // The rule records require addTags: it is always written, possibly empty.
    QJsonArray tags;
    const QJsonValue addTags = actions.value(QStringLiteral("addTags"));
    const QJsonValue addTag = actions.value(QStringLiteral("addTag"));
    const bool tagArray = addTags.isArray() &&
        std::all_of(addTags.toArray().begin(), addTags.toArray().end(),
                    [](const QJsonValue &v) { return v.isString(); });
    // Blank entries are dropped, but the kept ones are not trimmed: [" work", "  "] becomes ["
    // work"].
    if (tagArray) {
        for (const QJsonValue &entry : addTags.toArray()) {
            if (!entry.toString().trimmed().isEmpty())
                tags.append(entry);
        }
    } else if (addTag.isString() && !addTag.toString().isEmpty()) {
        // The single addTag is a fallback for when addTags was not accepted above. It is stored as
        // a one-element array, so the addTag key itself never reaches the database.
        tags.append(addTag);
    }
    out.insert(QStringLiteral("addTags"), tags);
    const QJsonValue move = actions.value(QStringLiteral("moveToFolder"));
    if (move.isString() && !move.toString().isEmpty())
        out.insert(QStringLiteral("moveToFolder"), folderText(move, QStringLiteral("moveToFolder")));
    return out;
}

// What is listed depends on the tiers exposed at the time of the call. The grouping repeats the
// one in tierOf, so moving a tool to another tier means changing both; otherwise a tool could be
// listed and then refused, or accepted without being listed.
QJsonArray MCPRuleToolFamily::definitions() const
{
    QJsonArray out;
    const auto ruleId = [] { return property("string", "Rule UUID"); };
    if (isToolTierExposed(ToolTier::read)) {
        out.append(toolDescriptor(kList, QStringLiteral("List structured email rules. Optionally filter by accountId."),
                                  {{QStringLiteral("accountId"), property("string", "Optional account UUID")},
                                   {QStringLiteral("enabledOnly"), property("boolean", "Only return enabled rules")}},
                                  {}));
        out.append(toolDescriptor(kPreview,
                                  QStringLiteral("Preview messages that match a rule in the rule's own account without "
                                                 "changing mail."),
                                  {{QStringLiteral("ruleId"), ruleId()},
                                   {QStringLiteral("limit"), property("integer", "Max messages to scan, default 500")}},
                                  {QStringLiteral("ruleId")}));
    }
    // Everything below changes rules or mail. The read tools gathered so far are still returned
    // when this tier is closed.
    if (!isToolTierExposed(ToolTier::trainable))
        return out;
    // Listed from the trainable tier on, although some uses need more: an action that moves or
    // deletes mail is refused at call time by requireTierFor, not hidden here.
    out.append(toolDescriptor(
        kCreate, QStringLiteral("Create a structured email rule. conditions/actions are JSON objects."),
        {{QStringLiteral("accountId"), property("string", "Account UUID")},
         {QStringLiteral("name"), property("string", "Rule name")},
         {QStringLiteral("conditions"),
          property("object", "fromContains, subjectContains, bodyContains, hasAttachments, isRead, folderId")},
         {QStringLiteral("actions"),
          property("object", "markAsRead, markAsImportant, markAsSpam, moveToFolder, addTags, delete")},
         {QStringLiteral("isEnabled"), property("boolean", "Defaults to true")}},
        {QStringLiteral("accountId"), QStringLiteral("name"), QStringLiteral("conditions"),
         QStringLiteral("actions")}));
    out.append(toolDescriptor(kUpdate,
                              QStringLiteral("Update a structured email rule. Omitted fields are kept unchanged."),
                              {{QStringLiteral("ruleId"), ruleId()},
                               {QStringLiteral("name"), property("string", "Optional rule name")},
                               {QStringLiteral("conditions"), property("object", "Optional condition object")},
                               {QStringLiteral("actions"), property("object", "Optional action object")},
                               {QStringLiteral("isEnabled"), property("boolean", "Optional enabled state")}},
                              {QStringLiteral("ruleId")}));
    out.append(toolDescriptor(kDelete, QStringLiteral("Delete a structured email rule."),
                              {{QStringLiteral("ruleId"), ruleId()}}, {QStringLiteral("ruleId")}));
    out.append(toolDescriptor(
        kSetEnabled, QStringLiteral("Enable or disable a structured email rule."),
        {{QStringLiteral("ruleId"), ruleId()}, {QStringLiteral("isEnabled"), property("boolean", "Enabled state")}},
        {QStringLiteral("ruleId"), QStringLiteral("isEnabled")}));
    out.append(toolDescriptor(
        kApply,
        QStringLiteral("Apply a rule to existing local email in the rule's own account. Move actions (moveToFolder / "
                       "markAsSpam) also move the messages on the IMAP server in the background. Set dryRun=true to "
                       "preview only."),
        {{QStringLiteral("ruleId"), ruleId()},
         {QStringLiteral("dryRun"), property("boolean", "Preview only, default false")},
         {QStringLiteral("limit"), property("integer", "Max messages to scan, default 500")}},
        {QStringLiteral("ruleId")}));
    out.append(toolDescriptor(
        kApplyAll,
        QStringLiteral("Apply all enabled rules for an account to existing local email. Move actions (moveToFolder / "
                       "markAsSpam) also move the messages on the IMAP server in the background."),
        {{QStringLiteral("accountId"), property("string", "Account UUID")},
         {QStringLiteral("dryRun"), property("boolean", "Preview only, default false")},
         {QStringLiteral("limit"), property("integer", "Max messages per rule, default 500")}},
        {QStringLiteral("accountId")}));
    return out;
}

bool MCPRuleToolFamily::handles(const QString &name) const
{
    return tierOf(name).has_value();
}

// Looks up the tier, checks it, then dispatches by name. Failures leave as MCPError, whether
// raised here or in a handler.
QJsonValue MCPRuleToolFamily::call(const QString &name, const QJsonObject &arguments)
{
    const auto tier = tierOf(name);
    if (!tier)
        throw MCPStdioServer::MCPError(QStringLiteral("Unknown rule tool: ") % MCPStdioServer::echoed(name));
    // Checked again at call time because a client can send a name that definitions() did not list
    // for it.
    if (!isToolTierExposed(*tier))
        throw MCPStdioServer::MCPError(notExposedMessage());
    if (name == kList)
        return listRules(arguments);
    if (name == kPreview)
        return applyRule(arguments, true);
    if (name == kCreate)
        return createRule(arguments);
    if (name == kUpdate)
        return updateRule(arguments);
    if (name == kDelete)
        return deleteRule(arguments);
    if (name == kSetEnabled)
        return setRuleEnabled(arguments);
    if (name == kApply)
        return applyRule(arguments, false);
    // Only apply_email_rules can reach this point, as tierOf has already rejected unknown names. A
    // name added to tierOf without its own branch above would land here and apply all of an
    // account's rules.
    return applyRules(arguments);
}

} // namespace orvelle
