#pragma once
// EmailFollowUpService: the reply-later and waiting-on marks of messages, their four counts for
// the sidebar badges, the lists of the follow-up inbox and the reminders.
//
// Marks live in each stored copy (reply_later_until, waiting_since) and are written to every copy
// through the store's user-state sync. A mark operation starts from the store's current copy when
// it holds the message, so a mark cleared a moment ago is never written back by the next one.
//
// Every 60 s (timing seam; only the application process starts it) the check clears the due
// reply-later marks of all rows in one write and announces each once, then reminds of waiting-on
// marks older than followUpWaitingDays (at least 1) at most once per 86400 s per row, writing the
// reminder times of one check in one settings write, then refreshes the counts. Deleted rows are
// neither counted nor reminded. Notifications of a locked private account carry a generic body.
// Main thread; no operation throws: failures are logged as one line and swallowed.
#include "database/message_queries_for_followup.h"
#include "model/email_message.h"
#include "platform/timing.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

namespace orvelle {

class EmailActionStore;
class EmailDatabase;
class EmailStore;
class PrivateAccountGate;
class SystemNotificationCenter;
class UserPreferences;

struct ReplyLaterHit {
    QUuid id;
    QUuid accountId;
    QString subject;
    double replyLaterUntil = 0;
};

struct WaitingHit {
    QUuid id;
    QUuid accountId;
    QString subject;
    QDateTime waitingSince;
};

class EmailFollowUpService : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds checkInterval{60'000};
    static constexpr double reminderSpacingSeconds = 86400;
    static inline const QString notifiedKeyPrefix = QStringLiteral("followup.waiting.notified.");

    struct Dependencies {
        EmailDatabase *database = nullptr; // null: the shared ones
        EmailStore *store = nullptr;
        UserPreferences *preferences = nullptr;
        EmailActionStore *actions = nullptr;
        PrivateAccountGate *gate = nullptr;
        SystemNotificationCenter *center = nullptr;
    };

    static EmailFollowUpService &shared();
    explicit EmailFollowUpService(Dependencies dependencies, QObject *parent = nullptr);
    ~EmailFollowUpService() override;

    // One count refresh now, then the one 60 s check timer (replaced when called again).
    void start();
    void stop();
    bool isStarted() const { return m_timer.isActive(); }

    int replyLaterDueCount() const { return m_replyLaterDue; }
    int waitingOnOverdueCount() const { return m_waitingOverdue; }
    int replyLaterPendingCount() const { return m_replyLaterPending; }
    int waitingOnPendingCount() const { return m_waitingPending; }
    int totalPendingCount() const { return m_replyLaterPending + m_waitingPending; }

    QCoro::Task<> setReplyLater(EmailMessage message, QDateTime until);
    QCoro::Task<> clearReplyLater(EmailMessage message);
    QCoro::Task<> setWaitingOn(EmailMessage message, QDateTime since);
    QCoro::Task<> clearWaitingOn(EmailMessage message);

    // Not deleted, marked, earliest first; only messages the store holds in memory.
    QCoro::Task<QList<EmailMessage>> fetchReplyLaterMessages();
    QCoro::Task<QList<EmailMessage>> fetchWaitingMessages();
    QCoro::Task<QList<EmailMessage>> fetchSnoozedMessages();

    QCoro::Task<> refreshCounts();
    // The check of one tick: due reply-later marks, overdue waiting-on marks, counts.
    QCoro::Task<> runChecks();
    QCoro::Task<> processDueReplyLater();
    QCoro::Task<> processOverdueWaiting();

    // The threshold in days of the overdue rule: followUpWaitingDays, at least 1.
    int waitingDays() const;

    // The statements (also for the benchmark).

Q_SIGNALS:
    // After the four counts were assigned.
    void countsChanged();
    // After each timer check.
    void checksFinished();

private:
    EmailMessage currentCopy(const EmailMessage &message) const;
    QCoro::Task<> persistMarks(EmailMessage message, std::optional<QDateTime> replyLaterUntil,
                               std::optional<QDateTime> waitingSince);
    QCoro::Task<QList<EmailMessage>> fetchMessages(MessageQueries::FollowUpList list);
    void postReplyLaterNotification(const ReplyLaterHit &hit);
    void postWaitingNotification(const WaitingHit &hit, double now);
    bool isLockedAccount(const QUuid &accountId) const;

    EmailDatabase &m_database;
    EmailStore &m_store;
    UserPreferences &m_preferences;
    EmailActionStore *m_actions;
    PrivateAccountGate &m_gate;
    SystemNotificationCenter &m_center;
    timing::Timer m_timer;

    int m_replyLaterDue = 0;
    int m_waitingOverdue = 0;
    int m_replyLaterPending = 0;
    int m_waitingPending = 0;
    bool m_checking = false;
    // Reply-later wakes announced in this process: row and the moment it was due.
    QSet<QPair<QUuid, qint64>> m_announced;
    // Reminder times of this process, in case the settings file could not be written.
    QHash<QUuid, double> m_reminded;
};

} // namespace orvelle
