#include "ui/app/application.h"
#include "ui/app/update_controller.h"

#include "automation/orvelle_scripting.h"
#include "automation/running_instance.h"
#include "automation/url_opener.h"
#include "database/contact_store.h"
#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "model/email_deep_link.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "store/email_store.h"
#include "ui/app/app_delegate.h"
#include "ui/app/app_launch_service.h"
#include "ui/app/app_resources.h"
#include "ui/app/application_bus.h"
#include "ui/app/content_view.h"
#include "ui/app/email_window_manager.h"
#include "ui/app/main_view_wiring.h"
#include "ui/app/main_window.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/common/startup_probe.h"
#include "ui/common/window_mode.h"
#include "viewmodel/first_list_reads.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace orvelle::ui {

namespace {

QCoro::Task<> rebuildContacts()
{
    co_await ContactStore::shared().buildFromExistingMessages();
}

// The hooks that belong to the shell itself or to the stores it already reaches.
AppServiceHooks completedHooks(AppServiceHooks hooks)
{
    if (!hooks.applyLaunchAtLogin)
        hooks.applyLaunchAtLogin = [] { AppLaunchService::shared().applyPreference(); };
    if (!hooks.rebuildContactsIfEmpty)
        hooks.rebuildContactsIfEmpty = [] {
            if (ContactStore::shared().recentContacts().isEmpty())
                rebuildContacts();
        };
    if (!hooks.refreshFolderCounts)
        hooks.refreshFolderCounts = [] { EmailStore::shared().refreshFolderCounts(); };
    return hooks;
}

// Ctrl+Q quits from every window, also while a sheet blocks the main window whose menu holds the
// shortcut (an application shortcut of a blocked window does not fire; the key then arrives here).
class QuitKeyFilter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
                if (!key->isAutoRepeat())
                    QMetaObject::invokeMethod(qApp, &quitApplication, Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    }
};

// SIGTERM and SIGINT end the application the way Quit does (the stop sequence runs), through a
// pipe that the handler writes and the event loop reads.
int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(quitSignalPipe[1], &byte, 1);
}

void quitOnSignals(QApplication &app)
{
    if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        while (::read(quitSignalPipe[0], &byte, 1) > 0) {
        }
        quitApplication();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// One line when the main window is painted for the first time (the start-up benchmark reads it):
//   ⏱️ [StartupProbe] main window painted after <ms> ms
class FirstPaintProbe : public QObject
{
public:
    explicit FirstPaintProbe(QWidget *window) : QObject(window) { window->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            log::info(
                "⏱️", "StartupProbe",
                QStringLiteral("main window painted after %1 ms").arg(StartupProbe::millisecondsSinceProcessStart()));
            deleteLater();
        }
        return false;
    }
};

// The web engine's sandbox refuses to start for root and ends the process at the first mail body;
// its documented switch turns the sandbox off, and the log says so once.
void allowWebEngineAsRoot()
{
    if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    log::warning("⚠️", "AppDelegate",
                 QStringLiteral("running as root: the web engine's sandbox is off (QTWEBENGINE_DISABLE_SANDBOX=1)"));
}

// Freed memory goes back to the system. glibc gives each thread that allocates an arena of its own
// (up to eight per core) and keeps freed blocks in it: the web engine's threads and the workers
// that decode a list of large bodies left some 40 MiB there after a few messages were read. Two
// arenas; blocks of 64 KiB and more (bodies, their documents, images) mapped apart and unmapped
// when freed; a heap's free top trimmed past 128 KiB. Before the first thread starts.
void returnFreedMemory()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

} // namespace

MainWindow *makeMainWindow()
{
    // Every service of the mail view is the process-wide one.
    EmailView::Dependencies mail;
    mail.actionStore = &EmailActionStore::shared();
    mail.followUpService = &EmailFollowUpService::shared();
    return new MainWindow(std::move(mail), UserPreferences::shared(), AppNotifications::shared(),
                          StatusBarManager::shared());
}

void composeDesktop(QApplication &app, void (*wireCore)())
{
    installFoundations(app);
    if (wireCore)
        wireCore();
    installMainViewWiring(EmailWindowManager::shared());
    StatusBarManager::installMainWindowMaker([] { return makeMainWindow(); });
}

QStringList linksFromArguments(const QStringList &arguments)
{
    return running_instance::linksFromArguments(arguments);
}

// The sheets and dialogs that are up go first, since a quit that finds a modal window open is
// refused by the platform. Should a window still refuse, the event loops end anyway; the stop
// sequence (aboutToQuit) runs either way.
void quitApplication()
{
    for (int i = 0; i < 16; ++i) {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    // Outside an event loop there is nothing to quit, as with QCoreApplication::quit().
    if (QThread::currentThread()->loopLevel() == 0)
        return;
    // The quit the platform sends; a window that refuses to close turns it down.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    if (!quit.isAccepted()) {
        log::warning("⚠️", "AppDelegate", QStringLiteral("a window refused to close: quitting anyway"));
        QCoreApplication::exit(0);
    }
}

int runApplication(int argc, char **argv, void (*wireCore)())
{
    // The desktop passes the token of this launch in the environment, which Qt consumes at start.
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");

    returnFreedMemory();
    prepareWindowMode();
    allowWebEngineAsRoot();
    setWebEngineFlags();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvelle"));
    QApplication::setDesktopFileName(QStringLiteral("orvelle"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ensureAppResources();
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("orvelle"), QIcon(QStringLiteral(":/orvelle/orvelle.svg"))));
    const QStringList links = linksFromArguments(QCoreApplication::arguments());
    // Before the bus name is taken: whoever sees the name may stop the instance at once, and a
    // SIGTERM that arrives before the handler kills the process without its stop sequence.
    quitOnSignals(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    std::unique_ptr<ApplicationBus> applicationBus;
    if (!bus.isConnected()) {
        log::warning("⚠️", "AppDelegate", QStringLiteral("no session bus: running as a lone instance"));
    } else {
        applicationBus = std::make_unique<ApplicationBus>(bus);
        switch (applicationBus->claim()) {
        case ApplicationBus::Claim::owned:
            break;
        case ApplicationBus::Claim::taken: {
            const QString error =
                ApplicationBus::forward(bus, links, ApplicationBus::platformData(activationToken, startupId));
            if (!error.isEmpty()) {
                log::error("❌", "AppDelegate", QStringLiteral("the running instance did not answer: ") + error);
                return 1;
            }
            return 0;
        }
        case ApplicationBus::Claim::failed:
            log::warning("⚠️", "AppDelegate", QStringLiteral("cannot claim the application name: running alone"));
            applicationBus.reset();
            break;
        }
    }

    // The first list and its count are read while the window is built; a launch that only hands its
    // links to the running instance never opens the database.
    startFirstListReads();
    const auto firstReadsDone = qScopeGuard([] { finishFirstListReads(); });
    app.installEventFilter(new QuitKeyFilter(&app));
    composeDesktop(app, wireCore);
    AppDelegate delegate({UserPreferences::shared(), UserDefaults::standard(), StatusBarManager::shared(),
                          AppNotifications::shared(), completedHooks(AppServiceHooks::installed())});
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    delegate.applicationWillFinishLaunching();

    MainWindow *window = makeMainWindow();
    if (auto *list = window->findChild<QAbstractItemView *>(QStringLiteral("messageList")))
        StartupProbe::watch(list);
    new FirstPaintProbe(window);
    window->show();

    delegate.attachApplicationBus(applicationBus.get());
    delegate.applicationDidFinishLaunching();
    // Tells of a newer release at start and every day; nothing under a test run or without a feed.
    UpdateController::shared().startUpdater();

    std::unique_ptr<OrvelleScripting> scripting;
    if (applicationBus) {
        scripting = std::make_unique<OrvelleScripting>();
        if (!scripting->exportOn(bus))
            log::warning("⚠️", "AppDelegate",
                         QStringLiteral("cannot export the scripting commands on the session bus"));
    }

    // Links that tools open come to this instance; other addresses go to the desktop.
    installUrlOpener([&delegate](const QString &url) {
        if (url.startsWith(QLatin1String("orvelle:"), Qt::CaseInsensitive))
            delegate.handleUrl(url);
        else
            openWithDesktop(url);
    });
    delegate.attachNotificationResponses(EmailNotificationService::shared());

    for (const QString &link : links)
        delegate.handleUrl(link);

    const int status = app.exec();
    installUrlOpener(nullptr);
    scripting.reset();
    return status;
}

} // namespace orvelle::ui

// The entry of the desktop module that the executable opens in application mode.
extern "C" __attribute__((visibility("default"))) int orvelle_run_application(int argc, char **argv, void (*wireCore)())
{
    return orvelle::ui::runApplication(argc, argv, wireCore);
}
