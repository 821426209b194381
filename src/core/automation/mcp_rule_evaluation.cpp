/*
 * Runs mail rules over an account's stored messages: it reads candidate rows, tests a rule's
 * conditions, writes its actions to the matches and builds a JSON result. A single rule scans the
 * database itself, while a run of several can share one RuleWindow held in memory; both ways end
 * in finishRule, which does the writing. A dry run matches in the same way but writes nothing.
 * Moves on the server are only returned in the outcome, and start when scheduleRuleServerMove is
 * called with them.
 */
#include "automation/mcp_rule_evaluation.h"

#include "database/folder_queries_for_automation.h"
#include "database/message_queries_for_automation.h"
#include "database/rule_queries_for_automation.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_pending_work.h"
#include "mcp/mcp_result_objects.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sqlite_statement.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "rules/rule_row_values.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QStringMatcher>

namespace orvelle::MCPStdioServer {

namespace {

// Limits only the samples in a result: 25 matches give 10 samples and a matchedCount of 25.
constexpr int kSampleCount = 10;

// A NULL or non-text column reads as the empty text.
QString textOf(const SqliteRow &row, const char *name)
{
    // A column the query did not select has index -1 and reads as empty too.
    const int index = row.indexOf(QLatin1String(name));
    return index < 0 ? QString() : row.value(index).text().value_or(QString());
}

bool flagOf(const SqliteRow &row, const char *name)
{
    return flag(row, QLatin1String(name));
}

bool isAscii(const QString &s)
{
    // Qt's own (vectorised) test: a 40 KB body is checked per candidate and rule.
    return QtPrivate::isAscii(QStringView(s));
}

// Full case folding (ICU) as the condition asks; for ASCII on both sides that is ASCII case
// folding, which spares folding a 40 KB body per candidate and rule.
bool containsFolded(const QString &haystack, const QString &needle)
{
    // Both sides must be ASCII for the short cut. Full folding can match across the two sets: ß
    // folds to ss, so the needle "strasse" has to find "Straße", which an ASCII comparison would
    // miss.
    if (isAscii(needle) && isAscii(haystack))
        return QStringMatcher(needle, Qt::CaseInsensitive).indexIn(haystack) >= 0;
    return text::containsCaseInsensitive(haystack, needle);
}

// An empty needle counts as no condition, just as in ruleConditionsMatch. The answer also decides
// whether the query has to deliver bodies at all.
bool testsBody(const QJsonObject &conditions)
{
    const QJsonValue body = conditions.value(QStringLiteral("bodyContains"));
    return body.isString() && !body.toString().isEmpty();
}

bool isAsciiBytes(QByteArrayView bytes)
{
    return QtPrivate::isAscii(QLatin1StringView(bytes));
}

// The searched text of the body condition: "text html preview" joined by spaces, as SQLite holds
// the bodies (valid until the statement steps on).
struct SearchedBody {
    // The two bodies are views into the statement's memory, while preview owns its bytes. Keep
    // ascii declared after preview: members are initialised in declaration order and ascii is
    // computed from it.
    QByteArrayView text, html;
    QByteArray preview;
    bool ascii = false;

    SearchedBody(QByteArrayView textBody, QByteArrayView htmlBody, const QString &previewText)
        : text(textBody), html(htmlBody), preview(previewText.toUtf8()),
          ascii(isAsciiBytes(textBody) && isAsciiBytes(htmlBody) && isAsciiBytes(preview))
    {}

    // When it and the needle are ASCII it is searched in place: no UTF-16 copies of 40 KB bodies
    // for every rule. A match across a join lies inside the join's window, so parts and windows
    // together give the answer of the joined text.
    bool contains(const QString &needle) const
    {
        // One non-ASCII character in the needle or any part needs real folding, so only then are
        // the parts converted and joined.
        if (!ascii || !isAscii(needle)) {
            const QString searched =
                QString::fromUtf8(text) % u' ' % QString::fromUtf8(html) % u' ' % QString::fromUtf8(preview);
            return containsFolded(searched, needle);
        }
        const QByteArray n = needle.toLatin1();
        const QByteArrayView parts[] = {text, html, preview};
        for (const QByteArrayView part : parts)
            if (text::containsAsciiCaseInsensitive(part, n))
                return true;
        const qsizetype reach = n.size() - 1;
        for (int i = 0; i + 1 < 3; ++i) {
            const QByteArrayView left = parts[i], right = parts[i + 1];
            const QByteArray window = left.last(std::min(reach, left.size())).toByteArray() + ' ' +
                right.first(std::min(reach, right.size())).toByteArray();
            if (text::containsAsciiCaseInsensitive(window, n))
                return true;
        }
        return false;
    }
};

// The empty text stands for "no body condition"; RuleWindow leaves it out of its needles.
QString bodyNeedleOf(const QJsonObject &conditions)
{
    return testsBody(conditions) ? conditions.value(QStringLiteral("bodyContains")).toString() : QString();
}

struct CandidateScan {
    // Counts each row stepped over, matching or not, and becomes scannedCount in the result.
    qsizetype scanned = 0;
    QList<SqliteRow> matched; // without their bodies
};

// The newest messages of the account, drafts and deleted ones left out, stepped one at a time:
// only the matches are kept, and without their bodies, so that 5 000 candidates with 40 KB
// bodies never sit in memory together. The bodies are read only when a condition looks at them.
CandidateScan scanCandidates(SqliteConnection &db, const QString &accountId, const QJsonObject &conditions, int limit)
{
    // Without a body condition the query is asked to leave the bodies out, and the body search
    // below is skipped.
    const bool withBodies = testsBody(conditions);
    SqliteStatement statement = MessageQueries::ruleCandidates(db, accountId, limit, withBodies);
    QStringList columns;
    for (int i = 0; i < statement.columnCount(); ++i)
        columns.append(statement.columnName(i));
    // One shared list of names serves each row, so a kept match carries only its values.
    const auto names = QSharedPointer<const QStringList>::create(columns);
    const int textBody = int(columns.indexOf(QStringLiteral("text_body")));
    const int htmlBody = int(columns.indexOf(QStringLiteral("html_body")));
    // The other conditions first, on the row without its bodies; the bodies are searched in place.
    QJsonObject otherConditions = conditions;
    // Rows are tested without their bodies. Left in, this condition would be checked against empty
    // bodies and would reject mail whose only match is in the text or HTML part.
    otherConditions.remove(QStringLiteral("bodyContains"));
    const QString bodyNeedle = bodyNeedleOf(conditions);
    const int previewColumn = int(columns.indexOf(QStringLiteral("preview")));
    CandidateScan scan;
    while (statement.step()) {
        ++scan.scanned;
        QList<SqliteValue> values;
        values.reserve(columns.size());
        // A body column keeps its place as an empty value, because the names still list it and
        // later columns would otherwise shift.
        for (int i = 0; i < columns.size(); ++i)
            values.append(i == textBody || i == htmlBody ? SqliteValue() : statement.value(i));
        SqliteRow row(names, std::move(values));
        if (!ruleConditionsMatch(row, otherConditions))
            continue;
        // The body search costs the most, so it runs last and only on rows that passed the rest.
        // It must finish before the next step(), which invalidates the byte views.
        if (withBodies &&
            !SearchedBody(statement.textBytes(textBody), statement.textBytes(htmlBody),
                          row.value(previewColumn).text().value_or(QString()))
                 .contains(bodyNeedle))
            continue;
        scan.matched.append(std::move(row));
    }
    return scan;
}

std::optional<QString> spamFolderId(SqliteConnection &db, const QString &accountId)
{
    if (accountId.isEmpty())
        return std::nullopt;
    try {
        return FolderQueries::spamFolderOfAccount(db, accountId);
    } catch (const std::exception &) {
        // The lookup only chooses a target; without one the other actions still apply.
    }
    return std::nullopt;
}

// A folder is accepted as a target only if it belongs to the rule's account. An unknown folder,
// another account's folder and a failed query all give nullopt, and finishRule then keeps the
// target it had.
std::optional<QString> ownFolder(SqliteConnection &db, const QString &folderId, const QString &accountId)
{
    try {
        const qint64 n = FolderQueries::folderOfAccountCount(db, folderId, accountId);
        if (n > 0)
            return folderId;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

// Three states: true, false, or not set. Only a JSON boolean counts, so the text "true" or the
// number 1 leaves the row's own flag in force.
std::optional<bool> boolAction(const QJsonObject &actions, const char *key)
{
    const QJsonValue v = actions.value(QLatin1String(key));
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

// Existing tags keep their order and spelling, and new ones go to the end. With ["Work"] stored
// and ["work", "Home", "home"] to add, the result is ["Work","Home"]: each addition is compared
// with the list as grown so far, which also removes repeats within addTags.
QString mergedTags(const SqliteRow &row, const QJsonObject &actions)
{
    const int index = row.indexOf(QStringLiteral("tags"));
    QStringList tags = decodeStringArray(index < 0 ? std::nullopt : std::optional<SqliteValue>(row.value(index)));
    const QJsonValue add = actions.value(QStringLiteral("addTags"));
    if (add.isArray()) {
        for (const QJsonValue &entry : add.toArray()) {
            if (!entry.isString())
                continue;
            const QString tag = entry.toString();
            const bool known = std::any_of(tags.cbegin(), tags.cend(), [&tag](const QString &t) {
                return t.compare(tag, Qt::CaseInsensitive) == 0;
            });
            if (!known)
                tags.append(tag);
        }
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(tags)).toJson(QJsonDocument::Compact));
}

// What a rule's actions make of a row.
struct RuleRowChange {
    // These are the complete new values, not differences: what the actions leave alone is carried
    // over from the row.
    qint64 isRead = 0, isImportant = 0, isSpam = 0, isDeleted = 0;
    SqliteValue folder;
    bool moves = false;
    QString tags;
};

RuleRowChange ruleRowChange(const SqliteRow &row, const QJsonObject &actions, const std::optional<QString> &target)
{
    // An action with a boolean sets the flag either way, so markAsRead false makes a message
    // unread. Without one the column's present state is kept, as 0 or 1.
    const auto value = [&](const char *action, const char *column) -> qint64 {
        if (const auto set = boolAction(actions, action))
            return *set ? 1 : 0;
        return flagOf(row, column) ? 1 : 0;
    };
    const QString folder = textOf(row, "folder_id");
    RuleRowChange change;
    change.isRead = value("markAsRead", "is_read");
    change.isImportant = value("markAsImportant", "is_important");
    change.isSpam = value("markAsSpam", "is_spam");
    change.isDeleted = value("delete", "is_deleted");
    // A target equal to the present folder is no move, so RuleWindow keeps the row's uid in that
    // case.
    change.moves = target && *target != folder;
    // Without a target the folder stays, and a missing one is written as a null value and not as
    // an empty text.
    change.folder = target ? SqliteValue(*target) : (folder.isEmpty() ? SqliteValue() : SqliteValue(folder));
    change.tags = mergedTags(row, actions);
    return change;
}

// Writes back all the fields of change, including those the rule did not touch, so change must
// have been computed from this same row.
void applyRuleActions(SqliteConnection &db, const SqliteRow &row, const RuleRowChange &change)
{
    const double now = clock::toSeconds(clock::now());
    MessageQueries::writeRuleChange(
        db, textOf(row, "id"),
        {change.isRead, change.isImportant, change.isSpam, change.isDeleted, change.folder, change.moves, change.tags},
        now);
}

// Gives nullopt when the message or account id is no UUID. Such a row still gets its local change
// but is not part of the server move.
std::optional<EmailMessage> ruleMoveMessage(const SqliteRow &row)
{
    const auto id = uuid::parse(textOf(row, "id"));
    const auto account = uuid::parse(textOf(row, "account_id"));
    if (!id || !account)
        return std::nullopt;
    EmailMessage m;
    m.id = *id;
    m.accountId = *account;
    m.folderId = uuid::parse(textOf(row, "folder_id"));
    const qint64 uid = row.value(QStringLiteral("uid")).integer().value_or(0);
    // An IMAP UID is a non-zero 32-bit number. The range is tested before the cast, since
    // 4294967296 would wrap to 0; a missing uid reads as 0 and leaves m.uid at its default.
    if (uid >= 1 && uid <= 4294967295LL)
        m.uid = quint32(uid);
    m.messageId = row.value(QStringLiteral("message_id")).text();
    m.subject = textOf(row, "subject");
    m.from = EmailContact(row.value(QStringLiteral("from_name")).text(), textOf(row, "from_email"));
    return m;
}

QJsonObject sample(const SqliteRow &row)
{
    // The address stands in only when from_name yields no text.
    const auto name = row.value(QStringLiteral("from_name")).text();
    return QJsonObject{
        {QStringLiteral("id"), textOf(row, "id")},
        {QStringLiteral("subject"), textOf(row, "subject")},
        {QStringLiteral("from"), name ? *name : textOf(row, "from_email")},
        {QStringLiteral("date"), isoDateText(secondsOr(row, QStringLiteral("date")))},
    };
}

} // namespace

// Accepts JSON held as a blob or as text. NULL, malformed JSON and JSON that is no object all give
// an empty object, so callers need no error path.
QJsonObject decodeJSONObject(const SqliteValue &value)
{
    QByteArray bytes;
    if (const auto blob = value.blob())
        bytes = *blob;
    else if (const auto text = value.text())
        bytes = text->toUtf8();
    else
        return QJsonObject();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Marking as spam counts as a move because finishRule then takes the account's spam folder as
// target. Only a JSON true or a non-empty folder text counts.
bool ruleActionsMoveOrDelete(const QJsonObject &actions)
{
    const QJsonValue move = actions.value(QStringLiteral("moveToFolder"));
    return (move.isString() && !move.toString().isEmpty()) ||
        actions.value(QStringLiteral("markAsSpam")) == QJsonValue(true) ||
        actions.value(QStringLiteral("delete")) == QJsonValue(true);
}

// Returns the row by value, so it stays usable after the query; a rule that is not found ends in
// an MCPError.
SqliteRow findRuleRow(SqliteConnection &db, const QUuid &ruleId)
{
    const auto row = RuleQueries::visibleRule(db, ruleId);
    if (!row)
        throw MCPStdioServer::MCPError(QStringLiteral("Rule not found"));
    return *row;
}

QList<SqliteRow> enabledRuleRows(SqliteConnection &db, const QUuid &accountId)
{
    return RuleQueries::enabledVisibleRules(db, accountId);
}

// Every condition present must hold; one that is absent, empty or of the wrong JSON type is
// skipped, so an empty object matches each row. Remove bodyContains before passing a row without
// bodies, as scanCandidates and RuleWindow do, or only the preview is searched for it.
bool ruleConditionsMatch(const SqliteRow &candidate, const QJsonObject &conditions)
{
    const auto text = [&conditions](const char *key) -> std::optional<QString> {
        const QJsonValue v = conditions.value(QLatin1String(key));
        if (!v.isString() || v.toString().isEmpty())
            return std::nullopt;
        return v.toString();
    };
    // Either the address or the display name is enough.
    if (const auto from = text("fromContains")) {
        if (!containsFolded(textOf(candidate, "from_email"), *from) &&
            !containsFolded(textOf(candidate, "from_name"), *from))
            return false;
    }
    if (const auto subject = text("subjectContains")) {
        if (!containsFolded(textOf(candidate, "subject"), *subject))
            return false;
    }
    if (const auto body = text("bodyContains")) {
        // The markup of the HTML body is part of the searched text.
        const QString searched = textOf(candidate, "text_body") % u' ' % textOf(candidate, "html_body") % u' ' %
            textOf(candidate, "preview");
        if (!containsFolded(searched, *body))
            return false;
    }
    // A boolean is compared both ways: false asks for mail without attachments, while leaving the
    // key out accepts both kinds.
    if (const QJsonValue v = conditions.value(QStringLiteral("hasAttachments")); v.isBool()) {
        if (flagOf(candidate, "has_attachments") != v.toBool())
            return false;
    }
    if (const QJsonValue v = conditions.value(QStringLiteral("isRead")); v.isBool()) {
        if (flagOf(candidate, "is_read") != v.toBool())
            return false;
    }
    return true;
}

namespace {

// A rule's actions on its matched rows, its server move and its result; changes receives each
// matched row's change (in the order of scan.matched) unless it is a dry run.
RuleEvaluationOutcome finishRule(SqliteConnection &db, const SqliteRow &rule, const CandidateScan &scan, bool dryRun,
                                 QList<RuleRowChange> *changes = nullptr)
{
    const QString ruleId = textOf(rule, "id");
    const QString accountId = textOf(rule, "account_id");
    const QJsonObject actions = decodeJSONObject(rule.value(QStringLiteral("actions")));
    // Points into scan.matched, which is const here, so the pointers hold until the function
    // returns.
    QList<const SqliteRow *> matched;
    for (const SqliteRow &row : scan.matched)
        matched.append(&row);

    RuleEvaluationOutcome outcome;
    // A dry run skips the writes, the folder lookups and the server move, and leaves changes
    // empty.
    if (!dryRun) {
        // The order gives moveToFolder priority over the spam folder. If the named folder is not
        // the account's own, the spam folder found before it, if any, remains the target.
        std::optional<QString> target;
        if (actions.value(QStringLiteral("markAsSpam")) == QJsonValue(true))
            target = spamFolderId(db, accountId);
        const QJsonValue move = actions.value(QStringLiteral("moveToFolder"));
        if (move.isString() && !move.toString().isEmpty()) {
            if (const auto own = ownFolder(db, move.toString(), accountId))
                target = own;
        }
        for (const SqliteRow *row : std::as_const(matched)) {
            const RuleRowChange change = ruleRowChange(*row, actions, target);
            // Only the database changes here. The row in memory keeps the values it was read with,
            // and the move list and the samples below are built from those.
            applyRuleActions(db, *row, change);
            if (changes)
                changes->append(change);
        }

        const auto account = uuid::parse(accountId);
        const auto targetId = target ? uuid::parse(*target) : std::nullopt;
        if (account && targetId) {
            PendingRuleServerMove pending{*account, *targetId, {}};
            for (const SqliteRow *row : std::as_const(matched)) {
                // Read before the update: the folder and UID the server still holds it under.
                if (auto m = ruleMoveMessage(*row); m && m->folderId != targetId)
                    pending.messages.append(std::move(*m));
            }
            // With nothing to move serverMove stays unset, and scheduleRuleServerMove returns at
            // once for that.
            if (!pending.messages.isEmpty())
                outcome.serverMove = std::move(pending);
        }
    }

    QJsonArray samples;
    for (qsizetype i = 0; i < matched.size() && i < kSampleCount; ++i)
        samples.append(sample(*matched[i]));
    // In a real run changedCount equals matchedCount, since each matched row is written back, even
    // if its values come out the same.
    outcome.result = QJsonObject{
        {QStringLiteral("ruleId"), ruleId},
        {QStringLiteral("ruleName"), textOf(rule, "name")},
        {QStringLiteral("accountId"), accountId},
        {QStringLiteral("scannedCount"), qint64(scan.scanned)},
        {QStringLiteral("matchedCount"), qint64(matched.size())},
        {QStringLiteral("changedCount"), dryRun ? qint64(0) : qint64(matched.size())},
        {QStringLiteral("dryRun"), dryRun},
        {QStringLiteral("samples"), samples},
    };
    return outcome;
}

// The rules of a run over one read of their window: each row (bodies searched once for every
// rule's needle) is kept in memory and changed there as each rule changes it in the database, so
// every rule sees the rows as the rules before it left them without reading 5 000 rows with their
// 40 KB bodies again. Only for runs whose window stays put: a rule that deletes mail moves later
// rules' windows on to older rows, so such runs read per rule.
class RuleWindow
{
public:
    // Must be true before a window is built for these rules. With rules A and B, a delete in A
    // refuses the window, while a delete in B alone does not, because no later rule depends on the
    // rows B leaves. A single rule has nothing to share.
    static bool fits(const QList<SqliteRow> &rules)
    {
        if (rules.size() < 2)
            return false;
        QStringList needles;
        for (qsizetype i = 0; i < rules.size(); ++i) {
            const QJsonObject actions = decodeJSONObject(rules[i].value(QStringLiteral("actions")));
            // Comparing the optional with true makes an unset action count as no delete.
            if (i + 1 < rules.size() && boolAction(actions, "delete") == true)
                return false;
            const QString needle = bodyNeedleOf(decodeJSONObject(rules[i].value(QStringLiteral("conditions"))));
            if (!needle.isEmpty() && !needles.contains(needle))
                needles.append(needle);
        }
        // Row::bodies has 64 bits, one for each distinct needle. Needles are gathered here by the
        // same rule as in the constructor; if the two drift apart, a needle's index could pass 63,
        // and shifting by that much is undefined.
        return needles.size() <= 64;
    }

    RuleWindow(SqliteConnection &db, const QString &accountId, const QList<SqliteRow> &rules, int limit)
    {
        for (const SqliteRow &rule : rules) {
            const QString needle = bodyNeedleOf(decodeJSONObject(rule.value(QStringLiteral("conditions"))));
            if (!needle.isEmpty() && !m_needles.contains(needle))
                m_needles.append(needle);
        }
        // Bodies are requested if at least one rule searches them, and then each row is searched
        // once for all needles.
        SqliteStatement statement = MessageQueries::ruleCandidates(db, accountId, limit, !m_needles.isEmpty());
        QStringList columns;
        for (int i = 0; i < statement.columnCount(); ++i)
            columns.append(statement.columnName(i));
        const int textBody = int(columns.indexOf(QStringLiteral("text_body")));
        const int htmlBody = int(columns.indexOf(QStringLiteral("html_body")));
        const int preview = int(columns.indexOf(QStringLiteral("preview")));
        // Unlike scanCandidates, this drops the body columns from the names as well, so names and
        // values stay in step without placeholders.
        QStringList kept;
        for (int i = 0; i < columns.size(); ++i)
            if (i != textBody && i != htmlBody)
                kept.append(columns[i]);
        m_names = QSharedPointer<const QStringList>::create(kept);
        while (statement.step()) {
            Row row;
            for (int i = 0; i < columns.size(); ++i)
                if (i != textBody && i != htmlBody)
                    row.values.append(statement.value(i));
            if (!m_needles.isEmpty()) {
                const SearchedBody searched(statement.textBytes(textBody), statement.textBytes(htmlBody),
                                            QString::fromUtf8(statement.textBytes(preview)));
                // With needles "invoice" and "offer", a row containing only "offer" gets bodies =
                // 2, which is bit 1. The search has to happen here, because the byte views are
                // gone after the next step().
                for (qsizetype n = 0; n < m_needles.size(); ++n)
                    if (searched.contains(m_needles[n]))
                        row.bodies |= quint64(1) << n;
            }
            m_rows.append(std::move(row));
        }
    }

    // Call this in rule order: each real run changes m_rows, and the next rule is tested against
    // the changed rows.
    RuleEvaluationOutcome evaluate(SqliteConnection &db, const SqliteRow &rule, bool dryRun)
    {
        QJsonObject conditions = decodeJSONObject(rule.value(QStringLiteral("conditions")));
        // Gives -1 for a rule without a body condition, since the empty needle is never added; the
        // bit test below is then skipped.
        const qsizetype needle = m_needles.indexOf(bodyNeedleOf(conditions));
        // The precomputed bit answers this condition, and the rows kept here have no bodies to
        // search.
        conditions.remove(QStringLiteral("bodyContains"));
        CandidateScan scan;
        scan.scanned = m_rows.size();
        QList<qsizetype> matchedRows;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            SqliteRow row(m_names, m_rows[i].values);
            if (needle >= 0 && !((m_rows[i].bodies >> needle) & 1))
                continue;
            if (!ruleConditionsMatch(row, conditions))
                continue;
            scan.matched.append(std::move(row));
            // Runs parallel to scan.matched, and finishRule appends its changes in the same order.
            // If rows 1 and 4 match, changes[1] belongs to m_rows[4].
            matchedRows.append(i);
        }
        QList<RuleRowChange> changes;
        RuleEvaluationOutcome outcome = finishRule(db, rule, scan, dryRun, &changes);
        // After a dry run changes is empty, so the rows stay as read and the next rule sees them
        // unaltered.
        for (qsizetype k = 0; k < changes.size(); ++k)
            remember(m_rows[matchedRows[k]].values, changes[k]);
        return outcome;
    }

private:
    struct Row {
        QList<SqliteValue> values; // the candidate columns without the bodies
        quint64 bodies = 0;        // bit n: m_needles[n] is in the searched text
    };

    void remember(QList<SqliteValue> &values, const RuleRowChange &change) const
    {
        // A column the query did not deliver is ignored.
        const auto set = [&](const char *column, SqliteValue value) {
            if (const int i = int(m_names->indexOf(QLatin1String(column))); i >= 0)
                values[i] = std::move(value);
        };
        set("is_read", change.isRead);
        set("is_important", change.isImportant);
        set("is_spam", change.isSpam);
        set("is_deleted", change.isDeleted);
        set("folder_id", change.folder);
        // The uid belonged to the folder the message has left, so it is cleared. For a later rule
        // ruleMoveMessage then finds no number and leaves m.uid at its default.
        if (change.moves)
            set("uid", SqliteValue());
        set("tags", change.tags);
    }

    QStringList m_needles;
    QSharedPointer<const QStringList> m_names;
    QList<Row> m_rows;
};

} // namespace

// Scans the database afresh on each call, so it sees what earlier calls on the same connection
// have written.
RuleEvaluationOutcome evaluateRule(SqliteConnection &db, const SqliteRow &rule, bool dryRun, int limit)
{
    const QString accountId = textOf(rule, "account_id");
    const QJsonObject conditions = decodeJSONObject(rule.value(QStringLiteral("conditions")));
    return finishRule(db, rule, scanCandidates(db, accountId, conditions, limit), dryRun);
}

RuleEvaluationOutcome evaluateRuleById(SqliteConnection &db, const QUuid &ruleId, bool dryRun, int limit)
{
    return evaluateRule(db, findRuleRow(db, ruleId), dryRun, limit);
}

QList<RuleEvaluationOutcome> evaluateEnabledRules(SqliteConnection &db, const QUuid &accountId, bool dryRun, int limit)
{
    // Each rule sees the rows as the rules before it left them.
    const QList<SqliteRow> rules = enabledRuleRows(db, accountId);
    QList<RuleEvaluationOutcome> outcomes;
    // Both branches apply the rules in the order the query returned them and give one outcome for
    // each rule, in that order.
    if (RuleWindow::fits(rules)) {
        RuleWindow window(db, uuid::toText(accountId), rules, limit);
        for (const SqliteRow &rule : rules)
            outcomes.append(window.evaluate(db, rule, dryRun));
        return outcomes;
    }
    for (const SqliteRow &rule : rules)
        outcomes.append(evaluateRule(db, rule, dryRun, limit));
    return outcomes;
}

// Takes over the move and returns before it has started. Each enter() needs exactly one leave(),
// or the pending work count stays raised.
void scheduleRuleServerMove(std::optional<PendingRuleServerMove> move)
{
    // Returns before enter(), so an empty move needs no leave().
    if (!move || move->messages.isEmpty())
        return;
    pendingWork::enter();
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no event loop to run the queued call, so the count is
    // released here and the move is not sent.
    if (!app) {
        pendingWork::leave();
        return;
    }
    PendingRuleServerMove copy = std::move(*move);
    // The backend installed now carries the move, whatever is installed when it starts.
    std::shared_ptr<MCPStdioServer::MCPMailBackend> backend = MCPStdioServer::MCPMailBackend::current();
    // The queued call runs later, from the application's event loop, and never inside this
    // function. It holds its own copy of the move and a shared reference to the backend, so both
    // are still there when it runs.
    QMetaObject::invokeMethod(
        app,
        [copy, backend] {
            log::info("📤", "MCP",
                      QStringLiteral("规则服务器移动: %1 封邮件 → %2")
                          .arg(copy.messages.size())
                          .arg(uuid::toText(copy.targetFolderId)));
            // leave() is tied to the backend's completion callback and not to the end of this
            // lambda, so the work counts as pending while the move is still running.
            backend->moveMessagesInBackground(copy.accountId, copy.targetFolderId, copy.messages,
                                              [] { pendingWork::leave(); });
        },
        Qt::QueuedConnection);
}

} // namespace orvelle::MCPStdioServer
