#pragma once
// AppDelegate owns the desktop application's start-up and stop: the tray item, link reception, the
// dock-icon policy, the Ctrl+, settings shortcut, window-title clearing, the activation and settings
// observers, the start of the background services (AppServiceHooks; skipped under a test run, but
// the contact rebuild always runs), reopen, the closing of the last window and the orderly stop.
//
// Launch order (applicationDidFinishLaunching): log, tray item, link handler, dock policy, its
// observer, the Ctrl+, filter, log, window titles (next event-loop turn), the activation and
// settings observers (0.5 s later), the nine service starts, the contact rebuild.
// A link (argv, or Open on the bus) is parsed as an EmailDeepLink: a bad one logs
// "⚠️ [AppDelegate] 无法解析深链: …" and nothing else; a good one logs "🔗 [AppDelegate] 深链打开: …",
// brings the main window forward and posts emailDeepLinkOpened 0.1 s later.
// Closing the last window keeps the application running; a relaunch (Activate) shows the main
// window again. A new-mail notification and its Reply open the message or a reply to it, as the
// links "orvelle://message/<id>" and "orvelle://reply/<id>" do. Main thread only.
#include "ui/app/app_service_hooks.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

namespace orvelle {
class EmailNotificationService;
class UserDefaults;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class AppNotifications;
class ApplicationBus;
class StatusBarManager;

class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr QLatin1String sidebarStateFlushKey{"sidebarStateFlush_v1"};

    struct Dependencies {
        UserPreferences &preferences;
        UserDefaults &defaults;
        StatusBarManager &statusBar;
        AppNotifications &notifications;
        AppServiceHooks services;
    };

    explicit AppDelegate(Dependencies dependencies, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Links and relaunches arriving on the bus reach the delegate from the link-handler step on.
    void attachApplicationBus(ApplicationBus *bus);

    // Before the first window: "sidebarStateFlush_v1" is set once (this platform keeps no saved
    // window state of its own to discard).
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Connected to aboutToQuit.
    void applicationWillTerminate();

    void handleUrl(const QString &url, const QString &activationToken = QString());
    // A new-mail notification's answers open what it shows: the notification itself the message,
    // its Reply a reply to it; both as the matching link would, so a locked account stays locked.
    void attachNotificationResponses(EmailNotificationService &notifications);
    // A relaunch or a notification: shows the main window (found or made anew) in front.
    void reopen(const QString &activationToken = QString());
    void applyDockIconPolicy();
    void setupActivationObservers();
    void clearWindowTitles();

    bool activationObserversInstalled() const { return bool(m_appIsActiveObserver); }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onLastWindowClosed();
    void removeObservers();
    static void run(const AppServiceHooks::Hook &hook);

    Dependencies m_deps;
    ApplicationBus *m_bus = nullptr;
    bool m_windowTitleObserver = false;
    bool m_settingsShortcutObserver = false;
    QMetaObject::Connection m_userDefaultsObserver;
    QMetaObject::Connection m_appIsActiveObserver;
    QMetaObject::Connection m_lastWindowObserver;
    bool m_terminated = false;
    bool m_quitting = false;
};

} // namespace orvelle::ui
