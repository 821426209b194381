/*
 * Keeps one process-wide opener function that callers reach through open(), and judges separately
 * whether a file's type may be opened; open() itself does not ask isBlockedType().
 */
#include "viewmodel/attachment_opener.h"

#include <QMimeDatabase>
#include <QMimeType>

namespace orvelle {

namespace {
AttachmentOpener::Open &installed()
{
    // Built at first use, so install() does not depend on the order of static initialisation.
    static AttachmentOpener::Open open;
    return open;
}

constexpr const char *blockedTypes[] = {
    "application/x-desktop",    "application/x-executable", "application/x-shellscript",
    "application/x-sharedlib",  "application/vnd.appimage", "application/x-ms-dos-executable",
    "application/java-archive",
};

bool blocked(const QMimeType &type)
{
    // inherits() follows parent types as well, so a type derived from a listed one is refused too.
    for (const char *name : blockedTypes)
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    return false;
}
} // namespace

void AttachmentOpener::install(Open open)
{
    installed() = std::move(open);
}

bool AttachmentOpener::open(const QString &path)
{
    // Calling an empty std::function would throw.
    return installed() ? installed()(path) : false;
}

bool AttachmentOpener::isBlockedType(const QString &path)
{
    const QMimeDatabase db;
    // Either judgement refuses: a launcher named ".txt" is still a launcher.
    return blocked(db.mimeTypeForFile(path, QMimeDatabase::MatchContent)) ||
        blocked(db.mimeTypeForFile(path, QMimeDatabase::MatchExtension)) ||
        blocked(db.mimeTypeForFile(path, QMimeDatabase::MatchDefault));
}

} // namespace orvelle
