/*
 * Creates the editor and picker sheets on the presenter's top-level window and shows them without
 * blocking, so results come back through the callbacks. Weak pointers remember the latest of each.
 */
#include "ui/signatures/signature_dialog_opener.h"

#include "ui/signatures/email_signature_editor_view.h"
#include "ui/signatures/signature_template_picker_view.h"

namespace orvelle::ui {

void SignatureDialogOpener::openEditor(QWidget *presenter, EmailSignatureViewModel &viewModel,
                                       std::optional<EmailSignature> signature,
                                       std::optional<EmailSignatureTemplate> design, std::function<void()> onSaved)
{
    // Without a presenter the sheet gets no parent window.
    auto *editor = new EmailSignatureEditorView(viewModel, std::move(signature), std::move(design), std::move(onSaved),
                                                m_services, presenter ? presenter->window() : nullptr);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    editor->open();
}

void SignatureDialogOpener::openTemplatePicker(QWidget *presenter, EmailSignatureViewModel &viewModel,
                                               std::function<void(const EmailSignatureTemplate &)> onSelect)
{
    auto *picker =
        new SignatureTemplatePickerView(viewModel, {}, m_services, presenter ? presenter->window() : nullptr);
    // The picker is made with an empty callback first, because the real one needs this pointer to
    // it.
    QPointer<SignatureTemplatePickerView> guard(picker);
    // The picker only reports the choice; closing it is the presenter's.
    picker->setOnSelect([guard, onSelect = std::move(onSelect)](const EmailSignatureTemplate &design) {
        // The caller hears of the choice while the picker is still open; the pointer is checked
        // afterwards in case the callback destroyed it.
        if (onSelect)
            onSelect(design);
        if (guard)
            guard->accept();
    });
    m_picker = picker;
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->open();
}

EmailSignatureEditorView *SignatureDialogOpener::lastEditor() const
{
    return m_editor;
}

SignatureTemplatePickerView *SignatureDialogOpener::lastPicker() const
{
    return m_picker;
}

void SignatureDialogOpener::installShared()
{
    // Created on the first call and kept until the program ends, so the installed pointer stays
    // valid; later calls install the same object.
    static SignatureDialogOpener opener;
    SignatureSheetOpener::install(&opener);
}

} // namespace orvelle::ui
