/*
 * Hands out preloaded web views and replaces them as they go. A take empties the slot for its kind
 * and colour mode, or builds a page at once when the slot is null, then starts the next page in
 * that slot. The first take of a pair therefore finds no spare. The slots are shared static state,
 * touched by takes, by failed pages and by the exit clean-up.
 */
#include "ui/markdown/warm_pages.h"

#include "markdown/cdn_manager.h"
#include "markdown/markdown_pages.h"
#include "ui/markdown/markdown_web_view.h"
#include "ui/markdown/web_libs.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEngineView>
#include <map>

namespace orvelle::ui::markdown {

namespace {

// A QPointer reads null once its view is deleted, so a stale slot looks empty.
std::map<std::pair<WarmPageKind, bool>, QPointer<MarkdownWebView>> &spares()
{
    static std::map<std::pair<WarmPageKind, bool>, QPointer<MarkdownWebView>> map;
    return map;
}

MarkdownWebView *newPage(WarmPageKind kind, bool transparent)
{
    ensureWebLibs();
    if (kind == WarmPageKind::latex) {
        auto *web = new MarkdownWebView(QStringLiteral("renderComplete"),
                                        MarkdownWebView::Scrolling::passesToSurroundings, transparent);
        web->setObjectName(QStringLiteral("latexWebView"));
        const auto assets = orvelle::markdown::KatexAssets::from(orvelle::markdown::CDNManager::shared());
        web->load(orvelle::markdown::buildLatexShellHTML(transparent, false, assets, orvelle::markdown::pageNonce()),
                  katexBaseUrl(), assets.remoteSources());
        return web;
    }
    auto *web = new MarkdownWebView(QStringLiteral("mermaidDone"), MarkdownWebView::Scrolling::own, transparent);
    web->setObjectName(QStringLiteral("mermaidWebView"));
    const QString script = mermaidScriptUrl();
    // Only the CDN address comes with an integrity value and is named as a remote source.
    const bool remote = !script.startsWith(u"qrc:");
    web->load(orvelle::markdown::buildMermaidShellHTML(
                  transparent, script, remote ? orvelle::markdown::CDNManager::integrity(script) : QString(),
                  orvelle::markdown::pageNonce()),
              QUrl(QStringLiteral("qrc:/WebLibs/mermaid/")), remote ? QStringList{script} : QStringList());
    return web;
}

void prepareSpare(WarmPageKind kind, bool transparent)
{
    QPointer<MarkdownWebView> &slot = spares()[{kind, transparent}];
    if (slot)
        return;
    slot = newPage(kind, transparent);
    MarkdownWebView *web = slot;
    // Spares go before the web engine at exit: a clean-up registered after the engine showed a
    // page runs before the engine's own.
    QObject::connect(web->view(), &QWebEngineView::loadFinished, web, [](bool ok) {
        // One flag serves all spares, since the clean-up walks the whole map; a failed load leaves
        // it unset for a later one.
        static bool registered = false;
        if (!ok || registered)
            return;
        registered = true;
        qAddPostRoutine([] {
            for (auto &[key, spare] : spares())
                delete spare.data();
            spares().clear();
        });
    });
    // A spare whose renderer ended before it was taken is dropped.
    QObject::connect(web, &MarkdownWebView::pageFailed, web, [kind, transparent, web](const QString &) {
        QPointer<MarkdownWebView> &current = spares()[{kind, transparent}];
        // The connection outlives the take, so a page already handed out can fail here; it no
        // longer matches the slot and stays with its owner.
        if (current == web) {
            current = nullptr;
            web->deleteLater();
        }
    });
}

} // namespace

MarkdownWebView *takeWarmPage(WarmPageKind kind, bool transparent, QWidget *parent)
{
    QPointer<MarkdownWebView> &slot = spares()[{kind, transparent}];
    MarkdownWebView *web = slot ? slot.data() : newPage(kind, transparent);
    // Cleared first, since prepareSpare returns at once on a filled slot.
    slot = nullptr;
    web->setParent(parent);
    prepareSpare(kind, transparent);
    return web;
}

QString warmPageRenderScript(WarmPageKind kind, const QString &content)
{
    // JSON escapes quotes and line breaks, and the script spreads the one-element array: a"b
    // becomes __renderLatex(...["a\"b"]). A %1 in the content survives, as arg runs once.
    const QString argument = QString::fromUtf8(QJsonDocument(QJsonArray{content}).toJson(QJsonDocument::Compact));
    return (kind == WarmPageKind::latex ? QStringLiteral("window.__renderLatex(...%1);")
                                        : QStringLiteral("window.__renderMermaid(...%1);"))
        .arg(argument);
}

} // namespace orvelle::ui::markdown
