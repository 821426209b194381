/*
 * Finds the user's base folders, makes private folders below them, and creates and cleans up files
 * there. A base folder comes from the environment, below() checks the relative name, and
 * ensurePrivateDir() creates and verifies the folder. A failure travels along this chain as the
 * error text of a PathResult, so callers test ok() before using the path. createPrivateFile() and
 * removeOldFiles() work on a folder that must already exist.
 */
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelle::paths {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

PathResult failure(const QString &text)
{
    return {QString(), text};
}

// A relative value is treated like an unset one. With XDG_CACHE_HOME unset and HOME "/home/u",
// ".cache" gives "/home/u/.cache". A null default means there is no fallback, so the variable
// itself must be valid.
PathResult fromEnvironment(const char *variable, const char *defaultBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return {QDir::cleanPath(value), QString()};
    if (!defaultBelowHome)
        return failure(QStringLiteral("%1 is not set to an absolute path").arg(QLatin1String(variable)));
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return failure(QStringLiteral("neither %1 nor HOME is set to an absolute path").arg(QLatin1String(variable)));
    return {QDir::cleanPath(home + QLatin1Char('/') + QLatin1String(defaultBelowHome)), QString()};
}

// Passes a failed base on unchanged, so its reason is what the caller sees. Only a whole ".."
// component is refused: "a/../b" fails, while "a..b" is allowed.
PathResult below(const PathResult &base, const QString &relative)
{
    if (!base.ok())
        return base;
    if (relative.isEmpty() || QDir::isAbsolutePath(relative) || relative.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return failure(QStringLiteral("invalid relative folder name \"%1\"").arg(relative));
    return ensurePrivateDir(base.path + QLatin1Char('/') + relative);
}

// The name must be a single component, so that joining it to a folder cannot lead elsewhere. A
// zero character would cut the path short in the C calls.
bool validFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

PathResult dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
PathResult cacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }
PathResult configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }
PathResult runtimeDir() { return fromEnvironment("XDG_RUNTIME_DIR", nullptr); }

PathResult ensurePrivateDir(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return failure(QStringLiteral("not an absolute folder path: \"%1\"").arg(path));
    // Cleaning also drops a trailing slash, with which lstat() below would follow a symbolic link
    // instead of reporting it.
    const QString clean = QDir::cleanPath(path);
    // The root folder is never ours to make private (a file path of "/x" names it as its folder).
    if (clean == QLatin1String("/"))
        return failure(QStringLiteral("refusing folder \"/\": not a private folder"));
    const QByteArray native = QFile::encodeName(clean);

    // Create missing components one by one so that each new one is 0700 from the start.
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "/a/b" this tries "/a" and then "/a/b". Components that exist are accepted and keep
    // their mode; the checks after the loop look at the last one only.
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray c = QFile::encodeName(current);
        if (::mkdir(c.constData(), 0700) != 0 && errno != EEXIST)
            return failure(QStringLiteral("cannot create folder \"%1\": %2").arg(current, errnoText(errno)));
    }

    // EEXIST says only that something has that name, so its type and owner are checked here.
    // lstat() reports a link itself, not its target.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return failure(QStringLiteral("cannot inspect folder \"%1\": %2").arg(clean, errnoText(errno)));
    if (S_ISLNK(st.st_mode))
        return failure(QStringLiteral("refusing folder \"%1\": it is a symbolic link").arg(clean));
    if (!S_ISDIR(st.st_mode))
        return failure(QStringLiteral("refusing folder \"%1\": it is not a folder").arg(clean));
    if (st.st_uid != ::geteuid())
        return failure(QStringLiteral("refusing folder \"%1\": it belongs to another user").arg(clean));
    // Drops group and other access from an existing folder, so 0755 becomes 0700. Owner bits are
    // kept, not added: 0555 becomes 0500.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), st.st_mode & 0700) != 0)
        return failure(QStringLiteral("cannot make folder \"%1\" private: %2").arg(clean, errnoText(errno)));
    return {clean, QString()};
}

PathResult dataDir(const QString &relative) { return below(dataHome(), relative); }
PathResult cacheDir(const QString &relative) { return below(cacheHome(), relative); }
PathResult configDir(const QString &relative) { return below(configHome(), relative); }

PathResult privateTempDir()
{
    return cacheDir(QStringLiteral("com.tarnwick.orvelle/tmp"));
}

PrivateFile::PrivateFile() = default;
PrivateFile::PrivateFile(PrivateFile &&) noexcept = default;
PrivateFile &PrivateFile::operator=(PrivateFile &&) noexcept = default;
PrivateFile::~PrivateFile() = default;

// Does not create dir, so a missing folder is reported as an error. On failure the file pointer
// stays null and error holds the reason.
PrivateFile createPrivateFile(const QString &dir, const QString &name)
{
    PrivateFile result;
    if (!validFileName(name)) {
        result.error = QStringLiteral("invalid file name \"%1\"").arg(name);
        return result;
    }
    const QString path = QDir::cleanPath(dir) + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes an existing name fail, even a symbolic link, so no existing file is opened or
    // overwritten. Mode 0600 applies from the moment of creation.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        result.error = error == EEXIST
            ? QStringLiteral("file \"%1\" already exists").arg(path)
            : QStringLiteral("cannot create file \"%1\": %2").arg(path, errnoText(error));
        return result;
    }
    // Once open() succeeds the QFile owns the descriptor and closes it; until then it has to be
    // closed by hand.
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        result.error = QStringLiteral("cannot open file \"%1\": %2").arg(path, file->errorString());
        return result;
    }
    result.file = std::move(file);
    result.path = path;
    return result;
}

// Returns how many files were really deleted. A folder that cannot be opened counts as 0, and
// entries that cannot be inspected or deleted are skipped.
int removeOldFiles(const QString &dir, qint64 maxAgeSeconds)
{
    const QByteArray nativeDir = QFile::encodeName(dir);
    DIR *handle = ::opendir(nativeDir.constData());
    if (!handle)
        return 0;
    // At time 1000 with a maximum age of 300 the cutoff is 700: a file changed at 699 goes, one
    // changed at 700 stays.
    const qint64 cutoff = QDateTime::currentSecsSinceEpoch() - maxAgeSeconds;
    int removed = 0;
    // Belongs to handle and is closed by closedir(). Names resolved against it stay in the opened
    // folder even if its path is renamed meanwhile.
    const int dirFd = ::dirfd(handle);
    while (dirent *entry = ::readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        // Subfolders are left alone and not entered. A symbolic link is judged by its own age, and
        // unlinkat() removes the link, not its target.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (st.st_mtime < cutoff && ::unlinkat(dirFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(handle);
    return removed;
}

} // namespace orvelle::paths
