#pragma once
// The main window's palette, overlays, inbox sheets and mail-overview windows, put into the
// places the window keeps for them (main_view_sheets.h), and the stand-alone message window with
// its AI chat (EmailWindowManager's default view). The desktop module installs them when it loads;
// tests call installPanelWiring() after resetting the creators. Main thread only.

namespace orvelle::ui {

class EmailView;

// Registers every creator and adds the window extension (once per call: tests reset the
// creators first).
void installPanelWiring();

// The extension's entries, by object name: "openHome", "openDashboard", "openFollowUpInbox",
// "openNotesInbox", "openActionInbox", "openTagCloud", "openCommandPalette", "openFeatureIntro",
// "openWelcome". The windows they open are children of the view's window, one of each kind.
void addPanelMenu(EmailView &view);

} // namespace orvelle::ui
