// The hold-to-act shortcut inside the application (key table) and through a mocked desktop portal.
#include "app_test_support.h"
#include "mock_dbus_bus.h"
#include "test_registry.h"
#include "ui/app/global_shortcut_monitor.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// "P:a:CS" presses A with Control and Shift; "R:ctrl:" releases Control; "ctrl" is the Control key.
void sendKeys(QWidget *target, const QString &script)
{
    // Steps run left to right. Empty parts are skipped, so extra blanks between steps do no harm
    // and an empty script sends nothing.
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A missing field reads as an empty string through value(), so "P:q:" means no modifiers.
        // The key name must not be empty, because name.at(0) below needs a first character.
        const auto parts = step.split(QLatin1Char(':'));
        const bool press = parts.value(0) == QLatin1String("P");
        const QString name = parts.value(1);
        // Letters must be lower case for the sum to work: "r" gives Key_A + 17, which is Key_R.
        const int key = name == QLatin1String("ctrl") ? Qt::Key_Control : Qt::Key_A + (name.at(0).toLatin1() - 'a');
        Qt::KeyboardModifiers mods;
        for (const QChar m : parts.value(2)) {
            if (m == QLatin1Char('C'))
                mods |= Qt::ControlModifier;
            if (m == QLatin1Char('S'))
                mods |= Qt::ShiftModifier;
            if (m == QLatin1Char('A'))
                mods |= Qt::AltModifier;
        }
        // A QLineEdit inserts the text of a key event, so text is sent only where a real keyboard
        // would type: "P:q:" carries "q", while "P:r:A" and "P:k:C" carry none. Shift alone leaves
        // the letter in lower case.
        const QString text =
            key == Qt::Key_Control || (mods & (Qt::ControlModifier | Qt::AltModifier)) ? QString() : name;
        // The auto-repeat flag keeps its default of false, so a key pressed twice in a script
        // looks like two separate presses.
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, text);
        // sendEvent delivers before it returns and passes through the application's event filters,
        // so the callers can compare counters and text straight after the script without waiting.
        QApplication::sendEvent(target, &event);
    }
}

// A private session bus with python3-dbusmock's stand-in for the GlobalShortcuts portal.
class MockPortal
{
public:
    // Brings things up in the order they depend on each other: the bus, the mock process on it,
    // then the method the mock must answer. This has to be done before a monitor starts on bus(),
    // or its CreateSession call would find no such method.
    bool start()
    {
        if (!m_dbus.start(QStringLiteral("mock-portal-")) ||
            !m_dbus.startMock(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                              {QStringLiteral("--session"), QStringLiteral("org.freedesktop.portal.Desktop"),
                               QStringLiteral("/org/freedesktop/portal/desktop"),
                               QStringLiteral("org.freedesktop.portal.GlobalShortcuts")},
                              QStringLiteral("org.freedesktop.portal.Desktop")))
            return false;
        QDBusInterface mock(QStringLiteral("org.freedesktop.portal.Desktop"),
                            QStringLiteral("/org/freedesktop/portal/desktop"),
                            QStringLiteral("org.freedesktop.DBus.Mock"), m_dbus.connection());
        // CreateSession takes an options map and answers with a fixed request path. The last
        // argument is Python code that the mock runs for each call, and what it stores in ret
        // becomes the reply.
        const QDBusMessage reply =
            mock.call(QStringLiteral("AddMethod"), QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                      QStringLiteral("CreateSession"), QStringLiteral("a{sv}"), QStringLiteral("o"),
                      QStringLiteral("ret = '/org/freedesktop/portal/desktop/request/x/y'"));
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    QDBusConnection &bus() { return m_dbus.connection(); }
    // Makes the mock send a portal signal from its own bus name. Name is "Activated" or
    // "Deactivated" in the test below; session and id are free, so signals meant for somebody else
    // can be sent as well.
    void emitSignal(const QString &name, const QString &session, const QString &id)
    {
        QDBusInterface mock(QStringLiteral("org.freedesktop.portal.Desktop"),
                            QStringLiteral("/org/freedesktop/portal/desktop"),
                            QStringLiteral("org.freedesktop.DBus.Mock"), m_dbus.connection());
        // The signature is session path, shortcut id, 64-bit timestamp and options. The path and
        // the number are wrapped in their exact types, because a plain QString or int would travel
        // as another D-Bus type than "o" or "t".
        const QDBusMessage reply =
            mock.call(QStringLiteral("EmitSignal"), QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), name,
                      QStringLiteral("osta{sv}"),
                      QVariantList{QVariant::fromValue(QDBusObjectPath(session)), id,
                                   QVariant::fromValue(qulonglong(1)), QVariantMap()});
        // A failed check returns from this helper only; the calling test is marked as failed but
        // runs on.
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }

private:
    orvelle::test::MockDBusBus m_dbus;
};

} // namespace

// Runs the monitor on both of its inputs. With a connection that was never opened it has to work
// from the key events of the application, and with the mock's bus it has to follow the portal's
// signals.
class TestGlobalShortcutMonitor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each data row too. The line edits are created without a parent and
    // no test deletes them, so they would otherwise pile up and compete for the focus.
    void cleanup() { deleteTopLevelWidgets(); }

    void inApplication_data()
    {
        // Key and modifiers are the arguments of startMonitoring, keys is a script for sendKeys,
        // and the last three columns are the expected callback counts and the text left in the
        // line edit.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("releases");
        QTest::addColumn<QString>("typed");
        const int alt = Qt::AltModifier;
        const int ctrl = Qt::ControlModifier;
        const int lone = GlobalShortcutMonitor::loneControl;
        QTest::newRow("combination pressed and released, key-down swallowed")
            << int(Qt::Key_R) << alt << QStringLiteral("P:r:A R:r:A") << 1 << 1 << QString();
        // Since the second press is not flagged as a repeat, it must be dropped because the key is
        // already down.
        QTest::newRow("held key repeats once")
            << int(Qt::Key_R) << alt << QStringLiteral("P:r:A P:r:A R:r:A") << 1 << 1 << QString();
        QTest::newRow("other key untouched")
            << int(Qt::Key_R) << alt << QStringLiteral("P:q: R:q:") << 0 << 0 << QStringLiteral("q");
        // The shortcut is Control+R but a bare R is sent: both callbacks fire, and the letter
        // still reaches the line edit.
        QTest::newRow("control not compared for the press, not swallowed")
            << int(Qt::Key_R) << ctrl << QStringLiteral("P:r: R:r:") << 1 << 1 << QStringLiteral("r");
        // The release carries no modifiers, because Control is already up by then; the press does
        // carry its own.
        QTest::newRow("lone control") << lone << 0 << QStringLiteral("P:ctrl:C R:ctrl:") << 1 << 1 << QString();
        QTest::newRow("control with shift reports nothing")
            << lone << 0 << QStringLiteral("P:ctrl:CS R:ctrl:S") << 0 << 0 << QString();
        // The press is reported as soon as Control goes down, before K can be known. Once K
        // arrives the hold is no longer a lone Control, so its release stays unreported: one
        // press, no release.
        QTest::newRow("control and a letter: press only")
            << lone << 0 << QStringLiteral("P:ctrl:C P:k:C R:k:C R:ctrl:") << 1 << 0 << QString();
        QTest::newRow("fn not supported")
            << GlobalShortcutMonitor::fnKey << 0 << QStringLiteral("P:ctrl:C R:ctrl:") << 0 << 0 << QString();
    }
    void inApplication()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, keys);
        QFETCH(int, presses);
        QFETCH(int, releases);
        QFETCH(QString, typed);
        auto *edit = new QLineEdit;
        edit->show();
        edit->activateWindow();
        edit->setFocus();
        // Activation and focus come back from the window system later, so the check is retried.
        QTRY_VERIFY(edit->hasFocus());

        // Created before the monitor, so that messages from startMonitoring are caught too.
        LogCapture log;
        // No connection of this name has been opened, so the object is a disconnected one and no
        // portal can be reached.
        GlobalShortcutMonitor monitor(QDBusConnection(QStringLiteral("none")));
        int pressed = 0;
        int released = 0;
        monitor.onShortcutPressed = [&] { ++pressed; };
        monitor.onShortcutReleased = [&] { ++released; };
        monitor.startMonitoring(key, Qt::KeyboardModifiers(modifiers));
        sendKeys(edit, keys);
        QCOMPARE(pressed, presses);
        QCOMPARE(released, releases);
        QCOMPARE(edit->text(), typed);
        if (key == GlobalShortcutMonitor::fnKey)
            QCOMPARE(log.matching(QStringLiteral("not supported")).size(), 1);
        // No line holds the code of a key other than the shortcut's.
        for (const QString &line : log.lines()) {
            // K and Q are the non-shortcut letters in the rows; their codes are 75 and 81 in
            // decimal. The search is for a substring, so a log line with a longer number such as
            // 1750 would fail as well.
            QVERIFY2(!line.contains(QString::number(Qt::Key_K)) && !line.contains(QString::number(Qt::Key_Q)),
                     qPrintable(line));
        }
        monitor.stopMonitoring();
        // The counters are not reset, so playing the same script again must leave the press count
        // where it was.
        sendKeys(edit, keys);
        QCOMPARE(pressed, presses);
    }

    void controlFlagIsPassed()
    {
        auto *edit = new QLineEdit;
        edit->show();
        edit->activateWindow();
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        GlobalShortcutMonitor monitor(QDBusConnection(QStringLiteral("none")));
        QList<bool> presses;
        QList<bool> releases;
        monitor.onShortcutPressedWithCtrl = [&](bool c) { presses << c; };
        monitor.onShortcutReleasedWithCtrl = [&](bool c) { releases << c; };
        // Control is down in both events of the script, so both callbacks should receive true.
        // Comparing whole lists also proves that each was called exactly once.
        monitor.startMonitoring(Qt::Key_R, Qt::ControlModifier);
        sendKeys(edit, QStringLiteral("P:r:C R:r:C"));
        QCOMPARE(presses, QList<bool>{true});
        QCOMPARE(releases, QList<bool>{true});
    }

    void portalSignalsDriveTheCallbacks()
    {
        // The daemon is looked up first, so Python is only started when it is there. A missing
        // interpreter gives a non-zero result just as a failed import does, and the test is
        // skipped in both cases.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            QProcess::execute(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            QSKIP("dbus-daemon or python3-dbusmock missing");
        // Declared before the monitor, so it is destroyed after it and the bus object outlives its
        // user.
        MockPortal portal;
        QVERIFY(portal.start());
        GlobalShortcutMonitor monitor(portal.bus());
        int pressed = 0;
        int released = 0;
        monitor.onShortcutPressed = [&] { ++pressed; };
        monitor.onShortcutReleased = [&] { ++released; };
        monitor.startMonitoring(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        // The session has to be known as soon as startMonitoring returns, because the signals
        // below are addressed to it.
        QVERIFY(!monitor.portalSession().isEmpty());

        // Two signals that must be ignored go first: one for another session, one with another
        // shortcut id. Only the third matches in both.
        portal.emitSignal(QStringLiteral("Activated"),
                          QStringLiteral("/org/freedesktop/portal/desktop/session/other/x"),
                          GlobalShortcutMonitor::portalShortcutId());
        portal.emitSignal(QStringLiteral("Activated"), monitor.portalSession(), QStringLiteral("someone-else"));
        portal.emitSignal(QStringLiteral("Activated"), monitor.portalSession(),
                          GlobalShortcutMonitor::portalShortcutId());
        QTRY_COMPARE(pressed, 1);
        portal.emitSignal(QStringLiteral("Deactivated"), monitor.portalSession(),
                          GlobalShortcutMonitor::portalShortcutId());
        QTRY_COMPARE(released, 1);
        // The wait for one press could already be met by a wrongly accepted first signal. Signals
        // from one sender arrive in order, so once the release is in, all three have been handled
        // and a wrong one would show here as 2 or 3.
        QCOMPARE(pressed, 1);
    }
};

ORVELLE_TEST(TestGlobalShortcutMonitor)
#include "test_global_shortcut_monitor.moc"
