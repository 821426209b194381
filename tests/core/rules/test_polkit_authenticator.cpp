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
    bool start(bool withPolkit)
    {
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        m_bus.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_bus.start();
        if (!m_bus.waitForStarted(5000))
            return false;
        while (!m_bus.canReadLine())
            if (!m_bus.waitForReadyRead(5000))
                return false;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        m_connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("mock-system-") + QString::number(++s_count)));
        if (!m_connection->isConnected())
            return false;
        if (!withPolkit)
            return true;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        m_mock.setProcessEnvironment(env);
        // The distribution's interpreter, which has python3-dbusmock.
        m_mock.setProgram(QStringLiteral("/usr/bin/python3"));
        m_mock.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                             QStringLiteral("--template"), QStringLiteral("polkitd")});
        m_mock.start();
        if (!m_mock.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(20000);
        while (!m_connection->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.PolicyKit1")).value()) {
            if (deadline.hasExpired() || m_mock.state() != QProcess::Running)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    void setAllowed(const QStringList &actions)
    {
        QDBusInterface mock(QStringLiteral("org.freedesktop.PolicyKit1"),
                            QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                            QStringLiteral("org.freedesktop.DBus.Mock"), *m_connection);
        const QDBusMessage reply = mock.call(QStringLiteral("SetAllowed"), actions);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

    PolkitAuthenticator::Options options() const
    {
        PolkitAuthenticator::Options o;
        o.environment = QProcessEnvironment::systemEnvironment();
        o.environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        o.timeoutMs = 20000;
        return o;
    }

    ~MockPolkit()
    {
        if (m_connection)
            QDBusConnection::disconnectFromBus(m_connection->name());
        for (QProcess *p : {&m_mock, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(1000);
            }
        }
    }

private:
    static inline int s_count = 0;
    QProcess m_bus;
    QProcess m_mock;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_connection;
};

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
        QCOMPARE(answer.outcome, DeviceOwnerAuthentication::Outcome::notAvailable);
    }

    void missingBinaryIsNotAvailable()
    {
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
