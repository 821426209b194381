#pragma once
// The front-end files compiled into the resources (:/WebLibs/katex/…, :/WebLibs/mermaid/…).
#include <QUrl>

namespace orvelle::ui::markdown {

// Registers the resources of the static library (once).
void ensureWebLibs();
// The base address of the formula pages, so the inlined stylesheet finds its fonts.
QUrl katexBaseUrl();
// The Mermaid script: the resource, or the pinned CDN address when the resources lack it.
QString mermaidScriptUrl();

} // namespace orvelle::ui::markdown
