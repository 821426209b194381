/*
 * Passes a URL to the installed opener, or to xdg-open when none is installed. openUrl() copies
 * the current opener under the mutex, then queues the call on the application object, so it runs
 * once that object's event loop reaches it; without an application object it runs at once in the
 * calling thread. The default opener spawns the child process and leaves collecting its exit
 * status to a detached thread.
 */
#include "automation/url_opener.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace orvelle {

namespace {

QMutex openerMutex;
UrlOpener installed;

UrlOpener currentOpener()
{
    QMutexLocker lock(&openerMutex);
    // An empty std::function tests false, so installing one brings the default back.
    return installed ? installed : UrlOpener(openWithDesktop);
}

} // namespace

void installUrlOpener(UrlOpener opener)
{
    QMutexLocker lock(&openerMutex);
    installed = std::move(opener);
}

void openUrl(const QString &url)
{
    // Held as a copy, so the mutex is free while the opener runs and a later installUrlOpener()
    // cannot destroy it.
    const UrlOpener opener = currentOpener();
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        opener(url);
        return;
    }
    QMetaObject::invokeMethod(
        app, [opener, url]() { opener(url); }, Qt::QueuedConnection);
}

void openWithDesktop(const QString &url)
{
    const QByteArray program("xdg-open");
    const QByteArray argument = url.toUtf8();
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(argument.constData()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
#ifdef POSIX_SPAWN_SETSID
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
#endif
    pid_t pid = 0;
    // posix_spawnp() returns the error number itself, hence strerror(failed) below.
    const int failed = posix_spawnp(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        log::warning("⚠️", "UrlOpener",
                     QStringLiteral("无法启动 xdg-open: %1").arg(QString::fromLocal8Bit(strerror(failed))));
        return;
    }
    // Reaped on its own thread so the caller never waits for the desktop.
    std::thread([pid]() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace orvelle
