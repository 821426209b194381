#pragma once
// The main window's single-key shortcuts (EmailKeyboardShortcuts) on the program's own services:
// compose, reply and forward through the window's compose opener, archive and delete through the
// window's action hooks, reply-later and waiting-on through the follow-up service, "?" through
// the help sheet. The desktop module installs them when it loads; tests call installKeysWiring().
// Main thread only.

namespace orvelle::ui {

// Sets MainViewActions::keyboardShortcut; one EmailKeyboardShortcuts per window, made on its
// first key press and removed with the window's content.
void installKeysWiring();

} // namespace orvelle::ui
