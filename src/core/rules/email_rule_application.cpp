// EmailRuleService: runs of rules over stored mail (scan, one write, server moves).
#include "rules/email_rule_service.h"

#include "database/folder_queries_for_rules.h"
#include "database/message_queries_for_rules.h"
#include "database/email_database_error.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "rules/rule_row_values.h"

#include <QPointer>

namespace orvelle {

namespace {

constexpr const char *kComponent = "EmailRuleService";

// Only a stored 1 is true. NULL and any other number, 2 for instance, read as false.
bool flag(const SqliteValue &v)
{
    return v.integer() == 1;
}

// Carries the result of the write job back to the coroutine, which needs it for the counts and for
// the hooks it calls after the write.
struct WriteOutcome {
    // Set only to a folder that was looked up for this account during the write. Empty means that
    // no message is moved.
    std::optional<QUuid> target;
    QList<EmailMessage> moves; // the copies before the write, whose folder differs from target
    qint64 written = 0;
};

EmailRulePreviewItem sample(const EmailMessage &m)
{
    return {m.id, m.subject, m.from.displayString(), m.date};
}

} // namespace

// Builds a message from a stored row for both the scan and the write. The id and the account id
// must parse, otherwise it throws invalidData and the job that called it ends there. The other
// columns have fallbacks: missing text becomes empty or stays unset, and a folder id that does not
// parse leaves the message without a folder.
EmailMessage EmailRuleService::decodeMessage(const SqliteRow &row)
{
    auto requiredId = [&row](const char *column) {
        const auto t = row[QString::fromLatin1(column)].text();
        const auto id = t ? uuid::parse(*t) : std::nullopt;
        if (!id)
            throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
        return *id;
    };
    EmailMessage m;
    m.id = requiredId("id");
    m.accountId = requiredId("account_id");
    m.tags = decodeStringArray(row[QStringLiteral("tags")]);
    if (const auto f = row[QStringLiteral("folder_id")].text())
        m.folderId = uuid::parse(*f);
    // The range is checked before the cast because quint32 would wrap: 4294967296 would turn into
    // UID 0. A value out of range leaves the UID unset.
    if (const auto uid = row[QStringLiteral("uid")].integer(); uid && *uid >= 1 && *uid <= 0xFFFFFFFFLL)
        m.uid = quint32(*uid);
    m.messageId = row[QStringLiteral("message_id")].text();
    m.subject = row[QStringLiteral("subject")].text().value_or(QString());
    m.from = EmailContact(row[QStringLiteral("from_name")].text(),
                          row[QStringLiteral("from_email")].text().value_or(QString()));
    m.textBody = row[QStringLiteral("text_body")].text();
    m.htmlBody = row[QStringLiteral("html_body")].text();
    m.preview = row[QStringLiteral("preview")].text().value_or(QString());
    // A date without a real value is taken from the integer, and a row with neither ends at 0
    // seconds.
    const SqliteValue &date = row[QStringLiteral("date")];
    m.date = clock::fromSeconds(date.real().value_or(double(date.integer().value_or(0))));
    m.isRead = flag(row[QStringLiteral("is_read")]);
    m.isImportant = flag(row[QStringLiteral("is_important")]);
    m.hasAttachments = flag(row[QStringLiteral("has_attachments")]);
    m.isSpam = flag(row[QStringLiteral("is_spam")]);
    m.isDeleted = flag(row[QStringLiteral("is_deleted")]);
    return m;
}

// Works in two database jobs. The first reads the newest state and matches it, the second rereads
// each matched row and writes the outcome. The hooks run only after the write has finished. A dry
// run stops between the two jobs.
QCoro::Task<EmailRuleApplicationResult> EmailRuleService::apply(EmailRule rule, bool dryRun, int limit)
{
    // The service can be destroyed while the coroutine is suspended, so self is tested after each
    // co_await before a member is touched again.
    QPointer<EmailRuleService> self(this);
    if (rule.isDamaged)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
    const int clamped = clampLimit(limit);
    const QString account = uuid::toText(rule.accountId);

    // Matching runs in the read job too: folding large bodies must not hold up the main thread.
    struct Scan {
        qsizetype scanned = 0;
        QList<EmailMessage> matched;
    };
    // A copy, as are the account and the limit, so the job holds its own values and does not reach
    // into this coroutine.
    const RuleConditions conditions = rule.conditions;
    auto scan = m_database.readAsync([account, clamped, conditions](SqliteConnection &db) {
        const QList<SqliteRow> rows = MessageQueries::ruleScan(db, account, qint64(clamped));
        Scan out;
        out.scanned = rows.size();
        for (const SqliteRow &row : rows) {
            EmailMessage m = decodeMessage(row);
            if (matches(conditions, m)) {
                // Past the test only the id and the sample's fields are used; the write reads the
                // rows again. The bodies are freed here instead of held to the end of the run.
                m.textBody.reset();
                m.htmlBody.reset();
                out.matched.append(std::move(m));
            }
        }
        return out;
    });
    const Scan scanned = co_await scan;
    const QList<EmailMessage> &matched = scanned.matched;

    EmailRuleApplicationResult result;
    result.ruleId = rule.id;
    result.ruleName = rule.name;
    result.scannedCount = scanned.scanned;
    // Counts every match, while the samples below stop at maxSamples.
    result.matchedCount = matched.size();
    result.dryRun = dryRun;
    for (qsizetype i = 0; i < matched.size() && i < EmailRuleApplicationResult::maxSamples; ++i)
        result.samples.append(sample(matched[i]));
    if (dryRun || matched.isEmpty() || !self)
        co_return result;

    // Only the ids go to the write job. The scanned copies may be out of date by the time it runs.
    QList<QUuid> ids;
    for (const EmailMessage &m : std::as_const(matched))
        ids.append(m.id);
    const RuleActions actions = rule.actions;
    auto write = m_database.writeAsync([account, ids, actions](SqliteConnection &db) {
        WriteOutcome out;
        // A target folder that does not belong to the account is ignored. The message can then
        // still go to the spam folder, if the rule also marks as spam and the account has one. A
        // valid moveToFolder wins over the spam folder.
        if (actions.moveToFolder && FolderQueries::isFolderOfAccount(db, uuid::toText(*actions.moveToFolder), account))
            out.target = *actions.moveToFolder;
        if (!out.target && actions.markAsSpam.value_or(false))
            if (const auto spam = FolderQueries::folderOfType(db, account, QStringLiteral("spam")))
                out.target = uuid::parse(*spam);
        // applyActions sees the resolved folder in place of the one in the rule, so a target that
        // failed the check above cannot end up in a row.
        RuleActions effective = actions;
        effective.moveToFolder = out.target;
        for (const QUuid &id : ids) {
            const QString idText = uuid::toText(id);
            // The row as it is now: a change made since the scan is kept, a deleted row skipped. The
            // actions change no body: it is read only where a copy may go to the server move.
            const auto row =
                out.target ? MessageQueries::ruleReread(db, idText) : MessageQueries::ruleRereadState(db, idText);
            if (!row)
                continue;
            const EmailMessage current = decodeMessage(*row);
            // Takes the copy from before the change, because it still holds the old folder and
            // UID. A message without a folder counts as being elsewhere and is listed too.
            if (out.target && current.folderId != out.target)
                out.moves.append(current);
            const EmailMessage changed = applyActions(effective, current);
            const double now = clock::nowSeconds();
            MessageQueries::writeRuleOutcome(
                db, idText,
                {changed.isRead, changed.isImportant, changed.isSpam, changed.isDeleted,
                 changed.folderId ? SqliteValue(uuid::toText(*changed.folderId)) : SqliteValue(),
                 EmailMessageRow::stringsJson(changed.tags), now, clock::nowSeconds()});
            // The copy left its folder: the old folder's UID is not its UID any more.
            if (changed.folderId != current.folderId)
                MessageQueries::clearUid(db, idText);
            // Counts rows written, including those the actions left as they were. Rows deleted
            // since the scan are not counted.
            ++out.written;
        }
        return out;
    });
    const WriteOutcome outcome = co_await write;
    result.changedCount = outcome.written;
    // The rows are already written here, so the result is still returned with its counts. Only the
    // hooks are left out.
    if (!self)
        co_return result;
    // Runs whenever a target was resolved, even with an empty list, as when all the messages were
    // already in that folder.
    if (outcome.target && self->m_hooks.moveOnServer)
        self->m_hooks.moveOnServer(rule.accountId, *outcome.target, outcome.moves);
    if (outcome.written > 0 && self->m_hooks.storedMailChanged)
        self->m_hooks.storedMailChanged(rule.accountId);
    co_return result;
}

QCoro::Task<EmailRuleApplicationResult> EmailRuleService::previewRule(QUuid id, int limit)
{
    auto run = applyRule(id, true, limit);
    co_return co_await run;
}

// Loads the rule by id and hands it to apply. An unknown id throws invalidData, and so does a
// service that went away during the read.
QCoro::Task<EmailRuleApplicationResult> EmailRuleService::applyRule(QUuid id, bool dryRun, int limit)
{
    QPointer<EmailRuleService> self(this);
    auto read = rule(id);
    const std::optional<EmailRule> stored = co_await read;
    if (!stored || !self)
        throw EmailDatabaseError(EmailDatabaseError::Code::invalidData);
    auto run = self->apply(*stored, dryRun, limit);
    co_return co_await run;
}

// Runs the rules one after another in the order of listRules, so in a real run a later rule sees
// the mail as the earlier ones left it. An exception from one rule ends the whole run, but what
// earlier rules wrote stays.
QCoro::Task<EmailRuleApplicationResult> EmailRuleService::applyEnabledRulesToAccount(QUuid accountId, bool dryRun,
                                                                                     int limit)
{
    QPointer<EmailRuleService> self(this);
    EmailRuleApplicationResult total;
    total.ruleName = EmailRuleApplicationResult::allEnabledRulesName();
    total.dryRun = dryRun;
    auto list = listRules(accountId, true);
    const QList<EmailRule> enabled = co_await list;
    // Collects ids rather than adding up counts, because the rules look at the same mail. Three
    // rules over the same 100 messages give 100, not 300.
    QSet<QUuid> scanned;
    QList<EmailRulePreviewItem> samples;
    for (const EmailRule &rule : enabled) {
        if (!self)
            break;
        // apply would throw for a damaged rule and so stop the rules after it. Here it is logged
        // and passed over.
        if (rule.isDamaged) {
            log::warning("⚠️", kComponent, QStringLiteral("规则数据损坏，未执行: ") + rule.name);
            continue;
        }
        auto run = self->apply(rule, dryRun, limit);
        const EmailRuleApplicationResult r = co_await run;
        // Matches and changes are added up per rule, so a message that two rules match counts
        // twice.
        total.matchedCount += r.matchedCount;
        total.changedCount += r.changedCount;
        samples += r.samples;
        if (!self)
            break;
        auto recent = self->recentMessageIds(rule.accountId, limit);
        for (const QUuid &id : co_await recent)
            scanned.insert(id);
    }
    total.scannedCount = scanned.size();
    // Keeps the first samples in rule order. A message matched by several rules can appear more
    // than once.
    total.samples = samples.mid(0, EmailRuleApplicationResult::maxSamples);
    co_return total;
}

// Gives the ids that stand for one rule's scan, with the limit clamped as in apply. Ids that do
// not parse are left out.
QCoro::Task<QList<QUuid>> EmailRuleService::recentMessageIds(QUuid accountId, int limit)
{
    const QString account = uuid::toText(accountId);
    const qint64 clamped = clampLimit(limit);
    auto read = m_database.readAsync([account, clamped](SqliteConnection &db) {
        QList<QUuid> out;
        for (const SqliteRow &row : MessageQueries::recentIdsForRules(db, account, clamped))
            if (const auto t = row[0].text())
                if (const auto id = uuid::parse(*t))
                    out.append(*id);
        return out;
    });
    co_return co_await read;
}

} // namespace orvelle
