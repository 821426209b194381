#pragma once
// The shell's bundled files (":/orvelle/orvelle.desktop", ":/orvelle/orvelle.svg"), linked in from a
// static library: call before the first lookup. Any thread; idempotent.
namespace orvelle::ui {

void ensureAppResources();

} // namespace orvelle::ui
