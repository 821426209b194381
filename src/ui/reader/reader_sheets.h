#pragma once
// The reader's sheets in the main window's sheet factory: the headers sheet of the selected message
// (empty while none is selected) and the delete confirmation over the window's delete request and
// its delete-on-server flag. Call once at start-up, or in a test before the window is made.
// Main thread only.
namespace orvelle {
class EmailService;
} // namespace orvelle

namespace orvelle::ui {

// mailService null means the shared one.
void registerReaderSheets(EmailService *mailService = nullptr);

} // namespace orvelle::ui
