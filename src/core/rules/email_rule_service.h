#pragma once
// EmailRuleService: the user's mail rules (table email_rules, one row per rule of one account)
// and the two roads by which they reach mail:
// - new mail: applyRules() applies every enabled rule of the message's account to an in-memory
//   copy during the store's save; nothing is written or sent from here. The account's rules and
//   folders are read once per batch (the cache lives until control returns to the event loop,
//   and any rule write clears it; prefetchRules reads them ahead);
// - stored mail: apply() scans the newest messages of the rule's account, writes the changes in
//   one transaction (each row re-read and changed from its current state) and hands folder moves
//   to the mail service.
//
// Damaged data never matches everything and never blocks mail: a row with an unusable id,
// account_id or name is skipped (and logged) by every read; a rule whose conditions or actions do
// not decode is listed with isDamaged set and never applied (apply() fails with invalidData).
//
// Main thread. Asynchronous operations await the database queue and throw the database layer's
// errors (EmailDatabaseError, SqliteError); applyRules() reads synchronously and throws the same.
// The database must outlive the service.
#include "database/email_database.h"
#include "model/email_message.h"
#include "model/email_rule.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace orvelle {

class EmailRuleService : public QObject
{
    Q_OBJECT
public:
    static constexpr int minimumScanLimit = 1;
    static constexpr int maximumScanLimit = 5000;

    struct Hooks {
        // Reloads the script-rule engine after a successful save or delete (empty: nothing to do).
        std::function<QCoro::Task<>()> reloadScriptRules;
        // Hands the server moves of a stored-road run over: the copies as they were before the
        // write (their folder and UID), to be moved into target. Returns at once.
        std::function<void(QUuid accountId, QUuid target, QList<EmailMessage> copies)> moveOnServer;
        // Stored mail of the account changed (loaded lists should be reloaded).
        std::function<void(QUuid accountId)> storedMailChanged;
    };

    // On EmailDatabase::shared(); the hooks go to EmailService::shared() and EmailStore::shared().
    static EmailRuleService &shared();
    EmailRuleService(EmailDatabase &database, Hooks hooks, QObject *parent = nullptr);

    void setReloadScriptRules(std::function<QCoro::Task<>()> reload);

    // ---- Storage (newest created first) ----
    QCoro::Task<QList<EmailRule>> rules(QUuid accountId);
    // Ordered by account id text, then newest first.
    QCoro::Task<QList<EmailRule>> listRules(std::optional<QUuid> accountId, bool enabledOnly);
    QCoro::Task<std::optional<EmailRule>> rule(QUuid id);
    // Insert or replace by id; updatedAt becomes now, createdAt is kept as given.
    QCoro::Task<> saveRule(EmailRule rule);
    QCoro::Task<> deleteRule(QUuid id);
    QCoro::Task<> setRuleEnabled(QUuid id, bool enabled);

    // ---- New mail ----
    EmailMessage applyRules(const EmailMessage &message);

    // The same in two halves, so that the costly half of a batch can run off the main thread:
    // rulesForBatch() gives the account's rules as applyRules reads them (main thread, reads like
    // applyRules and throws the same); textAnswers() tests their texts against one message (any
    // thread, no database); applyPreparedRules() tests the rest and applies the actions (main
    // thread), giving what applyRules(message) gives. It gives none when the answers no longer
    // hold: the message has other texts than those tested, or a rule was written since.
    struct AccountRules;
    struct TextAnswers {
        EmailContact from;
        QString subject;
        std::optional<QString> textBody, htmlBody;
        QList<quint8> passed; // per rule: its text conditions hold
    };
    std::shared_ptr<const AccountRules> rulesForBatch(const QUuid &accountId);
    // Starts reading the account's rules for a batch that is on its way (returns at once); the
    // next read of that account's rules within a few seconds takes it, unless a rule was written
    // since it was started.
    void prefetchRules(const QUuid &accountId);
    // The same read as a part of a database job of the caller's (run it in a read job, on the
    // database thread); a part that never runs leaves the next read to read again.
    std::function<void(SqliteConnection &)> prefetchRulesPart(const QUuid &accountId);
    static TextAnswers textAnswers(const AccountRules &rules, const EmailMessage &message);
    std::optional<EmailMessage> applyPreparedRules(const EmailMessage &message, const AccountRules &rules,
                                                   const TextAnswers &answers);

    // ---- Stored mail ----
    QCoro::Task<EmailRuleApplicationResult> apply(EmailRule rule, bool dryRun, int limit);
    QCoro::Task<EmailRuleApplicationResult> previewRule(QUuid id, int limit);
    QCoro::Task<EmailRuleApplicationResult> applyRule(QUuid id, bool dryRun, int limit);
    QCoro::Task<EmailRuleApplicationResult> applyEnabledRulesToAccount(QUuid accountId, bool dryRun, int limit);
    QCoro::Task<QList<QUuid>> recentMessageIds(QUuid accountId, int limit);

    // ---- Descriptions (string tables, with built-in fallbacks) ----
    QString describe(const EmailRule &rule) const;
    static QString describeActions(const RuleActions &actions);

    // ---- Rows and pure steps ----
    // Throws EmailDatabaseError::invalidData for an unusable id, account_id, name, conditions or
    // actions column; undecodable JSON gives a damaged rule.
    static EmailRule decodeRule(const SqliteRow &row);
    // The rows that decode, in order; the others are logged and skipped.
    static QList<EmailRule> decodeRules(const QList<SqliteRow> &rows);
    // A row of the scan; throws EmailDatabaseError::invalidData for an unusable id or account_id.
    static EmailMessage decodeMessage(const SqliteRow &row);
    static bool matches(const RuleConditions &conditions, const EmailMessage &message);
    static EmailMessage applyActions(const RuleActions &actions, EmailMessage message);
    static int clampLimit(int limit);

    // Statement texts (the tests compare them).

    // A text as the conditions compare it: case-folded and NFC; ASCII as Latin-1 bytes.
    struct FoldedText {
        static FoldedText of(QStringView s);
        bool contains(const FoldedText &needle) const;
        bool isAscii = false;
        QByteArray ascii; // when isAscii
        QString text;     // otherwise
    };

private:
    const std::shared_ptr<const AccountRules> &cachedRules(const QUuid &accountId);
    void clearRuleCache();
    EmailMessage applyMatching(const EmailMessage &message, const AccountRules &account, const TextAnswers *answers);
    QCoro::Task<> afterRuleWrite(bool reloadEngine);

    EmailDatabase &m_database;
    Hooks m_hooks;
    QHash<QUuid, std::shared_ptr<const AccountRules>> m_ruleCache;
    struct Prefetch {
        // Only the job holds the promise: a job that never runs breaks it, and the wait ends.
        std::future<std::shared_ptr<AccountRules>> result;
        quint64 generation = 0;
        qint64 startedMs = 0;
    };
    QHash<QUuid, std::shared_ptr<Prefetch>> m_prefetches;
    // The last rules read of each account, whose decoded rules the next read takes over for rows
    // that are the same.
    QHash<QUuid, std::shared_ptr<const AccountRules>> m_lastRead;
    bool m_cacheResetQueued = false;
    quint64 m_ruleGeneration = 0; // moves with every rule write
};

// A rule's texts as its conditions test them, folded once per batch.
struct EmailRuleService::AccountRules {
    struct FoldedConditions {
        std::optional<FoldedText> from, subject, body;
    };
    QList<EmailRule> rules;
    QList<FoldedConditions> folded; // one per rule, same order
    QSet<QUuid> folders;
    QUuid accountId;
    quint64 generation = 0; // rule writes seen when read
    // The rows the rules were decoded from; empty when a row did not decode.
    QList<SqliteRow> rows;
};

} // namespace orvelle
