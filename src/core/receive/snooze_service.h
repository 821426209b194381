#pragma once
// SnoozeService: puts a message aside until a wake-up time and wakes it. snooze and unsnooze
// write the message's snoozedUntil to every stored copy through the store; every 60 s the wake-up
// check reads the rows whose time has come (partial index on snoozed_until, so it never scans),
// clears each one the store holds in memory and posts one notification per woken row. A row the
// store does not hold stays snoozed until a later check finds it loaded; a failed clear ends the
// check (the rest wait for the next one).
//
// Only the application process runs the timer (never the MCP server). Main thread; the check's
// read is synchronous on the database queue; the timer goes through the timing seam. The store,
// database and notification centre must outlive the service. No operation throws.
#include "model/email_message.h"
#include "platform/timing.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

namespace orvelle {

class EmailDatabase;
class EmailStore;
class SystemNotificationCenter;

class SnoozeService : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds checkInterval{60'000};

    struct Dependencies {
        EmailStore *store = nullptr; // null: the shared ones
        EmailDatabase *database = nullptr;
        SystemNotificationCenter *center = nullptr;
    };

    static SnoozeService &shared();
    explicit SnoozeService(Dependencies dependencies, QObject *parent = nullptr);
    ~SnoozeService() override;

    void start();
    void stop();
    bool isStarted() const { return m_checkTimer.isActive(); }

    QCoro::Task<> snooze(EmailMessage message, QDateTime until);
    QCoro::Task<> unsnooze(EmailMessage message);
    QCoro::Task<> checkExpiredSnoozes();
    void notifySnoozeExpired(const QString &subject);

Q_SIGNALS:
    // After each wake-up check, with the number of rows woken.
    void checkFinished(int woken);

private:
    QCoro::Task<> setSnoozedUntil(EmailMessage message, std::optional<QDateTime> until);

    EmailStore &m_store;
    EmailDatabase &m_database;
    SystemNotificationCenter &m_center;
    timing::Timer m_checkTimer;
};

} // namespace orvelle
