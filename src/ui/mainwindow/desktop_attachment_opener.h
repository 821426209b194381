#pragma once
// Installs the desktop's URL handler as the process-wide AttachmentOpener (called once at start,
// after the application object exists). Main thread.
namespace orvelle::ui {

void installDesktopAttachmentOpener();

} // namespace orvelle::ui
