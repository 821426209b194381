/*
 * Locates a bundled web file by relative path and returns its text. A path is first normalised,
 * then expanded into candidate locations under the resource root and the data folders, and the
 * first existing file is read and checked as UTF-8. The KaTeX loaders are fixed paths through the
 * same route. The roots are set at construction and the methods change no members, so each call
 * looks at the file system afresh.
 */
#include "markdown/local_web_resource_manager.h"

#include "platform/log.h"
#include "platform/text.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace orvelle::markdown {

namespace {
// Adds the separator only where it is missing: ":" and "WebLibs/a.js" give ":/WebLibs/a.js", and a
// root ending in "/" gets no second one.
QString joined(const QString &root, const QString &relative)
{
    return root.endsWith(u'/') ? QString(root + relative) : QString(root + u'/' + relative);
}
} // namespace

LocalWebResourceManager::LocalWebResourceManager(QString resourceRoot, std::optional<QStringList> dataRoots)
    : m_resourceRoot(std::move(resourceRoot)),
      m_dataRoots(dataRoots ? *dataRoots : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
{}

LocalWebResourceManager &LocalWebResourceManager::shared()
{
    static LocalWebResourceManager instance;
    return instance;
}

QString LocalWebResourceManager::normalisedPath(const QString &path) const
{
    QString p = path;
    // Outer slashes must go first, or a leading one would hide the "WebLibs/" prefix tested below.
    // The prefix is removed once only.
    while (p.startsWith(u'/'))
        p.remove(0, 1);
    while (p.endsWith(u'/'))
        p.chop(1);
    const QString prefix = webLibsPath + u'/';
    if (p.startsWith(prefix))
        p.remove(0, prefix.size());
    return p;
}

QStringList LocalWebResourceManager::existingCandidates(const QString &path) const
{
    const QString normalised = normalisedPath(path);
    // "katex/a.css" splits into sub-folder "katex" and file "a.css"; with root ":" the candidates
    // are ":/WebLibs/katex/a.css", ":/WebLibs/a.css" and ":/a.css".
    const qsizetype slash = normalised.lastIndexOf(u'/');
    const QString file = slash >= 0 ? normalised.mid(slash + 1) : normalised;
    const QString sub = slash >= 0 ? normalised.left(slash) : QString();
    const QString folder = sub.isEmpty() ? webLibsPath : webLibsPath + u'/' + sub;
    QStringList candidates{joined(m_resourceRoot, folder + u'/' + file),
                           joined(m_resourceRoot, webLibsPath + u'/' + file), joined(m_resourceRoot, file)};
    // Data folders are tried with the complete relative path only, without the flattened
    // fallbacks.
    for (const QString &root : m_dataRoots)
        candidates.append(joined(root, QStringLiteral("orvelle/") + webLibsPath + u'/' + normalised));
    QStringList existing;
    // An empty path has no file name and so finds nothing. Without a sub-folder the first two
    // candidates are the same string, and contains() keeps it from being listed twice. Folders do
    // not count as files.
    for (const QString &c : candidates)
        if (!file.isEmpty() && QFileInfo(c).isFile() && !existing.contains(c))
            existing.append(c);
    return existing;
}

bool LocalWebResourceManager::resourceExists(const QString &path) const
{
    return !existingCandidates(path).isEmpty();
}

std::optional<QString> LocalWebResourceManager::loadResource(const QString &path) const
{
    // Used for the log lines only; existingCandidates() normalises the path itself.
    const QString normalised = normalisedPath(path);
    const QStringList candidates = existingCandidates(path);
    if (candidates.isEmpty()) {
        log::error("❌", "WebLibs",
                   QStringLiteral("无法读取本地资源: ") + normalised + QStringLiteral(" — 未在 Bundle 中找到匹配文件"));
        return std::nullopt;
    }
    // Only the first candidate is read, also when that read fails.
    QFile file(candidates.first());
    QByteArray bytes;
    // The comma expression reads first and checks the error state afterwards, so a read that
    // breaks off midway counts as failed even though some bytes arrived.
    const bool read = file.open(QIODevice::ReadOnly) && (bytes = file.readAll(), file.error() == QFileDevice::NoError);
    // Checked before decoding because fromUtf8() would silently put replacement characters in
    // place of invalid bytes.
    if (!read || !text::isValidUtf8(bytes)) {
        log::error("❌", "WebLibs",
                   QStringLiteral("本地资源存在但读取失败(编码/权限): ") + normalised + QStringLiteral(" → ") +
                       candidates.first());
        return std::nullopt;
    }
    QString content = QString::fromUtf8(bytes);
    // The logged size counts graphemes, so it can be smaller than the file's byte count.
    log::info("✅", "WebLibs",
              QStringLiteral("成功读取本地资源: ") + normalised + QStringLiteral(" (大小: ") +
                  QString::number(text::graphemeCount(content)) + QStringLiteral(" 字符)"));
    return content;
}

// When this or one of the two loaders below returns nullopt, CDNManager::choose() answers with a
// URL instead.
std::optional<QString> LocalWebResourceManager::loadKatexCSS() const
{
    return loadResource(QStringLiteral("katex/katex.min.css"));
}

std::optional<QString> LocalWebResourceManager::loadKatexJS() const
{
    return loadResource(QStringLiteral("katex/katex.min.js"));
}

std::optional<QString> LocalWebResourceManager::loadKatexAutoRender() const
{
    return loadResource(QStringLiteral("katex/auto-render.min.js"));
}

} // namespace orvelle::markdown
