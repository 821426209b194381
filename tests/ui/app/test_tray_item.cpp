// The tray item on a desktop that has a tray: a mocked StatusNotifierWatcher (python3-dbusmock)
// sees the item register, and the item's exported menu holds both entries.
#include "preferences/string_tables.h"
#include "test_registry.h"
#include "ui/app/status_bar_manager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui;

namespace {

// The one string serves as the bus name the mock takes and as the interface its method and
// properties belong to.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// Runs gdbus while this thread keeps its event loop going: calls to the item are answered here.
QString gdbus(const QStringList &arguments)
{
    QProcess p;
    // The spy is connected before the start, so a process that ends quickly cannot be missed. Its
    // wait() runs the event loop, which lets the tray item in this thread answer the call.
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(QStringLiteral("gdbus"), QStringList{QStringLiteral("call"), QStringLiteral("--session")} + arguments);
    // A process that fails to start does not emit finished, so that case also ends here after 15
    // seconds. The null string then fails the caller's check.
    if (!finished.wait(15000))
        return QString();
    // Error output is joined on so that a failed call shows its reason in the test message, and so
    // that it cannot pass for a plain reply.
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

// The mock process is shared by the whole class: initTestCase() starts and equips it, the test
// talks to it through gdbus(), and cleanupTestCase() ends it.
class TestTrayItem : public QObject
{
    Q_OBJECT

    QProcess m_mock;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips the test functions as well, so a machine without a
        // session bus or gdbus reports no failure.
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus (dbus-run-session)");
        if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
            QSKIP("needs gdbus");
        StringTables::installLanguage(QStringLiteral("en"));
        // The watcher must be there before the first tray item is made: Qt asks once per process.
        m_mock.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"), kWatcher,
                      QStringLiteral("/StatusNotifierWatcher"), kWatcher});
        // This only shows that python3 is running. The next line waits until the mock owns its
        // name on the bus, without which the calls below would find no receiver.
        QVERIFY(m_mock.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcher), 15000);
        const QStringList mock{QStringLiteral("--dest"), kWatcher, QStringLiteral("--object-path"),
                               QStringLiteral("/StatusNotifierWatcher")};
        // Gives the mock the method that tray items call to register. It takes one string
        // (signature "s"), and the mock records each call for GetMethodCalls.
        QString out = gdbus(
            mock +
            QStringList{QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Mock.AddMethod"), kWatcher,
                        QStringLiteral("RegisterStatusNotifierItem"), QStringLiteral("s"), QString(), QString()});
        // gdbus prints "()" for a reply without values, so anything else is an error text and goes
        // into the message.
        QVERIFY2(out.trimmed() == QLatin1String("()"), qPrintable(out));
        // Qt reads the host property to decide whether a tray is present, so it must be true
        // before the first item is made. The values are in GVariant text form; "@as" names the
        // type of the empty list, which could not be worked out from its contents.
        out = gdbus(mock +
                    QStringList{QStringLiteral("--method"), QStringLiteral("org.freedesktop.DBus.Mock.AddProperties"),
                                kWatcher,
                                QStringLiteral("{'IsStatusNotifierHostRegistered': <true>, 'ProtocolVersion': <0>, "
                                               "'RegisteredStatusNotifierItems': <@as []>}")});
        QVERIFY2(out.trimmed() == QLatin1String("()"), qPrintable(out));
    }

    void cleanupTestCase()
    {
        // After a skipped set-up the mock was never started and there is nothing to stop.
        if (m_mock.state() != QProcess::NotRunning) {
            m_mock.terminate();
            m_mock.waitForFinished(5000);
        }
    }

    void itemRegistersWithItsMenu()
    {
        StatusBarManager manager([] { return new QMainWindow; });
        manager.showStatusItem();
        // This rests on the mocked watcher and its host property, not on a real desktop panel.
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        const QStringList mock{QStringLiteral("--dest"), kWatcher, QStringLiteral("--object-path"),
                               QStringLiteral("/StatusNotifierWatcher")};
        QString calls;
        // The item registers under its bus name: a well-known one or its unique ":1.n".
        const QRegularExpression item(QStringLiteral("<'([^']+)'>"));
        // Polls the mock's call log with a new gdbus process each time until a string argument
        // appears. The assignment inside the condition keeps the last output for the checks below.
        QTRY_VERIFY_WITH_TIMEOUT((calls = gdbus(mock +
                                                QStringList{QStringLiteral("--method"),
                                                            QStringLiteral("org.freedesktop.DBus.Mock.GetMethodCalls"),
                                                            QStringLiteral("RegisterStatusNotifierItem")}))
                                     .contains(QStringLiteral("<'")),
                                 15000);
        // On failure the message holds the call log and the names on the bus, which tells an item
        // that never registered from one with an unexpected name.
        QVERIFY2(item.match(calls).hasMatch(),
                 qPrintable(calls + QStringLiteral(" / ") +
                            QDBusConnection::sessionBus().interface()->registeredServiceNames().value().join(u' ')));
        // The first quoted argument is taken: from "<':1.7'>" the capture is ":1.7". It is the
        // destination of the calls that follow.
        const QString service = item.match(calls).captured(1);

        // From here on the calls go to the item itself, which lives in this process, and no longer
        // to the mock.
        const QString tooltip = gdbus({QStringLiteral("--dest"), service, QStringLiteral("--object-path"),
                                       QStringLiteral("/StatusNotifierItem"), QStringLiteral("--method"),
                                       QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
        // The property is a structure with several fields, so the text is searched for and not
        // compared as a whole.
        QVERIFY2(tooltip.contains(QStringLiteral("Orvelle")), qPrintable(tooltip));

        const QString menuPath = gdbus({QStringLiteral("--dest"), service, QStringLiteral("--object-path"),
                                        QStringLiteral("/StatusNotifierItem"), QStringLiteral("--method"),
                                        QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                        QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
        // The path is checked first because the layout request below uses it as a fixed string.
        QVERIFY2(menuPath.contains(QStringLiteral("/MenuBar")), qPrintable(menuPath));
        // Asks for the layout from the root entry (0), at full depth (-1) and with no limit on the
        // properties. Writing "int32" in front also keeps the argument from starting with a dash,
        // which would look like an option.
        const QStringList getLayout{QStringLiteral("--dest"),
                                    service,
                                    QStringLiteral("--object-path"),
                                    QStringLiteral("/MenuBar"),
                                    QStringLiteral("--method"),
                                    QStringLiteral("com.canonical.dbusmenu.GetLayout"),
                                    QStringLiteral("0"),
                                    QStringLiteral("int32 -1"),
                                    QStringLiteral("@as []")};
        QString layout = gdbus(getLayout);
        // The menu may be exported a little after the item. There are up to 20 more tries, 100 ms
        // apart, and qWait() keeps the event loop running between them.
        for (int i = 0; i < 20 && !layout.contains(QStringLiteral("Quit")); ++i) {
            QTest::qWait(100);
            layout = gdbus(getLayout);
        }
        // The quotes are part of the search, so a longer label that merely contains the word does
        // not pass.
        QVERIFY2(layout.contains(QStringLiteral("'Quit'")), qPrintable(layout));
        QVERIFY2(layout.contains(QStringLiteral("'Show Orvelle'")), qPrintable(layout));
        QVERIFY2(layout.contains(QStringLiteral("separator")), qPrintable(layout));
        QVERIFY2(layout.contains(QStringLiteral("'Quit'")), qPrintable(layout));
    }
};

ORVELLE_TEST(TestTrayItem)
#include "test_tray_item.moc"
