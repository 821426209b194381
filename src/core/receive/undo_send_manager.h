#pragma once
// UndoSendManager: holds outgoing messages back for a short delay so the user can take them back,
// then hands each to the sending code its owner installed (onActualSend) and reports the outcome
// (onSendSuccess / onSendError).
//
// Pending sends are a queue keyed by the source draft: a new schedule takes back only a message of
// the same draft that is still waiting; messages of other drafts (or without one) keep their own
// delay. pendingSend and remainingSeconds show the newest entry (the undo toast); undo() takes that
// one back, undo(id) a given one. Once onActualSend has started for an entry it cannot be taken
// back (undo answers false) and it runs to its end; its completion removes only its own entry.
// A failed send (also: no onActualSend installed) is reported through onSendError after its entry
// left the queue; the manager deletes nothing, so the source draft stays. flushPending() sends
// every waiting message at once, for quitting.
//
// Main thread: every operation, the waits, the countdown and the callbacks. Waits and the 1 s
// countdown go through the timing seam.
#include "platform/timing.h"
#include "receive/pending_send.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

// The error onSendError receives: a readable text.
class UndoSendError : public std::exception
{
public:
    explicit UndoSendError(QString description) : m_description(std::move(description)), m_what(m_description.toUtf8())
    {}
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};

class UndoSendManager : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds countdownInterval{1000};
    static constexpr QLatin1StringView noSenderText{"未设置发送处理，邮件未发送"};

    // The real send; a failure is a thrown exception (std::exception, its what() the text).
    using ActualSend = std::function<QCoro::Task<>(PendingSend pending)>;
    using SendSuccess = std::function<void(const PendingSend &pending)>;
    using SendError = std::function<void(const PendingSend &pending, const std::exception &error)>;

    static UndoSendManager &shared();
    explicit UndoSendManager(QObject *parent = nullptr);
    ~UndoSendManager() override;

    ActualSend onActualSend;
    SendSuccess onSendSuccess;
    SendError onSendError;

    // Newest entry of the queue (waiting or sending); none when the queue is empty.
    std::optional<PendingSend> pendingSend() const;
    int remainingSeconds() const { return m_remainingSeconds; }
    // Every entry, oldest first.
    QList<PendingSend> queue() const;
    bool isSending(const QUuid &id) const;
    bool isCountdownActive() const { return m_countdown.isActive(); }

    // delaySeconds >= 1. Takes back a waiting message of the same source draft first.
    void schedule(EmailAccount account, QList<EmailContact> to, QList<EmailContact> cc, QList<EmailContact> bcc,
                  QString subject, QString body, std::optional<QString> htmlBody, QList<EmailAttachment> attachments,
                  std::optional<QUuid> sourceDraftId, std::optional<EmailMessage> originalMessageForReply,
                  std::optional<ReplyDraftReplyType> replyType, int delaySeconds);
    // Takes back the newest entry (or the given one) while it waits; false when it is already
    // being sent or not queued. No callback runs for a message taken back.
    bool undo();
    bool undo(const QUuid &id);
    // Sends the entry now (called when its delay ends). Nothing when it is not waiting.
    QCoro::Task<> sendNow(PendingSend pending);
    void startCountdown();

    // Sends every waiting message now and waits until the queue is empty or the time limit has
    // passed; true when every message finished (sent or reported failed) in time.
    QCoro::Task<bool> flushPending(std::chrono::milliseconds timeLimit);

Q_SIGNALS:
    void pendingSendChanged();
    void remainingSecondsChanged(int seconds);
    void queueEmptied();
    // The queue emptied or a flush's time limit passed.
    void flushWaitEnded();

private:
    struct Entry {
        PendingSend pending;
        std::unique_ptr<timing::Timer> wait; // null once sending
        bool sending = false;
    };
    qsizetype indexOf(const QUuid &id) const;
    void remove(const QUuid &id);
    void takeBack(qsizetype index);
    void tick();
    void setRemainingSeconds(int seconds);
    void stopCountdownUnlessNewestWaits();
    int secondsLeft(const PendingSend &pending) const;

    QList<std::shared_ptr<Entry>> m_queue;
    int m_remainingSeconds = 0;
    timing::Timer m_countdown;
};

} // namespace orvelle
