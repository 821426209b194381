// Sending the message being written: the refusals, the progress and status texts, the undo delay
// or the immediate way, and the close of the channel.
#include "viewmodel/email_view_model.h"

#include "database/contact_store.h"
#include "model/email_address_validator.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/undo_send_manager.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "viewmodel/error_sentence.h"
#include "viewmodel/pending_send_delivery.h"

#include <QPointer>

namespace orvelle {

namespace {

constexpr char component[] = "EmailViewModel";
// Awaited between progress steps to give the interface a turn to show the new value. Each use is a
// suspension point, so the view model has to be tested again afterwards.
constexpr timing::Milliseconds yieldPause{0};
// Keeps the full progress bar and the queued text visible for a moment before the panel closes.
constexpr timing::Milliseconds queuedPause{300};
constexpr timing::Milliseconds successPause{500};

const QString attachmentWord = QStringLiteral("attachment");
const QString attachmentWordZh = QStringLiteral("附件");

// The switch has no default label, so a compiler can warn about an enumerator left out. The return
// after it covers a value outside the enumeration.
std::optional<ReplyDraftReplyType> pendingType(ReplyDraft::ReplyType type)
{
    switch (type) {
    case ReplyDraft::ReplyType::reply:
        return ReplyDraftReplyType::reply;
    case ReplyDraft::ReplyType::replyAll:
        return ReplyDraftReplyType::replyAll;
    case ReplyDraft::ReplyType::forward:
        return ReplyDraftReplyType::forward;
    }
    return std::nullopt;
}

// A plain substring test: "See ATTACHMENTS" matches after lowering, "attached" does not. Lowering
// matters for the Latin word; the Chinese one has no case.
bool mentionsAttachment(const QString &text)
{
    const QString lower = text.toLower(); // Unicode case mapping, no locale
    return lower.contains(attachmentWordZh) || lower.contains(attachmentWord);
}

// The draft's own refusals: no recipient, an invalid address, an attachment mentioned but none added.
std::optional<EmailServiceError> refusalOfDraft(const ReplyDraft &draft, bool compose)
{
    // Only the To list counts, so a message addressed through Cc or Bcc alone is refused.
    if (draft.to.isEmpty())
        return EmailServiceError::invalidConfiguration(QStringLiteral("请填写收件人"));
    // Checks To, then Cc, then Bcc, and stops at the first invalid address, which the error names.
    // The pointers avoid copying the three lists.
    for (const QList<EmailContact> *list : {&draft.to, &draft.cc, &draft.bcc})
        for (const EmailContact &contact : *list)
            if (!EmailAddressValidator::isValid(contact.email))
                return EmailServiceError::invalidConfiguration(
                    localized::format(localized::text(QStringLiteral("send.error.invalidRecipient"),
                                                      QStringLiteral("“%@”不是有效的邮箱地址，请修改后重试。")),
                                      {contact.email}));
    // A reply's quote may mention the original's attachments; only what the user wrote counts.
    const QString authored = compose ? draft.body : EmailViewModel::splitReplyBody(draft.body).authored;
    // A mention in either the subject or the user's own text is enough, and one attachment of
    // whatever kind satisfies the check.
    if ((mentionsAttachment(draft.subject) || mentionsAttachment(authored)) && draft.attachments.isEmpty())
        return EmailServiceError::invalidConfiguration(
            QStringLiteral("您提到了附件，但还没有添加任何附件。请添加附件后再发送，或修改邮件内容。"));
    return std::nullopt;
}

} // namespace

// An instance supplied through the services takes precedence over the shared one. The undo manager
// is reached through here too, so drafts, queued sends and after-send effects go through the same
// delivery.
PendingSendDelivery &EmailViewModel::delivery() const
{
    return m_services.delivery ? *m_services.delivery : PendingSendDelivery::shared();
}

UndoSendManager &EmailViewModel::undoSendManager() const
{
    return delivery().undoSendManager();
}

void EmailViewModel::configureUndoSendCallbacks()
{
    (void)delivery();
}

QCoro::Task<> EmailViewModel::markAsReplied(QUuid messageId)
{
    // Passes a guarded pointer rather than this, as the marking may still be running when the view
    // model is gone.
    auto marking = delivery().markAsReplied(messageId, QPointer<EmailViewModel>(this));
    co_await std::move(marking);
}

QCoro::Task<Status<EmailServiceError>> EmailViewModel::sendComposeMessage(EmailAccount account, QList<EmailContact> to,
                                                                          QList<EmailContact> cc,
                                                                          QList<EmailContact> bcc, QString subject,
                                                                          QString body, std::optional<QString> htmlBody,
                                                                          bool sendImmediately)
{
    // Starts from the draft being written, so what the parameters do not cover, such as
    // attachments and the draft id, is carried over.
    ReplyDraft draft = m_composeDraft.value_or(ReplyDraft{});
    draft.to = std::move(to);
    draft.cc = std::move(cc);
    draft.bcc = std::move(bcc);
    draft.subject = std::move(subject);
    draft.body = std::move(body);
    draft.htmlBody = std::move(htmlBody);
    // sendChannel reads the message from this slot, not from parameters, so the draft has to be
    // stored before the send starts.
    setComposeDraft(std::move(draft));
    auto sending = sendCompose(std::move(account), sendImmediately);
    co_return co_await std::move(sending);
}

// Builds a fresh reply draft for the original, then lays the caller's fields and the saved
// attachments and draft id over it, and sends it through the reply slot.
QCoro::Task<Status<EmailServiceError>>
EmailViewModel::sendReplyMessage(EmailAccount account, EmailMessage original, QList<EmailContact> to,
                                 QList<EmailContact> cc, QList<EmailContact> bcc, QString subject, QString body,
                                 std::optional<QString> htmlBody, ReplyDraft::ReplyType replyType, bool sendImmediately)
{
    // Taken before makeReplyDraft, which replaces the draft in the slot; read afterwards, the
    // files the user added and the link to the saved draft would be lost.
    const QList<EmailAttachment> attachments = m_replyDraft ? m_replyDraft->attachments : QList<EmailAttachment>{};
    const std::optional<QUuid> draftId = m_replyDraft ? m_replyDraft->draftId : std::nullopt;
    makeReplyDraft(original, replyType);
    // An empty draft stands in when makeReplyDraft left none, and the fields below fill it.
    ReplyDraft draft = m_replyDraft.value_or(ReplyDraft{});
    draft.replyType = replyType;
    draft.to = std::move(to);
    draft.cc = std::move(cc);
    draft.bcc = std::move(bcc);
    draft.subject = std::move(subject);
    draft.body = std::move(body);
    draft.htmlBody = std::move(htmlBody);
    draft.attachments = attachments;
    draft.draftId = draftId;
    // The answered message travels with the draft even when no account was selected.
    m_replyOriginal = original;
    setReplyDraft(std::move(draft));
    auto sending = sendReply(std::move(account), sendImmediately);
    co_return co_await std::move(sending);
}

QCoro::Task<Status<EmailServiceError>> EmailViewModel::sendCompose(std::optional<EmailAccount> account,
                                                                   bool sendImmediately)
{
    // An account left empty is passed on as it is; sendChannel then takes the selected one.
    auto sending = sendChannel(SendChannel::compose, std::move(account), sendImmediately);
    co_return co_await std::move(sending);
}

QCoro::Task<Status<EmailServiceError>> EmailViewModel::sendReply(std::optional<EmailAccount> account,
                                                                 bool sendImmediately)
{
    auto sending = sendChannel(SendChannel::reply, std::move(account), sendImmediately);
    co_return co_await std::move(sending);
}

// Shared end of both ways of sending: the undo way calls it once the message is queued, the
// immediate way after the transport has accepted it. A failed send does not come here, so its
// draft stays open.
void EmailViewModel::closeChannel(SendChannel channel)
{
    const bool compose = channel == SendChannel::compose;
    // Raised ahead of the setters, so whatever they set off already sees the new generation.
    bumpDraftGeneration(channel);
    if (compose) {
        setComposeDraft(std::nullopt);
        setShowComposePanel(false);
    } else {
        setReplyDraft(std::nullopt);
        setShowReplyPanel(false);
    }
    setShowCcBcc(false);
    if (compose)
        setIsSendingCompose(false);
    else
        setIsSendingReply(false);
    setSendProgress(0);
    setSendStatusText(QString());
}

// Checks the draft, takes copies of what is to be sent, shows the first progress steps, and then
// hands over to the undo queue or to the immediate send. The refusals come before the busy flag is
// set, so they have nothing to roll back.
QCoro::Task<Status<EmailServiceError>>
EmailViewModel::sendChannel(SendChannel channel, std::optional<EmailAccount> account, bool sendImmediately)
{
    using Outcome = Status<EmailServiceError>;
    const bool compose = channel == SendChannel::compose;
    const std::optional<ReplyDraft> &slot = compose ? m_composeDraft : m_replyDraft;

    // Refusals change nothing.
    if (!slot)
        co_return Outcome(EmailServiceError::invalidConfiguration(compose ? QStringLiteral("编写草稿不存在")
                                                                          : QStringLiteral("回复草稿不存在")));
    // The slot refers to the live member, which can change during the waits below. The copy fixes
    // the message as it was when sending began.
    const ReplyDraft draft = *slot;
    if (!account)
        account = selectedAccount();
    if (!account)
        co_return Outcome(EmailServiceError::invalidConfiguration(QStringLiteral("未选择账号")));
    if (std::optional<EmailServiceError> refusal = refusalOfDraft(draft, compose))
        co_return Outcome(std::move(*refusal));

    // Copied before the first wait for the same reason. A composed message has neither an original
    // nor a reply type, even if a reply is open beside it.
    const std::optional<EmailMessage> original = compose ? std::nullopt : m_replyOriginal;
    const std::optional<ReplyDraftReplyType> replyType = compose ? std::nullopt : pendingType(draft.replyType);
    QPointer<EmailViewModel> self(this);

    setChannelBusy(channel, true);
    setErrorMessage(std::nullopt);
    setSendProgress(0);
    setSendStatusText(localized::text(QStringLiteral("send.status.preparing"), QStringLiteral("准备发送...")));
    co_await timing::sleepFor(yieldPause);
    if (!self)
        co_return Outcome(success<EmailServiceError>());
    setSendProgress(0.1);
    setSendStatusText(
        localized::text(QStringLiteral("send.status.connecting"), QStringLiteral("正在连接邮件服务器...")));
    co_await timing::sleepFor(yieldPause);
    if (!self)
        co_return Outcome(success<EmailServiceError>());

    // The values are matched by position, so their order has to follow the fields of
    // OutgoingMessage. The last one is a null id.
    OutgoingMessage outgoing{*account,       draft.to,          draft.cc,      draft.bcc, draft.subject, draft.body,
                             draft.htmlBody, draft.attachments, draft.draftId, original,  replyType,     QUuid()};
    const qint64 delaySeconds = m_preferences->get<Setting::undoSendDelaySeconds>();
    // Three conditions must hold together. With undo enabled and a delay of 10 the message is
    // queued; with a delay of 0, or when the caller asks for immediate sending, it goes out at
    // once.
    const bool undoWay = !sendImmediately && m_preferences->get<Setting::undoSendEnabled>() && delaySeconds > 0;
    if (undoWay) {
        auto queueing = queueChannelForUndo(channel, std::move(outgoing), delaySeconds);
        co_return co_await std::move(queueing);
    }
    auto sending = sendChannelNow(channel, std::move(outgoing));
    co_return co_await std::move(sending);
}

void EmailViewModel::setChannelBusy(SendChannel channel, bool busy)
{
    if (channel == SendChannel::compose)
        setIsSendingCompose(busy);
    else
        setIsSendingReply(busy);
}

// Success here means that the message is queued, not that it has been sent. The delivery does the
// sending once the delay is over, by which time this view model may be closed.
QCoro::Task<Status<EmailServiceError>> EmailViewModel::queueChannelForUndo(SendChannel channel,
                                                                           OutgoingMessage outgoing,
                                                                           qint64 delaySeconds)
{
    using Outcome = Status<EmailServiceError>;
    QPointer<EmailViewModel> self(this);
    setSendProgress(0.5);
    setSendStatusText(localized::text(QStringLiteral("send.status.scheduled")));
    co_await timing::sleepFor(yieldPause);
    if (!self)
        co_return Outcome(success<EmailServiceError>());
    // The message waits in memory: its draft, attachments too, is what a killed process leaves.
    // The write is queued now, ahead of the send's own writes; nothing here waits for it.
    if (!outgoing.sourceDraftId)
        outgoing.sourceDraftId = uuid::create();
    // The id was settled just above, so the draft saved here and the send scheduled below refer to
    // the same draft. The call comes before schedule to keep that order of writes.
    auto keeping = delivery().keepDraftOf(outgoing);
    // The result is ignored, and the context object is the delivery instead of this, so the task
    // is not tied to the view model's lifetime.
    QCoro::connect(std::move(keeping), &delivery(), [](auto &&) {});
    configureUndoSendCallbacks();
    UndoSendManager &manager = undoSendManager();
    manager.schedule(outgoing.account, outgoing.to, outgoing.cc, outgoing.bcc, outgoing.subject, outgoing.body,
                     outgoing.htmlBody, outgoing.attachments, outgoing.sourceDraftId,
                     outgoing.originalMessageForReply, outgoing.replyType, int(delaySeconds));
    // The queue's entry is read back to learn its id, which lets the delivery know which view
    // model queued it. If nothing is pending there is nothing to note.
    if (const std::optional<PendingSend> queued = manager.pendingSend())
        delivery().noteQueuedBy(queued->id, this);
    setSendProgress(1.0);
    setSendStatusText(localized::text(QStringLiteral("send.status.queued")));
    co_await timing::sleepFor(yieldPause);
    if (!self)
        co_return Outcome(success<EmailServiceError>());
    co_await timing::sleepFor(queuedPause);
    if (!self)
        co_return Outcome(success<EmailServiceError>());
    closeChannel(channel);
    // Emitted with the channel already closed, so listeners see the final state. Nothing after it
    // touches the view model, which a slot might delete.
    Q_EMIT sendSucceeded(channel);
    co_return Outcome(success<EmailServiceError>());
}

// Until the hand-over a vanished view model ends the send. From then on the mail may be on its
// way, so the result is followed through with locals and the delivery, and the view model is
// updated only if it still exists.
QCoro::Task<Status<EmailServiceError>> EmailViewModel::sendChannelNow(SendChannel channel, OutgoingMessage outgoing)
{
    using Outcome = Status<EmailServiceError>;
    QPointer<EmailViewModel> self(this);
    setSendProgress(0.3);
    setSendStatusText(localized::text(outgoing.attachments.isEmpty()
                                          ? QStringLiteral("send.status.preparing")
                                          : QStringLiteral("send.status.preparing.attachments")));
    co_await timing::sleepFor(yieldPause);
    if (!self)
        co_return Outcome(success<EmailServiceError>());
    setSendProgress(0.5);
    setSendStatusText(localized::text(QStringLiteral("send.status.sending")));

    // The view model's hand-over to the transport, with, for a reply, its threading headers.
    const std::optional<ReplyDraftReplyType> replyType = outgoing.replyType;
    // Refers into the coroutine's own parameter, so it stays valid across the waits.
    const std::optional<EmailMessage> &original = outgoing.originalMessageForReply;
    // A forward carries its original too but is no answer, so it gets no threading headers.
    const bool answers = replyType == ReplyDraftReplyType::reply || replyType == ReplyDraftReplyType::replyAll;
    const std::optional<QString> parent = answers ? PendingSendDelivery::inReplyTo(original) : std::nullopt;
    const std::optional<QString> ancestors = answers ? PendingSendDelivery::references(original) : std::nullopt;
    // Fetched while the view model is known to exist. After the wait delivery() could no longer be
    // called if it has been destroyed, yet the notification and the after-send effects still need
    // the object.
    PendingSendDelivery *after = &delivery();
    auto sending = sendViaService(outgoing.account, outgoing, parent, ancestors);
    auto sent = co_await std::move(sending);
    if (!sent) {
        const QString description = sent.error().localizedDescription();
        log::error("❌", component, QStringLiteral("发送失败: ") + description);
        // Built outside the check below because the notification uses it even when the view model
        // is gone.
        const QString shown = ErrorSentence::of(ErrorSentence::Action::send, sent.error(), outgoing.account);
        if (self) {
            self->setSendProgress(0);
            self->setSendStatusText(QString());
            // The channel is released but not closed: the draft and the panel remain, so the user
            // can correct the message and try again.
            self->setChannelBusy(channel, false);
            self->setErrorMessage(shown);
        }
        after->postSendNotification(outgoing.subject, false, shown);
        co_return Outcome(sent.error());
    }
    if (self) {
        self->setSendProgress(1.0);
        self->setSendStatusText(localized::text(QStringLiteral("send.status.success")));
        co_await timing::sleepFor(yieldPause);
    }
    // Tested anew, because the view model may have gone during the wait just before.
    if (self)
        co_await timing::sleepFor(successPause);
    if (self) {
        self->closeChannel(channel);
        Q_EMIT self->sendSucceeded(channel);
    }
    // Runs last, so the panel does not wait for it, and also when self is null. The result is
    // moved out here and must not be read afterwards.
    auto effects = after->runAfterSendEffects(std::move(sent).value(), self, true);
    co_await std::move(effects);
    co_return Outcome(success<EmailServiceError>());
}

// Sends a stored draft through the compose channel, as if the user had opened it and pressed send.
// Messages that are not drafts are ignored without an error.
QCoro::Task<> EmailViewModel::sendDraft(EmailMessage message)
{
    if (!isDraftMessage(message))
        co_return;
    const std::optional<EmailAccount> account = m_emailStore->account(message.accountId);
    if (!account) {
        setErrorMessage(localized::text(QStringLiteral("email.draft.send.missingAccount"),
                                        QStringLiteral("找不到草稿所属邮箱账号，无法发送。")));
        co_return;
    }
    // The send below names no account and so falls back to the selected one, which therefore has
    // to be the draft's own. It comes before editDraft because switching resets the selection.
    if (!m_selectedAccountId || *m_selectedAccountId != account->id)
        selectAccount(*account);
    editDraft(message);
    QPointer<EmailViewModel> self(this);
    // The true skips the undo delay whatever the settings say.
    auto sending = sendCompose(std::nullopt, true);
    const auto sent = co_await std::move(sending);
    if (!self)
        co_return;
    // The refusals in sendChannel return an error without showing it, so the message is set here.
    if (!sent) {
        setErrorMessage(ErrorSentence::of(ErrorSentence::Action::send, sent.error(), *account));
        co_return;
    }
    // Clears the selection only if it still points at the sent draft; a message chosen in the
    // meantime stays selected.
    if (m_selectedMessageId == message.id)
        setSelectedMessageId(std::nullopt);
}

} // namespace orvelle
