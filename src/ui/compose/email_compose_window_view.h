#pragma once
// EmailComposeWindowView: the compose window for a new message, a reply, a reply to all, a
// forward or a stored draft. The widgets only lay out and forward; ComposeSession holds the state.
//
// Entry point: openComposeWindow() prepares the view model's draft for the kind and opens the
// window, or raises the one already open for that draft.
#include "ui/compose/compose_session.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QMenu;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvelle::ui {

class AttachmentsSection;
class ComposeHeaderRow;
class RecipientTokenField;
class SelectableTextEditor;
class SignaturePreview;
class TemplatePickerMenu;

class EmailComposeWindowView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int minimumWindowWidth = 1040;
    static constexpr int minimumWindowHeight = 500;
    static constexpr int titleBarHeight = 58;
    static constexpr timing::Milliseconds closeAfterSuccess{300};

    EmailComposeWindowView(EmailViewModel &viewModel, ComposeSlot::Kind kind, std::optional<EmailMessage> message,
                           ComposeSession::Services services = {}, QWidget *parent = nullptr);
    ~EmailComposeWindowView() override;

    // The open window of a draft id, if any.
    static EmailComposeWindowView *windowForDraft(const QUuid &draftId);
    static QString title(ComposeSlot::Kind kind);

    ComposeSession &session() const { return *m_session; }
    SelectableTextEditor *editor() const { return m_editor; }
    RecipientTokenField *toField() const { return m_to; }
    QLineEdit *subjectField() const { return m_subject; }
    QToolButton *senderButton() const { return m_sender; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *saveButton() const { return m_save; }
    // Stands in the save button's label while the draft is being saved.
    QProgressBar *saveBusyIndicator() const { return m_saveBusy; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *sendNowButton() const { return m_sendNow; }
    QToolButton *polishMenu() const { return m_ai; }
    QProgressBar *polishBusyIndicator() const { return m_aiBusy; }
    QToolButton *scheduleButton() const { return m_schedule; }
    QLabel *titleLabel() const { return m_title; }
    // Sends the message (Ctrl+Return); immediately skips the undo delay.
    void send(bool immediately);
    void saveDraftAndClose();
    // The window-modal schedule sheet.
    void openSchedulePicker();

Q_SIGNALS:
    // The window closed (saved what it had to): a sheet that holds it closes too.
    void dismissRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QWidget *buildTitleBar();
    QWidget *buildForm();
    ComposeHeaderRow *buildSenderRow(QWidget *form);
    void addRecipientFields(QWidget *form, QVBoxLayout *column);
    void addSubjectRow(QWidget *form, QVBoxLayout *column);
    void addBodyBlock(QWidget *form, QVBoxLayout *column);
    QWidget *buildActionBar();
    QMenu *buildPolishMenu();
    QMenu *buildScheduleMenu();
    void syncFromSession();
    void refreshSenderMenu();
    void refreshSignatureMenu();
    void refreshAttachments();
    void refreshPreview();
    void refreshEnabled();
    void importFiles(const QStringList &paths);
    void chooseFiles();

    std::unique_ptr<ComposeSession> m_session;
    QPointer<EmailViewModel> m_viewModel;
    QLabel *m_title = nullptr;
    QToolButton *m_sender = nullptr;
    RecipientTokenField *m_to = nullptr;
    RecipientTokenField *m_cc = nullptr;
    RecipientTokenField *m_bcc = nullptr;
    QWidget *m_reveal = nullptr;
    ComposeHeaderRow *m_subjectRow = nullptr;
    QLineEdit *m_subject = nullptr;
    AttachmentsSection *m_attachments = nullptr;
    SelectableTextEditor *m_editor = nullptr;
    QVBoxLayout *m_previewSlot = nullptr;
    SignaturePreview *m_preview = nullptr;
    QString m_previewHTML;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_signatureButton = nullptr;
    QToolButton *m_ai = nullptr;
    QProgressBar *m_aiBusy = nullptr;
    QString m_aiLabel;
    TemplatePickerMenu *m_templates = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    QProgressBar *m_saveBusy = nullptr;
    QString m_saveLabel;
    QToolButton *m_schedule = nullptr;
    QPushButton *m_sendNow = nullptr;
    QPushButton *m_send = nullptr;
    bool m_closing = false;
    QString m_lastSlotBody;
};

// Prepares the view model's draft for the kind (makeReplyDraft, startNewMessage or editDraft) and
// opens the compose window, or raises the one already open for that draft. message: the message
// answered, forwarded or reopened; none for a new message.
EmailComposeWindowView *openComposeWindow(EmailViewModel &viewModel, ComposeSlot::Kind kind,
                                          std::optional<EmailMessage> message = std::nullopt,
                                          QWidget *parent = nullptr);

} // namespace orvelle::ui
