#pragma once
// Spare formula and diagram pages: a LaTeX or Mermaid page that has loaded its scripts (and the
// common KaTeX fonts) and waits for its content, so the next block shows without a page load.
// One spare per kind and colour mode; taking it starts the next one. A spare whose renderer
// ends is dropped. A page that loaded out of sight may show its first frame late once placed:
// a diagram block waits until its view shows the diagram. Main thread only.
#include <QString>

class QWidget;

namespace orvelle::ui::markdown {

class MarkdownWebView;

enum class WarmPageKind { latex, mermaid };

// A view with the kind's waiting page, loaded or loading, now a child of parent; the caller
// renders into it with MarkdownWebView::runWhenLoaded.
MarkdownWebView *takeWarmPage(WarmPageKind kind, bool isTransparentBackground, QWidget *parent);
// The script that renders the content into a taken page.
QString warmPageRenderScript(WarmPageKind kind, const QString &content);

} // namespace orvelle::ui::markdown
