#pragma once
// The services of the side panels over the seeded mail of a UiTestFixture (no timers,
// notifications to nowhere), and a fixed set of marks and notes on the first inbox messages.
#include "database/contact_store.h"
#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "followup/email_internal_note_service.h"
#include "receive/private_account_gate.h"
#include "receive/snooze_service.h"
#include "rules/sender_profile_service.h"

#include <QCoroTask>
#include <memory>

namespace orvelle {
class SystemNotificationCenter;
}

namespace orvelle::test {

class UiTestFixture;

class SidePanelsSeed
{
public:
    explicit SidePanelsSeed(UiTestFixture &fixture);
    ~SidePanelsSeed();

    EmailActionStore &actions() { return *m_actions; }
    EmailFollowUpService &followUp() { return *m_followUp; }
    SnoozeService &snooze() { return *m_snooze; }
    EmailInternalNoteService &notes() { return *m_notes; }
    ContactStore &contacts() { return *m_contacts; }
    SenderProfileService &profiles() { return *m_profiles; }
    PrivateAccountGate &gate() { return m_gate; }
    static QUuid message(int i);
    static QUuid account();

    // Loads the seeded mail into the store, then marks and notes messages 0 to 5; done() after.
    QCoro::Task<> addMarks();
    bool done() const { return m_done; }

private:
    UiTestFixture &m_fixture;
    PrivateAccountGate m_gate;
    std::shared_ptr<SystemNotificationCenter> m_center;
    std::unique_ptr<EmailActionStore> m_actions;
    std::unique_ptr<EmailFollowUpService> m_followUp;
    std::unique_ptr<SnoozeService> m_snooze;
    std::unique_ptr<EmailInternalNoteService> m_notes;
    std::unique_ptr<ContactStore> m_contacts;
    std::unique_ptr<SenderProfileService> m_profiles;
    bool m_done = false;
};

} // namespace orvelle::test
