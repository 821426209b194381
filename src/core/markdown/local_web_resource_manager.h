#pragma once
// LocalWebResourceManager: the text of a file of the application's "WebLibs" folder (the KaTeX
// files), found by a relative path among these candidates, in order:
//   <root>/WebLibs/<sub-folder>/<file>, <root>/WebLibs/<file>, <root>/<file>   (root ":" = qrc)
//   <data dir>/orvelle/WebLibs/<path>                                           (installed copies)
// Only the first candidate that exists is read, as strict UTF-8; nothing is cached, and each read
// logs one line. Tests construct their own with other roots. Main thread only.
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle::markdown {

class LocalWebResourceManager
{
public:
    // resourceRoot: ":" for the compiled-in resources; dataRoots: folders holding orvelle/WebLibs.
    explicit LocalWebResourceManager(QString resourceRoot = QStringLiteral(":"),
                                     std::optional<QStringList> dataRoots = std::nullopt);
    static LocalWebResourceManager &shared();

    const QString webLibsPath = QStringLiteral("WebLibs");

    std::optional<QString> loadResource(const QString &path) const;
    bool resourceExists(const QString &path) const;
    std::optional<QString> loadKatexCSS() const;
    std::optional<QString> loadKatexJS() const;
    std::optional<QString> loadKatexAutoRender() const;

    // "/WebLibs/katex/katex.min.css/" gives "katex/katex.min.css".
    QString normalisedPath(const QString &path) const;
    // The candidates that exist, in order.
    QStringList existingCandidates(const QString &path) const;

private:
    QString m_resourceRoot;
    QStringList m_dataRoots;
};

} // namespace orvelle::markdown
