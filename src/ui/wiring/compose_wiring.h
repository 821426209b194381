#pragma once
// Opens the compose window from the main window. The compose opener's draft steps prepare the
// view model's draft (a draft already open in a compose window is left alone and that window is
// raised), the compose sheet holds the compose window for the main view's compose type, the undo
// bar floats over the main window while a sent message waits, and quitting saves and awaits the
// drafts of the open compose windows (5 s at most). Installed once when the desktop module loads;
// tests install it with their own services. Main thread only.
#include "ui/compose/compose_session.h"

#include <chrono>
#include <functional>

namespace orvelle {
class UndoSendManager;
}

namespace orvelle::ui {

class EmailView;

struct ComposeWiringOptions {
    // The services of the compose windows a main window opens; none: the shared ones.
    std::function<ComposeSession::Services(EmailView &)> services;
    // The undo bar's manager; null: the shared one.
    UndoSendManager *undoSend = nullptr;
};

inline constexpr std::chrono::milliseconds composeQuitSaveLimit{5000};

void installComposeWiring(ComposeWiringOptions options = {});
// Closes every open compose window (each saves its draft) and waits for the writes, at most limit.
// True when they all finished.
bool saveOpenComposeWindows(std::chrono::milliseconds limit = composeQuitSaveLimit);

} // namespace orvelle::ui
