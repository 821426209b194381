/*
 * Keeps one opener pointer for the whole process and falls back to an opener with empty methods
 * while it is null.
 */
#include "ui/signatures/signature_sheet_opener.h"

namespace orvelle::ui {
namespace {

class NoSheets final : public SignatureSheetOpener
{
public:
    void openEditor(QWidget *, EmailSignatureViewModel &, std::optional<EmailSignature>,
                    std::optional<EmailSignatureTemplate>, std::function<void()>) override
    {}
    void openTemplatePicker(QWidget *, EmailSignatureViewModel &,
                            std::function<void(const EmailSignatureTemplate &)>) override
    {}
};

SignatureSheetOpener *current = nullptr;

} // namespace

SignatureSheetOpener &SignatureSheetOpener::installed()
{
    static NoSheets none;
    return current ? *current : none;
}

void SignatureSheetOpener::install(SignatureSheetOpener *opener)
{
    // Only the pointer is stored, so install(nullptr) must run before the opener is destroyed.
    current = opener;
}

} // namespace orvelle::ui
