#pragma once
// Measures how long the calling (main) thread's event loop stood still, and only that: a 5 ms
// timer on the loop notes when it ran, and a watcher thread of this process notes the same at
// the same rate. A gap of the loop during which the watcher kept running is a stall of the loop
// (busy or blocked); a gap the watcher shared is the machine not running this process at all,
// which says nothing about the code under test and is not counted.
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

private:
    using Clock = std::chrono::steady_clock;
    QTimer m_timer;
    std::vector<Clock::time_point> m_loopTicks;
    std::vector<Clock::time_point> m_watcherTicks; // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::atomic<bool> m_running{false};
    std::thread m_watcher;
};

} // namespace orvelle::test
