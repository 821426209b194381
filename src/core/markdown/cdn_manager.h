#pragma once
// CDNManager: where a formula page takes each KaTeX file from. A file that the application's
// resources hold is inlined (its text); otherwise the page tries six public CDNs in an order that
// depends on the user's language and region (mainland first for a "zh…" language or a CN, HK,
// TW or MO region). The CDN lists are a pinned fallback: version 0.16.0, fixed hosts, each URL
// with its Subresource Integrity hash. Language and region are read at every call; nothing is
// cached. Tests construct their own with loopback hosts, a locale and resource roots.
// Main thread only.
#include "markdown/local_web_resource_manager.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace orvelle::markdown {

struct CdnLocale {
    QStringList preferredLanguages;
    QString regionCode; // empty when the locale has none
    static CdnLocale system();
};

// The text to inline, or the first URL of the file's source list; exactly one is present.
struct CdnFile {
    std::optional<QString> text;
    std::optional<QString> url;
};

class CDNManager
{
public:
    // Sources A…F: a host (with scheme, no trailing "/") per source, in letter order.
    using Hosts = std::array<QString, 6>;
    static const Hosts &defaultHosts();

    explicit CDNManager(LocalWebResourceManager &localResourceManager = LocalWebResourceManager::shared(),
                        Hosts hosts = defaultHosts(), std::function<CdnLocale()> locale = &CdnLocale::system);
    static CDNManager &shared();

    LocalWebResourceManager &localResourceManager() const { return m_local; }
    bool preferLocalResources = true;

    QString regionCode() const;
    QString languageCode() const;
    bool isChineseLanguage() const;
    bool isChinaRegion() const;
    bool shouldUseChinaCDN() const;

    CdnFile katexCSSURL() const;
    CdnFile katexJSURL() const;
    CdnFile katexAutoRenderURL() const;
    QStringList katexCSSSources() const;
    QStringList katexJSSources() const;
    QStringList katexAutoRenderSources() const;

    // The "sha384-…" hash of a pinned CDN file (by its path), empty for an unknown one.
    static QString integrity(const QString &url);

private:
    enum class File { css, js, autoRender };
    QStringList sources(File file) const;
    CdnFile choose(File file) const;

    LocalWebResourceManager &m_local;
    Hosts m_hosts;
    std::function<CdnLocale()> m_locale;
};

} // namespace orvelle::markdown
