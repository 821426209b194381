#pragma once
// Menu buttons whose own glyph already says "menu" (an ellipsis, a chevron drawn by the view):
// the style's small drop-down arrow in the corner is left out. Main thread.
class QToolButton;

namespace orvelle::ui {

void hideMenuIndicator(QToolButton *button);

} // namespace orvelle::ui
