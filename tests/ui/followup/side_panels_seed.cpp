/*
 * Builds the services behind the side panels on one fixture and puts a fixed set of marks, a
 * snooze and notes on the first six inbox messages. The constructor only connects the services;
 * addMarks() loads the mail, applies the marks one after another and then sets m_done. The
 * services get pointers or references to the fixture's stores and to each other, so the fixture
 * has to outlive the seed.
 */
#include "side_panels_seed.h"

#include "platform/clock.h"
#include "preferences/user_preferences.h"
#include "receive/system_notification_center.h"
#include "store/email_store.h"
#include "ui_test_fixture.h"

namespace orvelle::test {

SidePanelsSeed::SidePanelsSeed(UiTestFixture &fixture)
    : m_fixture(fixture), m_center(std::make_shared<NoOpSystemNotificationCenter>())
{
    // Creation order matters: the follow-up service takes m_actions and the profile service takes
    // m_contacts. The members are declared in the same order, so on destruction the dependents go
    // first.
    m_actions = std::make_unique<EmailActionStore>(
        EmailActionStore::Dependencies{&fixture.database(), &fixture.store(), &m_gate, m_center.get()});
    m_followUp = std::make_unique<EmailFollowUpService>(EmailFollowUpService::Dependencies{
        &fixture.database(), &fixture.store(), &fixture.preferences(), m_actions.get(), &m_gate, m_center.get()});
    m_snooze = std::make_unique<SnoozeService>(
        SnoozeService::Dependencies{&fixture.store(), &fixture.database(), m_center.get()});
    m_notes = std::make_unique<EmailInternalNoteService>(&fixture.database(), &fixture.store());
    m_contacts = std::make_unique<ContactStore>(fixture.database());
    UserPreferences *preferences = &fixture.preferences();
    // The lambda reads the VIP senders from the preferences on each call, so a later change is
    // seen.
    m_profiles = std::make_unique<SenderProfileService>(
        fixture.database(), m_contacts.get(), [preferences] { return preferences->get<Setting::emailVIPSenders>(); });
}

SidePanelsSeed::~SidePanelsSeed() = default;

QUuid SidePanelsSeed::message(int i)
{
    return MailSeed::stableId(QStringLiteral("inbox:%1").arg(i));
}

QUuid SidePanelsSeed::account()
{
    return MailSeed::stableId(QStringLiteral("account:main"));
}

QCoro::Task<> SidePanelsSeed::addMarks()
{
    EmailStore &mail = m_fixture.store();
    auto accounts = mail.loadAccounts();
    co_await accounts;
    auto folders = mail.loadFolders();
    co_await folders;
    auto messages = mail.loadMessages(MailSeed::stableId(QStringLiteral("folder:inbox")));
    co_await messages;
    const QDateTime now = clock::now();
    // Dereferences the lookup unchecked, so the inbox must be loaded and hold messages 0 to 5. It
    // is called afresh for each mark and so passes on the message as the store has it then.
    const auto held = [&mail](int i) { return *mail.message(message(i)); };

    // Reply-later times on both sides of now: ten minutes past, three hours ahead and three days
    // ahead.
    auto a = m_followUp->setReplyLater(held(0), now.addSecs(-600));
    co_await a;
    auto b = m_followUp->setReplyLater(held(1), now.addSecs(3 * 3600));
    co_await b;
    auto c = m_followUp->setReplyLater(held(2), now.addDays(3));
    co_await c;
    // Message 2 already has a reply-later mark and is marked here a second way.
    auto d = m_followUp->setWaitingOn(held(2), now.addDays(-6));
    co_await d;
    auto e = m_followUp->setWaitingOn(held(3), now.addDays(-2));
    co_await e;
    auto f = m_snooze->snooze(held(4), now.addDays(1));
    co_await f;
    // The only note with a line break. Messages 0 and 3 also carry a mark, while message 5 has
    // just its note.
    auto g = m_notes->setNote(
        QStringLiteral("Call back on Monday about the contract renewal.\nAsk for the signed copy."), held(0));
    co_await g;
    auto h = m_notes->setNote(QStringLiteral("Waiting for the revised figures"), held(3));
    co_await h;
    auto i = m_notes->setNote(QStringLiteral("Keep for the audit"), held(5));
    co_await i;
    m_done = true;
}

} // namespace orvelle::test
