#pragma once
// The rule services on a store fixture's own database and settings file, with recording hooks.
#include "../store/store_fixture.h"

#include "rules/email_category_service.h"
#include "rules/email_junk_filter_service.h"
#include "rules/email_rule_service.h"
#include "rules/rules_receive_pipeline.h"
#include "rules/sender_category_service.h"

#include <QHash>
#include <exception>
#include <memory>

namespace orvelle::test {

// The error a task ended with (null when it succeeded). QCoro::waitFor does not pass a task's
// error on, so tests that expect one await it through this.
struct Failure {
    std::exception_ptr error;
    explicit operator bool() const { return bool(error); }
};
template<typename T> QCoro::Task<Failure> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}
template<typename T> Failure awaitFailure(QCoro::Task<T> task)
{
    return await(failureOf(std::move(task)));
}
// The error is EmailDatabaseError::invalidData.
bool isInvalidData(const Failure &failure);

struct RecordedMove {
    QUuid accountId;
    QUuid target;
    QList<EmailMessage> copies;
};

class RulesFixture
{
public:
    explicit RulesFixture(const QString &name);
    ~RulesFixture();

    StoreFixture &base() { return m_store; }
    EmailDatabase &db() { return m_store.db(); }
    EmailStore &store() { return m_store.store(); }
    UserDefaults &defaults() { return m_store.defaults(); }
    EmailJunkFilterService &junk() { return *m_junk; }
    EmailRuleService &rules() { return *m_rules; }
    SenderCategoryService &senders() { return *m_senders; }
    EmailCategoryService &categories() { return m_categories; }
    std::shared_ptr<RulesReceivePipeline> pipeline();

    // Trained categories by normalised address, and the VIP list the service reads and writes.
    QHash<QString, SenderCategory> trained;
    QStringList vip;
    int vipWrites = 0;
    QList<RecordedMove> moves;
    QList<QUuid> changedAccounts;

    // A rule row written as given (raw column values).
    void insertRuleRow(const SqliteValue &id, const SqliteValue &accountId, const SqliteValue &name,
                       const SqliteValue &conditions, const SqliteValue &actions, qint64 createdAt = 1);
    EmailRule makeRule(const QUuid &accountId, const QString &name, RuleConditions c, RuleActions a, double createdAt);
    void saveRule(const EmailRule &rule);

private:
    StoreFixture m_store;
    std::unique_ptr<EmailJunkFilterService> m_junk;
    std::unique_ptr<EmailRuleService> m_rules;
    std::unique_ptr<SenderCategoryService> m_senders;
    EmailCategoryService m_categories;
};

} // namespace orvelle::test
