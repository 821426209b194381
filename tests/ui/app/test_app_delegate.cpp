// The application delegate over fake service hooks: the launch order and the test-run guard, links,
// the settings shortcut, the observers, reopen after the last window closed, and the stop.
#include "../../core/receive/receive_test_support.h"
#include "app_test_support.h"
#include "model/email_deep_link.h"
#include "platform/test_run.h"
#include "platform/user_defaults.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "receive/freedesktop_notification_center.h"
#include "receive/private_account_gate.h"
#include "test_registry.h"
#include "ui/app/app_delegate.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui_test_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;
using namespace std::chrono_literals;

// Runs a real AppDelegate while its services are replaced by hooks that only note their names. For
// each test, init() builds the fixture, clock, status bar manager and notifications, and launch()
// then builds the delegate over them and runs both launch callbacks. Delayed work moves only with
// m_clock, so a limit of 100 ms or 500 ms is checked on both sides without waiting, while queued
// events and D-Bus traffic still need the event loop. Results are read from the recorded calls,
// signal spies and captured log lines. Because launching changes an environment variable and an
// application-wide quit flag, cleanup() restores both.
Q_DECLARE_METATYPE(orvelle::EmailDeepLink)

namespace {

// Records each hook under its name.
struct HookRecorder {
    // Names in the order in which the hooks ran. Comparing the whole list catches a missing, extra
    // or reordered call.
    QStringList calls;
    // The returned lambdas hold this recorder's address, so the recorder must stay in place and
    // outlive the delegate that received them.
    AppServiceHooks hooks()
    {
        AppServiceHooks h;
        // The name is kept as a bare pointer, which works because each argument is a string
        // literal that lives as long as the program.
        const auto rec = [this](const char *name) { return [this, name] { calls.append(QLatin1String(name)); }; };
        h.startAIBackground = rec("ai");
        h.setupNotifications = rec("notifications");
        h.startDockBadge = rec("badge");
        h.applyLaunchAtLogin = rec("launchAtLogin");
        h.startBackgroundReceive = rec("receive");
        h.startScheduledSend = rec("scheduledSend");
        h.startSnooze = rec("snooze");
        h.startActionStore = rec("actionStore");
        h.startFollowUp = rec("followUp");
        h.rebuildContactsIfEmpty = rec("contacts");
        h.refreshFolderCounts = rec("folderCounts");
        h.stopBackgroundReceive = rec("stopReceive");
        h.stopDockBadge = rec("stopBadge");
        h.stopAllIdle = rec("stopIdle");
        h.cleanupBackgroundTasks = rec("cleanup");
        return h;
    }
};

// The window has no parent. Its central widget gives a test somewhere to put child fields.
QMainWindow *plainMainWindow()
{
    auto *window = new QMainWindow;
    window->setCentralWidget(new QWidget(window));
    window->resize(400, 300);
    return window;
}

} // namespace

class TestAppDelegate : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestFixture> m_fixture;
    std::unique_ptr<timing::VirtualScheduler> m_clock;
    std::unique_ptr<StatusBarManager> m_statusBar;
    std::unique_ptr<AppNotifications> m_notifications;
    std::unique_ptr<AppDelegate> m_delegate;
    // As the last member it is destroyed first, although the delegate's hooks point into it. This
    // is why cleanup() releases the delegate explicitly.
    HookRecorder m_recorder;

    // Sets or removes the test-run variable first, because the delegate's choice of services at
    // launch depends on it.
    AppDelegate &launch(bool testRun)
    {
        if (testRun)
            qputenv(testRunVariable, "1");
        else
            qunsetenv(testRunVariable);
        // The delegate works on these very objects, not on copies, so they must all outlive it.
        m_delegate = std::make_unique<AppDelegate>(AppDelegate::Dependencies{
            m_fixture->preferences(), m_fixture->defaults(), *m_statusBar, *m_notifications, m_recorder.hooks()});
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        // The guard comes back at once, so after launch(false) the rest of the test and the next
        // one count as a test run again.
        qputenv(testRunVariable, "1");
        return *m_delegate;
    }

private Q_SLOTS:
    // A signal spy can record an argument only if its type is known to Qt's meta-type system, so
    // the link type is registered before any spy on emailDeepLinkOpened exists.
    void initTestCase() { qRegisterMetaType<EmailDeepLink>(); }

    void init()
    {
        m_fixture = std::make_unique<UiTestFixture>();
        // The clock is handed to no one, yet advance() releases the delegate's delayed work. It is
        // made here, before launch() can start a delay.
        m_clock = std::make_unique<timing::VirtualScheduler>();
        // The manager gets a factory rather than a window, so a test that registers none, such as
        // links(), still has one to show.
        m_statusBar = std::make_unique<StatusBarManager>([] { return plainMainWindow(); });
        m_notifications = std::make_unique<AppNotifications>();
        // Assigning in place empties the list but keeps the recorder's address.
        m_recorder = {};
    }

    // The order matters: the delegate refers to the objects released after it, so it goes first.
    // The widgets are deleted while the status bar manager still exists, and the fixture, which
    // owns the preferences and defaults, goes last.
    void cleanup()
    {
        m_delegate.reset();
        deleteTopLevelWidgets();
        m_statusBar.reset();
        m_notifications.reset();
        m_clock.reset();
        m_fixture.reset();
        qputenv(testRunVariable, "1");
        // Launching turns this application-wide flag off, and it would otherwise stay off for
        // later test classes in the same process.
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }

    // A test run skips the first nine hooks and keeps only the contacts rebuild. The folder count
    // and stop hooks are in neither row, so a launch that called one of them would fail.
    void launchOrder_data()
    {
        QTest::addColumn<bool>("testRun");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("normal run") << false << QStringList{"ai",       "notifications", "badge",  "launchAtLogin",
                                                            "receive",  "scheduledSend", "snooze", "actionStore",
                                                            "followUp", "contacts"};
        QTest::newRow("test run") << true << QStringList{"contacts"};
    }
    void launchOrder()
    {
        QFETCH(bool, testRun);
        QFETCH(QStringList, calls);
        // Capturing must begin before launch(), since the first line is checked by its position.
        LogCapture log;
        launch(testRun);
        QCOMPARE(m_recorder.calls, calls);
        const QStringList lines = log.lines();
        // value(0) gives an empty string when nothing was logged, so the comparison fails cleanly
        // instead of reading past the end.
        QCOMPARE(lines.value(0), QStringLiteral("📱 [AppDelegate] 应用启动完成，初始化状态栏"));
        QVERIFY(lines.contains(QStringLiteral("⌨️ [AppDelegate] Cmd+, 快捷键已设置")));
        // On a machine without a system tray the icon's visibility says nothing, so the check then
        // passes.
        QVERIFY(m_statusBar->statusItem()->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    }

    // The stored flag marks work that is done once. The first launch sets it, and a second
    // delegate over the same defaults must write nothing.
    void savedStateFlagOnce()
    {
        QVERIFY(!m_fixture->defaults().contains(AppDelegate::sidebarStateFlushKey));
        launch(true);
        QVERIFY(m_fixture->defaults().boolForKey(AppDelegate::sidebarStateFlushKey));
        // Created after the first launch, so that only writes by the second delegate are counted.
        QSignalSpy changed(&m_fixture->defaults(), &UserDefaults::changed);
        AppDelegate second({m_fixture->preferences(), m_fixture->defaults(), *m_statusBar, *m_notifications, {}});
        second.applicationWillFinishLaunching();
        QCOMPARE(changed.count(), 0);
    }

    // The invalid rows fail for different reasons: an unknown kind under the right scheme, a
    // foreign scheme, and text that is no URL.
    void links_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::newRow("message") << "orvelle://message/6B1F3A6E-1D2C-4C3B-9A8E-0123456789AB" << true;
        QTest::newRow("drafts") << "orvelle://drafts" << true;
        QTest::newRow("email with chat") << "orvelle://email/6B1F3A6E-1D2C-4C3B-9A8E-0123456789AB?chat=true" << true;
        QTest::newRow("unknown kind") << "orvelle://folder/x" << false;
        QTest::newRow("other scheme") << "https://example.org/message/x" << false;
        QTest::newRow("no url") << "not a link" << false;
    }
    // A valid link is logged, shows the main window and is announced once after 100 ms. An invalid
    // one leaves a single warning and nothing else.
    void links()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        launch(true);
        QSignalSpy opened(m_notifications.get(), &AppNotifications::emailDeepLinkOpened);
        QSignalSpy shown(m_statusBar.get(), &StatusBarManager::mainWindowShown);
        LogCapture log;
        m_delegate->handleUrl(url);
        // Queued events run before the clock moves, so only the delay can still hold the link
        // back: at 99 ms nothing is announced, and 1 ms more completes the 100 ms.
        QCoreApplication::processEvents();
        m_clock->advance(99ms);
        QCOMPARE(opened.count(), 0);
        m_clock->advance(1ms);
        if (!valid) {
            QCOMPARE(log.lines(), QStringList{QStringLiteral("⚠️ [AppDelegate] 无法解析深链: ") + url});
            QCOMPARE(opened.count(), 0);
            QCOMPARE(shown.count(), 0);
            return;
        }
        QCOMPARE(log.lines(), QStringList{QStringLiteral("🔗 [AppDelegate] 深链打开: ") + url});
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().value<EmailDeepLink>(), EmailDeepLink::fromUrl(url).value());
        QCOMPARE(shown.count(), 1);
        // A further second shows that the announcement is not repeated.
        m_clock->advance(1s);
        QCOMPARE(opened.count(), 1);
    }

    // A new-mail notification on the desktop's notification server (dbusmock): its answers come
    // back over D-Bus and open the message or a reply to it, as the links do.
    void notificationAnswersOpenTheMessage_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("kind");
        QTest::newRow("clicked") << "default"
                                 << "message";
        QTest::newRow("reply") << "REPLY"
                               << "reply";
        // An empty kind means that the answer must open nothing.
        QTest::newRow("mark as read") << "MARK_AS_READ"
                                      << "";
    }
    // Two kinds of time meet here. D-Bus messages need real waiting, while the link's 100 ms pass
    // only when m_clock is advanced.
    void notificationAnswersOpenTheMessage()
    {
        QFETCH(QString, action);
        QFETCH(QString, kind);
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        // With the actions capability a server says that it can show buttons, and the reply button
        // checked below depends on that.
        MockNotificationServer server(bus, {QStringLiteral("actions"), QStringLiteral("body")});
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        PrivateAccountGate gate;
        EmailNotificationService::Dependencies d;
        // The service receives plain pointers. The center and the gate are declared before it and
        // are therefore destroyed after it.
        d.center = &center;
        d.preferences = &m_fixture->preferences();
        d.store = &m_fixture->store();
        d.gate = &gate;
        d.startDetached = [](const QString &, const QStringList &) { return true; };
        d.findExecutable = [](const QString &) { return QString(); };
        d.currentDesktop = [] { return QString(); };
        EmailNotificationService service(std::move(d));
        service.setup();
        launch(true);
        m_delegate->attachNotificationResponses(service);

        const QUuid messageId = QUuid::createUuid();
        EmailMessage::Fields fields;
        fields.id = messageId;
        fields.accountId = QUuid::createUuid();
        fields.subject = QStringLiteral("Quarterly numbers");
        fields.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
        service.notifyNewMessage(EmailMessage(std::move(fields)));
        // The notification must have reached the server before it can be answered.
        QTRY_COMPARE(server.notifyCalls().size(), 1);
        QVERIFY(server.notifyCalls().first().actions.contains(QStringLiteral("REPLY")));

        QSignalSpy opened(m_notifications.get(), &AppNotifications::emailDeepLinkOpened);
        QSignalSpy shown(m_statusBar.get(), &StatusBarManager::mainWindowShown);
        // Id 1 belongs to the only notification this new server has received.
        server.emitActionInvoked(1, action);
        if (kind.isEmpty()) {
            // Nothing signals that an answer was ignored, so the test gives D-Bus 300 ms of real
            // time and then moves the clock beyond the 100 ms link delay.
            QTest::qWait(300);
            m_clock->advance(200ms);
            QCOMPARE(opened.count(), 0);
            return;
        }
        // The shown window proves that the answer has arrived. Advancing the clock earlier could
        // use up the 100 ms before the delay had started.
        QTRY_COMPARE(shown.count(), 1);
        m_clock->advance(100ms);
        QCOMPARE(opened.count(), 1);
        const EmailDeepLink expected =
            kind == QLatin1String("reply") ? EmailDeepLink::reply(messageId, false) : EmailDeepLink::message(messageId);
        QCOMPARE(opened.first().first().value<EmailDeepLink>(), expected);
    }

    // An extra Alt does not stop the shortcut, but Ctrl itself is required.
    void settingsShortcut_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("ctrl+comma") << int(Qt::Key_Comma) << int(Qt::ControlModifier) << true;
        QTest::newRow("ctrl+alt+comma") << int(Qt::Key_Comma) << int(Qt::ControlModifier | Qt::AltModifier) << true;
        // Shift changes the key code itself: the press arrives as Key_Less, not Key_Comma, and so
        // must not match.
        QTest::newRow("ctrl+shift+comma gives <")
            << int(Qt::Key_Less) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("comma alone") << int(Qt::Key_Comma) << int(Qt::NoModifier) << false;
    }
    // The key is sent to a text field, so the shortcut has to be caught before the focused widget
    // handles it.
    void settingsShortcut()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        launch(true);
        auto *window = plainMainWindow();
        auto *field = new QLineEdit(window->centralWidget());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy settings(m_notifications.get(), &AppNotifications::openSettings);
        QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(settings.count(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(field->text(), QString()); // swallowed
    }

    // Titles are cleared at two moments: for a window that exists at launch on the next pass of
    // the event loop, and for a later one once it is active.
    void windowTitlesCleared()
    {
        auto *early = new QWidget;
        early->setWindowTitle(QStringLiteral("early"));
        launch(true);
        // Still set here, because the clearing is queued and not done inside the launch calls.
        QCOMPARE(early->windowTitle(), QStringLiteral("early"));
        QCoreApplication::processEvents();
        QCOMPARE(early->windowTitle(), QString());
        auto *later = plainMainWindow();
        later->setWindowTitle(QStringLiteral("later"));
        later->show();
        QVERIFY(QTest::qWaitForWindowExposed(later));
        // A shown window need not become active by itself on every platform, so activation is
        // requested directly.
        QApplication::setActiveWindow(later);
        QTRY_COMPARE(later->windowTitle(), QString());
    }

    // The observers appear exactly 500 ms after launch: not at 499 ms, but 1 ms later.
    void observersAfterHalfASecond()
    {
        launch(true);
        QVERIFY(!m_delegate->activationObserversInstalled());
        m_clock->advance(499ms);
        QVERIFY(!m_delegate->activationObserversInstalled());
        m_clock->advance(1ms);
        QVERIFY(m_delegate->activationObserversInstalled());

        LogCapture log;
        // The state signals are emitted by hand, so the test does not depend on real focus
        // changes.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(log.lines(),
                 (QStringList{QStringLiteral("▶️ [AppDelegate] 应用进入前台，恢复活动"),
                              QStringLiteral("⏸️ [AppDelegate] 应用进入后台，暂停非必要活动")}));
        // The two state changes together cause one folder count refresh. The launch added none, so
        // the whole recorded list can be searched.
        QCOMPARE(m_recorder.calls.filter(QStringLiteral("folderCounts")).size(), 1);

        // Every settings change posts once, 0.1 s later.
        QSignalSpy posted(m_notifications.get(), &AppNotifications::shortcutConfigDidChange);
        m_fixture->defaults().setBool(QStringLiteral("a"), true);
        m_fixture->defaults().setBool(QStringLiteral("b"), true);
        m_clock->advance(99ms);
        QCOMPARE(posted.count(), 0);
        m_clock->advance(1ms);
        // The delays are not merged: two writes at the same moment give two posts.
        QCOMPARE(posted.count(), 2);
    }

    // Switching the setting on and off again must leave the open window visible both times.
    void dockIconPolicy()
    {
        launch(true);
        auto *window = plainMainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        m_statusBar->registerMainWindow(window);
        // Hiding has nothing to hide; the preference keeps its value and signal.
        QSignalSpy changed(&m_fixture->preferences(), &UserPreferences::hideDockIconPreferenceChanged);
        m_fixture->preferences().setBool(Setting::hideDockIcon, true);
        QCoreApplication::processEvents();
        QVERIFY(window->isVisible());
        m_fixture->preferences().setBool(Setting::hideDockIcon, false);
        QCoreApplication::processEvents();
        QVERIFY(window->isVisible());
        // One signal for each of the two writes.
        QCOMPARE(changed.count(), 2);
        QVERIFY(m_fixture->preferences().boolValue(Setting::hideDockIcon) == false);
    }

    void lastWindowClosedKeepsRunning()
    {
        // Set to true first, so the launch itself has to turn it off.
        QGuiApplication::setQuitOnLastWindowClosed(true);
        launch(true);
        auto *window = plainMainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        m_statusBar->registerMainWindow(window);
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        LogCapture log;
        window->close();
        // Qt announces the last window only from inside exec(), which a test does not run.
        Q_EMIT qApp->lastWindowClosed();
        QVERIFY(log.lines().contains(QStringLiteral("📱 [AppDelegate] 最后一个窗口关闭，隐藏窗口并保留在系统托盘")));
        QCOMPARE(quitting.count(), 0);
        // Closing must only hide the window. The pointer is used again below, so deleting the
        // window here would break the reopening.
        QVERIFY(!window->isVisible());
        // A relaunch (Activate) is the way back: the same window comes again.
        QSignalSpy shown(m_statusBar.get(), &StatusBarManager::mainWindowShown);
        m_delegate->reopen(QStringLiteral("token-1"));
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().value<QWidget *>(), window);
        QVERIFY(window->isVisible());
    }

    // Background receiving stops first and the general cleanup runs last.
    void stopOrder()
    {
        launch(true);
        // Drops the contacts call made by the launch, so the list holds only what the stop adds.
        m_recorder.calls.clear();
        LogCapture log;
        m_delegate->applicationWillTerminate();
        QCOMPARE(log.lines().value(0), QStringLiteral("🧹 [AppDelegate] 应用即将退出，清理资源"));
        QCOMPARE(m_recorder.calls, (QStringList{"stopReceive", "stopBadge", "stopIdle", "cleanup"}));
        // The tray item is gone once the stop returns.
        QVERIFY(!m_statusBar->statusItem());
        // Quit within the first 0.5 s: the observers that do not exist yet are never installed.
        m_clock->advance(1s);
        QVERIFY(!m_delegate->activationObserversInstalled());
    }
};

ORVELLE_TEST(TestAppDelegate)
#include "test_app_delegate.moc"
