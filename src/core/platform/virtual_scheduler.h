#pragma once
// Virtual time for tests: installs itself as timing::scheduler() and freezes clock::now() while it
// lives. advance() moves time forward, firing each due wait in order of due time (ties in order of
// scheduling) with clock::now() set to that wait's due time; waits scheduled by a firing callback
// fire in the same advance when they fall due within it. Thread-safe; callbacks run on the thread
// calling advance().
// As with the QTimer clock, every sleep ends: a coroutine still sleeping when the scheduler is
// destroyed wakes then (its owner gone, it ends instead of staying suspended for good); other
// pending callbacks are dropped.
#include "platform/timing.h"

#include <QDateTime>
#include <QMutex>
#include <map>
#include <utility>

namespace orvelle::timing {

class VirtualScheduler final : public Scheduler
{
public:
    // Starts at the frozen clock time if there is one, else at the current time.
    VirtualScheduler();
    explicit VirtualScheduler(const QDateTime &start);
    ~VirtualScheduler() override;
    VirtualScheduler(const VirtualScheduler &) = delete;
    VirtualScheduler &operator=(const VirtualScheduler &) = delete;

    TimerId schedule(Milliseconds delay, std::function<void()> fire) override;
    void cancel(TimerId id) override;
    qint64 monotonicMs() const override;

    // Moves time by duration, firing what falls due; answers how many waits fired.
    int advance(Milliseconds duration);
    // Moves time to the next due wait and fires it (and any due at the same instant).
    bool advanceToNext();
    int pendingCount() const;
    Milliseconds elapsed() const { return Milliseconds(monotonicMs()); }

private:
    bool fireNextDueBy(qint64 limitMs);
    bool wakeNextSleeper();

    mutable QMutex m_mutex;
    QDateTime m_start;
    qint64 m_nowMs = 0;
    TimerId m_nextId = 0;
    // Key: (due time, id) so equal due times fire in scheduling order.
    std::map<std::pair<qint64, TimerId>, std::function<void()>> m_due;
    std::map<TimerId, qint64> m_dueOf;
};

} // namespace orvelle::timing
