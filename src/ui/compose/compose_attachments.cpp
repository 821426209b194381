/*
 * Copies files chosen for a draft into private storage, gives them a MIME type and symbol, and
 * clears old copies away. Each import gets a fresh folder under one root, is copied on a worker
 * thread, and reaches the draft only after the copy is complete. The folder layout, root/folder
 * id/file name, is shared knowledge: the copy writes it, composeAttachmentFolders reads folder
 * names back from it, and the sweep deletes whole folders by those names. An empty root means that
 * no storage is available.
 */
#include "ui/compose/compose_attachments.h"

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QtConcurrent/QtConcurrentRun>

namespace orvelle::ui {

namespace {

constexpr char component[] = "EmailComposeWindow";
const QString octetStream = QStringLiteral("application/octet-stream");
// Files are copied 1 MiB at a time, so memory use does not grow with the attachment.
constexpr qint64 copyChunk = 1 << 20;

const QHash<QString, QString> &extensionTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"), QStringLiteral("application/msword")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.ms-excel")},
    };
    return table;
}

// The name is appended to a folder path, so it must not be able to point elsewhere: "a/b" and ".."
// are refused, and so is a NUL, which would cut the path short in system calls.
bool isOneComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
        !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Logs the line and returns the same text as the error, so a caller need not log it again.
Result<EmailAttachment, QString> failed(const char *emoji, const QString &line)
{
    log::error(emoji, component, line);
    return Result<EmailAttachment, QString>(line);
}

} // namespace

MimeLookup systemMimeLookup()
{
    return [](const QString &path) -> std::optional<QString> {
        static const QMimeDatabase database;
        // By the name only: sniffing the content calls random bytes that begin with "%" a text
        // file, and a receiver then shows the attachment as text.
        const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        // An unknown type is reported as no answer, which lets composeMimeType go on to its own
        // table.
        if (!type.isValid() || type.isDefault())
            return std::nullopt;
        return type.name();
    };
}

// The lookup's answer wins unless it is missing, empty or the generic type; then the last suffix
// decides, in lower case. Without a usable lookup, "REPORT.PDF" gives "pdf" and so
// application/pdf, while "a.tar.gz" gives "gz", which the table lacks, and stays
// application/octet-stream.
QString composeMimeType(const QString &path, const MimeLookup &lookup)
{
    if (lookup) {
        const std::optional<QString> found = lookup(path);
        if (found && !found->isEmpty() && *found != octetStream)
            return *found;
    }
    return extensionTable().value(QFileInfo(path).suffix().toLower(), octetStream);
}

QString attachmentSymbol(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("photo");
    if (mimeType == QLatin1String("application/pdf"))
        return QStringLiteral("doc.fill");
    if (mimeType.startsWith(QLatin1String("text/")))
        return QStringLiteral("doc.text.fill");
    return QStringLiteral("doc");
}

// On failure the reason is logged and an empty string returned, which copyComposeAttachment
// refuses and sweepComposeAttachments treats as nothing to do.
QString composeAttachmentsRoot()
{
    const paths::PathResult dir = paths::dataDir(QStringLiteral("pellor/Email/ComposeAttachments"));
    if (!dir.ok()) {
        log::error("❌", component, QStringLiteral("保存附件失败: ") + dir.error);
        return QString();
    }
    return dir.path;
}

// Blocking, and meant for a worker thread. The attachment is built only after the whole file has
// been read and written; a read or write error on the way deletes the partial copy.
Result<EmailAttachment, QString> copyComposeAttachment(const QString &sourcePath, const QString &fileName,
                                                       const QString &mimeType, const QString &root,
                                                       const QUuid &folderId)
{
    if (root.isEmpty() || !isOneComponent(fileName))
        return failed("❌", QStringLiteral("保存附件失败: ") + QStringLiteral("文件名无效"));
    QFile source(sourcePath);
    // The isFile test comes first, so a folder or a named pipe is turned down before an open that
    // could block.
    if (!QFileInfo(sourcePath).isFile() || !source.open(QIODevice::ReadOnly))
        return failed("⚠️", QStringLiteral("无法读取文件: ") + sourcePath);
    // A folder for each import keeps two files of the same name apart without renaming either.
    const paths::PathResult folder = paths::ensurePrivateDir(root + QLatin1Char('/') + uuid::toText(folderId));
    if (!folder.ok())
        return failed("❌", QStringLiteral("保存附件失败: ") + folder.error);
    paths::PrivateFile copy = paths::createPrivateFile(folder.path, fileName);
    if (!copy.ok())
        return failed("❌", QStringLiteral("保存附件失败: ") + copy.error);
    qint64 written = 0;
    QByteArray chunk;
    while (true) {
        chunk = source.read(copyChunk);
        // An empty chunk means either the end of the file or a read error; the check after the
        // loop tells them apart. A file of 2.5 MiB takes three filled reads (1, 1 and 0.5 MiB) and
        // then an empty one.
        if (chunk.isEmpty())
            break;
        if (copy.file->write(chunk) != chunk.size()) {
            const QString error = copy.file->errorString();
            copy.file->close();
            QFile::remove(copy.path);
            return failed("❌", QStringLiteral("保存附件失败: ") + error);
        }
        written += chunk.size();
    }
    if (source.error() != QFileDevice::NoError) {
        copy.file->close();
        QFile::remove(copy.path);
        return failed("⚠️", QStringLiteral("无法读取文件: ") + sourcePath);
    }
    copy.file->close();

    EmailAttachment attachment;
    attachment.id = uuid::create();
    attachment.filename = fileName;
    attachment.mimeType = mimeType;
    // The bytes counted during the copy, not the source's size beforehand, so a source that
    // changes meanwhile still gets a matching number.
    attachment.size = written;
    attachment.isInline = false;
    attachment.localPath = copy.path;
    return attachment;
}

// The parameters are taken by value because the coroutine outlives the caller's expression, and
// the lambda copies them again for the worker thread.
QCoro::Task<Result<EmailAttachment, QString>> importComposeAttachmentCopy(QString sourcePath, QString fileName,
                                                                          QString mimeType, QString root)
{
    if (root.isEmpty())
        root = composeAttachmentsRoot();
    const QUuid folderId = uuid::create();
    auto copying = [=] { return copyComposeAttachment(sourcePath, fileName, mimeType, root, folderId); };
    QFuture<Result<EmailAttachment, QString>> future = QtConcurrent::run(std::move(copying));
    co_return co_await future;
}

QCoro::Task<std::optional<EmailAttachment>> importAttachment(QPointer<EmailViewModel> viewModel, ComposeSlot::Kind kind,
                                                             QUuid windowDraftId, QString sourcePath, QString fileName,
                                                             QString mimeType, QString root)
{
    auto importing =
        importComposeAttachmentCopy(std::move(sourcePath), std::move(fileName), std::move(mimeType), std::move(root));
    const Result<EmailAttachment, QString> copied = co_await std::move(importing);
    // The view model may have been destroyed during the copy, so the guarded pointer is tested
    // only after the await.
    if (!copied || !viewModel)
        co_return std::nullopt;
    // The draft may be gone (sent, closed, another window's): the view model drops it then.
    if (!ComposeSlot::addAttachment(*viewModel, kind, windowDraftId, copied.value()))
        co_return std::nullopt;
    co_return copied.value();
}

QSet<QString> composeAttachmentFolders(const QList<EmailAttachment> &attachments, const QString &root)
{
    QSet<QString> folders;
    // The closing slash keeps a sibling out: with root "/d/C", "/d/C2/ab/x" does not match.
    // Cleaning both paths first resolves any "..", so a path that climbs out of the root does not
    // match either.
    const QString prefix = QDir::cleanPath(root) + QLatin1Char('/');
    for (const EmailAttachment &a : attachments) {
        if (!a.localPath)
            continue;
        const QString path = QDir::cleanPath(*a.localPath);
        if (!path.startsWith(prefix))
            continue;
        const QString rest = path.mid(prefix.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // For "/d/C/ab/x.pdf" the rest is "ab/x.pdf", the slash is at 2 and "ab" is taken. A file
        // lying directly in the root has no slash (-1) and names no folder.
        if (slash > 0)
            folders.insert(rest.left(slash));
    }
    return folders;
}

// Removes folders that are both absent from inUse and older than the limit. The age matters for a
// copy still running or not yet attached to a draft: its folder is in no draft's list, and only
// its recent time keeps it. With 3600 seconds at 12:00, a folder changed at 11:00 exactly stays
// and one from 10:59 goes.
int sweepComposeAttachments(const QString &root, const QSet<QString> &inUse, qint64 maxAgeSeconds)
{
    if (root.isEmpty())
        return 0;
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-maxAgeSeconds);
    int removed = 0;
    const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        if (inUse.contains(entry.fileName()) || entry.lastModified().toUTC() >= limit)
            continue;
        // A planted link is removed itself, never followed.
        const bool ok = entry.isSymLink() ? QFile::remove(entry.absoluteFilePath())
                                          : QDir(entry.absoluteFilePath()).removeRecursively();
        // Counts only what was really removed; a folder that could not be deleted is left for a
        // later sweep.
        if (ok)
            ++removed;
    }
    return removed;
}

} // namespace orvelle::ui
