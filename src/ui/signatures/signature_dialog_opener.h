#pragma once
// The opener the application installs for the signature list: the editor and the design picker
// as window-modal sheets over the presenter's window, each deleted when it closes. A design chosen
// in the picker goes to the caller and then closes the picker. Main thread only.
#include "ui/signatures/signature_sheet_opener.h"
#include "ui/signatures/signature_sheet_services.h"

#include <QPointer>

namespace orvelle::ui {

class EmailSignatureEditorView;
class SignatureTemplatePickerView;

class SignatureDialogOpener final : public SignatureSheetOpener
{
public:
    explicit SignatureDialogOpener(SignatureSheetServices services = {}) : m_services(services) {}

    void openEditor(QWidget *presenter, EmailSignatureViewModel &viewModel, std::optional<EmailSignature> signature,
                    std::optional<EmailSignatureTemplate> design, std::function<void()> onSaved) override;
    void openTemplatePicker(QWidget *presenter, EmailSignatureViewModel &viewModel,
                            std::function<void(const EmailSignatureTemplate &)> onSelect) override;

    // The sheets this opener opened last (null once closed).
    EmailSignatureEditorView *lastEditor() const;
    SignatureTemplatePickerView *lastPicker() const;

    // Installs one process-wide instance over the shared services.
    static void installShared();

private:
    SignatureSheetServices m_services;
    QPointer<EmailSignatureEditorView> m_editor;
    QPointer<SignatureTemplatePickerView> m_picker;
};

} // namespace orvelle::ui
