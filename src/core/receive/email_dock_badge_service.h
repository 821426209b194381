#pragma once
// EmailDockBadgeService: the number of unread inbox messages on the launcher (through a
// BadgeSink). Recounts in one statement on the database's queue: on the store's changed()
// (throttled to one start per 350 ms, keeping the latest; once a count costs the database more
// than a four-hundredth of that, the starts are spaced four hundred times its cost apart, at most
// 30 s, so that a first sync's stream of saves over a growing table does not spend more and more
// of the database's time on the badge), on each change of
// emailNotifyBadgeEnabled, on each lock change of a private account, every 60 s, and whenever a
// caller asks (scheduleRefresh; start() installs it as the store's scheduleBadgeRefresh hook).
//
// While the store awaits its start-up's first page, a recount waits for it (one for all asked).
// Each scheduleRefresh replaces the running recount: only the newest one writes the badge, and a
// replaced one that has not reached the database yet counts nothing. A recount over the same rows
// (listedRowsStamp) and the same locked accounts as the last one answers that count. With
// the setting off the badge is cleared at once; a failed count is logged and clears it. While a
// private account is locked its mail is left out of the count.
//
// Main thread. Timers and the throttle go through the timing seam. The database, store,
// preferences, sink and gate must outlive the service.
#include "database/email_database_error.h"
#include "platform/result.h"
#include "platform/timing.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>

namespace orvelle {

class BadgeSink;
class EmailDatabase;
class EmailStore;
class PrivateAccountGate;
class UserPreferences;

class EmailDockBadgeService : public QObject
{
    Q_OBJECT
public:
    static constexpr timing::Milliseconds storeThrottle{350};
    // The store's changes start a recount at most once per this many times the last count's cost,
    // and never wait longer than storeThrottleMax for it.
    static constexpr int costSpacing = 400;
    static constexpr timing::Milliseconds storeThrottleMax{30'000};
    // The spacing of the store's recounts after a count that cost the database `cost`.
    static timing::Milliseconds storeSpacingFor(std::chrono::microseconds cost);
    static constexpr timing::Milliseconds refreshInterval{60'000};

    struct Dependencies {
        EmailDatabase *database = nullptr; // null: the shared ones
        EmailStore *store = nullptr;
        UserPreferences *preferences = nullptr;
        BadgeSink *sink = nullptr;
        PrivateAccountGate *gate = nullptr;
    };

    static EmailDockBadgeService &shared();
    explicit EmailDockBadgeService(Dependencies dependencies, QObject *parent = nullptr);
    ~EmailDockBadgeService() override;

    void start();
    void scheduleRefresh();
    void stop();

    bool isTimerActive() const { return m_timer.isActive(); }
    // Recounts started since construction (for the benchmark and the tests).
    int recountsStarted() const { return m_recountsStarted; }
    // Counts the database ran for them (for the tests).
    int countsRun() const { return m_countsRun; }
    // The spacing of the recounts the store's changes start now, and the database's cost of the
    // last count run (for the tests).
    timing::Milliseconds storeSpacing() const { return m_throttle.interval(); }
    std::chrono::microseconds lastCountCost() const { return m_lastCountCost; }

Q_SIGNALS:
    // After the badge was written (0: removed).
    void badgeWritten(qint64 count);

private:
    QCoro::Task<> refresh(quint64 generation);
    // The private accounts locked now; the accounts read's failure as a value.
    QCoro::Task<Result<QList<QUuid>, DatabaseJobError>> lockedAccountIds();
    void write(qint64 count);

    EmailDatabase &m_database;
    EmailStore &m_store;
    UserPreferences &m_preferences;
    BadgeSink &m_sink;
    PrivateAccountGate &m_gate;
    timing::ThrottleLatest m_throttle;
    timing::Timer m_timer;
    bool m_subscribed = false;
    bool m_refreshAfterFirstPage = false;
    int m_recountsStarted = 0;
    int m_countsRun = 0;
    std::chrono::microseconds m_lastCountCost{0};
    // The newest recount asked for; the count jobs read it on the database's thread.
    std::shared_ptr<std::atomic<quint64>> m_generation = std::make_shared<std::atomic<quint64>>(0);
    // The last count, its rows' stamp and locked accounts; only the count jobs touch it, one at a time.
    struct LastCount;
    std::shared_ptr<LastCount> m_lastCount;
};

} // namespace orvelle
