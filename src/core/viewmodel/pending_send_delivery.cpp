/*
 * Carries a delayed send from the undo queue to its end. The constructor hooks this object into
 * the UndoSendManager: performUndoSend runs deliver, and the manager's success or error callback
 * then starts the after-send effects or shows the failure and keeps a draft. m_queuedBy and
 * m_delivered, both keyed by the pending send's id, hand the view model and the delivered message
 * from one callback to the next. In deliver the order matters: first the stored draft, then the
 * outbox row, then the send, with the row marked before the message's end and after the server's
 * acceptance.
 */
#include "viewmodel/pending_send_delivery.h"

#include "database/contact_store.h"
#include "database/email_database.h"
#include "database/outbox_queries.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/system_notification_center.h"
#include "receive/undo_send_manager.h"
#include "store/email_store.h"
#include "store/email_store_updates.h"
#include "transport/email_service.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace orvelle {

namespace {

constexpr char component[] = "EmailViewModel";

// Built on first use, so it does not depend on the order in which static objects are initialised.
// It starts out empty, which is why markAsReplied tests the hook before calling it.
AfterReplySentHook &hookSlot()
{
    static AfterReplySentHook hook;
    return hook;
}

// A null service stands for the type's shared instance. The accessors below resolve it at each
// use, not once at construction.
template<typename T> T &orShared(T *given)
{
    return given ? *given : T::shared();
}

// An empty optional equals neither value, so a message that answers nothing gives false. A true
// result therefore also proves that the type has a value.
bool answersSender(const std::optional<ReplyDraftReplyType> &type)
{
    return type == ReplyDraftReplyType::reply || type == ReplyDraftReplyType::replyAll;
}

// The message could not be kept before it went out (a full disk, a read-only profile): it is not
// sent, since a process that died during the send would lose it.
// A delayed send's failure, with the service's error for the sentence a person reads.
class DeliveryFailure : public UndoSendError
{
public:
    // The base takes the plain description while the member keeps the whole error. Bases are
    // initialised before members, so the description is read before the parameter is moved from.
    explicit DeliveryFailure(EmailServiceError error)
        : UndoSendError(error.localizedDescription()), error(std::move(error))
    {}
    EmailServiceError error;
};

// The shared answer for failures before the send starts: a general sentence with the technical
// detail in brackets after it.
EmailServiceError notKeptError(const QString &detail)
{
    return EmailServiceError::passedOn(
        localized::text(
            QStringLiteral("send.error.notKept"),
            QStringLiteral(
                "邮件未发送：无法先把它保存下来。请释放磁盘空间或检查个人资料文件夹是否可写，然后再发送。")) +
        QStringLiteral(" (") + detail + QStringLiteral(")"));
}

} // namespace

void setAfterReplySentHook(AfterReplySentHook hook)
{
    hookSlot() = std::move(hook);
}

const AfterReplySentHook &afterReplySentHook()
{
    return hookSlot();
}

// The values are positional and must follow the order of the struct's fields. The null id at the
// end is the sent copy's: deliver fills it in, and sentCopy creates one if it is still null.
OutgoingMessage OutgoingMessage::from(const PendingSend &pending)
{
    return OutgoingMessage{pending.account,
                           pending.to,
                           pending.cc,
                           pending.bcc,
                           pending.subject,
                           pending.body,
                           pending.htmlBody,
                           pending.attachments,
                           pending.sourceDraftId,
                           pending.originalMessageForReply,
                           pending.replyType,
                           QUuid()};
}

// Never deleted, so no destructor of it runs among the static objects at process exit.
PendingSendDelivery &PendingSendDelivery::shared()
{
    static PendingSendDelivery *instance = new PendingSendDelivery(Services{});
    return *instance;
}

// The callbacks hold a guarded pointer because the manager can outlive this object. Once it is
// gone, a due send throws, so that it is reported as failed and not silently dropped, while the
// other two callbacks do nothing. Constructing a second object on the same manager replaces the
// callbacks of the first.
PendingSendDelivery::PendingSendDelivery(Services services, QObject *parent) : QObject(parent), m_services(services)
{
    UndoSendManager &manager = undoSendManager();
    QPointer<PendingSendDelivery> self(this);
    manager.onActualSend = [self](PendingSend pending) -> QCoro::Task<> {
        if (!self)
            throw UndoSendError(QString(UndoSendManager::noSenderText));
        auto sending = self->performUndoSend(std::move(pending));
        co_await std::move(sending);
    };
    manager.onSendSuccess = [self](const PendingSend &pending) {
        if (self)
            self->handleUndoSendSuccess(pending);
    };
    manager.onSendError = [self](const PendingSend &pending, const std::exception &error) {
        if (self)
            self->handleUndoSendError(pending, error);
    };
}

PendingSendDelivery::~PendingSendDelivery() = default;

UndoSendManager &PendingSendDelivery::undoSendManager() const
{
    return orShared(m_services.undoSend);
}
EmailService &PendingSendDelivery::mail() const
{
    return orShared(m_services.mail);
}
EmailStore &PendingSendDelivery::store() const
{
    return orShared(m_services.store);
}
ContactStore &PendingSendDelivery::contacts() const
{
    return orShared(m_services.contacts);
}
UserPreferences &PendingSendDelivery::preferences() const
{
    return orShared(m_services.preferences);
}
SystemNotificationCenter &PendingSendDelivery::notifications() const
{
    return orShared(m_services.notifications);
}

// Remembers which window queued the send, so that an error can be shown there. The success and the
// error handler both take the entry out again; the guarded pointer turns null if the window closes
// first.
void PendingSendDelivery::noteQueuedBy(const QUuid &pendingId, EmailViewModel *viewModel)
{
    m_queuedBy.insert(pendingId, QPointer<EmailViewModel>(viewModel));
}

// Either privacy switch, the global one or the account's, overrides the receipt setting.
bool PendingSendDelivery::wantsReadReceipt(const UserPreferences &preferences, const EmailAccount &account)
{
    return !preferences.get<Setting::emailSuperPrivacyMode>() && !account.isPrivacyModeEnabled &&
        preferences.get<Setting::emailReadReceiptEnabled>();
}

// Trimming serves only the test for a blank id; the id is returned exactly as stored.
std::optional<QString> PendingSendDelivery::inReplyTo(const std::optional<EmailMessage> &original)
{
    if (!original || !original->messageId || original->messageId->trimmed().isEmpty())
        return std::nullopt;
    return original->messageId;
}

// An answered message without a Message-ID gives no references, even if it carries a chain. With
// the chain "A B" the result is "A B"; a message P without a chain gives "P".
std::optional<QString> PendingSendDelivery::references(const std::optional<EmailMessage> &original)
{
    // The thread's chain as the parent received it; the builder appends the answered id.
    if (!inReplyTo(original))
        return std::nullopt;
    if (const auto chain = original->threadReferences())
        return chain;
    return original->messageId;
}

// Stores a waiting message as a draft ahead of its delivery. The returned message carries the
// draft id, including one created here, and has to replace the caller's copy so that deliver works
// on the same draft. A failed save is only logged, because deliver saves again and refuses to send
// if that fails.
QCoro::Task<OutgoingMessage> PendingSendDelivery::keepDraftOf(OutgoingMessage message)
{
    if (!message.sourceDraftId)
        message.sourceDraftId = uuid::create();
    // A draft the server's Drafts folder holds is kept there. The store may be gone when the load
    // answers (the window closed, a test's fixture ended).
    QPointer<EmailStore> mailStore(&store());
    auto loading = mailStore->loadDraft(*message.sourceDraftId);
    const std::optional<EmailMessage> stored = co_await std::move(loading);
    if (!mailStore || (stored && stored->uid))
        co_return message;
    auto saving = mailStore->saveDraft(*message.sourceDraftId, message.account.id, message.to, message.cc, message.bcc,
                                       message.subject, message.body, message.htmlBody, message.attachments);
    const auto saved = co_await std::move(saving);
    if (!saved)
        log::error("❌", component, QStringLiteral("待发送邮件未能保存为草稿: ") + saved.error().localizedDescription());
    co_return message;
}

// Failures come back as values: a notKeptError means that the send was never started, any other
// error is the mail service's own. On success the returned message carries the draft id and the
// sent copy's id, which the after-send effects need.
QCoro::Task<Result<OutgoingMessage, EmailServiceError>>
PendingSendDelivery::deliver(OutgoingMessage message, bool readReceipt, std::optional<QString> parent,
                             std::optional<QString> ancestors, EmailService *service)
{
    using Outcome = Result<OutgoingMessage, EmailServiceError>;
    QPointer<EmailStore> mailStore(&store());
    EmailService &sender = service ? *service : mail();
    if (!message.sourceDraftId)
        message.sourceDraftId = uuid::create();
    message.sentCopyId = uuid::create();
    // A separate copy, because the callbacks below capture it by value and run on the sending
    // thread.
    const QUuid draftId = *message.sourceDraftId;

    // The draft first, whole: until the server accepted the message it is all there is of it. A
    // draft the server's Drafts folder holds stays there (the server keeps it, and its deletion
    // after the send goes there too).
    auto loading = mailStore->loadDraft(draftId);
    const std::optional<EmailMessage> stored = co_await std::move(loading);
    if (!mailStore)
        co_return Outcome(notKeptError(QStringLiteral("邮件存储不可用")));
    // The uid marks a draft that the server holds; any other draft is written again, so that the
    // stored text is the text being sent.
    if (!stored || !stored->uid) {
        auto saving = mailStore->saveDraft(draftId, message.account.id, message.to, message.cc, message.bcc,
                                           message.subject, message.body, message.htmlBody, message.attachments);
        const auto saved = co_await std::move(saving);
        if (!saved) {
            log::error("❌", component, QStringLiteral("发送前保存草稿失败: ") + saved.error().localizedDescription());
            co_return Outcome(notKeptError(saved.error().localizedDescription()));
        }
    }
    // Saving suspended this coroutine, so the store has to be checked again before its database is
    // taken.
    if (!mailStore)
        co_return Outcome(notKeptError(QStringLiteral("邮件存储不可用")));
    EmailDatabase *database = &mailStore->database();
    // The row comes after the draft, so it refers to a draft already stored. The sent copy's id is
    // fixed here, before the send, and sentCopy later uses the same one.
    const OutboxQueries::Send row{draftId,      message.account.id, message.sentCopyId, OutboxQueries::State::sending,
                                  clock::now(), std::nullopt};
    auto beginning = database->tryWriteAsync([row](SqliteConnection &db) { OutboxQueries::begin(db, row); });
    if (const auto begun = co_await std::move(beginning); !begun) {
        log::error("❌", component, QStringLiteral("发送前记录发件箱失败: ") + begun.error().message);
        co_return Outcome(notKeptError(begun.error().message));
    }

    EmailSendRequest request = EmailSendRequest::contentOf(message);
    request.readReceipt = readReceipt;
    request.inReplyTo = std::move(parent);
    request.references = std::move(ancestors);
    // On the sending thread, just before the message's end goes out: a process killed from here
    // until the acceptance is recorded cannot know whether the server took it, and the next start
    // says so instead of offering the draft as unsent. Unrecorded, the end is not sent.
    request.ending = [database, draftId](const QString &messageId) {
        try {
            const bool marked = database->write([draftId, messageId](SqliteConnection &db) {
                return OutboxQueries::markEnding(db, draftId, messageId);
            });
            if (!marked)
                log::error("❌", component, QStringLiteral("记录发送结束失败: 没有发件箱记录"));
            return marked;
        } catch (const std::exception &e) {
            log::error("❌", component, QStringLiteral("记录发送结束失败: ") + QString::fromUtf8(e.what()));
            return false;
        }
    };
    // On the sending thread, right after the server's reply to DATA: from here on the message is
    // never offered as unsent again, whatever happens to this process.
    request.accepted = [database, draftId] {
        try {
            database->write(
                [draftId](SqliteConnection &db) { OutboxQueries::markAccepted(db, draftId, clock::now()); });
            log::info("📮", component, QStringLiteral("服务器已接受邮件，已记录: draftId=") + uuid::toText(draftId));
        } catch (const std::exception &e) {
            log::error("❌", component, QStringLiteral("记录服务器接受失败: ") + QString::fromUtf8(e.what()));
        }
    };
    auto sending = sender.sendMessage(message.account, std::move(request));
    const auto sent = co_await std::move(sending);
    if (!sent) {
        // Not accepted: the draft is an ordinary draft again.
        auto removing =
            database->tryWriteAsync([draftId](SqliteConnection &db) { OutboxQueries::remove(db, draftId); });
        // The outcome of the removal is not looked at; the caller gets the send's error either
        // way. Only the outbox row is removed, the draft stays.
        co_await std::move(removing);
        co_return Outcome(sent.error());
    }
    // The outbox row stays after a success. It is what lets the next start settle the draft if
    // deleting it fails.
    co_return Outcome(std::move(message));
}

// The manager learns of a failure through an exception, so the error value from deliver is wrapped
// in a DeliveryFailure, which handleUndoSendError unwraps again. The delivered message is put
// aside under the pending id, because the success callback receives only the PendingSend, without
// the ids that deliver assigned.
QCoro::Task<> PendingSendDelivery::performUndoSend(PendingSend pending)
{
    QPointer<PendingSendDelivery> self(this);
    const bool receipt = wantsReadReceipt(preferences(), pending.account);
    // Only a reply or reply-all gets threading headers; for other messages both values stay empty
    // even if an original is attached.
    const std::optional<QString> parent =
        answersSender(pending.replyType) ? inReplyTo(pending.originalMessageForReply) : std::nullopt;
    const std::optional<QString> ancestors =
        answersSender(pending.replyType) ? references(pending.originalMessageForReply) : std::nullopt;
    const QUuid pendingId = pending.id;
    auto sending = deliver(OutgoingMessage::from(pending), receipt, parent, ancestors);
    auto sent = co_await std::move(sending);
    if (!sent)
        throw DeliveryFailure(sent.error());
    // The object may have gone during the send, and m_delivered with it.
    if (self)
        m_delivered.insert(pendingId, std::move(sent).value());
}

void PendingSendDelivery::handleUndoSendSuccess(const PendingSend &pending)
{
    const QPointer<EmailViewModel> viewModel = m_queuedBy.take(pending.id);
    // Without a delivered entry the pending send itself is used; its sent copy then gets a new id.
    OutgoingMessage sent =
        m_delivered.contains(pending.id) ? m_delivered.take(pending.id) : OutgoingMessage::from(pending);
    auto effects = runAfterSendEffects(std::move(sent), viewModel, false);
    QCoro::connect(std::move(effects), this, [] {});
}

// Two texts come out of one error: the log gets the raw description, the person a sentence. A
// DeliveryFailure still holds the service's error, so its sentence can take the account into
// account; other exceptions offer only their text. The system notification is posted even when the
// window that queued the send is gone.
void PendingSendDelivery::handleUndoSendError(const PendingSend &pending, const std::exception &error)
{
    const QPointer<EmailViewModel> viewModel = m_queuedBy.take(pending.id);
    const auto *known = dynamic_cast<const UndoSendError *>(&error);
    const QString description = known ? known->description() : QString::fromUtf8(error.what());
    log::error("❌", component, QStringLiteral("延迟发送失败，邮件已保存为草稿: ") + description);
    const auto *failure = dynamic_cast<const DeliveryFailure *>(&error);
    const QString shown = failure ? ErrorSentence::of(ErrorSentence::Action::send, failure->error, pending.account)
                                  : ErrorSentence::of(ErrorSentence::Action::send, description);
    if (viewModel)
        viewModel->setErrorMessage(shown);
    postSendNotification(pending.subject, false, shown);
    auto keeping = keepAsDraft(pending, description);
    QCoro::connect(std::move(keeping), this, [] {});
}

// The pending send is taken by value, because the handler's reference ends before the save
// answers.
QCoro::Task<> PendingSendDelivery::keepAsDraft(PendingSend pending, QString description)
{
    const QUuid draftId = pending.sourceDraftId.value_or(uuid::create());
    auto saving = store().saveDraft(draftId, pending.account.id, pending.to, pending.cc, pending.bcc, pending.subject,
                                    pending.body, pending.htmlBody, pending.attachments);
    const auto saved = co_await std::move(saving);
    if (!saved)
        log::error("❌", component,
                   QStringLiteral("发送失败的邮件未能保存为草稿: ") + saved.error().localizedDescription() +
                       QStringLiteral(" (") + description + QStringLiteral(")"));
}

EmailMessage PendingSendDelivery::sentCopy(const OutgoingMessage &sent, const QUuid &sentFolderId, const QDateTime &now)
{
    EmailContact from;
    from.name = sent.account.displayName.isEmpty() ? std::nullopt : std::optional<QString>(sent.account.displayName);
    from.email = sent.account.emailAddress;
    EmailMessage copy;
    // The id already written to the outbox row is used again, so the row and the stored copy refer
    // to the same message.
    copy.id = sent.sentCopyId.isNull() ? uuid::create() : sent.sentCopyId;
    copy.accountId = sent.account.id;
    copy.folderId = sentFolderId;
    copy.subject = sent.subject.isEmpty() ? QStringLiteral("(无主题)") : sent.subject;
    copy.from = from;
    copy.to = sent.to;
    copy.cc = sent.cc;
    copy.bcc = sent.bcc;
    copy.textBody = sent.body.isEmpty() ? std::nullopt : std::optional<QString>(sent.body);
    copy.htmlBody = sent.htmlBody;
    // The cut counts whole graphemes, so a composed character or emoji is not split. Trimming
    // comes after the cut, so the preview can be shorter than previewLength.
    copy.preview = text::trimmed(text::graphemePrefix(sent.body, previewLength));
    copy.date = now;
    copy.receivedDate = now;
    copy.isRead = true;
    copy.syncedAt = now;
    copy.updatedAt = now;
    copy.isBodyLoaded = true;
    // The copy has no Message-ID of its own: it joins the answered message's conversation by the
    // headers it went out with and by that message's thread.
    if (answersSender(sent.replyType) && sent.originalMessageForReply) {
        copy.inReplyTo = inReplyTo(sent.originalMessageForReply);
        copy.references = references(sent.originalMessageForReply);
        const std::optional<QString> &thread = sent.originalMessageForReply->threadId;
        // The thread is taken over only when the answered message has a usable Message-ID; an
        // empty thread id is left out.
        if (copy.inReplyTo && thread && !thread->isEmpty())
            copy.threadId = thread;
    }
    return copy;
}

// The message is already out when this runs, so a failing step is reported without undoing the
// send. The sent copy is saved alongside the other steps and not awaited. The reply mark comes
// last and is awaited.
QCoro::Task<> PendingSendDelivery::runAfterSendEffects(OutgoingMessage sent, QPointer<EmailViewModel> viewModel,
                                                       bool awaitDraftDeletion)
{
    QPointer<PendingSendDelivery> self(this);
    EmailStore &mailStore = store();
    // Without a local Sent folder no copy is stored, and the other effects still run.
    if (const std::optional<EmailFolder> sentFolder = mailStore.localSentFolder(sent.account.id)) {
        const EmailMessage copy = sentCopy(sent, sentFolder->id, clock::now());
        // The lambda captures nothing and takes all it needs as parameters: a coroutine keeps its
        // parameters in its own frame, while captures live in the lambda object, which ends with
        // this block.
        auto saveCopy = [](EmailStore *target, EmailMessage message, EmailFolder folder,
                           QPointer<EmailViewModel> vm) -> QCoro::Task<> {
            auto saving = target->saveFetchedMessages({std::move(message)}, std::move(folder));
            const auto saved = co_await std::move(saving);
            if (saved)
                co_return;
            const QString description = saved.error().localizedDescription();
            log::error("❌", component, QStringLiteral("保存已发送副本失败: ") + description);
            if (vm)
                vm->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::keepSentCopy, saved.error()));
        };
        auto saving = saveCopy(&mailStore, copy, *sentFolder, viewModel);
        QCoro::connect(std::move(saving), this, [] {});
    }
    postSendNotification(sent.subject, true, std::nullopt);
    contacts().recordSentRecipients(sent.to, sent.cc, sent.bcc);
    if (sent.sourceDraftId) {
        // With the flag set, the draft is gone, or its deletion has failed, before the reply is
        // marked. Otherwise the deletion runs on its own and the marking starts without waiting
        // for it.
        if (awaitDraftDeletion) {
            auto deleting = retireDraft(*sent.sourceDraftId, sent.attachments);
            co_await std::move(deleting);
            // markAsReplied is a member and needs this object, which may have been destroyed
            // during the wait.
            if (!self)
                co_return;
        } else {
            auto deleting = retireDraft(*sent.sourceDraftId, sent.attachments);
            QCoro::connect(std::move(deleting), this, [] {});
        }
    }
    if (answersSender(sent.replyType) && sent.originalMessageForReply) {
        const EmailMessage original = *sent.originalMessageForReply;
        auto marking = markAsReplied(original.id, viewModel, original, sent.replyType);
        co_await std::move(marking);
    }
}

QCoro::Task<> PendingSendDelivery::retireDraft(QUuid draftId, QList<EmailAttachment> attachments)
{
    EmailStore &mailStore = store();
    EmailDatabase *database = &mailStore.database();
    // The attachment copies go with their draft, unless another draft or a scheduled message names
    // the same file. They go first: a process that dies after them still has the accepted
    // message's draft to settle, while one that died after the draft would leave them behind.
    QStringList files;
    for (const EmailAttachment &a : attachments)
        if (a.localPath)
            files.append(*a.localPath);
    if (!files.isEmpty()) {
        // The draft's own id goes into the query so that its own use of a file does not count as a
        // reference.
        auto checking = database->tryReadAsync([files, draftId](SqliteConnection &db) {
            QStringList unused;
            for (const QString &f : files)
                if (!OutboxQueries::isAttachmentFileReferenced(db, f, draftId))
                    unused.append(f);
            return unused;
        });
        const auto unused = co_await std::move(checking);
        // If the query failed, no file is removed: not knowing counts as still in use. The draft
        // is deleted below all the same.
        if (unused && !unused->isEmpty()) {
            // File removal runs on a pool thread, with its own copy of the list, so slow disk
            // access does not block the caller.
            auto removing =
                QtConcurrent::run([list = *unused] { return EmailStore::removeComposeAttachmentCopies(list); });
            co_await removing;
        }
    }
    auto deleting = mailStore.deleteDraft(draftId);
    co_await std::move(deleting); // a failure is settled at the next start (the row says accepted)
}

// On success the error text is ignored; on failure an absent or empty one gives way to a general
// sentence. An empty subject likewise selects a text that does not quote it.
void PendingSendDelivery::postSendNotification(const QString &subject, bool success,
                                               const std::optional<QString> &errorText)
{
    NotificationContent content;
    content.sound = true;
    if (success) {
        content.title = localized::text(QStringLiteral("send.notification.sent.title"), QStringLiteral("邮件已发送"));
        content.body = subject.isEmpty()
            ? localized::text(QStringLiteral("send.notification.sent.body"), QStringLiteral("邮件发送成功"))
            : localized::format(
                  localized::text(QStringLiteral("send.notification.sent.subject"), QStringLiteral("「%@」已发送")),
                  {subject});
        content.soundName = QStringLiteral("message-sent-email");
    } else {
        content.title =
            localized::text(QStringLiteral("send.notification.failed.title"), QStringLiteral("邮件发送失败"));
        content.body = errorText && !errorText->isEmpty()
            ? *errorText
            : localized::text(QStringLiteral("send.notification.failed.body"),
                              QStringLiteral("发送时遇到问题，请稍后重试"));
        content.soundName = QStringLiteral("dialog-error");
        content.urgency = 2;
    }
    notifications().add(NotificationRequest{uuid::toText(uuid::create()), content}, [](std::optional<QString> error) {
        if (error)
            log::error("❌", component, QStringLiteral("发送通知失败: ") + *error);
    });
}

// Looks for the message in the window's list first, then in the store, and falls back to the copy
// passed in, which dates from when the reply was written and may be out of date. If none is found,
// nothing is marked.
QCoro::Task<> PendingSendDelivery::markAsReplied(QUuid messageId, QPointer<EmailViewModel> viewModel,
                                                 std::optional<EmailMessage> known,
                                                 std::optional<ReplyDraftReplyType> replyType)
{
    QPointer<PendingSendDelivery> self(this);
    std::optional<EmailMessage> message;
    if (viewModel)
        for (const EmailMessage &m : viewModel->messages())
            if (m.id == messageId) {
                message = m;
                break;
            }
    if (!message)
        message = store().message(messageId);
    if (!message)
        message = known;
    if (!message) {
        log::warning("⚠️", component, QStringLiteral("未找到要标记的邮件: ") + uuid::toText(messageId));
        co_return;
    }
    auto marking = store().updates().markMessageCopiesReplied(*message);
    const auto marked = co_await std::move(marking);
    // A failed mark ends here, so the hook does not hear of a reply that was not recorded.
    if (!marked) {
        log::error("❌", component, QStringLiteral("标记邮件失败: ") + marked.error().description);
        co_return;
    }
    log::info("✅", component, QStringLiteral("邮件已标记为已回复: id=") + uuid::toText(messageId));
    if (!self)
        co_return;
    if (answersSender(replyType) && afterReplySentHook()) {
        // The local message was read before the mark was written, so the flag is set on a copy for
        // the hook.
        EmailMessage replied = *message;
        replied.hasBeenReplied = true;
        afterReplySentHook()(replied, *replyType);
    }
}

} // namespace orvelle
