// Runs when the desktop module loads, before any window exists: the reader's sheets, and the
// desktop's export presenter and attachment opener (both only keep functions until first used).
#include "ui/common/desktop_export_presenter.h"
#include "ui/mainwindow/desktop_attachment_opener.h"
#include "ui/reader/reader_sheets.h"

namespace orvelle::ui {

namespace {

const bool installed = [] {
    registerReaderSheets();
    installDesktopExportPresenter();
    installDesktopAttachmentOpener();
    return true;
}();

} // namespace

} // namespace orvelle::ui
