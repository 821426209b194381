// EmailRuleService: the condition test, the actions, and the new-mail road.
#include "rules/email_rule_service.h"

#include "database/folder_queries_for_rules.h"
#include "database/rule_queries_for_rules.h"
#include "database/email_database_error.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "rules/byte_search.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>

#include <cstring>

namespace orvelle {

namespace {

// ASCII text lower-cased into Latin-1 bytes; false when it holds anything beyond ASCII.
bool asciiFolded(QStringView s, QByteArray &out)
{
    out.clear();
    return appendAsciiLowered(s, out);
}

} // namespace

EmailRuleService::FoldedText EmailRuleService::FoldedText::of(QStringView s)
{
    FoldedText f;
    f.isAscii = asciiFolded(s, f.ascii);
    if (!f.isAscii) {
        f.ascii.clear();
        f.text = text::nfc(text::caseFolded(s.toString()));
        // Folding can leave only ASCII (the Kelvin sign folds to "k").
        QByteArray bytes;
        if (asciiFolded(f.text, bytes)) {
            f.isAscii = true;
            f.ascii = std::move(bytes);
            f.text.clear();
        }
    }
    return f;
}

bool EmailRuleService::FoldedText::contains(const FoldedText &needle) const
{
    if (isAscii != needle.isAscii)
        // Text beyond ASCII never stands in ASCII text; ASCII text may stand in other text.
        return !isAscii && text.contains(QLatin1StringView(needle.ascii));
    if (isAscii)
        return findBytes(ascii.constData(), size_t(ascii.size()), needle.ascii.constData(),
                         size_t(needle.ascii.size())) != nullptr;
    return text.contains(needle.text);
}

namespace {

using FoldedText = EmailRuleService::FoldedText;

// The message's texts, case-folded on first use, so that many rules fold each text once.
class FoldedTexts
{
public:
    explicit FoldedTexts(const EmailMessage &m) : m_message(m) {}
    const FoldedText &address()
    {
        return get(m_address, [this]() -> QString { return m_message.from.email; });
    }
    const FoldedText &name()
    {
        return get(m_name, [this]() -> QString { return m_message.from.name.value_or(QString()); });
    }
    const FoldedText &subject()
    {
        return get(m_subject, [this]() -> QString { return m_message.subject; });
    }
    // The text body directly followed by the HTML body; the preview is not searched. ASCII bodies
    // are folded straight into one buffer, without joining the texts first.
    const FoldedText &body()
    {
        if (!m_body) {
            const QStringView text = m_message.textBody ? QStringView(*m_message.textBody) : QStringView();
            const QStringView html = m_message.htmlBody ? QStringView(*m_message.htmlBody) : QStringView();
            FoldedText f;
            f.ascii.reserve(text.size() + html.size());
            if (appendAsciiLowered(text, f.ascii) && appendAsciiLowered(html, f.ascii)) {
                f.isAscii = true;
                m_body = std::move(f);
            } else {
                QString joined = text.toString();
                joined += html;
                m_body = FoldedText::of(joined);
            }
        }
        return *m_body;
    }

private:
    template<typename Source> const FoldedText &get(std::optional<FoldedText> &slot, Source source)
    {
        if (!slot)
            slot = FoldedText::of(source());
        return *slot;
    }
    const EmailMessage &m_message;
    std::optional<FoldedText> m_address, m_name, m_subject, m_body;
};

// A rule text as tested: absent or empty means not tested.
std::optional<FoldedText> foldedNeedle(const std::optional<QString> &t)
{
    if (!t || t->isEmpty())
        return std::nullopt;
    return FoldedText::of(*t);
}

bool matchesFlags(const RuleConditions &c, const EmailMessage &m)
{
    if (c.hasAttachments && *c.hasAttachments != m.hasAttachments)
        return false;
    if (c.isRead && *c.isRead != m.isRead)
        return false;
    if (c.folderId && (!m.folderId || *m.folderId != *c.folderId))
        return false;
    return true;
}

bool matchesTexts(const std::optional<FoldedText> &from, const std::optional<FoldedText> &subject,
                  const std::optional<FoldedText> &body, const EmailMessage &m, FoldedTexts &texts)
{
    if (from) {
        if (!texts.address().contains(*from) && !(m.from.name && texts.name().contains(*from)))
            return false;
    }
    if (subject && !texts.subject().contains(*subject))
        return false;
    if (body && !texts.body().contains(*body))
        return false;
    return true;
}

// Exact equality (not canonical equivalence) of the texts the answers were found in.
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || (a->size() == b->size() && *a == *b));
}

bool sameTexts(const EmailRuleService::TextAnswers &answers, const EmailMessage &m)
{
    return answers.from.email == m.from.email && sameText(answers.from.name, m.from.name) &&
        answers.subject == m.subject && sameText(answers.textBody, m.textBody) &&
        sameText(answers.htmlBody, m.htmlBody);
}

} // namespace

bool EmailRuleService::matches(const RuleConditions &conditions, const EmailMessage &message)
{
    FoldedTexts texts(message);
    return matchesFlags(conditions, message) &&
        matchesTexts(foldedNeedle(conditions.fromContains), foldedNeedle(conditions.subjectContains),
                     foldedNeedle(conditions.bodyContains), message, texts);
}

EmailMessage EmailRuleService::applyActions(const RuleActions &actions, EmailMessage message)
{
    if (actions.markAsRead)
        message.isRead = *actions.markAsRead;
    if (actions.markAsImportant)
        message.isImportant = *actions.markAsImportant;
    if (actions.markAsSpam)
        message.isSpam = *actions.markAsSpam;
    if (actions.moveToFolder)
        message.folderId = *actions.moveToFolder;
    for (const QString &tag : actions.addTags)
        if (!message.tags.contains(tag))
            message.tags.append(tag);
    if (actions.delete_.value_or(false))
        message.isDeleted = true;
    return message;
}

void EmailRuleService::clearRuleCache()
{
    m_ruleCache.clear();
}

namespace {

constexpr qint64 kPrefetchLifetimeMs = 5000;

bool sameRows(const QList<SqliteRow> &a, const QList<SqliteRow> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const SqliteRow &x = a.at(i), &y = b.at(i);
        if (x.values() != y.values())
            return false;
        for (int c = 0; c < x.columnCount(); ++c)
            if (x.columnName(c) != y.columnName(c))
                return false;
    }
    return true;
}

// The account's rules and folders as applyRules tests them (any thread's job). Rows that are the
// same as those of `previous` (the last read, immutable) keep its decoded rules: decoding is a
// function of the row alone, and most batches find the rules unchanged.
// What is unchanged is shared with `previous` and the fresh reading dies here, on the database
// thread: the caller lets go of `previous` on the main thread while this thread writes the batch,
// and freeing the rows of one thread's heap on another contends for that heap's lock.
EmailRuleService::AccountRules readAccountRules(SqliteConnection &db, const QUuid &accountId,
                                                const std::shared_ptr<const EmailRuleService::AccountRules> &previous)
{
    const QString account = uuid::toText(accountId);
    EmailRuleService::AccountRules r;
    QList<SqliteRow> rows = RuleQueries::ofAccount(db, account);
    const bool same =
        previous && previous->accountId == accountId && !previous->rows.isEmpty() && sameRows(previous->rows, rows);
    if (same) {
        r.rules = previous->rules;
        r.folded = previous->folded;
        r.rows = previous->rows;
    } else {
        r.rules = EmailRuleService::decodeRules(rows);
        for (const EmailRule &rule : std::as_const(r.rules))
            r.folded.append({foldedNeedle(rule.conditions.fromContains), foldedNeedle(rule.conditions.subjectContains),
                             foldedNeedle(rule.conditions.bodyContains)});
        // A skipped row is logged by every read, so such a read is never taken over.
        if (r.rules.size() == rows.size())
            r.rows = std::move(rows);
    }
    QSet<QUuid> folders = FolderQueries::folderIdsOfAccount(db, account);
    r.folders = previous && previous->accountId == accountId && previous->folders == folders ? previous->folders
                                                                                             : std::move(folders);
    r.accountId = accountId;
    return r;
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void EmailRuleService::prefetchRules(const QUuid &accountId)
{
    QCoro::connect(m_database.readAsync(prefetchRulesPart(accountId)), this, [] {});
}

std::function<void(SqliteConnection &)> EmailRuleService::prefetchRulesPart(const QUuid &accountId)
{
    auto prefetch = std::make_shared<Prefetch>();
    auto promise = std::make_shared<std::promise<std::shared_ptr<AccountRules>>>();
    prefetch->result = promise->get_future();
    prefetch->generation = m_ruleGeneration;
    prefetch->startedMs = nowMs();
    m_prefetches.insert(accountId, std::move(prefetch));
    // The promise is set on the database thread, so that a caller here may wait for it.
    return [promise = std::move(promise), accountId, previous = m_lastRead.value(accountId)](SqliteConnection &db) {
        try {
            promise->set_value(std::make_shared<AccountRules>(readAccountRules(db, accountId, previous)));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
}

const std::shared_ptr<const EmailRuleService::AccountRules> &EmailRuleService::cachedRules(const QUuid &accountId)
{
    if (const auto it = m_ruleCache.constFind(accountId); it != m_ruleCache.constEnd())
        return *it;
    std::shared_ptr<AccountRules> loaded;
    if (const std::shared_ptr<Prefetch> prefetch = m_prefetches.take(accountId);
        prefetch && prefetch->generation == m_ruleGeneration && nowMs() - prefetch->startedMs < kPrefetchLifetimeMs) {
        try {
            loaded = prefetch->result.get();
        } catch (const std::exception &) {
            // Read again below, which reports the failure.
        }
    }
    if (!loaded) {
        const std::shared_ptr<const AccountRules> previous = m_lastRead.value(accountId);
        loaded = std::make_shared<AccountRules>(m_database.read(
            [&accountId, &previous](SqliteConnection &db) { return readAccountRules(db, accountId, previous); }));
    }
    loaded->generation = m_ruleGeneration;
    m_lastRead.insert(accountId, loaded);
    // One read per batch: the store runs a batch's messages through without returning to the
    // event loop, so the cache is dropped at the next turn.
    if (!m_cacheResetQueued) {
        m_cacheResetQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_cacheResetQueued = false;
            clearRuleCache();
        });
    }
    return *m_ruleCache.insert(accountId, std::move(loaded));
}

EmailMessage EmailRuleService::applyRules(const EmailMessage &message)
{
    const std::shared_ptr<const AccountRules> account = cachedRules(message.accountId);
    return applyMatching(message, *account, nullptr);
}

std::shared_ptr<const EmailRuleService::AccountRules> EmailRuleService::rulesForBatch(const QUuid &accountId)
{
    return cachedRules(accountId);
}

EmailRuleService::TextAnswers EmailRuleService::textAnswers(const AccountRules &account, const EmailMessage &message)
{
    TextAnswers out{message.from, message.subject, message.textBody, message.htmlBody, {}};
    out.passed.reserve(account.rules.size());
    FoldedTexts texts(message);
    for (qsizetype i = 0; i < account.rules.size(); ++i) {
        const EmailRule &rule = account.rules.at(i);
        const auto &needles = account.folded.at(i);
        out.passed.append(rule.isEnabled && !rule.isDamaged &&
                          matchesTexts(needles.from, needles.subject, needles.body, message, texts));
    }
    return out;
}

std::optional<EmailMessage> EmailRuleService::applyPreparedRules(const EmailMessage &message,
                                                                 const AccountRules &account,
                                                                 const TextAnswers &answers)
{
    const bool current = account.generation == m_ruleGeneration && answers.passed.size() == account.rules.size() &&
        message.accountId == account.accountId && sameTexts(answers, message);
    if (!current)
        return std::nullopt;
    return applyMatching(message, account, &answers);
}

EmailMessage EmailRuleService::applyMatching(const EmailMessage &message, const AccountRules &account,
                                             const TextAnswers *answers)
{
    EmailMessage copy = message;
    FoldedTexts texts(message);
    for (qsizetype i = 0; i < account.rules.size(); ++i) {
        const EmailRule &rule = account.rules.at(i);
        if (!rule.isEnabled || rule.isDamaged)
            continue;
        const auto &needles = account.folded.at(i);
        if (!matchesFlags(rule.conditions, message))
            continue;
        if (answers ? !answers->passed.at(i)
                    : !matchesTexts(needles.from, needles.subject, needles.body, message, texts))
            continue;
        RuleActions actions = rule.actions;
        // A folder of another account (or one that no longer exists) would file the copy where
        // the account cannot reach it.
        if (actions.moveToFolder && !account.folders.contains(*actions.moveToFolder))
            actions.moveToFolder.reset();
        copy = applyActions(actions, std::move(copy));
    }
    return copy;
}

} // namespace orvelle
