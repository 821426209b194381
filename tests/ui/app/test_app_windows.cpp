// The windows of the shell: the main window with the mail view, its toolbar, menus and shortcuts,
// the root view's settings and onboarding sheets, and the one About window.
#include "app_test_support.h"
#include "main_view_environment.h"
#include "platform/virtual_scheduler.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "test_registry.h"
#include "ui/app/about_window_presenter.h"
#include "ui/app/app_views.h"
#include "ui/app/content_view.h"
#include "ui/app/email_window_manager.h"
#include "ui/app/main_view_wiring.h"
#include "ui/app/main_window.h"
#include "ui/app/status_bar_manager.h"
#include "ui/app/window_frame_store.h"
#include "ui/common/app_notifications.h"
#include "ui/common/skin_applier.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/mainwindow/main_view_state.h"
#include "ui_test_fixture.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;
using namespace std::chrono_literals;

// Drives the real shell widgets against seeded mail, a virtual clock and a notification hub, and
// checks what a user would see or trigger. Before each test init builds the fixture, the mail
// environment and the shell services; a test then sets the onboarding flags, creates a window that
// borrows those services, and acts on it through actions, key presses or posted notifications.
// Sheets and selections are read back through the content view and the mail view's state. Windows
// hold references into the shared members, so cleanup destroys the windows first and the services
// after them.
class TestAppWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestFixture> m_fixture;
    // Filled again by each init; its inbox id is what the folder selection is compared with.
    MailSeedResult m_seed;
    std::unique_ptr<MainViewEnvironment> m_environment;
    // No window is handed this clock, yet advancing it drives their delays, so it has to exist
    // before a window is created.
    std::unique_ptr<timing::VirtualScheduler> m_clock;
    std::unique_ptr<AppNotifications> m_notifications;
    std::unique_ptr<StatusBarManager> m_statusBar;

    // Builds a fresh window over the current fixture. The caller does not own it: closing deletes
    // it, and cleanup deletes one that is still open. Notifications, status bar and preferences
    // are passed by reference and must outlive it.
    MainWindow *mainWindow()
    {
        EmailView::Dependencies mail;
        mail.services = m_environment->services();
        mail.defaults = &m_fixture->defaults();
        auto *window = new MainWindow(mail, m_fixture->preferences(), *m_notifications, *m_statusBar);
        window->setAttribute(Qt::WA_DeleteOnClose);
        return window;
    }
    // The window's mail view over the seeded INBOX.
    static EmailView *emailView(MainWindow *window) { return window->contentView()->emailView(); }
    // Blocks until the inbox has messages to show and returns false when the wait gives up, so
    // callers wrap it in QVERIFY. The window must stay alive throughout, because the condition
    // keeps reading its view model.
    bool loadInbox(MainWindow *window)
    {
        EmailViewModel *vm = &emailView(window)->viewModel();
        auto loading = m_environment->loadInbox(vm, m_seed);
        // The task ends once the folder is chosen; its list is built in the background after that.
        return waitUntil([&] { return loading.isReady() && !vm->displayedMessages().isEmpty(); });
    }
    // Counts visible windows only, so a sheet that has been closed but not yet deleted does not
    // disturb the count.
    static int topLevelsNamed(const QString &name)
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->objectName() == name && w->isVisible() ? 1 : 0;
        return n;
    }
    // Sets both flags that suppress the onboarding sheet. Call it before the window is created;
    // otherwise the window-modal sheet could appear over the window and block the input a test
    // sends to it.
    void finishOnboarding()
    {
        m_fixture->preferences().completeOnboarding();
        m_fixture->preferences().markWelcomeShown();
    }

private Q_SLOTS:
    // Menu titles, tooltips and window titles are compared as English text, so the language is
    // fixed before any window is made.
    void initTestCase() { StringTables::installLanguage(QStringLiteral("en")); }

    // The order matters: the seed goes into the fixture before the environment is built on it, and
    // the clock is in place before any test creates a window.
    void init()
    {
        m_fixture = std::make_unique<UiTestFixture>();
        m_seed = m_fixture->seed(20);
        m_environment = std::make_unique<MainViewEnvironment>(*m_fixture);
        m_clock = std::make_unique<timing::VirtualScheduler>();
        m_notifications = std::make_unique<AppNotifications>();
        m_statusBar = std::make_unique<StatusBarManager>([] { return nullptr; });
    }
    // Teardown runs in reverse. Widgets go first because they still refer to the services; the
    // process-wide view actions and creators are then put back so that hooks from one test do not
    // reach the next; the fixture goes last because the environment was built on it.
    void cleanup()
    {
        deleteTopLevelWidgets();
        setMainViewActions({});
        resetMainViewCreators();
        m_statusBar.reset();
        m_notifications.reset();
        m_clock.reset();
        m_environment.reset();
        m_fixture.reset();
    }

    // The expected sizes match 92 percent of the screen, rounded down and capped at 1280 x 820.
    // For the 1366 x 736 laptop that is 1256.72 and 677.12, giving 1256 x 677. On full HD 92
    // percent would be 1766 x 956, so the cap decides.
    void firstSizeFitsThreeColumns_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("full HD") << QRect(0, 0, 1920, 1040) << QSize(1280, 820);
        QTest::newRow("1366 laptop") << QRect(0, 0, 1366, 736) << QSize(1256, 677);
        QTest::newRow("1024x768") << QRect(0, 0, 1024, 740) << QSize(942, 680);
        // Here 92 percent of 960 is 883, which is too narrow for three columns, so the width is
        // raised to 920. The height is raised as well, from 515, and stops at the screen's 560.
        QTest::newRow("small screen keeps three columns") << QRect(0, 0, 960, 560) << QSize(920, 560);
        // The screen limit wins over the three-column width: 920 does not fit into 800, so the
        // window takes the whole screen.
        QTest::newRow("narrower than three columns") << QRect(0, 0, 800, 600) << QSize(800, 600);
    }
    void firstSizeFitsThreeColumns()
    {
        QFETCH(QRect, screen);
        QFETCH(QSize, expected);
        QCOMPARE(MainWindow::firstSize(screen), expected);
    }

    // The window is never shown here; size, menus and shortcuts must be ready once the constructor
    // returns.
    void menus()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        QCOMPARE(window->size(), MainWindow::firstSize(window->screen()->availableGeometry()));
        QCOMPARE(window->fileMenu()->title(), QStringLiteral("File"));
        // Separators are written as a dash so that one list comparison covers both the entries and
        // their grouping.
        QStringList file;
        for (QAction *a : window->fileMenu()->actions())
            file << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(file, (QStringList{"New Message", "-", "Quit"}));
        QCOMPARE(window->newMessageAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
        QCOMPARE(window->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(window->helpMenu()->title(), QStringLiteral("Help"));
        QCOMPARE(window->aboutAction()->text(), QStringLiteral("About Orvelle"));
    }

    // Ctrl+N must reach exactly one action. If a second enabled action in the window claimed the
    // same keys, Qt would treat the shortcut as ambiguous and trigger neither, while a doubled
    // connection would raise the count to two.
    void newMessagePostsOncePerPress()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Window shortcuts fire only in the active window, so activation is forced instead of
        // being left to the window system.
        QApplication::setActiveWindow(window);
        QSignalSpy compose(m_notifications.get(), &AppNotifications::openComposeWindow);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(compose.count(), 1);
        // The mail view's compose opener presents its sheet for a new message.
        EmailView *view = emailView(window);
        QVERIFY(view->state().showComposeWindow());
        QVERIFY(view->state().composeWindowType());
        QVERIFY(view->state().composeWindowType()->kind == ComposeType::Kind::newMessage);
        QDialog *sheet = view->sheetDialog(MainViewSheet::compose);
        QVERIFY(sheet);
        // Rejecting the sheet must also clear the state flag, otherwise the second press would
        // find compose still marked as shown. The flag may change a little later, hence the
        // retrying check.
        sheet->reject();
        QTRY_VERIFY(!view->state().showComposeWindow());
        // The sheet had taken over activation, so the main window needs it back before the next
        // key press. The spy keeps counting across both presses, which is why 2 is expected below.
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(compose.count(), 2);
        QVERIFY(view->state().showComposeWindow());
    }

    void rootView()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        // The start-up probe finds the list as soon as the window exists.
        QVERIFY(window->findChild<QAbstractItemView *>(QStringLiteral("messageList")));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ContentView *content = window->contentView();
        QCOMPARE(content->minimumSize(), QSize(720, 520));
        EmailView *view = content->findChild<EmailView *>(QStringLiteral("EmailView"));
        QVERIFY(view);
        QCOMPARE(content->emailView(), view);
        // The window may register itself with the status bar manager only after events have run,
        // so this check retries.
        QTRY_COMPARE(m_statusBar->mainWindow(), window);
        QCOMPARE(window->objectName(), QStringLiteral("orvelle.mainWindow"));
        QVERIFY(window->windowTitle().isEmpty());

        // One toolbar, the mail view's, in the window's toolbar area, ending in the settings button.
        QToolBar *bar = view->toolBar();
        // The mail view hands out the toolbar, but the window is its parent and places it. The
        // recursive search for toolbars then proves that no second one hides deeper in the tree.
        QCOMPARE(content->toolBar(), bar);
        QCOMPARE(bar->parentWidget(), window);
        QCOMPARE(window->toolBarArea(bar), Qt::TopToolBarArea);
        QCOMPARE(window->findChildren<QToolBar *>().size(), 1);
        // Actions without an object name, such as separators or spacers, are skipped; the
        // comparison covers the named ones and their order.
        QStringList names;
        for (QAction *a : bar->actions())
            if (!a->objectName().isEmpty())
                names << a->objectName();
        QCOMPARE(names, (QStringList{"newMessage", "accountManagement", "sync", "stats", "viewMode", "settings"}));
        auto *button = window->findChild<QToolButton *>(QStringLiteral("settingsButton"));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Settings"));
        // Clicking the button must not pull keyboard focus away from the mail view.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(window).isEmpty());
    }

    void mailViewShowsTheInbox()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(loadInbox(window));
        auto *list = window->findChild<QAbstractItemView *>(QStringLiteral("messageList"));
        QVERIFY(list);
        EmailViewModel &vm = emailView(window)->viewModel();
        QCOMPARE(vm.selectedFolderId(), std::optional<QUuid>(m_seed.inbox));
        // Every shown message has its row (the list may end in a footer row of its own).
        QTRY_VERIFY(list->model()->rowCount() >= vm.displayedMessages().size());
        QVERIFY(list->isVisible());
    }

    // Covers the hooks that join the mail view to the rest of the shell. They are installed before
    // the window is created, and the manager is told that no account is locked, so opening a
    // message cannot be refused.
    void shellWiring()
    {
        finishOnboarding();
        QTemporaryDir dir;
        WindowFrameStore frames(dir.filePath(QStringLiteral("window-frames.json")));
        EmailWindowManager windows(frames, [](const QUuid &) { return false; });
        installMainViewWiring(windows);
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(loadInbox(window));

        // A message asked for from elsewhere opens in a window of its own.
        const EmailMessage message = emailView(window)->viewModel().displayedMessages().first();
        m_notifications->postOpenEmailWindow(message);
        QTRY_VERIFY(windows.windows().contains(message.id));

        // The settings dialog holds the shell's settings view.
        window->contentView()->openSettings();
        QDialog *sheet = window->contentView()->settingsSheet();
        QVERIFY(sheet);
        auto *settings = sheet->findChild<QWidget *>(QStringLiteral("SettingsView"));
        QVERIFY(settings);
        QVERIFY(settings->findChild<QLabel *>(QStringLiteral("title")));
        QCOMPARE(settings->property("selectedTab").toString(), QStringLiteral("quick"));

        // Hooks another part installed stay.
        MainViewActions own;
        int drafts = 0;
        // The hook refers to a local counter and must not run after this test; cleanup replaces
        // the actions with an empty set.
        own.startNewMessage = [&drafts](EmailViewModel &) { ++drafts; };
        setMainViewActions(own);
        installMainViewWiring(windows);
        QVERIFY(mainViewActions().openMessageWindow);
        QVERIFY(mainViewActions().startNewMessage);
        mainViewActions().startNewMessage(emailView(window)->viewModel());
        QCOMPARE(drafts, 1);
    }

    // The shell and the mail view can both ask for settings, and both must end up in one dialog.
    // Each request while it is open switches the tab and creates nothing new.
    void settingsSheet()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ContentView *content = window->contentView();
        content->settingsAction()->trigger();
        QDialog *sheet = content->settingsSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->minimumSize(), QSize(820, 600));
        // The ideal size where the screen has room, never below the minimum.
        const QSize room = window->screen()->availableGeometry().size();
        // The minimum is applied last so that it wins over the screen. With 1024 x 700 available
        // the result is 980 x 700; with 800 x 560 it is 820 x 600, larger than the screen.
        QCOMPARE(sheet->size(), QSize(980, 720).boundedTo(room).expandedTo(QSize(820, 600)));
        auto *view = sheet->findChild<QWidget *>(QStringLiteral("SettingsView"));
        QVERIFY(view);
        QCOMPARE(view->property("selectedTab").toString(), QStringLiteral("quick"));
        // openSettings while open leaves the one sheet.
        m_notifications->postOpenSettings();
        QCOMPARE(content->settingsSheet(), sheet);
        // The mail view's accounts request is the same dialog, switched to its tab.
        EmailView *mail = content->emailView();
        mail->state().setShowAccountManagement(true);
        QCOMPARE(content->settingsSheet(), sheet);
        QCOMPARE(view->property("selectedTab").toString(), QStringLiteral("accounts"));
        QCOMPARE(topLevelsNamed(QStringLiteral("SettingsViewSheet")), 1);
        sheet->close();
        QTRY_VERIFY(!content->settingsSheet());
        // Closing the shared dialog must also reset the mail view's request, or setting it to true
        // again would be no change.
        QVERIFY(!mail->state().showAccountManagement());
        m_notifications->postOpenSettings();
        QVERIFY(content->settingsSheet());
        content->settingsSheet()->close();
        QTRY_VERIFY(!content->settingsSheet());

        // Opened by the mail view first, the shell's request switches it to the quick tab.
        mail->state().setShowAISettings(true);
        sheet = content->settingsSheet();
        QVERIFY(sheet);
        // The minimum width is 800 here and 820 above: whoever opens the dialog decides its size
        // limits, and a later request from the other side changes just the tab.
        QCOMPARE(sheet->minimumSize(), QSize(800, 600));
        m_notifications->postOpenSettings();
        QCOMPARE(content->settingsSheet(), sheet);
        QCOMPARE(sheet->findChild<QWidget *>(QStringLiteral("SettingsView"))->property("selectedTab").toString(),
                 QStringLiteral("quick"));
        QCOMPARE(topLevelsNamed(QStringLiteral("SettingsViewSheet")), 1);
    }

    // The sheet appears only when both flags are false; either one alone is enough to suppress it.
    void onboarding_data()
    {
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("welcomed");
        QTest::addColumn<bool>("shows");
        QTest::newRow("first run") << false << false << true;
        QTest::newRow("completed") << true << false << false;
        QTest::newRow("welcome shown") << false << true << false;
        QTest::newRow("both") << true << true << false;
    }
    void onboarding()
    {
        QFETCH(bool, completed);
        QFETCH(bool, welcomed);
        QFETCH(bool, shows);
        // The flags are written directly because the rows also need false, which the completing
        // calls in finishOnboarding cannot express.
        m_fixture->preferences().setBool(Setting::hasCompletedOnboarding, completed);
        m_fixture->preferences().setHasShownWelcome(welcomed);
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ContentView *content = window->contentView();
        // The delay is 300 ms of virtual time. At 299 the sheet must be absent in every row, and
        // one more millisecond decides. Real time spent waiting for the window does not count
        // towards it.
        m_clock->advance(299ms);
        QVERIFY(!content->onboardingSheet());
        m_clock->advance(1ms);
        QCOMPARE(bool(content->onboardingSheet()), shows);
        if (!shows)
            return;
        QDialog *sheet = content->onboardingSheet();
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        auto *finish = sheet->findChild<QPushButton *>(QStringLiteral("finish"));
        QVERIFY(finish);
        // Finishing must store both flags, not just close the sheet, since they are what keeps it
        // away on the next start.
        QTest::mouseClick(finish, Qt::LeftButton);
        QTRY_VERIFY(!content->onboardingSheet());
        QVERIFY(m_fixture->preferences().boolValue(Setting::hasCompletedOnboarding));
        QVERIFY(m_fixture->preferences().hasShownWelcome());
        // Shown again later, the window does not bring it back.
        window->hide();
        window->show();
        // One second is well past the 300 ms delay, so a sheet scheduled by the second show would
        // have appeared by now.
        m_clock->advance(1s);
        QVERIFY(!content->onboardingSheet());
    }

    // A changed scale must reach a window that is already open. The applier has to live for the
    // whole test because it carries the preference over to the application font.
    void fontScaleIsLive()
    {
        finishOnboarding();
        SkinApplier applier(*qApp, m_fixture->preferences());
        MainWindow *window = mainWindow();
        window->show();
        // Reads the size of the font actually in use on each call. Pixel sizes depend on the
        // platform's base font, so the test compares the two scales with each other and not with
        // fixed numbers.
        const auto size = [window] { return QFontInfo(window->contentView()->font()).pixelSize(); };
        m_fixture->preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("compact"));
        QCoreApplication::processEvents();
        const int compact = size();
        m_fixture->preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("large"));
        QCoreApplication::processEvents();
        QVERIFY2(size() > compact, qPrintable(QStringLiteral("%1 -> %2").arg(compact).arg(size())));
    }

    // The presenter keeps at most one window: show reuses it while it exists and builds another
    // after it has closed.
    void aboutOnce()
    {
        AboutWindowPresenter presenter;
        presenter.show();
        QWidget *first = presenter.window();
        QVERIFY(first);
        presenter.show();
        QCOMPARE(presenter.window(), first);
        // Hidden windows are counted too, unlike in topLevelsNamed, so a leftover duplicate is
        // found even when it is not on screen.
        int abouts = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            abouts += w->objectName() == QLatin1String("aboutWindow") ? 1 : 0;
        QCOMPARE(abouts, 1);
        QCOMPARE(first->windowTitle(), QStringLiteral("About Orvelle"));
        QCOMPARE(first->size(), aboutViewWindowSize);
        // Equal minimum and maximum sizes make the window impossible to resize.
        QCOMPARE(first->minimumSize(), first->maximumSize());
        QVERIFY(!first->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(first->findChild<QWidget *>(QStringLiteral("AboutView")));

        // Its own close button closes it; the next show makes a fresh one.
        auto *close = first->findChild<QPushButton *>(QStringLiteral("close"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        // From here the first pointer may dangle; ask the presenter for its window instead.
        QTRY_VERIFY(!presenter.window());
        presenter.show();
        QVERIFY(presenter.window());
        QCOMPARE(presenter.window()->size(), QSize(700, 500));
    }
};

// The class is declared in a source file, so its generated moc code has to be included below,
// after the declaration.
ORVELLE_TEST(TestAppWindows)
#include "test_app_windows.moc"
