/*
 * Builds one line per log event and sends it to standard error or to a capture function, and can
 * take standard output out of general use. The minimum level is settled by the first write unless
 * it was set before. One mutex guards the sink pointer and the output, so lines from several
 * threads do not mix.
 */
#include "platform/log.h"

#include <QMutex>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvelle::log {

namespace {
QMutex mutex;
// -1 means not settled yet; real levels run from 0 for debug to 3 for error.
std::atomic<int> minimumLevel{-1};
// Called with the mutex held, so the function must not log or call setSink() itself, or it would
// deadlock.
void (*captureSink)(const QString &) = nullptr;
std::atomic<bool> stdoutProtected{false};

Level levelFromEnvironment()
{
    const QByteArray v = qgetenv("ORVELLE_LOG_LEVEL").toLower();
    if (v == "debug") return Level::debug;
    if (v == "warning") return Level::warning;
    if (v == "error") return Level::error;
    return Level::info;
}

void qtMessageToStderr(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    const QByteArray line = msg.toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    if (::write(STDERR_FILENO, line.constData(), size_t(line.size())) < 0) {
    }
}
} // namespace

void setMinimumLevel(Level level)
{
    minimumLevel = int(level);
}

void setSink(void (*sink)(const QString &))
{
    QMutexLocker lock(&mutex);
    captureSink = sink;
}

void write(Level level, const char *emoji, const char *component, const QString &message)
{
    if (minimumLevel.load() < 0)
        minimumLevel = int(levelFromEnvironment());
    if (int(level) < minimumLevel.load())
        return;
    QString line = QString::fromUtf8(emoji) + QStringLiteral(" [") + QString::fromUtf8(component)
        + QStringLiteral("] ") + message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QMutexLocker lock(&mutex);
    if (captureSink) {
        captureSink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size())) < 0) {
    }
}

int protectStandardOutput()
{
    // Text still in the stdio buffer must reach the real output before descriptor 1 is replaced.
    std::fflush(stdout);
    // The 3 is the lowest number the duplicate may get, which keeps it clear of the standard
    // descriptors.
    const int protocolFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocolFd < 0)
        return -1;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The copy dup2() makes is not close-on-exec, so child processes inherit /dev/null as their
    // standard output.
    if (devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) {
        if (devNull >= 0)
            ::close(devNull);
        ::close(protocolFd);
        return -1;
    }
    ::close(devNull);
    qInstallMessageHandler(qtMessageToStderr);
    stdoutProtected = true;
    return protocolFd;
}

bool standardOutputProtected()
{
    return stdoutProtected.load();
}

QString redactedUrl(const QUrl &url)
{
    if (!url.isValid())
        return QStringLiteral("<invalid url>");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString redactedUrl(const QString &url)
{
    return redactedUrl(QUrl(url));
}

} // namespace orvelle::log
