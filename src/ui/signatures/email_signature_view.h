#pragma once
// EmailSignatureView: the signatures of the preferred account, with new (blank or from a design),
// edit, delete and make-default. Two forms: the compose window's (title, a toolbar with "完成"
// and a "新建" menu, at least 600×400) and the settings tab's (a header row with the two new
// buttons, no toolbar). The editor and the design picker open through SignatureSheetOpener. The
// list reloads each time the screen is shown; it shows neither loading nor errors.
// Main thread only.
#include "model/email_signature.h"
#include "signatures/email_signature_templates.h"

#include <QWidget>
#include <optional>

class QListView;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace orvelle {
class EmailSignatureViewModel;
}

namespace orvelle::ui {

class SignatureListModel;

class EmailSignatureView : public QWidget
{
    Q_OBJECT
public:
    // viewModel: none makes one over the shared service and central store (owned by the screen).
    explicit EmailSignatureView(bool showsDoneButton = true, EmailSignatureViewModel *viewModel = nullptr,
                                QWidget *parent = nullptr);
    ~EmailSignatureView() override;

    bool showsDoneButton() const { return m_showsDoneButton; }
    EmailSignatureViewModel &viewModel() const { return *m_viewModel; }
    const std::optional<EmailSignature> &editingSignature() const { return m_editingSignature; }
    const std::optional<EmailSignatureTemplate> &selectedTemplate() const { return m_selectedTemplate; }
    // The title of the form ("邮件签名" with the done button, else empty).
    QString title() const;

    // The screen's actions (also reachable from its buttons and menus).
    void newBlank();
    void newFromTemplate();
    void edit(const EmailSignature &signature);
    void templateChosen(const EmailSignatureTemplate &design);
    void editorSaved();

Q_SIGNALS:
    // "完成": the presenter closes the screen.
    void dismissRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void openEditor();
    QToolBar *buildToolbar();
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    void refreshContent();
    void rebuildRowMenus();
    QToolButton *rowMenuButton(const EmailSignature &signature);
    void retranslate();

    bool m_showsDoneButton;
    EmailSignatureViewModel *m_viewModel;
    SignatureListModel *m_model = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    std::optional<EmailSignature> m_editingSignature;
    std::optional<EmailSignatureTemplate> m_selectedTemplate;
};

} // namespace orvelle::ui
