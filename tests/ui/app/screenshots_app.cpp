// Screenshots of the shell: the main window over the seeded INBOX, the About window, the tray icon.
#include "main_view_environment.h"
#include "preferences/user_preferences.h"
#include "screenshot_registry.h"
#include "ui/app/app_views.h"
#include "ui/app/content_view.h"
#include "ui/app/email_window_manager.h"
#include "ui/app/main_window.h"
#include "ui/app/status_bar_manager.h"
#include "ui/app/window_frame_store.h"
#include "ui/common/app_notifications.h"
#include "ui_test_fixture.h"

#include <QAbstractItemView>

#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Made on the first call and shared by later ones. It is never deleted, so a window can refer to
// it for the rest of the process and no destructor runs at exit.
ui::StatusBarManager &trayManager()
{
    static auto *manager = new ui::StatusBarManager([] { return nullptr; });
    return *manager;
}

// The main window of the application over the seeded INBOX, the first message selected.
class MainWindowScene : public ui::MainWindow
{
public:
    MainWindowScene(ScreenshotContext &c, ui::EmailView::Dependencies mail)
        : ui::MainWindow(std::move(mail), c.fixture.preferences(), ui::AppNotifications::shared(), trayManager())
    {
        // Started once the base class is built, because it fills the view model of the content
        // view. The task is kept so that ready() can ask whether it has finished.
        m_loading = sceneEnvironment(c.fixture).loadInbox(&contentView()->emailView()->viewModel(), c.seed);
    }
    // Meant to be called repeatedly: it reports true only when the load is done, the list shows
    // rows and a message is selected.
    bool ready()
    {
        EmailViewModel &vm = contentView()->emailView()->viewModel();
        auto *list = findChild<QAbstractItemView *>(QStringLiteral("messageList"));
        // The list's own model is checked as well as the view model, so messages that are loaded
        // but not yet in the widget do not count as ready.
        if (!m_loading.isReady() || vm.displayedMessages().isEmpty() || !list || list->model()->rowCount() == 0)
            return false;
        // The call that selects the first message still returns false, which leaves the selection
        // time to take effect before a later call reports true.
        if (!vm.selectedMessageId()) {
            vm.selectMessage(vm.displayedMessages().first());
            return false;
        }
        return true;
    }

private:
    QCoro::Task<> m_loading;
};

QWidget *mainWindow(ScreenshotContext &c)
{
    // The first-run sheet would cover the window.
    c.fixture.preferences().completeOnboarding();
    c.fixture.preferences().markWelcomeShown();
    ui::EmailView::Dependencies mail;
    mail.services = sceneEnvironment(c.fixture).services();
    mail.defaults = &c.fixture.defaults();
    return new MainWindowScene(c, mail);
}

bool mainWindowReady(QWidget *w)
{
    // The cast is unchecked. It holds because this function is registered together with
    // mainWindow, which returns a MainWindowScene; do not pair it with another maker.
    return static_cast<MainWindowScene *>(w)->ready();
}

QWidget *trayIcons(ScreenshotContext &)
{
    auto *sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(sheet);
    // The sheet's own text colour, so the icons stand out from the background it fills.
    const QColor ink = sheet->palette().color(QPalette::WindowText);
    // Each size doubles the one before, which shows how the same drawing scales.
    for (int size : {18, 36, 72}) {
        auto *icon = new QLabel(sheet);
        icon->setPixmap(ui::StatusBarManager::drawIcon(size, ink));
        row->addWidget(icon);
    }
    return sheet;
}

} // namespace

ORVELLE_SCREENSHOT(appMainWindow, {QStringLiteral("main-window"), QSize(800, 600), mainWindow, mainWindowReady})

ORVELLE_SCREENSHOT(appAboutWindow,
                   {QStringLiteral("about-window"),
                    ui::aboutViewWindowSize,
                    [](ScreenshotContext &) { return ui::makeAboutView({}); },
                    {}})

// A message in a window of its own (the reader's stand-alone view stands in).
QWidget *emailWindow(ScreenshotContext &)
{
    // Static, because the window is used after this function returns and its manager needs the
    // store. The directory comes before the store whose file lies in it, so at exit it is removed
    // after the store is destroyed.
    static QTemporaryDir dir;
    static ui::WindowFrameStore frames(dir.filePath(QStringLiteral("window-frames.json")));
    static auto *manager = new ui::EmailWindowManager(frames, [](const QUuid &) { return false; });
    EmailMessage message(
        {.id = QUuid::createUuid(),
         .accountId = QUuid::createUuid(),
         .subject = QStringLiteral("季度报告 / Quarterly report"),
         .from = EmailContact(QStringLiteral("Lin Wei"), QStringLiteral("lin.wei@example.org")),
         .to = {EmailContact(QStringLiteral("Me"), QStringLiteral("me@example.org"))},
         .textBody = QStringLiteral("Hello,\n\nthe figures for the quarter are attached.\n\nBest regards")});
    manager->openWindow(message, false);
    // The manager files its windows by message id, so the id generated above finds the one just
    // opened.
    return manager->windows().value(message.id);
}

ORVELLE_SCREENSHOT(appEmailWindow, {QStringLiteral("email-window"), QSize(1000, 700), emailWindow, {}})

ORVELLE_SCREENSHOT(appTrayIcon, {QStringLiteral("tray-icon"), QSize(160, 90), trayIcons, {}})
