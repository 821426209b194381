/*
 * Wires an action item store to a fixture's database and mail store and fills it with seven items
 * that between them are open, snoozed and done. The constructor adds nothing; addItems() has to
 * run to its end, which it marks by setting m_done, before a view or test can count on the set.
 * Message and account ids are recomputed from fixed strings, so a caller can name a seeded message
 * without a query.
 */
#include "action_views_seed.h"

#include "platform/clock.h"
#include "receive/private_account_gate.h"
#include "receive/system_notification_center.h"
#include "store/email_store.h"
#include "ui_test_fixture.h"

namespace orvelle::test {

// With an owner, the store is created under that QObject; without one, m_ownedStore holds it.
// m_store points at it in both cases, so the other methods need not tell them apart.
ActionViewsSeed::ActionViewsSeed(UiTestFixture &fixture, QObject *owner)
    : m_fixture(fixture), m_gate(std::make_unique<PrivateAccountGate>()),
      m_center(std::make_shared<NoOpSystemNotificationCenter>())
{
    EmailActionStore::Dependencies d{&fixture.database(), &fixture.store(), m_gate.get(), m_center.get()};
    if (owner) {
        m_store = new EmailActionStore(d, owner);
    } else {
        m_ownedStore = std::make_unique<EmailActionStore>(d);
        m_store = m_ownedStore.get();
    }
}

// Defaulted here because the header only forward-declares PrivateAccountGate, and unique_ptr needs
// the complete type to delete it.
ActionViewsSeed::~ActionViewsSeed() = default;

PrivateAccountGate &ActionViewsSeed::gate()
{
    return *m_gate;
}

QUuid ActionViewsSeed::message(int i)
{
    return MailSeed::stableId(QStringLiteral("inbox:%1").arg(i));
}

QCoro::Task<> ActionViewsSeed::addItems()
{
    EmailStore &mail = m_fixture.store();
    auto accounts = mail.loadAccounts();
    co_await accounts;
    auto folders = mail.loadFolders();
    co_await folders;
    const QUuid inbox = MailSeed::stableId(QStringLiteral("folder:inbox"));
    auto messages = mail.loadMessages(inbox);
    co_await messages;
    const QUuid account = MailSeed::stableId(QStringLiteral("account:main"));
    const QDateTime now = clock::now();
    // One fixed set: items an earlier seed on the same database left are removed first.
    auto loading = m_store->refresh();
    co_await loading;
    const QList<EmailActionItem> leftOver = m_store->items(); // a copy: each removal refreshes the list
    for (const EmailActionItem &left : leftOver) {
        auto removing = m_store->remove(left);
        co_await removing;
    }

    auto ai = m_store->addAIItems(
        {QStringLiteral("Send the Q3 report to finance"), QStringLiteral("Confirm the venue for the offsite")},
        message(0), account);
    co_await ai;
    // Due an hour before now, so the set has one overdue item; the flights below fall due 26 hours
    // ahead.
    auto manual =
        m_store->addManualItem(QStringLiteral("Call Ann about the contract"), message(0), account, now.addSecs(-3600));
    co_await manual;
    auto second = m_store->addManualItem(QStringLiteral("Book flights for the conference"), message(1), account,
                                         now.addSecs(26 * 3600));
    co_await second;
    auto third = m_store->addAIItems({QStringLiteral("Review the pull request"), QStringLiteral("Reply to the survey"),
                                      QStringLiteral("Renew the domain")},
                                     message(2), account);
    co_await third;

    // Snoozing one and finishing two of the seven leaves four open: the report, the call, the
    // flights and the pull request.
    const QList<EmailActionItem> all = m_store->items();
    for (const EmailActionItem &item : all) {
        if (item.title == QLatin1String("Confirm the venue for the offsite")) {
            auto snoozing = m_store->snooze(item, now.addSecs(5 * 3600));
            co_await snoozing;
        } else if (item.title == QLatin1String("Reply to the survey")) {
            auto finishing = m_store->markDone(item);
            co_await finishing;
        } else if (item.title == QLatin1String("Renew the domain")) {
            auto finishing = m_store->markDone(item);
            co_await finishing;
        }
    }
    // Set after the last await, so a poller never sees true while a change is still pending.
    m_done = true;
}

} // namespace orvelle::test
