#pragma once
// The shell's bundled files (":/orvelle/orvelle.desktop", ":/orvelle/orvelle.svg"), linked in from a
// static library: call before the first lookup. Any thread; idempotent.
#include <QString>

namespace orvelle::ui {

void ensureAppResources();

// The path of a bundled image by its asset name (":/orvelle/assets/<name>.svg"), empty when the
// bundle has none. The About view's walking frames are "PenguinWalkAbout00" to "PenguinWalkAbout15".
QString assetImagePath(const QString &name);
// The name of a walking frame ("PenguinWalkAbout%02d").
QString penguinWalkFrameName(int frame);

} // namespace orvelle::ui
