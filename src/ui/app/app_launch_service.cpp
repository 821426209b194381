/*
 * Turns launch at login on and off by writing or deleting one autostart file, and treats that
 * file, not the stored preference, as the truth. Each change clears the last error, reads the
 * file's status, writes or removes only if that differs from the request, then publishes the
 * result and stores it in the preference. The helpers return an errno value or an error text,
 * where zero or empty means success, so a failure reaches the setter without exceptions. Signals
 * go out only when a published value really changes.
 */
#include "ui/app/app_launch_service.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "preferences/user_preferences.h"
#include "ui/app/app_resources.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelle::ui {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// mkdir -p, new folders 0700.
int makeFolders(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int error = makeFolders(path.left(slash)))
            return error;
    }
    // EEXIST counts as success because another process may make the folder between the stat and
    // this call.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

// A write may take only part of the data or be interrupted by a signal, so the loop goes on from
// the first unwritten byte. On false, errno still holds the cause for the caller.
bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

AppLaunchService &AppLaunchService::shared()
{
    // Made on the first call and never deleted, so the reference stays valid until the process
    // ends.
    static auto *service = new AppLaunchService(UserPreferences::shared());
    return *service;
}

AppLaunchService::AppLaunchService(UserPreferences &preferences, QString filePath, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_filePath(std::move(filePath))
{
    // Set directly rather than through setEnabled: nobody can be connected yet, so no signal is
    // due.
    m_enabled = isEntryEnabled(this->filePath());
}

QString AppLaunchService::filePath() const
{
    return m_filePath.isEmpty() ? standardFilePath() : m_filePath;
}

QString AppLaunchService::standardFilePath()
{
    const paths::PathResult config = paths::configHome();
    if (!config.ok())
        return QString();
    return config.path + QStringLiteral("/autostart/orvelle.desktop");
}

QByteArray AppLaunchService::desktopEntry()
{
    ensureAppResources();
    QFile file(QStringLiteral(":/orvelle/orvelle.desktop"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing or unreadable file counts as disabled. Hidden=true matters only inside the [Desktop
// Entry] group; the same line under an action's group is ignored. The match is exact after
// trimming the ends of the line.
bool AppLaunchService::isEntryEnabled(const QString &filePath)
{
    if (filePath.isEmpty())
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line == "Hidden=true")
            return false;
    }
    return true;
}

void AppLaunchService::setLaunchAtLogin(bool enabled)
{
    // Cleared first, so a failure that repeats the same text is still signalled: once for the
    // clearing, once for the new message.
    setLastErrorMessage(std::nullopt);
    const bool current = isEntryEnabled(filePath());
    // An entry already in the wanted state is left untouched. A file with Hidden=true reads as
    // disabled, so disabling keeps it, while enabling replaces it whole.
    if (enabled != current) {
        const QString error = enabled ? writeEntry() : removeEntry();
        if (!error.isEmpty()) {
            log::warning("⚠️", "AppLaunchService",
                         (enabled ? QStringLiteral("cannot enable launch at login: ")
                                  : QStringLiteral("cannot disable launch at login: ")) +
                             error);
            // The file is read again because a failed step may have left either state; the
            // preference then takes this real status instead of the requested one.
            setEnabled(isEntryEnabled(filePath()));
            setLastErrorMessage(error);
            m_preferences.setBool(Setting::launchAtLogin, m_enabled);
            return;
        }
    }
    setEnabled(enabled);
    m_preferences.setBool(Setting::launchAtLogin, enabled);
}

void AppLaunchService::applyPreference()
{
    setLaunchAtLogin(m_preferences.boolValue(Setting::launchAtLogin));
}

void AppLaunchService::refreshStatus()
{
    setEnabled(isEntryEnabled(filePath()));
}

void AppLaunchService::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT launchAtLoginEnabledChanged(enabled);
}

void AppLaunchService::setLastErrorMessage(std::optional<QString> message)
{
    if (m_lastErrorMessage == message)
        return;
    m_lastErrorMessage = std::move(message);
    Q_EMIT lastErrorMessageChanged();
}

QString AppLaunchService::writeEntry()
{
    const QString path = filePath();
    if (path.isEmpty())
        return systemError(ENOENT);
    const QByteArray entry = desktopEntry();
    if (entry.isEmpty())
        return systemError(ENOENT);
    const QByteArray target = QFile::encodeName(path);
    if (const int error = makeFolders(target.left(target.lastIndexOf('/'))))
        return systemError(error);
    // mkstemp replaces the six X characters in this buffer, so it later holds the real name for
    // rename and unlink. The same folder keeps both names on one file system, which rename needs.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return systemError(errno);
    int error = 0;
    // The data is synced before the rename, so that a crash should not leave the final name on a
    // file whose content never reached the disk.
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, entry) || ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed on failure too, but an earlier error is kept, since it is the first
    // cause.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return systemError(error);
    }
    return QString();
}

QString AppLaunchService::removeEntry()
{
    const QString path = filePath();
    if (path.isEmpty())
        return QString();
    // A file that is already gone is the wanted result, so ENOENT is no error.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return systemError(errno);
    return QString();
}

} // namespace orvelle::ui
