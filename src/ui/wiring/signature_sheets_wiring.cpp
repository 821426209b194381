// The signature list's editor and design picker open as sheets in the desktop application.
#include "ui/signatures/signature_dialog_opener.h"

namespace orvelle::ui {
namespace {

const bool installed = [] {
    SignatureDialogOpener::installShared();
    return true;
}();

} // namespace
} // namespace orvelle::ui
