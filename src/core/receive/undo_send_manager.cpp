/*
 * Keeps each outgoing message in m_queue with its own single-shot timer and sends it when that
 * timer ends, unless undo removes it first. An entry is either waiting or sending: sendNow sets
 * the flag, and from then on undo and a second sendNow leave the entry alone until remove drops
 * it. One countdown follows only the last entry, so code that changes the end of the queue must
 * keep it in step. flushPending starts the waiting sends and sleeps on flushWaitEnded.
 */
#include "receive/undo_send_manager.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/uuid.h"

#include <QPointer>
#include <cmath>

namespace orvelle {

namespace {
constexpr const char *component = "UndoSendManager";

// The wait may be the sender of the signal being handled: stop it now, delete it later.
void retire(std::unique_ptr<timing::Timer> &wait)
{
    if (!wait)
        return;
    wait->stop();
    // Ownership is given up first; otherwise the unique_ptr would delete the timer as well.
    wait.release()->deleteLater();
}
} // namespace

UndoSendManager &UndoSendManager::shared()
{
    static UndoSendManager *manager = new UndoSendManager;
    return *manager;
}

UndoSendManager::UndoSendManager(QObject *parent) : QObject(parent)
{
    m_countdown.setInterval(countdownInterval);
    connect(&m_countdown, &timing::Timer::timeout, this, &UndoSendManager::tick);
    // A flush waits on a single signal; forwarding queueEmptied wakes it for an empty queue as
    // well as for its deadline.
    connect(this, &UndoSendManager::queueEmptied, this, &UndoSendManager::flushWaitEnded);
}

UndoSendManager::~UndoSendManager() = default;

std::optional<PendingSend> UndoSendManager::pendingSend() const
{
    if (m_queue.isEmpty())
        return std::nullopt;
    return m_queue.last()->pending;
}

QList<PendingSend> UndoSendManager::queue() const
{
    QList<PendingSend> out;
    for (const auto &entry : m_queue)
        out.append(entry->pending);
    return out;
}

bool UndoSendManager::isSending(const QUuid &id) const
{
    const qsizetype i = indexOf(id);
    return i >= 0 && m_queue.at(i)->sending;
}

qsizetype UndoSendManager::indexOf(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_queue.size(); ++i)
        if (m_queue.at(i)->pending.id == id)
            return i;
    return -1;
}

// Rounds to the nearest second and stops at zero: 4600 ms left gives 5, 4400 ms gives 4, and a
// fire date 700 ms past gives 0 instead of -1.
int UndoSendManager::secondsLeft(const PendingSend &pending) const
{
    const qint64 ms = clock::now().msecsTo(pending.scheduledFireDate);
    return int(std::max<qint64>(0, std::llround(double(ms) / 1000.0)));
}

void UndoSendManager::setRemainingSeconds(int seconds)
{
    if (m_remainingSeconds == seconds)
        return;
    m_remainingSeconds = seconds;
    Q_EMIT remainingSecondsChanged(seconds);
}

void UndoSendManager::schedule(EmailAccount account, QList<EmailContact> to, QList<EmailContact> cc,
                               QList<EmailContact> bcc, QString subject, QString body, std::optional<QString> htmlBody,
                               QList<EmailAttachment> attachments, std::optional<QUuid> sourceDraftId,
                               std::optional<EmailMessage> originalMessageForReply,
                               std::optional<ReplyDraftReplyType> replyType, int delaySeconds)
{
    delaySeconds = std::max(0, delaySeconds);
    // A second send of the same draft replaces its waiting copy; other drafts keep theirs.
    if (sourceDraftId) {
        // Goes backwards because takeBack removes the element at i, which shifts only indices
        // already visited.
        for (qsizetype i = m_queue.size() - 1; i >= 0; --i) {
            const Entry &entry = *m_queue.at(i);
            if (!entry.sending && entry.pending.sourceDraftId == sourceDraftId)
                takeBack(i);
        }
    }

    auto entry = std::make_shared<Entry>();
    entry->pending = PendingSend{uuid::create(),
                                 std::move(account),
                                 std::move(to),
                                 std::move(cc),
                                 std::move(bcc),
                                 std::move(subject),
                                 std::move(body),
                                 std::move(htmlBody),
                                 std::move(attachments),
                                 clock::now().addSecs(delaySeconds),
                                 sourceDraftId,
                                 std::move(originalMessageForReply),
                                 replyType};
    entry->wait = std::make_unique<timing::Timer>();
    entry->wait->setSingleShot(true);
    entry->wait->setInterval(std::chrono::seconds(delaySeconds));
    const PendingSend copy = entry->pending;
    connect(entry->wait.get(), &timing::Timer::timeout, this, [self = QPointer<UndoSendManager>(this), copy] {
        if (self)
            self->sendNow(copy);
    });
    entry->wait->start();
    m_queue.append(entry);
    m_remainingSeconds = -1; // announce the new value even when it equals the old one
    setRemainingSeconds(delaySeconds);
    Q_EMIT pendingSendChanged();
    startCountdown();
}

void UndoSendManager::takeBack(qsizetype index)
{
    retire(m_queue.at(index)->wait);
    m_queue.removeAt(index);
}

bool UndoSendManager::undo()
{
    if (m_queue.isEmpty())
        return false;
    return undo(m_queue.last()->pending.id);
}

bool UndoSendManager::undo(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || m_queue.at(i)->sending)
        return false;
    // Taking back an older entry leaves the newest one in place, so the countdown and
    // pendingSend() need no update then.
    const bool wasNewest = i == m_queue.size() - 1;
    takeBack(i);
    if (wasNewest) {
        if (m_queue.isEmpty()) {
            m_countdown.stop();
            setRemainingSeconds(0);
        } else if (!m_queue.last()->sending) {
            // This entry's own timer kept running while a newer one was shown, so its value comes
            // from its fire date.
            setRemainingSeconds(secondsLeft(m_queue.last()->pending));
            startCountdown();
        } else {
            m_countdown.stop();
        }
        Q_EMIT pendingSendChanged();
    }
    if (m_queue.isEmpty())
        Q_EMIT queueEmptied();
    return true;
}

void UndoSendManager::startCountdown()
{
    m_countdown.stop();
    m_countdown.start();
}

// Shows the smaller of the last value less one and the real time left. From 5, a tick with 4.6 s
// left shows 4 although the time rounds to 5; a late tick with 2.4 s left jumps to 2.
void UndoSendManager::tick()
{
    if (m_queue.isEmpty() || m_queue.last()->sending || m_remainingSeconds < 1) {
        m_countdown.stop();
        return;
    }
    setRemainingSeconds(std::min(m_remainingSeconds - 1, secondsLeft(m_queue.last()->pending)));
}

void UndoSendManager::stopCountdownUnlessNewestWaits()
{
    if (m_queue.isEmpty() || m_queue.last()->sending)
        m_countdown.stop();
}

void UndoSendManager::remove(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    const bool wasNewest = i == m_queue.size() - 1;
    m_queue.removeAt(i);
    if (wasNewest) {
        if (!m_queue.isEmpty() && !m_queue.last()->sending) {
            setRemainingSeconds(secondsLeft(m_queue.last()->pending));
            startCountdown();
        }
        Q_EMIT pendingSendChanged();
    }
    if (m_queue.isEmpty())
        Q_EMIT queueEmptied();
}

// Reached from the entry's timer and from flushPending. The message is taken by value so that it
// lives in the coroutine frame and still exists for the callbacks once the entry has left the
// queue.
QCoro::Task<> UndoSendManager::sendNow(PendingSend pending)
{
    const qsizetype i = indexOf(pending.id);
    if (i < 0 || m_queue.at(i)->sending)
        co_return;
    Entry &entry = *m_queue.at(i);
    // Set before the send starts so that undo and a second sendNow refuse the entry, and so that
    // the countdown check below sees it as sending.
    entry.sending = true;
    retire(entry.wait);
    stopCountdownUnlessNewestWaits();

    QPointer<UndoSendManager> self(this);
    std::exception_ptr failure;
    if (!onActualSend) {
        failure = std::make_exception_ptr(UndoSendError(QString(noSenderText)));
    } else {
        // The local copy keeps the callable and its captures alive across the suspension, even if
        // onActualSend is reassigned meanwhile.
        ActualSend send = onActualSend;
        try {
            auto sending = send(pending);
            co_await sending;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    // The entry goes before the outcome is reported, so the callbacks see a queue without it.
    remove(pending.id);

    if (!failure) {
        if (onSendSuccess)
            onSendSuccess(pending);
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        log::error("❌", component, QStringLiteral("发送失败: ") + QString::fromUtf8(e.what()));
        if (onSendError)
            onSendError(pending, e);
    } catch (...) {
        // Something other than a std::exception was thrown; onSendError takes a std::exception, so
        // it gets this substitute.
        const UndoSendError unknown(QStringLiteral("未知错误"));
        log::error("❌", component, QStringLiteral("发送失败: ") + unknown.description());
        if (onSendError)
            onSendError(pending, unknown);
    }
}

QCoro::Task<bool> UndoSendManager::flushPending(std::chrono::milliseconds timeLimit)
{
    QPointer<UndoSendManager> self(this);
    // A snapshot is needed because sendNow can finish without suspending and remove its entry,
    // which would change m_queue during the loop.
    QList<PendingSend> waiting;
    for (const auto &entry : std::as_const(m_queue))
        if (!entry->sending)
            waiting.append(entry->pending);
    // The tasks are not awaited: each runs up to its first suspension, so the sends overlap
    // instead of queueing behind one another.
    for (const PendingSend &pending : std::as_const(waiting))
        sendNow(pending);
    if (!self || m_queue.isEmpty())
        co_return true;

    timing::Timer deadline;
    deadline.setSingleShot(true);
    deadline.setInterval(timeLimit);
    connect(&deadline, &timing::Timer::timeout, this, &UndoSendManager::flushWaitEnded);
    deadline.start();
    // Entries that were already sending are waited for too. Another flush's deadline emits the
    // same signal, so the conditions are tested again after each wake-up.
    while (self && !m_queue.isEmpty() && deadline.isActive()) {
        co_await timing::SignalWait(this, &UndoSendManager::flushWaitEnded);
    }
    co_return !self || m_queue.isEmpty();
}

} // namespace orvelle
