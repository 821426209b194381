#pragma once
// The desktop application: runApplication() is the whole of application mode.
//   1. the application object ("orvelle" as desktop file name), then the single-instance test on
//      the session bus (the executable asks the same before it loads this module, so a second
//      launch normally never gets here; this test settles two launches at once): when another instance owns com.tarnwick.orvelle, the links of the command
//      line (Open) or the launch itself (Activate) go to it with the activation token, and this
//      process exits 0 (1 when the running instance did not answer); with no session bus the
//      application runs alone;
//   2. the foundations (string tables, icons, skin), the composition's wiring (wireCore);
//   3. the delegate, the main window (800×600), the delegate's launch, the scripting object on the
//      bus, the links of the command line; then the event loop until Quit.
// Closing the last window keeps the process running. SIGTERM, SIGINT, Ctrl+Q in any window, the
// menu's and the tray's Quit all end it through quitApplication().
#include <QStringList>

class QApplication;

namespace orvelle::ui {

class MainWindow;

int runApplication(int argc, char **argv, void (*wireCore)() = nullptr);

// Step 2 and the shell's own wiring, as runApplication() does it: the foundations, wireCore, the
// main view's hooks and settings view, and the maker of further main windows.
void composeDesktop(QApplication &app, void (*wireCore)());
// A main window on the process-wide services, as the application makes it.
MainWindow *makeMainWindow();

// The links among the command-line arguments (after Qt removed its own): every argument that is
// not an option.
QStringList linksFromArguments(const QStringList &arguments);

// Closes the open sheets and dialogs, then quits (the stop sequence runs on aboutToQuit). Main
// thread.
void quitApplication();

} // namespace orvelle::ui
