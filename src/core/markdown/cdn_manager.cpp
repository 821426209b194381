/*
 * Decides whether a page inlines a KaTeX file or links to it, and builds the links. A request for
 * a file first tries the local resource manager; when that yields no text, the first URL of the
 * ordered source list is returned. The order comes from the locale callback, while hosts and paths
 * are paired by a shared index. The source-list methods skip the local lookup, and integrity()
 * works from a URL alone, without any instance state.
 */
#include "markdown/cdn_manager.h"

#include "markdown/web_integrity.h"

#include <QLocale>
#include <QUrl>

namespace orvelle::markdown {

namespace {

// Paths of the stylesheet, the script and the auto-render extension at each source.
constexpr std::array<std::array<const char16_t *, 3>, 6> sourcePaths{{
    {u"/npm/katex@0.16.0/dist/katex.min.css", u"/npm/katex@0.16.0/dist/katex.min.js",
     u"/npm/katex@0.16.0/dist/contrib/auto-render.min.js"},
    {u"/katex@0.16.0/dist/katex.min.css", u"/katex@0.16.0/dist/katex.min.js",
     u"/katex@0.16.0/dist/contrib/auto-render.min.js"},
    {u"/ajax/libs/KaTeX/0.16.0/katex.min.css", u"/ajax/libs/KaTeX/0.16.0/katex.min.js",
     u"/ajax/libs/KaTeX/0.16.0/contrib/auto-render.min.js"},
    {u"/katex@0.16.0/dist/katex.min.css", u"/katex@0.16.0/dist/katex.min.js",
     u"/katex@0.16.0/dist/contrib/auto-render.min.js"},
    {u"/KaTeX/0.16.0/katex.min.css", u"/KaTeX/0.16.0/katex.min.js", u"/KaTeX/0.16.0/contrib/auto-render.min.js"},
    {u"/cdn/expire-1-M/KaTeX/0.16.0/katex.min.css", u"/cdn/expire-1-M/KaTeX/0.16.0/katex.min.js",
     u"/cdn/expire-1-M/KaTeX/0.16.0/contrib/auto-render.min.js"},
}};

// Letter indexes of the two orders; mainland-first keeps A ahead of B at its end.
constexpr std::array<int, 6> globalFirst{0, 1, 2, 3, 4, 5};
// The values index both the host list and the path table, so a mainland user's first URL comes
// from the last host.
constexpr std::array<int, 6> mainlandFirst{5, 4, 3, 2, 0, 1};

} // namespace

CdnLocale CdnLocale::system()
{
    const QLocale locale = QLocale::system();
    CdnLocale l;
    l.preferredLanguages = locale.uiLanguages();
    // Without a territory the region code stays empty, and CDNManager::regionCode() later reads
    // that as "US".
    if (locale.territory() != QLocale::AnyTerritory)
        l.regionCode = QLocale::territoryToCode(locale.territory());
    return l;
}

const CDNManager::Hosts &CDNManager::defaultHosts()
{
    // Host i is joined to row i of sourcePaths, so a host can only be moved or replaced together
    // with its row.
    static const Hosts hosts{QStringLiteral("https://cdn.jsdelivr.net"),     QStringLiteral("https://unpkg.com"),
                             QStringLiteral("https://cdnjs.cloudflare.com"), QStringLiteral("https://npm.elemecdn.com"),
                             QStringLiteral("https://cdn.staticfile.org"),   QStringLiteral("https://lib.baomitu.com")};
    return hosts;
}

// The resource manager is held by reference and must outlive this object. The locale function is
// stored, not its result.
CDNManager::CDNManager(LocalWebResourceManager &localResourceManager, Hosts hosts, std::function<CdnLocale()> locale)
    : m_local(localResourceManager), m_hosts(std::move(hosts)), m_locale(std::move(locale))
{}

CDNManager &CDNManager::shared()
{
    static CDNManager instance;
    return instance;
}

QString CDNManager::regionCode() const
{
    const QString region = m_locale().regionCode;
    return region.isEmpty() ? QStringLiteral("US") : region;
}

QString CDNManager::languageCode() const
{
    const QStringList languages = m_locale().preferredLanguages;
    // Two UTF-16 units, as the languages are compared: "yue" gives "yu".
    return languages.isEmpty() ? QStringLiteral("en") : languages.first().left(2);
}

bool CDNManager::isChineseLanguage() const
{
    // The code is already cut to two units, so "zh-Hans-CN" and "zh-TW" both arrive as "zh". The
    // comparison is case-sensitive.
    return languageCode().startsWith(u"zh");
}

bool CDNManager::isChinaRegion() const
{
    const QString region = regionCode();
    return region == u"CN" || region == u"HK" || region == u"TW" || region == u"MO";
}

bool CDNManager::shouldUseChinaCDN() const
{
    // Either condition is enough: an English user in HK and a Chinese-language user in the US both
    // get the mainland order.
    return isChineseLanguage() || isChinaRegion();
}

QStringList CDNManager::sources(File file) const
{
    const auto &order = shouldUseChinaCDN() ? mainlandFirst : globalFirst;
    QStringList urls;
    // The enum value selects the column, so File must keep the order css, js, autoRender in which
    // each sourcePaths row is written.
    for (const int source : order)
        urls.append(m_hosts[source] + QString::fromUtf16(sourcePaths[source][int(file)]));
    return urls;
}

CdnFile CDNManager::choose(File file) const
{
    // A loader that returns nothing, because the file is missing or unreadable, falls through to
    // the CDN. An empty but readable file still counts as text and is inlined.
    if (preferLocalResources) {
        std::optional<QString> text;
        switch (file) {
        case File::css:
            text = m_local.loadKatexCSS();
            break;
        case File::js:
            text = m_local.loadKatexJS();
            break;
        case File::autoRender:
            text = m_local.loadKatexAutoRender();
            break;
        }
        if (text)
            return CdnFile{std::move(text), std::nullopt};
    }
    // The list has one URL for each of the six sources, so first() has an element to return.
    return CdnFile{std::nullopt, sources(file).first()};
}

CdnFile CDNManager::katexCSSURL() const
{
    return choose(File::css);
}

CdnFile CDNManager::katexJSURL() const
{
    return choose(File::js);
}

CdnFile CDNManager::katexAutoRenderURL() const
{
    return choose(File::autoRender);
}

QStringList CDNManager::katexCSSSources() const
{
    return sources(File::css);
}

QStringList CDNManager::katexJSSources() const
{
    return sources(File::js);
}

QStringList CDNManager::katexAutoRenderSources() const
{
    return sources(File::autoRender);
}

QString CDNManager::integrity(const QString &url)
{
    // Taking the path drops a query or fragment, and only its last segment is compared, so one
    // name covers the differing folders of all sources.
    const QString path = QUrl(url).path();
    const QString file = path.section(u'/', -1);
    // One hash per file: every pinned source serves the same bytes of version 0.16.0.
    if (file == u"katex.min.css")
        return QString::fromLatin1(webIntegrityKatexCss);
    if (file == u"katex.min.js")
        return QString::fromLatin1(webIntegrityKatexJs);
    if (file == u"auto-render.min.js")
        return QString::fromLatin1(webIntegrityKatexAutoRender);
    // sources() does not build a URL for this file; the hash serves callers that bring their own.
    if (file == u"mermaid.min.js")
        return QString::fromLatin1(webIntegrityMermaid);
    return QString();
}

} // namespace orvelle::markdown
