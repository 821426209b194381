/*
 * A timer on the event loop and a separate watcher thread each log a timestamp about every 5 ms,
 * and each loop tick also stores the kernel's running and queueing counters for its thread. After
 * the run, the worst... methods compare neighbouring ticks. The three loop vectors grow together
 * in noteTick(), so one index means the same tick in all of them. They have no lock, so start(),
 * stop() and the readers belong on the loop's thread; the watcher's vector is shared under the
 * mutex.
 */
#include "main_thread_stall_meter.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvelle::test {

namespace {
constexpr std::chrono::milliseconds tick{5};

double ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}
} // namespace

MainThreadStallMeter::MainThreadStallMeter(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(int(tick.count()));
    connect(&m_timer, &QTimer::timeout, this, [this] { noteTick(); });
}

MainThreadStallMeter::~MainThreadStallMeter()
{
    stop();
    if (m_schedstat >= 0)
        ::close(m_schedstat);
}

std::pair<MainThreadStallMeter::Clock::duration, MainThreadStallMeter::Clock::duration>
MainThreadStallMeter::schedule() const
{
    // schedstat: time on a processor, time waiting on a run queue (both ns), timeslices.
    char text[96];
    // Reading at offset 0 fetches fresh counters each time without a seek, and the last byte of
    // the buffer stays free for the terminator.
    const ssize_t n = m_schedstat >= 0 ? ::pread(m_schedstat, text, sizeof text - 1, 0) : -1;
    if (n <= 0)
        return {};
    text[n] = 0;
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return {};
    return {std::chrono::nanoseconds(running), std::chrono::nanoseconds(waiting)};
}

void MainThreadStallMeter::noteTick()
{
    m_loopTicks.push_back(Clock::now());
    const auto [running, waiting] = schedule();
    m_loopRunning.push_back(running);
    m_loopQueueWaits.push_back(waiting);
}

void MainThreadStallMeter::start()
{
    stop();
    m_loopTicks.clear();
    m_loopQueueWaits.clear();
    m_loopRunning.clear();
    // thread-self resolves when opened, so the descriptor stays tied to the thread that first
    // called start(), across restarts too.
    if (m_schedstat < 0)
        m_schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    {
        std::lock_guard lock(m_mutex);
        m_watcherTicks.clear();
    }
    // Set before the thread exists, or its loop could end at once.
    m_running = true;
    m_watcher = std::thread([this] {
        while (m_running.load()) {
            {
                std::lock_guard lock(m_mutex);
                m_watcherTicks.push_back(Clock::now());
            }
            std::this_thread::sleep_for(tick);
        }
    });
    noteTick();
    m_timer.start();
}

void MainThreadStallMeter::stop()
{
    if (!m_running.exchange(false))
        return;
    m_timer.stop();
    // A closing tick, so that a stall lasting right up to stop() still forms a gap.
    noteTick();
    m_watcher.join();
}

double MainThreadStallMeter::worstGapMs() const
{
    double worst = 0;
    for (size_t i = 1; i < m_loopTicks.size(); ++i)
        worst = std::max(worst, ms(m_loopTicks[i] - m_loopTicks[i - 1]));
    return worst;
}

double MainThreadStallMeter::worstBusyMs() const
{
    double worst = 0;
    for (size_t i = 1; i < m_loopRunning.size(); ++i)
        worst = std::max(worst, ms(m_loopRunning[i] - m_loopRunning[i - 1]));
    return worst;
}

double MainThreadStallMeter::worstStallMs() const
{
    std::vector<Clock::time_point> watcher;
    {
        std::lock_guard lock(m_mutex);
        watcher = m_watcherTicks;
    }
    double worst = 0;
    for (size_t i = 1; i < m_loopTicks.size(); ++i) {
        const Clock::time_point from = m_loopTicks[i - 1];
        const Clock::time_point to = m_loopTicks[i];
        // The watcher's longest pause inside this gap (its ticks around and within it).
        auto first = std::lower_bound(watcher.begin(), watcher.end(), from);
        // Step back one tick to catch a pause that began before the gap; `previous` clips it to
        // the gap's start. Example: gap 100 to 160 ms, watcher ticks at 98, 103, 143, 148, 153 and
        // 158. The longest shared pause is 143 - 103 = 40, so with 10 ms of queueing the stall is
        // 60 - 40 = 20 ms.
        if (first != watcher.begin())
            --first;
        Clock::duration shared{};
        Clock::time_point previous = std::max(from, first != watcher.end() ? *first : from);
        for (auto it = first; it != watcher.end() && *it <= to; ++it) {
            if (*it > previous)
                shared = std::max(shared, *it - previous);
            previous = std::max(previous, *it);
        }
        if (to > previous)
            shared = std::max(shared, to - previous);
        const Clock::duration queued = m_loopQueueWaits[i] - m_loopQueueWaits[i - 1];
        // The larger of the two, not their sum, because one machine pause can show up in both; the
        // cap keeps the stall from going negative.
        const Clock::duration idle = std::min(std::max(shared, queued), to - from);
        worst = std::max(worst, ms((to - from) - idle));
    }
    return worst;
}

} // namespace orvelle::test
