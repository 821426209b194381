/*
 * Puts a symbolic link to the program into the user's bin folder, removes it, and reports whether
 * it is there. install and uninstall both examine the entry before touching it and act only on a
 * link; their result is an error text, empty on success. The client configuration names the link
 * and not the executable, so it stays valid when install points the link elsewhere.
 */
#include "mcp/mcp_cli_installer.h"

#include "model/localized_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelle::MCPCLIInstaller {

namespace {

QString systemError(const QString &what, const QString &path)
{
    return what % QStringLiteral(" ") % path % QStringLiteral(": ") % QString::fromLocal8Bit(std::strerror(errno));
}

// The path as a JSON string literal (quotes included).
QString jsonString(const QString &text)
{
    // QJsonDocument holds only an array or object at the top, so the text is wrapped in an array
    // and the brackets are cut off: a"b becomes ["a\"b"], then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QString installDirectory()
{
    return QDir::homePath() + QStringLiteral("/.local/bin");
}

QString linkPath()
{
    return installDirectory() + u'/' + QString::fromLatin1(commandName);
}

QString executablePath()
{
    // applicationFilePath needs an application object; without one the kernel's link to the
    // running binary is resolved instead.
    if (QCoreApplication::instance()) {
        const QString path = QCoreApplication::applicationFilePath();
        if (!path.isEmpty())
            return path;
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool isInstalled()
{
    return QFileInfo::exists(linkPath());
}

bool linkPresent()
{
    struct stat st {};
    return ::lstat(QFile::encodeName(linkPath()).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString install()
{
    return install(executablePath());
}

QString install(const QString &executable)
{
    if (executable.isEmpty())
        return localized::text(QStringLiteral("settings.mcp.error.missingExecutable"),
                               QStringLiteral("无法确定应用程序的可执行文件位置"));
    if (!QDir().mkpath(installDirectory()))
        return systemError(QStringLiteral("Cannot create"), installDirectory());
    const QByteArray link = QFile::encodeName(linkPath());
    struct stat st{};
    // lstat looks at the entry itself, so a dangling link is found and replaced too, where stat
    // would report it absent.
    if (::lstat(link.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return linkPath() % QStringLiteral(" exists and is not a symbolic link; it was left unchanged");
        // symlink does not overwrite: an old link left in place would make it fail with EEXIST.
        if (::unlink(link.constData()) != 0)
            return systemError(QStringLiteral("Cannot remove"), linkPath());
    } else if (errno != ENOENT) {
        return systemError(QStringLiteral("Cannot inspect"), linkPath());
    }
    if (::symlink(QFile::encodeName(executable).constData(), link.constData()) != 0)
        return systemError(QStringLiteral("Cannot create link"), linkPath());
    return QString();
}

QString uninstall()
{
    const QByteArray link = QFile::encodeName(linkPath());
    struct stat st{};
    // Nothing to remove counts as success, so uninstall may be repeated.
    if (::lstat(link.constData(), &st) != 0)
        return errno == ENOENT ? QString() : systemError(QStringLiteral("Cannot inspect"), linkPath());
    if (!S_ISLNK(st.st_mode))
        return linkPath() % QStringLiteral(" is not a symbolic link; it was left unchanged");
    // Removes the link only; the executable it points to stays.
    if (::unlink(link.constData()) != 0)
        return systemError(QStringLiteral("Cannot remove"), linkPath());
    return QString();
}

QString configurationSnippet()
{
    return QStringLiteral("{\n  \"mcpServers\": {\n    \"orvelle\": {\n      \"command\": ") % jsonString(linkPath())
        % QStringLiteral("\n    }\n  }\n}");
}

} // namespace orvelle::MCPCLIInstaller
