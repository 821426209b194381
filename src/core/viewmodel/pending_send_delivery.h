#pragma once
// PendingSendDelivery: what happens to a message once it left, or failed to leave, for both ways of
// sending: the immediate way of the view model and the undo delay of UndoSendManager. It is
// process-wide and needs no view model, so a message still waiting when its window's view model
// is gone is sent and reported all the same.
//
// After a successful send: the copy in the local Sent folder (not awaited), the notification, the
// recipients as contacts, the source draft deleted, and for a reply or reply to all the replied
// mark and the after-reply hook, only now that the server accepted the message.
// After a failed delayed send: the message is kept as a local draft (attachments too), the failure
// is notified, and the view model that queued it, while it lives, shows the error.
//
// Main thread only.
#include "model/email_account.h"
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "platform/result.h"
#include "receive/pending_send.h"
#include "transport/email_service_error.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <optional>

namespace orvelle {

class ContactStore;
class EmailService;
class EmailStore;
class EmailViewModel;
class SystemNotificationCenter;
class UndoSendManager;
class UserPreferences;

// The message as it went out.
struct OutgoingMessage {
    EmailAccount account;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
    std::optional<QUuid> sourceDraftId;
    std::optional<EmailMessage> originalMessageForReply;
    std::optional<ReplyDraftReplyType> replyType;
    // The id the local Sent copy takes (given by deliver, so that a copy is written only once).
    QUuid sentCopyId;

    static OutgoingMessage from(const PendingSend &pending);
};

// Runs after a reply or reply to all was accepted and the original was marked replied (the
// compose library installs the follow-up update here).
using AfterReplySentHook = std::function<void(const EmailMessage &message, ReplyDraftReplyType replyType)>;
void setAfterReplySentHook(AfterReplySentHook hook);
const AfterReplySentHook &afterReplySentHook();

class PendingSendDelivery : public QObject
{
    Q_OBJECT
public:
    static constexpr int previewLength = 200;

    // Null means the process-wide instance.
    struct Services {
        EmailService *mail = nullptr;
        EmailStore *store = nullptr;
        ContactStore *contacts = nullptr;
        UserPreferences *preferences = nullptr;
        UndoSendManager *undoSend = nullptr;
        SystemNotificationCenter *notifications = nullptr;
    };

    // Created over the process-wide services on first use; installs itself on the manager.
    static PendingSendDelivery &shared();
    explicit PendingSendDelivery(Services services, QObject *parent = nullptr);
    ~PendingSendDelivery() override;

    UndoSendManager &undoSendManager() const;

    // The view model that queued the entry hears of its failure while it lives.
    void noteQueuedBy(const QUuid &pendingId, EmailViewModel *viewModel);

    // The durable send: the message's draft (attachments too) and its outbox row are written
    // first, the server's acceptance is recorded on the sending thread right after its reply to
    // DATA, and a send the server did not accept leaves the draft as it was. Answers the message
    // as sent, with the draft id and Sent-copy id it used. service: null means this delivery's.
    QCoro::Task<Result<OutgoingMessage, EmailServiceError>> deliver(OutgoingMessage message, bool readReceipt,
                                                                    std::optional<QString> inReplyTo,
                                                                    std::optional<QString> references,
                                                                    EmailService *service = nullptr);
    // Writes the message's draft, attachments too (a new draft id when it has none), so that the
    // message survives the process while it waits; the message with its draft id.
    QCoro::Task<OutgoingMessage> keepDraftOf(OutgoingMessage message);

    // The manager's three callbacks.
    QCoro::Task<> performUndoSend(PendingSend pending);
    void handleUndoSendSuccess(const PendingSend &pending);
    void handleUndoSendError(const PendingSend &pending, const std::exception &error);

    // The effects of a successful send. The draft deletion is awaited only when asked.
    QCoro::Task<> runAfterSendEffects(OutgoingMessage sent, QPointer<EmailViewModel> viewModel,
                                      bool awaitDraftDeletion);
    void postSendNotification(const QString &subject, bool success, const std::optional<QString> &errorText);
    // Marks the message replied on every copy (found in the view model's list, else the store, else
    // the given value), then runs the after-reply hook for a reply or reply to all.
    QCoro::Task<> markAsReplied(QUuid messageId, QPointer<EmailViewModel> viewModel,
                                std::optional<EmailMessage> known = std::nullopt,
                                std::optional<ReplyDraftReplyType> replyType = std::nullopt);

    // The copy kept in the local Sent folder.
    static EmailMessage sentCopy(const OutgoingMessage &sent, const QUuid &sentFolderId, const QDateTime &now);
    // In-Reply-To and References of a reply to the message.
    static std::optional<QString> inReplyTo(const std::optional<EmailMessage> &original);
    static std::optional<QString> references(const std::optional<EmailMessage> &original);
    // Super privacy off, the account's privacy off, receipts on.
    static bool wantsReadReceipt(const UserPreferences &preferences, const EmailAccount &account);

private:
    QCoro::Task<> keepAsDraft(PendingSend pending, QString description);
    EmailService &mail() const;
    EmailStore &store() const;
    ContactStore &contacts() const;
    UserPreferences &preferences() const;
    SystemNotificationCenter &notifications() const;

    Services m_services;
    QCoro::Task<> retireDraft(QUuid draftId, QList<EmailAttachment> attachments);
    QHash<QUuid, QPointer<EmailViewModel>> m_queuedBy;
    // Pending sends that went out, as deliver answered them (their Sent-copy ids).
    QHash<QUuid, OutgoingMessage> m_delivered;
};

} // namespace orvelle
