#pragma once
// What the command palette may read and do in one main window: the palette's CommandContext
// filled from the window's view model, the settings, the message selected when the context was
// built, and its callbacks. A fresh context is built at every opening of the quick-search overlay;
// each callback names its window by QPointer, so a closed window gets nothing and another window
// is never touched. Main thread only.
#include "ui/search/palette_command.h"

namespace orvelle::ui {

class AppNotifications;
class EmailView;

// The context of one opening of the palette in this window; openSettings posts on the hub.
search::CommandContext buildCommandContext(EmailView &view, AppNotifications &notifications);

} // namespace orvelle::ui
