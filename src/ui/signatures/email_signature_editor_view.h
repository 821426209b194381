#pragma once
// EmailSignatureEditorView: the window-modal sheet that creates or edits one signature: name,
// content (plain or HTML source) with eleven variable chips that insert at the cursor, the HTML
// and default checkboxes, a collapsible help and a preview. The state and the save live in
// SignatureEditorModel; after a successful save the sheet calls onSaved, closes and reloads the
// list's view model. A failed save keeps every field, shows the banner and beeps (best effort).
// The save task checks that the sheet still exists after each suspension. Main thread only.
#include "model/email_signature.h"
#include "signatures/email_signature_templates.h"
#include "ui/signatures/signature_sheet_services.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvelle {
class EmailSignatureViewModel;
class SignatureEditorModel;
} // namespace orvelle

namespace orvelle::ui {

class SignatureEditorController;
class SignatureTextEditor;

class EmailSignatureEditorView : public QDialog
{
    Q_OBJECT
public:
    EmailSignatureEditorView(EmailSignatureViewModel &viewModel, std::optional<EmailSignature> signature,
                             std::optional<EmailSignatureTemplate> design, std::function<void()> onSaved,
                             SignatureSheetServices services = {}, QWidget *parent = nullptr);
    ~EmailSignatureEditorView() override;

    SignatureEditorModel &model() const { return *m_model; }
    SignatureEditorController &editor() const { return *m_editor; }
    SignatureTextEditor *textEditor() const { return m_text; }
    QLineEdit *nameField() const { return m_nameField; }
    QCheckBox *htmlCheckBox() const { return m_html; }
    QCheckBox *defaultCheckBox() const { return m_default; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *previewButton() const { return m_preview; }
    // The text of the error banner; empty while it is hidden.
    QString bannerText() const;
    bool savingBannerShown() const;
    std::optional<QUuid> resolvedAccountId() const;

    // What a variable chip of this width shows: its whole placeholder (what a click inserts), and
    // the variable's name elided into what is left.
    struct ChipTexts {
        QString placeholder;
        QString name;
    };
    static ChipTexts chipTexts(SignatureVariable variable, int width);
    // The narrowest a chip can be and still show its whole placeholder.
    static int chipMinimumWidth(SignatureVariable variable);

    // The save button (also for tests); returns at once, the save runs on.
    void save();
    // "预览": the preview sheet, or the placeholder without an account.
    QDialog *openPreview();
    QDialog *previewSheet() const { return m_previewSheet; }

Q_SIGNALS:
    // A save that started has ended (saved, refused or failed).
    void saveFinished();

public Q_SLOTS:
    // Closes without saving; refused while a save runs (like the disabled "取消").
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    QWidget *buildErrorBanner(QWidget *page);
    QWidget *buildSavingBanner(QWidget *page);
    QVBoxLayout *buildNameBlock(QWidget *page);
    QVBoxLayout *buildContentBlock(QWidget *page);
    QVBoxLayout *buildVariables(QWidget *page);
    void addHelp(QWidget *page, QVBoxLayout *column);
    QWidget *buildToolbar();
    void refresh();
    void retranslate();
    QWidget *chipFor(int index, QWidget *parent);
    QCoro::Task<void> runSave();

    QPointer<EmailSignatureViewModel> m_viewModel;
    SignatureSheetServices m_services;
    std::function<void()> m_onSaved;
    SignatureEditorModel *m_model;
    SignatureEditorController *m_editor;
    SignatureTextEditor *m_text = nullptr;
    QLineEdit *m_nameField = nullptr;
    QCheckBox *m_html = nullptr;
    QCheckBox *m_default = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_preview = nullptr;
    QProgressBar *m_saveSpinner = nullptr;
    QWidget *m_errorBanner = nullptr;
    QLabel *m_errorText = nullptr;
    QWidget *m_savingBanner = nullptr;
    QLabel *m_htmlBadge = nullptr;
    QLabel *m_htmlHelpLine = nullptr;
    QWidget *m_helpBody = nullptr;
    QToolButton *m_helpToggle = nullptr;
    QPointer<QDialog> m_previewSheet;
};

} // namespace orvelle::ui
