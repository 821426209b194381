/*
 * Keeps the messages waiting for their send time and moves each one from pending to sending and
 * then to sent or failed. A timer tick collects the due entries and sends them one by one. Each
 * status change goes first to the list in memory, which emits the change signal, and then to the
 * database row. A mail service failure leaves a local draft, while a success leads to a copy in
 * local Sent. The coroutines hold a QPointer across co_await and touch the service afterwards only
 * if it is still set.
 */
#include "receive/scheduled_send_service.h"

#include "database/email_database.h"
#include "database/email_database_error.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "receive/system_notification_center.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "ScheduledSendService";
} // namespace

ScheduledSendService &ScheduledSendService::shared()
{
    // The object is never deleted, so no destructor runs at process exit, when other statics may
    // already be gone.
    static ScheduledSendService *service = new ScheduledSendService({});
    return *service;
}

// Null dependencies are bound to the shared objects here, except the mail service: it stays a
// pointer and is resolved at each send.
ScheduledSendService::ScheduledSendService(Dependencies d, QObject *parent)
    : QObject(parent), m_database(d.database ? *d.database : EmailDatabase::shared()),
      m_store(d.store ? *d.store : EmailStore::shared()), m_mailService(d.mailService),
      m_center(d.center ? *d.center : SystemNotificationCenter::shared())
{
    m_checkTimer.setInterval(checkInterval);
    connect(&m_checkTimer, &timing::Timer::timeout, this, [self = QPointer<ScheduledSendService>(this)] {
        // Ticks do not wait for an earlier check; a send re-checks its entry's status first.
        if (self)
            self->checkDueMessages();
    });
}

ScheduledSendService::~ScheduledSendService() = default;

void ScheduledSendService::start()
{
    loadScheduledMessages();
    // A row left in 'sending' may or may not have reached the server: never resend it blindly.
    const QList<ScheduledMessage> loaded = m_scheduledMessages;
    // Walks a copy, because markFailed changes m_scheduledMessages and emits a signal whose
    // receivers may change it too. Entries in m_inFlight are skipped: their sends still run in
    // this process and set the final status themselves.
    for (const ScheduledMessage &m : loaded)
        if (m.status == ScheduledMessage::Status::sending && !m_inFlight.contains(m.id))
            markFailed(m, QString(interruptedText), true);
    // Nothing is sent by start itself, so a message already overdue waits for the first tick, one
    // interval later.
    m_checkTimer.start();
}

void ScheduledSendService::stop()
{
    // Ends the ticks only; a send already under way runs on to its result.
    m_checkTimer.stop();
}

// Gives -1 for an unknown id. A position holds only until the list changes, so look it up again
// after a signal or a co_await.
qsizetype ScheduledSendService::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_scheduledMessages.size(); ++i)
        if (m_scheduledMessages.at(i).id == id)
            return i;
    return -1;
}

// Changes the entry in memory only; callers follow it with updateStatus for the row. An unknown id
// is ignored, which covers an entry cancelled during its send.
void ScheduledSendService::setStatus(const QUuid &id, ScheduledMessage::Status status)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    m_scheduledMessages[i].status = status;
    Q_EMIT scheduledMessagesChanged();
}

// The entry joins the list before the insert, so a failed insert gives observers two change
// signals: one for the entry appearing, one for it leaving. scheduledAt is not checked here; a
// time already past is simply due at the next check.
Status<QString> ScheduledSendService::schedule(QUuid accountId, QList<EmailContact> to, QList<EmailContact> cc,
                                               QList<EmailContact> bcc, QString subject, QString body,
                                               std::optional<QString> htmlBody, QList<EmailAttachment> attachments,
                                               QDateTime scheduledAt, std::optional<QString> inReplyTo,
                                               std::optional<QString> references)
{
    // These values are positional, so their order must stay in step with ScheduledMessage.
    ScheduledMessage message{uuid::create(),         accountId,           std::move(to),
                             std::move(cc),          std::move(bcc),      std::move(subject),
                             std::move(body),        std::move(htmlBody), std::move(attachments),
                             std::move(scheduledAt), clock::now(),        ScheduledMessage::Status::pending};
    message.inReplyTo = std::move(inReplyTo);
    message.references = std::move(references);
    m_scheduledMessages.append(message);
    Q_EMIT scheduledMessagesChanged();
    const Status<QString> saved = saveScheduledMessage(message);
    if (!saved) {
        // Not stored means not kept: the compose window stays open with the message.
        const qsizetype i = indexOf(message.id);
        // The index was looked up after the signal above, since its receivers may have changed the
        // list.
        if (i >= 0)
            m_scheduledMessages.removeAt(i);
        Q_EMIT scheduledMessagesChanged();
    }
    return saved;
}

// Removes the entry whatever its status. A message already handed to the mail service is not
// recalled.
void ScheduledSendService::cancel(QUuid id)
{
    const qsizetype removed = m_scheduledMessages.removeIf([&id](const ScheduledMessage &m) { return m.id == id; });
    // Runs even if the list had no such entry, for example before start has loaded the table; only
    // the signal depends on a change in the list.
    deleteScheduledMessage(id);
    if (removed > 0)
        Q_EMIT scheduledMessagesChanged();
}

QCoro::Task<> ScheduledSendService::checkDueMessages()
{
    QPointer<ScheduledSendService> self(this);
    // One instant serves the whole pass: in a check at 10:00:00, an entry set for 10:00:10 is left
    // for a later tick.
    const QDateTime now = clock::now();
    QList<ScheduledMessage> due;
    for (const ScheduledMessage &m : std::as_const(m_scheduledMessages))
        if (m.status == ScheduledMessage::Status::pending && m.scheduledAt <= now)
            due.append(m);
    // due holds copies, because the list can change during each co_await. An entry cancelled
    // meanwhile is dropped by the status test in sendScheduledMessage.
    for (const ScheduledMessage &m : std::as_const(due)) {
        auto sending = sendScheduledMessage(m);
        co_await sending;
        if (!self)
            co_return;
    }
}

// The message is taken by value, so the coroutine owns it across suspension even if the caller's
// copy goes away.
QCoro::Task<> ScheduledSendService::sendScheduledMessage(ScheduledMessage message)
{
    QPointer<ScheduledSendService> self(this);
    const qsizetype i = indexOf(message.id);
    // Another check has taken it (or it was cancelled).
    if (i < 0 || m_scheduledMessages.at(i).status != ScheduledMessage::Status::pending)
        co_return;
    // There is no suspension between the test above and this change, so two overlapping checks on
    // the main thread cannot both take the entry.
    setStatus(message.id, ScheduledMessage::Status::sending);
    // The row must say 'sending' before the message is handed over; that is how the next start
    // recognises a send cut short.
    updateStatus(message.id, ScheduledMessage::Status::sending, std::nullopt);

    const std::optional<EmailAccount> account = m_store.account(message.accountId);
    // The account is looked up at send time, so one removed after scheduling ends here. This path
    // bypasses markFailed and therefore keeps no draft.
    if (!account) {
        setStatus(message.id, ScheduledMessage::Status::failed);
        updateStatus(message.id, ScheduledMessage::Status::failed, QString(accountNotFoundText));
        co_return;
    }

    EmailSendRequest request = EmailSendRequest::contentOf(message);
    request.inReplyTo = message.inReplyTo;
    request.references = message.references;
    EmailService &service = m_mailService ? *m_mailService : EmailService::shared();
    // Marks the send as live in this process for as long as it is awaited, so that a second start
    // does not take its 'sending' row for an interrupted one.
    m_inFlight.insert(message.id);
    auto sending = service.sendMessage(*account, std::move(request));
    const auto sent = co_await sending;
    // If the service is gone, the row keeps 'sending' and the next start treats it as interrupted.
    if (!self)
        co_return;
    m_inFlight.remove(message.id);

    if (sent) {
        // The sent status is recorded before the copy is made, so a failure to save the copy does
        // not turn a delivered message into a failed one.
        setStatus(message.id, ScheduledMessage::Status::sent);
        updateStatus(message.id, ScheduledMessage::Status::sent, std::nullopt);
        // The success notification goes out before the copy is saved.
        notifySendSuccess(message.subject);
        makeSentCopy(*account, message);
        co_return;
    }
    markFailed(message, sent.error().localizedDescription(), true);
}

// The draft is not awaited, so the notification can go out before the draft is stored;
// draftFinished tells when that is done.
void ScheduledSendService::markFailed(const ScheduledMessage &message, const QString &error, bool notify)
{
    setStatus(message.id, ScheduledMessage::Status::failed);
    updateStatus(message.id, ScheduledMessage::Status::failed, error);
    // The message stays with the user as a draft they can open and send again.
    keepAsDraft(message);
    if (notify)
        notifySendFailure(message.subject, error);
}

QCoro::Task<> ScheduledSendService::keepAsDraft(ScheduledMessage message)
{
    QPointer<ScheduledSendService> self(this);
    auto saving = m_store.saveDraft(message.id, message.accountId, message.to, message.cc, message.bcc, message.subject,
                                    message.body, message.htmlBody, message.attachments);
    const auto saved = co_await saving;
    // The log line needs only the coroutine's own data, so it is written even if the service is
    // gone; the signal needs the service.
    if (!saved)
        log::error("❌", component, QStringLiteral("保存草稿失败: ") + saved.error().localizedDescription());
    if (self)
        Q_EMIT self->draftFinished(message.id, saved.ok());
}

// Without a local Sent folder there is no copy and no sentCopyFinished either, so a caller must
// not rely on that signal after every send.
void ScheduledSendService::makeSentCopy(const EmailAccount &account, const ScheduledMessage &message)
{
    const std::optional<EmailFolder> sent = m_store.localSentFolder(account.id);
    if (!sent)
        return;
    const QDateTime t = clock::now();
    EmailMessage::Fields f;
    // The copy gets its own id; the scheduled message's id is passed on only for the signal.
    f.id = uuid::create();
    f.accountId = account.id;
    f.folderId = sent->id;
    f.subject = message.subject.isEmpty() ? localized::text(QStringLiteral("email.no.subject")) : message.subject;
    f.from = EmailContact(account.displayName.isEmpty() ? std::nullopt : std::optional<QString>(account.displayName),
                          account.emailAddress);
    f.to = message.to;
    f.cc = message.cc;
    f.bcc = message.bcc;
    if (!message.body.isEmpty())
        f.textBody = message.body;
    f.htmlBody = message.htmlBody;
    // Cut by graphemes, so a character built from several code points is not split.
    f.preview = text::graphemePrefix(message.body, EmailMessage::previewLength);
    // All four dates share the moment the copy is made, not the time the user had chosen.
    f.date = t;
    f.receivedDate = t;
    f.syncedAt = t;
    f.updatedAt = t;
    f.isRead = true;
    f.isBodyLoaded = true;
    saveSentCopy(EmailMessage(std::move(f)), *sent, message.id);
}

QCoro::Task<> ScheduledSendService::saveSentCopy(EmailMessage copy, EmailFolder folder, QUuid scheduledId)
{
    QPointer<ScheduledSendService> self(this);
    auto saving = m_store.saveFetchedMessages({std::move(copy)}, std::move(folder));
    const auto saved = co_await saving;
    if (self)
        Q_EMIT self->sentCopyFinished(scheduledId, saved.ok());
}

void ScheduledSendService::notifySendSuccess(const QString &subject)
{
    NotificationContent content;
    content.title = localized::text(QStringLiteral("scheduled.send.success.title"));
    content.body = localized::format(localized::text(QStringLiteral("scheduled.send.success.body")), {subject});
    content.sound = true;
    m_center.add({uuid::toText(uuid::create()), content});
}

void ScheduledSendService::notifySendFailure(const QString &subject, const QString &error)
{
    NotificationContent content;
    content.title = localized::text(QStringLiteral("scheduled.send.failed.title"));
    content.body = localized::format(localized::text(QStringLiteral("scheduled.send.failed.body")), {subject, error});
    content.sound = true;
    m_center.add({uuid::toText(uuid::create()), content});
}

} // namespace orvelle
