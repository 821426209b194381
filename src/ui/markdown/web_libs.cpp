/*
 * Registers the bundled front-end resources once and gives the addresses pages load from.
 */
#include "ui/markdown/web_libs.h"

#include "markdown/markdown_pages.h"

#include <QFile>

static void initWebLibs()
{
    // Q_INIT_RESOURCE declares a function that must be global, so this wrapper stands outside the
    // namespace.
    Q_INIT_RESOURCE(weblibs);
}

namespace orvelle::ui::markdown {

void ensureWebLibs()
{
    static const bool done = [] {
        initWebLibs();
        return true;
    }();
    (void)done;
}

QUrl katexBaseUrl()
{
    return QUrl(QStringLiteral("qrc:/WebLibs/katex/"));
}

QString mermaidScriptUrl()
{
    ensureWebLibs();
    if (QFile::exists(QStringLiteral(":/WebLibs/mermaid/mermaid.min.js")))
        return QStringLiteral("qrc:/WebLibs/mermaid/mermaid.min.js");
    return orvelle::markdown::mermaidCdnUrl();
}

} // namespace orvelle::ui::markdown
