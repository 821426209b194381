/*
 * Fetches one attachment through the mail backend and hands the client a file path, either the
 * temporary file or a copy at a destination the client chose. The tool looks up message, folder,
 * account and attachment first, so a wrong id fails before any transfer. copyIntoHome then checks
 * the destination as text, resolves its folder on disk, opens that folder and creates the file
 * relative to the open descriptor.
 */
#include "mcp/mcp_attachment_tools.h"

#include "mcp/mcp_error.h"
#include "mcp/mcp_interface_text.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_tool_arguments.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelle::MCPStdioServer {

namespace {

// Read by a person through the client: in the interface language.
QString outsideHome()
{
    return interfaceText(QStringLiteral("附件目标路径必须位于当前用户主目录内"));
}
QString exists()
{
    return interfaceText(QStringLiteral("目标文件已存在，不会覆盖"));
}

[[noreturn]] void throwErrno(const QString &path, int error)
{
    throw MCPError(echoedPath(path) % QStringLiteral(": ") % QString::fromLocal8Bit(std::strerror(error)));
}

std::optional<QString> realPath(const QString &path)
{
    char buffer[PATH_MAX];
    // Fails unless every part of the path exists, which is why copyIntoHome resolves the parent
    // folder and not the new file itself.
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

bool isInside(const QString &path, const QString &home)
{
    // The added slash keeps a sibling out: with home /home/ann, /home/ann/x passes and
    // /home/ann2/x fails. Home itself fails because a name must follow the slash, and a home that
    // is empty or / admits nothing.
    return home.size() > 1 && path.startsWith(home + u'/') && path.size() > home.size() + 1;
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    // Gives up ownership: the destructor then sees -1 and closes nothing.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

bool copyBytes(int from, int to)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take fewer bytes than asked: if 65536 were read and 40000 written, the next
        // round starts at offset 40000 with 25536 left.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, chunk + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

} // namespace

void copyIntoHome(const QString &source, const QString &destination)
{
    // "~" is not expanded: a relative path is taken from the current directory.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(destination));
    const QString home = QDir::cleanPath(QDir::homePath());
    if (!isInside(absolute, home))
        throw MCPError(outsideHome());
    struct stat st {};
    if (::lstat(QFile::encodeName(absolute).constData(), &st) == 0)
        throw MCPError(exists()); // also a dangling symbolic link

    // The written path may pass through a symbolic link that leads out of home: check the real one.
    const QFileInfo info(absolute);
    const QString leaf = info.fileName();
    const QString parent = info.path();
    const std::optional<QString> realParent = realPath(parent);
    if (!realParent)
        throwErrno(parent, errno);
    // Home may itself be reached through a link, so the resolved folder is compared with the
    // resolved home; against the plain one a valid destination could be refused.
    const QString realHome = realPath(home).value_or(home);
    // Only the root ends in a slash once resolved; dropping it gives /name and not //name.
    const QString target = (*realParent == u'/' ? QString() : *realParent) + u'/' + leaf;
    if (!isInside(target, realHome))
        throw MCPError(outsideHome());

    // The descriptor pins the folder: openat and unlinkat below act on this directory even if its
    // path is renamed or replaced later.
    Fd dir(::open(QFile::encodeName(*realParent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        throwErrno(parent, errno);
    // A folder swapped for a link between the check and the open is caught here.
    if (const auto opened = realPath(QStringLiteral("/proc/self/fd/") % QString::number(dir.get()));
        opened && *opened != *realParent)
        throw MCPError(outsideHome());

    Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throwErrno(source, errno);
    const QByteArray leafName = QFile::encodeName(leaf);
    Fd out(::openat(dir.get(), leafName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        // O_EXCL also reports a file that appeared since the lstat above, so that check gives the
        // early answer and this one decides.
        if (errno == EEXIST || errno == ELOOP)
            throw MCPError(exists());
        throwErrno(absolute, errno);
    }
    // The umask can only take bits from the mode given to openat; fchmod sets exactly 0600. If the
    // copy fails, fchmod is not run and errno is still that of the copy.
    if (!copyBytes(in.get(), out.get()) || ::fchmod(out.get(), 0600) != 0) {
        // Saved first, because unlinkat may overwrite errno.
        const int error = errno;
        ::unlinkat(dir.get(), leafName.constData(), 0);
        throwErrno(absolute, error);
    }
    // Closed by hand because some file systems report a failed write only at close. release()
    // comes first, so the destructor does not close the same number again.
    if (::close(out.release()) != 0) {
        const int error = errno;
        ::unlinkat(dir.get(), leafName.constData(), 0);
        throwErrno(absolute, error);
    }
}

QCoro::Task<QJsonValue> downloadAttachmentTool(QJsonObject arguments)
{
    const QUuid messageId = requireUUIDArgument(arguments, QStringLiteral("messageId"));
    const EmailMessage message = loadMessage(messageId);
    if (!message.folderId)
        throw MCPError(interfaceText(QStringLiteral("邮件没有文件夹")));
    const EmailFolder folder = loadFolder(*message.folderId);
    const EmailAccount account = loadAccount(message.accountId);
    const QUuid attachmentId = requireUUIDArgument(arguments, QStringLiteral("attachmentId"));
    const auto found = std::find_if(message.attachments.cbegin(), message.attachments.cend(),
                                    [&attachmentId](const EmailAttachment &a) { return a.id == attachmentId; });
    if (found == message.attachments.cend())
        throw MCPError(interfaceText(QStringLiteral("附件不存在")));
    const EmailAttachment attachment = *found;

    auto task = MCPMailBackend::current()->downloadAttachment(account, folder, message, attachment);
    const QString temporary = co_await task;

    QString path = temporary;
    const QJsonValue destination = arguments.value(QStringLiteral("destinationPath"));
    if (destination.isString() && !destination.toString().isEmpty()) {
        // The temporary copy has served its purpose whatever the outcome.
        const auto removeTemporary = qScopeGuard([&temporary] { QFile::remove(temporary); });
        copyIntoHome(temporary, destination.toString());
        // Built as in copyIntoHome, so the client gets the absolute form of the path just written:
        // from /home/ann, docs/../a.pdf becomes /home/ann/a.pdf.
        path = QDir::cleanPath(QDir::current().absoluteFilePath(destination.toString()));
        log::info("📎", "MCP", QStringLiteral("附件已保存到目标路径"));
    }
    co_return QJsonValue(QJsonObject{
        {QStringLiteral("status"), QStringLiteral("downloaded")},
        {QStringLiteral("attachmentId"), uuid::toText(attachment.id)},
        {QStringLiteral("path"), path},
        // What was written, not the part's encoded size.
        {QStringLiteral("size"), QFileInfo(path).exists() ? QFileInfo(path).size() : attachment.decodedSize()},
    });
}

} // namespace orvelle::MCPStdioServer
