#pragma once
// How the signature list opens its two sheets, the signature editor and the design picker. The
// list only says what to open; the installed opener presents it and reports back. Until an opener
// is installed the calls do nothing. Main thread only.
#include "model/email_signature.h"
#include "signatures/email_signature_templates.h"

#include <functional>
#include <optional>

class QWidget;

namespace orvelle {
class EmailSignatureViewModel;
}

namespace orvelle::ui {

class SignatureSheetOpener
{
public:
    virtual ~SignatureSheetOpener() = default;

    // The editor for `signature` (none: a new one, prefilled from `design` when given). onSaved runs
    // after a successful save; the editor closes itself and reloads the view model.
    virtual void openEditor(QWidget *presenter, EmailSignatureViewModel &viewModel,
                            std::optional<EmailSignature> signature, std::optional<EmailSignatureTemplate> design,
                            std::function<void()> onSaved) = 0;
    // The design picker; onSelect gets the chosen design, after which the opener closes the picker.
    virtual void openTemplatePicker(QWidget *presenter, EmailSignatureViewModel &viewModel,
                                    std::function<void(const EmailSignatureTemplate &)> onSelect) = 0;

    // The installed opener (one that does nothing unless another was installed).
    static SignatureSheetOpener &installed();
    // nullptr puts the do-nothing opener back; the caller keeps ownership.
    static void install(SignatureSheetOpener *opener);
};

} // namespace orvelle::ui
