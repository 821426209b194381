/*
 * Runs the polkit authenticator against a private message bus, so that no test touches the real
 * system bus or asks the user anything. The bus address reaches the checking program through its
 * environment, which is why the bus has to be started before the options are taken from it. Three
 * answers are told apart: allowed, refused, and not available, the last both for a bus without
 * polkit and for a program that cannot be started. Allowed and refused are also followed through
 * the privacy lock service to the state of an account.
 */
#include "mock_dbus_bus.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/polkit_authenticator.h"
#include "test_await.h"
#include "test_registry.h"
#include "virtual_relock_timer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace orvelle;

namespace {

// A private bus standing in for the system bus, with python3-dbusmock's polkitd on it.
class MockPolkit
{
public:
    // Without polkit the right side of the || is skipped and start() succeeds with a bare bus, the
    // setting noPolkitIsNotAvailable needs.
    bool start(bool withPolkit)
    {
        if (!m_dbus.start(QStringLiteral("mock-system-")))
            return false;
        return !withPolkit ||
            m_dbus.startMock(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                             {QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral("polkitd")},
                             QStringLiteral("org.freedesktop.PolicyKit1"));
    }

    // Replaces the mock's list of permitted actions, so it needs a bus started with polkit.
    // QVERIFY2 returns from this helper alone: the test is marked as failed, but its next lines
    // still run.
    void setAllowed(const QStringList &actions)
    {
        QDBusInterface mock(QStringLiteral("org.freedesktop.PolicyKit1"),
                            QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                            QStringLiteral("org.freedesktop.DBus.Mock"), m_dbus.connection());
        const QDBusMessage reply = mock.call(QStringLiteral("SetAllowed"), actions);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    PolkitAuthenticator::Options options() const
    {
        PolkitAuthenticator::Options o;
        // The whole environment is copied and one entry replaced, so the program keeps its PATH
        // and the like while it connects to the private bus.
        o.environment = QProcessEnvironment::systemEnvironment();
        o.environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_dbus.address());
        o.timeoutMs = 20000;
        return o;
    }

private:
    // The tests declare their MockPolkit before the authenticators and services, so the bus is
    // destroyed after them.
    test::MockDBusBus m_dbus;
};

// Asked before anything is started, so a machine without these programs skips the test instead of
// failing it.
bool toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pkcheck")).isEmpty() &&
        !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

} // namespace

class TestPolkitAuthenticator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each option and each value is a list element of its own, so no shell splits or quotes them.
    // The process is the configured pid, 4242, as decimal text.
    void argumentsAreArgv()
    {
        PolkitAuthenticator::Options o;
        o.pid = 4242;
        PolkitAuthenticator auth(o);
        QCOMPARE(auth.arguments(),
                 (QStringList{
                     QStringLiteral("--action-id"), QStringLiteral("com.tarnwick.orvelle.unlock-private-account"),
                     QStringLiteral("--process"), QStringLiteral("4242"), QStringLiteral("--allow-user-interaction")}));
    }

    void allowed()
    {
        if (!toolsPresent())
            QSKIP("pkcheck or dbus-daemon missing");
        MockPolkit polkit;
        QVERIFY(polkit.start(true));
        polkit.setAllowed({PolkitAuthenticator::unlockActionId});
        PolkitAuthenticator auth(polkit.options());
        const auto answer = test::await(auth.authenticate(QStringLiteral("x")));
        QCOMPARE(answer.outcome, DeviceOwnerAuthentication::Outcome::success);

        // Through the service: the account opens.
        EmailAccount account;
        account.id = QUuid::createUuid();
        account.requiresBiometricUnlock = true;
        // The virtual timer keeps the relock countdown from running in real time. No account
        // lookup is given, so the tests pass the whole account and not just its id.
        EmailPrivacyLockService service(std::make_shared<PolkitAuthenticator>(polkit.options()),
                                        std::make_shared<test::VirtualRelockTimer>(), nullptr);
        QVERIFY(test::await(service.unlock(account)));
        QVERIFY(service.isUnlocked(account));
    }

    void denied()
    {
        if (!toolsPresent())
            QSKIP("pkcheck or dbus-daemon missing");
        MockPolkit polkit;
        QVERIFY(polkit.start(true));
        // Another action is allowed, so polkit is there and answers but refuses this one. That
        // must lead to a failed unlock with a message, and the account has to stay locked.
        polkit.setAllowed({QStringLiteral("org.example.other")});
        EmailAccount account;
        account.id = QUuid::createUuid();
        account.requiresBiometricUnlock = true;
        EmailPrivacyLockService service(std::make_shared<PolkitAuthenticator>(polkit.options()),
                                        std::make_shared<test::VirtualRelockTimer>(), nullptr);
        QVERIFY(!test::await(service.unlock(account)));
        QVERIFY(service.lastErrorMessage().has_value());
        QVERIFY(!service.lastErrorMessage()->isEmpty());
        QVERIFY(!service.isUnlocked(account));
    }

    void noPolkitIsNotAvailable()
    {
        if (!toolsPresent())
            QSKIP("pkcheck or dbus-daemon missing");
        MockPolkit bus;
        QVERIFY(bus.start(false));
        PolkitAuthenticator auth(bus.options());
        const auto answer = test::await(auth.authenticate(QStringLiteral("x")));
        // With the bus up and nobody owning the polkit name, the answer has to differ from a
        // refusal: the user was not turned down, the check could not be made.
        QCOMPARE(answer.outcome, DeviceOwnerAuthentication::Outcome::notAvailable);
    }

    void missingBinaryIsNotAvailable()
    {
        // Needs neither bus nor tools, so it runs on every machine. The process fails to start,
        // and no reason is given; for that case the lock service puts in its own text.
        PolkitAuthenticator::Options o;
        o.program = QStringLiteral("/nonexistent/pkcheck");
        PolkitAuthenticator auth(o);
        const auto answer = test::await(auth.authenticate(QStringLiteral("x")));
        QCOMPARE(answer.outcome, DeviceOwnerAuthentication::Outcome::notAvailable);
        QCOMPARE(answer.reason, std::nullopt);
    }
};

ORVELLE_TEST(TestPolkitAuthenticator)
#include "test_polkit_authenticator.moc"
