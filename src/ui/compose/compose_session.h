#pragma once
// ComposeSession: the state and the logic of one compose window, without its widgets: the initial
// values per kind, the prefill from the view model's draft, the stored draft and the signatures
// that arrive later, the sending account, canSend/hasContent, the 2 s autosave, the value
// snapshots handed to ComposeDraftSaver, and the hand-overs (send, save and close, schedule).
//
// Continuations are guarded: a session that is gone never resumes. A stored draft that arrives
// after the user edited leaves the edits alone; signatures are applied only for the account they
// were asked for. After a hand-over (didFinishSendingOrQueueing) nothing saves any more.
#include "model/email_account.h"
#include "model/email_message.h"
#include "model/email_signature.h"
#include "model/email_template.h"
#include "platform/result.h"
#include "platform/timing.h"
#include "ui/compose/compose_draft_saver.h"
#include "ui/compose/compose_outgoing_bodies.h"
#include "ui/compose/compose_signatures.h"
#include "ui/compose/compose_slot.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <optional>
#include <utility>

class QTextDocument;

namespace orvelle {
class ContactStore;
class EmailSignatureService;
class TemplateStore;
class EmailStore;
class ScheduledSendService;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

class ComposeDraftSaver;

class ComposeSession : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds autoSaveDelay{2000};

    struct Services {
        EmailStore *store = nullptr;
        EmailSignatureService *signatures = nullptr;
        ComposeDraftSaver *saver = nullptr;
        ScheduledSendService *scheduled = nullptr;
        UserPreferences *preferences = nullptr;
        // The window's recipient suggestions and template menu.
        ContactStore *contacts = nullptr;
        TemplateStore *templates = nullptr;
    };
    const Services &services() const { return m_services; }
    // The given settings, else the shared ones.
    UserPreferences &preferences() const;

    ComposeSession(EmailViewModel &viewModel, ComposeSlot::Kind kind, std::optional<EmailMessage> message,
                   Services services, QObject *parent = nullptr);
    ComposeSession(EmailViewModel &viewModel, ComposeSlot::Kind kind, std::optional<EmailMessage> message);
    ~ComposeSession() override;

    // ---- State ----
    ComposeSlot::Kind kind() const { return m_signatureState.kind; }
    EmailViewModel::SendChannel channel() const { return ComposeSlot::channel(kind()); }
    const QUuid &draftId() const { return m_draftId; }
    const std::optional<EmailMessage> &originalMessage() const { return m_original; }
    const QList<EmailContact> &toContacts() const { return m_to; }
    const QList<EmailContact> &ccContacts() const { return m_cc; }
    const QList<EmailContact> &bccContacts() const { return m_bcc; }
    const QString &subjectText() const { return m_subject; }
    const QString &bodyText() const { return m_signatureState.bodyText; }
    const std::optional<QString> &htmlBodyText() const { return m_signatureState.htmlBodyText; }
    bool showCcBcc() const { return m_showCcBcc; }
    const std::optional<QUuid> &selectedSenderAccountId() const { return m_senderId; }
    const ComposeSignatureState &signatureState() const { return m_signatureState; }
    QDateTime scheduledDate() const { return m_scheduledDate; }
    void setScheduledDate(const QDateTime &date) { m_scheduledDate = date; }
    bool didFinishSendingOrQueueing() const { return m_finished; }
    // A send has been handed to the view model and has not answered yet.
    bool isHandingOver() const { return m_handingOver; }
    bool isSavingDraft() const { return m_isSavingDraft; }
    bool isAutoSavePending() const;
    EmailViewModel &viewModel() const { return *m_viewModel; }

    // ---- Edits (each restarts the autosave) ----
    void setToContacts(const QList<EmailContact> &contacts);
    void setCcContacts(const QList<EmailContact> &contacts);
    void setBccContacts(const QList<EmailContact> &contacts);
    void setSubjectText(const QString &subject);
    void setBodyText(const QString &body);
    void setShowCcBcc(bool show);
    // The editor's HTML report (the HTML signature's block put back).
    void handleFormattedHTMLChange(const std::optional<QString> &html);
    // The editor whose document the hand-over reads (for the HTML of bold and italic runs).
    void setEditorDocument(QTextDocument *document) { m_document = document; }

    // ---- Derived ----
    bool canSend() const;
    bool hasContent() const;
    QList<EmailAttachment> currentAttachments() const;
    QList<EmailAccount> availableSenderAccounts() const;
    std::optional<EmailAccount> selectedSenderAccount() const;
    static QString senderDisplayName(const EmailAccount &account);
    std::optional<QString> signaturePreviewHTML() const;
    // The two bodies of a hand-over (the selected signature at send and schedule).
    std::pair<QString, std::optional<QString>> finalizeBodiesForSending(bool withSignature) const;

    // ---- Opening, account and signatures ----
    // Sender check, prefill, then the stored draft and the signatures.
    QCoro::Task<> open();
    void ensureValidSenderAccount();
    void prefillFromViewModelDraft();
    QCoro::Task<> loadStoredDraft();
    void selectSenderAccount(const EmailAccount &account);
    QCoro::Task<> loadSignatures(bool preserveSelection, bool forceInsertDefault);
    void selectSignature(const EmailSignature &signature);
    void selectNoSignature();

    // ---- Drafts ----
    void scheduleAutoSave();
    void cancelAutoSave();
    ComposeDraftSnapshot snapshot();
    // Nothing without content or account, or after a hand-over; the error text otherwise.
    QCoro::Task<Status<EmailStoreError>> saveDraft();
    QCoro::Task<> saveDraftLogged();
    // The close button, Escape, done() and quit: a value copy saved when there is content.
    void saveDraftOnClose();
    // The view model announced that the send this session handed over went out: nothing here is
    // saved as a draft any more, even before the send's own answer comes back.
    void noteSendSucceeded();

    // ---- Hand-overs ----
    QCoro::Task<Status<EmailServiceError>> send(bool immediately);
    // "保存草稿失败: 没有选中账号" without an account (shown); then saved and finished.
    QCoro::Task<Status<QString>> saveDraftAndClose();
    // The failure text of the schedule (window and draft stay), else finished.
    Status<QString> scheduleSend(const QDateTime &at);
    // The editor's selection (UTF-16 positions of the plain body).
    void setSelection(const QString &text, std::optional<EmailViewModel::TextRange> range);
    // Rewrites the selection or the whole body through the view model. A result that comes back
    // after the body changed is dropped.
    QCoro::Task<std::optional<QString>> polishWithAI(EmailViewModel::PolishMode mode);
    // Where the polished text of the last polished selection ends in the body (UTF-16), once: the
    // editor puts its caret there instead of selecting the old range again.
    std::optional<qsizetype> takePolishedSelectionEnd() { return std::exchange(m_polishedSelectionEnd, std::nullopt); }

    // The ready-made moments of the schedule menu.
    Status<QString> scheduleAfter(qint64 seconds);
    Status<QString> scheduleTomorrowMorning();
    // 08:00 local time of the calendar day after now.
    static QDateTime tomorrowMorning(const QDateTime &now);
    // Template insertion: subject when empty, body in front, the template's HTML noted only until
    // the next edit.
    void insertTemplate(const EmailTemplate &t);

Q_SIGNALS:
    void changed();
    void signaturesChanged();
    void senderChanged();
    // The window should close now.
    void closeRequested();

private:
    void edited();
    void noteDraftIntoViewModel();
    EmailStore &store() const;
    EmailSignatureService &signatureService() const;
    ComposeDraftSaver &saver() const;
    ScheduledSendService &scheduled() const;

    QPointer<EmailViewModel> m_viewModel;
    Services m_services;
    std::optional<EmailMessage> m_original;
    QUuid m_draftId;
    QList<EmailContact> m_to;
    QList<EmailContact> m_cc;
    QList<EmailContact> m_bcc;
    QString m_subject;
    ComposeSignatureState m_signatureState;
    ComposeOutgoingBodies m_outgoing;
    bool m_showCcBcc = false;
    std::optional<QUuid> m_senderId;
    QDateTime m_scheduledDate;
    bool m_finished = false;
    bool m_handingOver = false;
    bool m_isSavingDraft = false;
    bool m_editedSinceOpen = false;
    quint64 m_sequence = 0;
    QString m_selectedText;
    std::optional<EmailViewModel::TextRange> m_selectedRange;
    std::optional<qsizetype> m_polishedSelectionEnd;
    QTextDocument *m_document = nullptr;
    timing::Debouncer *m_autoSave = nullptr;
};

} // namespace orvelle::ui
