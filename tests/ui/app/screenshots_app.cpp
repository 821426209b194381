// Screenshots of the shell: the main window over the seeded INBOX, the About window, the tray icon.
#include "preferences/user_preferences.h"
#include "screenshot_registry.h"
#include "ui/app/app_views.h"
#include "ui/app/main_window.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/common/inbox_list_model.h"
#include "ui/common/stand_in_window.h"
#include "ui_test_fixture.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace orvelle;
using namespace orvelle::test;

namespace {

ui::StatusBarManager &statusBar()
{
    static auto *manager = new ui::StatusBarManager([] { return nullptr; });
    return *manager;
}

QWidget *mainWindow(ScreenshotContext &c)
{
    // The first-run sheet would cover the window.
    c.fixture.preferences().completeOnboarding();
    c.fixture.preferences().markWelcomeShown();
    return new ui::MainWindow(c.fixture.store(), c.fixture.preferences(), ui::AppNotifications::shared(), statusBar());
}

bool mainWindowReady(QWidget *w)
{
    auto *view = w->findChild<ui::StandInWindow *>();
    return view && view->model()->rowCount() > 0;
}

QWidget *trayIcons(ScreenshotContext &)
{
    auto *sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(sheet);
    const QColor ink = sheet->palette().color(QPalette::WindowText);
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

ORVELLE_SCREENSHOT(appTrayIcon, {QStringLiteral("tray-icon"), QSize(160, 90), trayIcons, {}})
