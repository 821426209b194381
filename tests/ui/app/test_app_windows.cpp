// The windows of the shell: the main window's menus and shortcuts, the root view's settings and
// onboarding sheets, and the one About window.
#include "app_test_support.h"
#include "platform/virtual_scheduler.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"
#include "ui/app/about_window_presenter.h"
#include "ui/app/app_views.h"
#include "ui/app/content_view.h"
#include "ui/app/main_window.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/common/inbox_list_model.h"
#include "ui/common/skin_applier.h"
#include "ui/common/stand_in_window.h"
#include "ui_test_fixture.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;
using namespace std::chrono_literals;

class TestAppWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestFixture> m_fixture;
    std::unique_ptr<timing::VirtualScheduler> m_clock;
    std::unique_ptr<AppNotifications> m_notifications;
    std::unique_ptr<StatusBarManager> m_statusBar;

    MainWindow *mainWindow()
    {
        auto *window = new MainWindow(m_fixture->store(), m_fixture->preferences(), *m_notifications, *m_statusBar);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // The mail view loads from the fixture's store, which must outlive that work.
        auto *view = window->findChild<StandInWindow *>();
        QSignalSpy loaded(view, &StandInWindow::loaded);
        if (view->model()->rowCount() == 0)
            loaded.wait(10000);
        return window;
    }
    void finishOnboarding()
    {
        m_fixture->preferences().completeOnboarding();
        m_fixture->preferences().markWelcomeShown();
    }

private Q_SLOTS:
    void initTestCase() { StringTables::installLanguage(QStringLiteral("en")); }

    void init()
    {
        m_fixture = std::make_unique<UiTestFixture>();
        m_fixture->seed(20);
        m_clock = std::make_unique<timing::VirtualScheduler>();
        m_notifications = std::make_unique<AppNotifications>();
        m_statusBar = std::make_unique<StatusBarManager>([] { return nullptr; });
    }
    void cleanup()
    {
        deleteTopLevelWidgets();
        m_statusBar.reset();
        m_notifications.reset();
        m_clock.reset();
        m_fixture.reset();
    }

    void menus()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        QCOMPARE(window->size(), QSize(800, 600));
        QCOMPARE(window->fileMenu()->title(), QStringLiteral("File"));
        QStringList file;
        for (QAction *a : window->fileMenu()->actions())
            file << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(file, (QStringList{"New Message", "-", "Quit"}));
        QCOMPARE(window->newMessageAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
        QCOMPARE(window->quitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(window->helpMenu()->title(), QStringLiteral("Help"));
        QCOMPARE(window->aboutAction()->text(), QStringLiteral("About Orvelle"));
    }

    void newMessagePostsOncePerPress()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QApplication::setActiveWindow(window);
        QSignalSpy compose(m_notifications.get(), &AppNotifications::openComposeWindow);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(compose.count(), 1);
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(compose.count(), 2);
    }

    void rootView()
    {
        finishOnboarding();
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ContentView *content = window->contentView();
        QCOMPARE(content->minimumSize(), QSize(720, 520));
        QVERIFY(content->findChild<QWidget *>(QStringLiteral("EmailView")));
        QTRY_COMPARE(m_statusBar->mainWindow(), window);
        QCOMPARE(window->objectName(), QStringLiteral("orvelle.mainWindow"));
        auto *button = content->findChild<QToolButton *>(QStringLiteral("settingsButton"));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Settings"));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QVERIFY(UiTestFixture::buttonsWithoutAccessibleName(content).isEmpty());
    }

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
        QCOMPARE(sheet->size(), QSize(980, 720).boundedTo(room).expandedTo(QSize(820, 600)));
        auto *view = sheet->findChild<QWidget *>(QStringLiteral("SettingsView"));
        QVERIFY(view);
        QCOMPARE(view->property("selectedTab").toString(), QStringLiteral("quick"));
        // openSettings while open leaves the one sheet.
        m_notifications->postOpenSettings();
        QCOMPARE(content->settingsSheet(), sheet);
        sheet->close();
        QTRY_VERIFY(!content->settingsSheet());
        m_notifications->postOpenSettings();
        QVERIFY(content->settingsSheet());
    }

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
        m_fixture->preferences().setBool(Setting::hasCompletedOnboarding, completed);
        m_fixture->preferences().setHasShownWelcome(welcomed);
        MainWindow *window = mainWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ContentView *content = window->contentView();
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
        QTest::mouseClick(finish, Qt::LeftButton);
        QTRY_VERIFY(!content->onboardingSheet());
        QVERIFY(m_fixture->preferences().boolValue(Setting::hasCompletedOnboarding));
        QVERIFY(m_fixture->preferences().hasShownWelcome());
        // Shown again later, the window does not bring it back.
        window->hide();
        window->show();
        m_clock->advance(1s);
        QVERIFY(!content->onboardingSheet());
    }

    void fontScaleIsLive()
    {
        finishOnboarding();
        SkinApplier applier(*qApp, m_fixture->preferences());
        MainWindow *window = mainWindow();
        window->show();
        const auto size = [window] { return QFontInfo(window->contentView()->font()).pixelSize(); };
        m_fixture->preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("compact"));
        QCoreApplication::processEvents();
        const int compact = size();
        m_fixture->preferences().setText(Setting::appInterfaceFontScale, QStringLiteral("large"));
        QCoreApplication::processEvents();
        QVERIFY2(size() > compact, qPrintable(QStringLiteral("%1 -> %2").arg(compact).arg(size())));
    }

    void aboutOnce()
    {
        AboutWindowPresenter presenter;
        presenter.show();
        QWidget *first = presenter.window();
        QVERIFY(first);
        presenter.show();
        QCOMPARE(presenter.window(), first);
        int abouts = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            abouts += w->objectName() == QLatin1String("aboutWindow") ? 1 : 0;
        QCOMPARE(abouts, 1);
        QCOMPARE(first->windowTitle(), QStringLiteral("About Orvelle"));
        QCOMPARE(first->size(), aboutViewWindowSize);
        QCOMPARE(first->minimumSize(), first->maximumSize());
        QVERIFY(!first->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(first->findChild<QWidget *>(QStringLiteral("AboutView")));

        // Its own close button closes it; the next show makes a fresh one.
        auto *close = first->findChild<QPushButton *>(QStringLiteral("close"));
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(!presenter.window());
        presenter.show();
        QVERIFY(presenter.window());
        QCOMPARE(presenter.window()->size(), QSize(700, 500));
    }
};

ORVELLE_TEST(TestAppWindows)
#include "test_app_windows.moc"
