#pragma once
// What the application shell gives the main mail view at start-up: the operations of its own
// services (message windows through the shared EmailWindowManager) and the settings view of the
// one settings dialog (makeSettingsView). Hooks that other parts already installed are kept; the
// view model's draft, delete, archive, tag, read-state and selection operations and the
// single-key shortcuts are installed by their own parts, and until then each logs once and does
// nothing. Main thread only.
#include "ui/mainwindow/main_view_actions.h"

namespace orvelle::ui {

class EmailWindowManager;

// The shell's hooks added to those already installed.
MainViewActions withShellMainViewActions(MainViewActions actions, EmailWindowManager &windows);
// Installs them, with the settings view creator.
void installMainViewWiring(EmailWindowManager &windows);

} // namespace orvelle::ui
