// Runs when the desktop module loads, before any window exists: the reader's sheets.
#include "ui/reader/reader_sheets.h"

namespace orvelle::ui {

namespace {

const bool installed = [] {
    registerReaderSheets();
    return true;
}();

} // namespace

} // namespace orvelle::ui
