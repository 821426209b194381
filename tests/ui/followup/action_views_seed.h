#pragma once
// Action items over the seeded mail of a UiTestFixture: a store of its own (no timer, notifications
// to nowhere) and a fixed set of items of every state on the first inbox messages.
#include "followup/email_action_store.h"
#include "mail_seed.h"

#include <QCoroTask>
#include <memory>

namespace orvelle {
class PrivateAccountGate;
class SystemNotificationCenter;
} // namespace orvelle

namespace orvelle::test {

class UiTestFixture;

class ActionViewsSeed
{
public:
    explicit ActionViewsSeed(UiTestFixture &fixture, QObject *owner = nullptr);
    ~ActionViewsSeed();

    EmailActionStore &store() { return *m_store; }
    PrivateAccountGate &gate();
    static QUuid message(int i);

    // Loads the seeded mail into the central store and adds the items; done() turns true after.
    QCoro::Task<> addItems();
    bool done() const { return m_done; }

private:
    UiTestFixture &m_fixture;
    std::unique_ptr<PrivateAccountGate> m_gate;
    std::shared_ptr<SystemNotificationCenter> m_center;
    EmailActionStore *m_store = nullptr;
    std::unique_ptr<EmailActionStore> m_ownedStore;
    bool m_done = false;
};

} // namespace orvelle::test
