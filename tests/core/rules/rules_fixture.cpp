/*
 * Builds the rule, junk-filter and sender-category services on one test store and wires their
 * callbacks to the fixture's public members. Tests put trained categories and VIP addresses in,
 * run a service or the pipeline, then read back the recorded moves, changed accounts and VIP
 * writes.
 */
#include "rules_fixture.h"

#include "database/email_database_error.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::test {

// An exception_ptr cannot be inspected directly, so the error is rethrown and caught by type. No
// error, another type or another code gives false.
bool isInvalidData(const Failure &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure.error);
    } catch (const EmailDatabaseError &e) {
        return e.code() == EmailDatabaseError::Code::invalidData;
    } catch (...) {
        return false;
    }
}

// The hooks and lookups capture this, so the fixture must stay at one address while its services
// live. The move hook contacts no server; it only appends the request to moves.
RulesFixture::RulesFixture(const QString &name) : m_store(name)
{
    m_junk = std::make_unique<EmailJunkFilterService>(db(), defaults());
    EmailRuleService::Hooks hooks;
    hooks.moveOnServer = [this](QUuid accountId, QUuid target, QList<EmailMessage> copies) {
        moves.append({accountId, target, copies});
    };
    hooks.storedMailChanged = [this](QUuid accountId) { changedAccounts.append(accountId); };
    m_rules = std::make_unique<EmailRuleService>(db(), hooks);
    m_senders = std::make_unique<SenderCategoryService>(SenderCategoryService::Lookups{
        [this](const QString &address) -> std::optional<SenderCategory> {
            const auto it = trained.constFind(address);
            return it == trained.constEnd() ? std::nullopt : std::optional<SenderCategory>(*it);
        },
        [this] { return vip; },
        [this](const QStringList &list) {
            vip = list;
            ++vipWrites;
        },
        {},
        {},
    });
}

RulesFixture::~RulesFixture() = default;

// The pipeline receives raw pointers to services the fixture owns, so the shared_ptr must not
// outlive the fixture.
std::shared_ptr<RulesReceivePipeline> RulesFixture::pipeline()
{
    return std::make_shared<RulesReceivePipeline>(
        store(), RulesReceivePipeline::Services{m_junk.get(), &m_categories, m_rules.get(), m_senders.get()});
}

// Writes straight to the table, past the rule service, so a column can hold whatever value a test
// passes. The row is enabled, and createdAt fills both time columns.
void RulesFixture::insertRuleRow(const SqliteValue &id, const SqliteValue &accountId, const SqliteValue &name,
                                 const SqliteValue &conditions, const SqliteValue &actions, qint64 createdAt)
{
    db().write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_rules (id, account_id, name, conditions, actions, is_enabled, "
                                 "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 1, ?, ?)"),
                  {id, accountId, name, conditions, actions, createdAt, createdAt});
    });
}

EmailRule RulesFixture::makeRule(const QUuid &accountId, const QString &name, RuleConditions c, RuleActions a,
                                 double createdAt)
{
    EmailRule r;
    r.id = uuid::create();
    r.accountId = accountId;
    r.name = name;
    r.conditions = std::move(c);
    r.actions = std::move(a);
    r.createdAt = clock::fromSeconds(createdAt);
    r.updatedAt = r.createdAt;
    return r;
}

void RulesFixture::saveRule(const EmailRule &rule)
{
    await(m_rules->saveRule(rule));
}

} // namespace orvelle::test
