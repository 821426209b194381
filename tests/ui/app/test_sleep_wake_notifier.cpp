// Sleep and wake through logind: python3-dbusmock's logind on a private bus standing in for the
// system bus.
#include "app_test_support.h"
#include "mock_dbus_bus.h"
#include "test_registry.h"
#include "ui/app/sleep_wake_notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// One entry of logind's list of inhibitor locks. What names the blocked action, and mode tells
// whether the lock delays it or blocks it.
struct Inhibitor {
    QString what, who, why, mode;
};

class MockLogind
{
public:
    // The mock's logind template supplies the manager object and its methods, so nothing has to be
    // added by hand. The template can only be started once the bus is running.
    bool start()
    {
        return m_dbus.start(QStringLiteral("mock-logind-")) &&
            m_dbus.startMock(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                             {QStringLiteral("--system"), QStringLiteral("--template"), QStringLiteral("logind")},
                             QStringLiteral("org.freedesktop.login1"));
    }
    QDBusConnection &bus() { return m_dbus.connection(); }

    // Asks the mock which locks are held at this moment. An error reply gives an empty list, which
    // looks the same as no locks.
    QList<Inhibitor> inhibitors()
    {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = m_dbus.connection().call(call);
        QList<Inhibitor> out;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return out;
        const auto arg = reply.arguments().value(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            Inhibitor i;
            uint uid = 0, pid = 0;
            arg.beginStructure();
            // The fields must be read in the order of the reply. The user and process ids are not
            // kept but still have to be read, or the structure would not be used up before it is
            // closed.
            arg >> i.what >> i.who >> i.why >> i.mode >> uid >> pid;
            arg.endStructure();
            out << i;
        }
        arg.endArray();
        return out;
    }
    // Both fields must match, which keeps the "sleep"/"delay" lock of the monitoring apart from
    // the "idle"/"block" lock of preventSleep.
    int count(const QString &what, const QString &mode)
    {
        int n = 0;
        for (const auto &i : inhibitors())
            n += i.what == what && i.mode == mode ? 1 : 0;
        return n;
    }
    // logind sends true just before the machine sleeps and false after it has woken.
    void prepareForSleep(bool start)
    {
        QDBusInterface mock(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.DBus.Mock"), m_dbus.connection());
        const QDBusMessage reply =
            mock.call(QStringLiteral("EmitSignal"), QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), QStringLiteral("b"), QVariantList{start});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

private:
    orvelle::test::MockDBusBus m_dbus;
};

bool toolsPresent()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() &&
        QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) == 0;
}

} // namespace

class TestSleepWakeNotifier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sleepAndWake()
    {
        if (!toolsPresent())
            QSKIP("dbus-daemon or python3-dbusmock missing");
        MockLogind logind;
        QVERIFY(logind.start());
        SleepWakeNotifier notifier(logind.bus());
        int willSleep = 0;
        int didWake = 0;
        // Starts at the wrong value, so the check below passes only if the callback ran and the
        // state had already changed by then.
        bool awakeAtCallback = true;
        notifier.onSystemWillSleep = [&] {
            ++willSleep;
            awakeAtCallback = notifier.isSystemAwake();
        };
        notifier.onSystemDidWake = [&] { ++didWake; };
        QSignalSpy awake(&notifier, &SleepWakeNotifier::isSystemAwakeChanged);
        notifier.startMonitoring();
        QVERIFY(notifier.isSystemAwake());
        // While the system is awake one delay lock is held, which makes logind wait for the
        // application before it sleeps.
        QTRY_COMPARE(logind.count(QStringLiteral("sleep"), QStringLiteral("delay")), 1);

        logind.prepareForSleep(true);
        QTRY_COMPARE(willSleep, 1);
        QVERIFY(!awakeAtCallback);
        QVERIFY(!notifier.isSystemAwake());
        // The lock must be given up once the callback is done, or sleep would be held back until
        // logind's own time limit.
        QTRY_COMPARE(logind.count(QStringLiteral("sleep"), QStringLiteral("delay")), 0);

        logind.prepareForSleep(false);
        QTRY_COMPARE(didWake, 1);
        QVERIFY(notifier.isSystemAwake());
        // A released lock cannot be used again, so a new one is taken for the next sleep.
        QTRY_COMPARE(logind.count(QStringLiteral("sleep"), QStringLiteral("delay")), 1);
        // Exactly one change in each direction; starting to monitor must not report one, as the
        // state is already awake.
        QCOMPARE(awake.size(), 2);
        QCOMPARE(awake.at(0).at(0).toBool(), false);
        QCOMPARE(awake.at(1).at(0).toBool(), true);
    }

    void willSleepWithoutCallbackStillAllows()
    {
        if (!toolsPresent())
            QSKIP("dbus-daemon or python3-dbusmock missing");
        MockLogind logind;
        QVERIFY(logind.start());
        SleepWakeNotifier notifier(logind.bus());
        // No callback is set here. The state must still change and the lock must still be
        // released, or an application without a handler would delay each sleep.
        notifier.startMonitoring();
        QTRY_COMPARE(logind.count(QStringLiteral("sleep"), QStringLiteral("delay")), 1);
        logind.prepareForSleep(true);
        QTRY_VERIFY(!notifier.isSystemAwake());
        QTRY_COMPARE(logind.count(QStringLiteral("sleep"), QStringLiteral("delay")), 0);
    }

    void preventSleepHoldsOneIdleBlock()
    {
        if (!toolsPresent())
            QSKIP("dbus-daemon or python3-dbusmock missing");
        MockLogind logind;
        QVERIFY(logind.start());
        SleepWakeNotifier notifier(logind.bus());
        LogCapture log;
        // Nothing is held yet, so this only writes a log line.
        notifier.allowSleep();
        QCOMPARE(log.matching(QStringLiteral("没有活动的防睡眠断言")).size(), 1);

        notifier.preventSleep();
        // The second call must neither take another lock nor change the reason: the list below
        // holds one entry, still with the default text of the first call.
        notifier.preventSleep(QStringLiteral("other"));
        QVERIFY(notifier.isSleepPrevented());
        QCOMPARE(log.matching(QStringLiteral("已经在防止睡眠模式")).size(), 1);
        const auto held = logind.inhibitors();
        // Monitoring was never started, so there is no delay lock to count, and the idle lock is
        // expected as soon as preventSleep returns.
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().what, QStringLiteral("idle"));
        QCOMPARE(held.first().mode, QStringLiteral("block"));
        QCOMPARE(held.first().why, QStringLiteral("录音中"));

        notifier.allowSleep();
        QVERIFY(!notifier.isSleepPrevented());
        // Polled, because the mock may notice the release a little later.
        QTRY_COMPARE(logind.count(QStringLiteral("idle"), QStringLiteral("block")), 0);
    }
};

ORVELLE_TEST(TestSleepWakeNotifier)
#include "test_sleep_wake_notifier.moc"
