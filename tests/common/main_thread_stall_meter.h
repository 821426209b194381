#pragma once
// Measures how long the calling (main) thread's event loop stood still, and only that: a 5 ms
// timer on the loop notes when it ran, and a watcher thread of this process notes the same at
// the same rate. A gap of the loop during which the watcher kept running is a stall of the loop
// (busy or blocked); a gap the watcher shared is the machine not running this process at all,
// which says nothing about the code under test and is not counted. Neither is the time the loop's
// thread spent ready to run but waiting for a processor (the kernel's run-queue wait), which a
// loaded machine adds to this thread alone.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelle::test {

class MainThreadStallMeter : public QObject
{
    Q_OBJECT
public:
    explicit MainThreadStallMeter(QObject *parent = nullptr);
    ~MainThreadStallMeter() override;

    void start();
    void stop();
    // The longest stall of the loop between start() and stop(), in milliseconds.
    double worstStallMs() const;
    // The longest gap of the loop seen at all (stalls plus the machine's own pauses).
    double worstGapMs() const;
    // The most processor time the loop's thread used inside one gap of the loop.
    double worstBusyMs() const;

private:
    using Clock = std::chrono::steady_clock;
    void noteTick();
    std::pair<Clock::duration, Clock::duration> schedule() const;
    QTimer m_timer;
    std::vector<Clock::time_point> m_loopTicks;
    std::vector<Clock::duration> m_loopQueueWaits; // the loop thread's run-queue wait at each tick
    std::vector<Clock::duration> m_loopRunning;    // and its time on a processor
    int m_schedstat = -1;
    std::vector<Clock::time_point> m_watcherTicks; // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::atomic<bool> m_running{false};
    std::thread m_watcher;
};

} // namespace orvelle::test
