#pragma once
// The three web pages of the Markdown views as pure string functions: a LaTeX block, a run of
// rich text with inline formulas, and a Mermaid diagram. Every text from the document is escaped
// (& < > " '); links get an href only for http, https and mailto. Each page carries a Content
// Security Policy that allows scripts only with the page's nonce (our own elements) or from the
// pinned CDN URLs the page lists, and nothing else from the network. The pages post their result
// through window.webkit.messageHandlers.<name>.postMessage, which the view's bridge defines
// ("renderComplete" for KaTeX pages, "mermaidDone" for Mermaid). Any thread.
#include "markdown/cdn_manager.h"
#include "markdown/inline_format_parser.h"

#include <QString>

namespace orvelle::markdown {

// The three KaTeX files of one page build, as CDNManager answers them.
struct KatexAssets {
    CdnFile css;
    CdnFile js;
    CdnFile autoRender;
    QStringList cssSources;
    QStringList jsSources;
    QStringList autoRenderSources;

    static KatexAssets from(const CDNManager &manager);
    bool allInlined() const { return css.text && js.text && autoRender.text; }
    // The addresses of the parts that are not inlined, which the page may load.
    QStringList remoteSources() const
    {
        QStringList remote;
        if (!css.text)
            remote += cssSources;
        if (!js.text)
            remote += jsSources;
        if (!autoRender.text)
            remote += autoRenderSources;
        return remote;
    }
};

QString escapeHtml(const QString &text);
// A fresh random nonce for one page.
QString pageNonce();

QString buildLatexHTML(const QString &latexCode, bool isTransparentBackground, bool isInline, const KatexAssets &assets,
                       const QString &nonce);
QString buildRichTextHTML(const QString &text, const QList<InlineFormatSegment> &segments, bool isTransparentBackground,
                          const KatexAssets &assets, const QString &nonce);
// The LaTeX page without its formula: window.__renderLatex(wrapped) typesets wrapLatex's text
// the way buildLatexHTML's page does and posts the same message, measured once the fonts it
// uses have loaded. The page loads the common KaTeX fonts while it waits.
QString buildLatexShellHTML(bool isTransparentBackground, bool isInline, const KatexAssets &assets,
                            const QString &nonce);
// The formula with its delimiters, unescaped: "$…$" inline, "$$\n…\n$$" on display.
QString wrapLatex(const QString &latexCode, bool isInline);
// The escaped content of the rich-text page: texts escaped, formulas between dollar signs, anchors
// only for http, https and mailto.
QString richTextContentHTML(const QString &text, const QList<InlineFormatSegment> &segments);
// One page that typesets many rich-text contents at once: window.__typesetSheet(batch, jobs) lays
// each job ({id, html, width, clear}) out as the rich-text page would, posts one "renderComplete"
// message with every job's place and size ("height": the first free y). First it colours two
// 1-pixel markers with the batch number (red: low byte, green: high byte, blue 200): one at
// (0, 0) and one at (widest job - 1, first free y). The last frame thus covers every job, and a
// picture of the page shows which batch it holds.
QString buildFormulaSheetHTML(const KatexAssets &assets, const QString &nonce);
// scriptUrl: the Mermaid script (qrc: in a real build); integrity: its hash when it is remote.
QString buildMermaidHTML(const QString &source, bool isTransparentBackground, const QString &scriptUrl,
                         const QString &integrity, const QString &nonce);

// The Mermaid page without its diagram: window.__renderMermaid(source) adds it (as text) and
// renders it as buildMermaidHTML's page does, with the same message.
QString buildMermaidShellHTML(bool isTransparentBackground, const QString &scriptUrl, const QString &integrity,
                              const QString &nonce);

// The locked version's CDN path of the Mermaid script (the fallback when the resources lack it).
QString mermaidCdnUrl();

} // namespace orvelle::markdown
