/*
 * Drives the application's life from launch to exit: it starts and stops the service hooks,
 * watches application-wide events and routes links and reopen requests to the main window.
 * Launching connects signals and installs an event filter at once, but leaves title clearing to
 * the event loop and the activation observers to a timer. Both delayed steps check m_terminated,
 * so they do nothing after shutdown has begun. Links from the bus and from notifications share one
 * path, handleUrl().
 */
#include "ui/app/app_delegate.h"

#include "model/email_deep_link.h"
#include "platform/log.h"
#include "platform/test_run.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "ui/app/application_bus.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace orvelle::ui {

using namespace std::chrono_literals;

AppDelegate::AppDelegate(Dependencies dependencies, QObject *parent) : QObject(parent), m_deps(std::move(dependencies))
{}

AppDelegate::~AppDelegate()
{
    // The filter is removed only if launching installed it; a delegate that never launched has
    // none.
    removeObservers();
    if (m_settingsShortcutObserver)
        qApp->removeEventFilter(this);
}

// Hooks are optional: an empty one is skipped, so callers need no check.
void AppDelegate::run(const AppServiceHooks::Hook &hook)
{
    if (hook)
        hook();
}

// Has to be called before applicationDidFinishLaunching(), which connects the bus once; a bus
// attached later is stored but not listened to.
void AppDelegate::attachApplicationBus(ApplicationBus *bus)
{
    m_bus = bus;
}

void AppDelegate::applicationWillFinishLaunching()
{
    // Written only while it reads false, so once set it causes no further write.
    if (!m_deps.defaults.boolForKey(sidebarStateFlushKey))
        m_deps.defaults.setBool(sidebarStateFlushKey, true);
}

void AppDelegate::applicationDidFinishLaunching()
{
    log::info("📱", "AppDelegate", QStringLiteral("应用启动完成，初始化状态栏"));
    m_deps.statusBar.showStatusItem();

    if (m_bus) {
        connect(m_bus, &ApplicationBus::openRequested, this, [this](const QStringList &uris, const QString &token) {
            for (const QString &uri : uris)
                handleUrl(uri, token);
        });
        connect(m_bus, &ApplicationBus::activateRequested, this, &AppDelegate::reopen);
    }

    applyDockIconPolicy();
    // Queued, so the policy is applied after the code that changed the preference has returned to
    // the event loop.
    connect(
        &m_deps.preferences, &UserPreferences::hideDockIconPreferenceChanged, this, [this] { applyDockIconPolicy(); },
        Qt::QueuedConnection);

    // Installed on the application, the filter sees the events of all objects in the main thread,
    // so the shortcut works whichever window has the focus.
    qApp->installEventFilter(this);
    m_settingsShortcutObserver = true;
    log::info("⌨️", "AppDelegate", QStringLiteral("Cmd+, 快捷键已设置"));

    // Runs once the event loop gets to it, so windows created in the rest of the launch are
    // included.
    QPointer<AppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->clearWindowTitles();
        },
        Qt::QueuedConnection);
    // For the first half second neither activation nor changed defaults are observed, so the
    // launch itself does not set off their handlers.
    timing::Timer::singleShot(500ms, this, [this] { setupActivationObservers(); });

    // Closing the last window keeps the application (and receiving) running.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    m_lastWindowObserver = connect(qApp, &QGuiApplication::lastWindowClosed, this, &AppDelegate::onLastWindowClosed);

    // Test runs start none of these services. The hooks run in the order listed, and the list
    // holds pointers so that no std::function is copied.
    if (!isTestRun()) {
        const AppServiceHooks &s = m_deps.services;
        for (const AppServiceHooks::Hook *hook :
             {&s.startAIBackground, &s.setupNotifications, &s.startDockBadge, &s.applyLaunchAtLogin,
              &s.startBackgroundReceive, &s.startScheduledSend, &s.startSnooze, &s.startActionStore, &s.startFollowUp,
              &s.followSharedDatabase})
            run(*hook);
    }
    // Outside the condition above, so this one runs in tests too.
    run(m_deps.services.rebuildContactsIfEmpty);
}

void AppDelegate::applyDockIconPolicy()
{
    // Linux has no dock icon to hide: hiding changes nothing, showing brings the application forward.
    if (m_deps.preferences.boolValue(Setting::hideDockIcon))
        return;
    // A main window that is hidden or does not exist yet is left as it is; this does not open one.
    if (QWidget *window = m_deps.statusBar.findMainWindow(); window && window->isVisible())
        m_deps.statusBar.bringWindowToFront(window);
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Quit && watched == qApp) {
        // Quitting closes every window first: that is no "last window closed".
        m_quitting = true;
    } else if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Other modifiers may be held as long as the key gives ","; Ctrl+Shift+, gives "<".
        if (key->modifiers().testFlag(Qt::ControlModifier) && key->key() == Qt::Key_Comma) {
            // Returning true ends the delivery, so the focused widget does not receive the comma.
            m_deps.notifications.postOpenSettings();
            return true;
        }
    } else if (m_windowTitleObserver && event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
        // isWidgetType() above justifies the cast. Child widgets receive WindowActivate as well,
        // hence the isWindow() test; it blanks titles of windows made or renamed after
        // clearWindowTitles().
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && !widget->windowTitle().isEmpty())
            widget->setWindowTitle(QString());
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::clearWindowTitles()
{
    if (m_terminated)
        return;
    for (QWidget *window : QApplication::topLevelWidgets())
        window->setWindowTitle(QString());
    // Set last: from here on the event filter takes over for each window that becomes active.
    m_windowTitleObserver = true;
}

void AppDelegate::setupActivationObservers()
{
    // Quitting within the 500 ms would otherwise connect observers that removeObservers() has
    // already dealt with.
    if (m_terminated)
        return;
    m_appIsActiveObserver =
        connect(qApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::onApplicationStateChanged);
    m_userDefaultsObserver = connect(&m_deps.defaults, &UserDefaults::changed, this, [this] {
        // One post per change, 0.1 s later; nothing merges them.
        timing::Timer::singleShot(100ms, this, [this] { m_deps.notifications.postShortcutConfigDidChange(); });
    });
}

void AppDelegate::onApplicationStateChanged(Qt::ApplicationState state)
{
    // Every state other than active, be it inactive, hidden or suspended, is only logged.
    if (state == Qt::ApplicationActive) {
        log::info("▶️", "AppDelegate", QStringLiteral("应用进入前台，恢复活动"));
        run(m_deps.services.refreshFolderCounts);
    } else {
        log::info("⏸️", "AppDelegate", QStringLiteral("应用进入后台，暂停非必要活动"));
    }
}

void AppDelegate::handleUrl(const QString &url, const QString &activationToken)
{
    // Parsed before anything is shown, so an unreadable link does not bring up the window.
    const std::optional<EmailDeepLink> link = EmailDeepLink::fromUrl(url);
    if (!link) {
        log::warning("⚠️", "AppDelegate", QStringLiteral("无法解析深链: ") + url);
        return;
    }
    log::info("🔗", "AppDelegate", QStringLiteral("深链打开: ") + url);
    m_deps.statusBar.showMainWindow(activationToken);
    // The timer fires after this function has returned, so it gets its own copy of the link.
    // Listeners hear of it 100 ms after the window was asked for.
    const EmailDeepLink opened = *link;
    timing::Timer::singleShot(100ms, this, [this, opened] { m_deps.notifications.postEmailDeepLinkOpened(opened); });
}

// Turns a notification's action into a deep link, so it goes through the same parsing, window and
// posting steps as a link from outside. The activation token is passed along for the window.
void AppDelegate::attachNotificationResponses(EmailNotificationService &notifications)
{
    connect(&notifications, &EmailNotificationService::openRequested, this,
            [this](const QUuid &messageId, const QUuid &, const QString &, const QString &token) {
                handleUrl(EmailDeepLink::message(messageId).url(), token);
            });
    connect(&notifications, &EmailNotificationService::replyRequested, this,
            [this](const QUuid &messageId, const QUuid &, const QString &, const QString &token) {
                handleUrl(EmailDeepLink::reply(messageId, false).url(), token);
            });
}

void AppDelegate::reopen(const QString &activationToken)
{
    m_deps.statusBar.showMainWindow(activationToken);
}

void AppDelegate::onLastWindowClosed()
{
    // During a quit the windows are closing anyway, and hiding them here would only interfere.
    if (m_quitting)
        return;
    log::info("📱", "AppDelegate", QStringLiteral("最后一个窗口关闭，隐藏窗口并保留在系统托盘"));
    // Hiding sends no close event, so windows with WA_DeleteOnClose are kept too.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->hide();
}

// Can be called twice, at termination and in the destructor: the handles are reset, and
// disconnecting an empty one does nothing.
void AppDelegate::removeObservers()
{
    m_windowTitleObserver = false;
    disconnect(m_userDefaultsObserver);
    m_userDefaultsObserver = {};
    disconnect(m_appIsActiveObserver);
    m_appIsActiveObserver = {};
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    // Set before anything is torn down: it makes a second call return early and stops the delayed
    // launch steps. The observers go next, so the stop hooks cannot set them off; these hooks run
    // in test runs as well.
    m_terminated = true;
    log::info("🧹", "AppDelegate", QStringLiteral("应用即将退出，清理资源"));
    removeObservers();
    m_deps.statusBar.removeStatusItem();
    const AppServiceHooks &s = m_deps.services;
    run(s.stopBackgroundReceive);
    run(s.stopDockBadge);
    run(s.stopAllIdle);
    run(s.cleanupBackgroundTasks);
}

} // namespace orvelle::ui
