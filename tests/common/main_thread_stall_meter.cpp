#include "main_thread_stall_meter.h"

#include <algorithm>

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
    connect(&m_timer, &QTimer::timeout, this, [this] { m_loopTicks.push_back(Clock::now()); });
}

MainThreadStallMeter::~MainThreadStallMeter()
{
    stop();
}

void MainThreadStallMeter::start()
{
    stop();
    m_loopTicks.clear();
    {
        std::lock_guard lock(m_mutex);
        m_watcherTicks.clear();
    }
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
    m_loopTicks.push_back(Clock::now());
    m_timer.start();
}

void MainThreadStallMeter::stop()
{
    if (!m_running.exchange(false))
        return;
    m_timer.stop();
    m_loopTicks.push_back(Clock::now());
    m_watcher.join();
}

double MainThreadStallMeter::worstGapMs() const
{
    double worst = 0;
    for (size_t i = 1; i < m_loopTicks.size(); ++i)
        worst = std::max(worst, ms(m_loopTicks[i] - m_loopTicks[i - 1]));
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
        worst = std::max(worst, ms((to - from) - std::min(shared, to - from)));
    }
    return worst;
}

} // namespace orvelle::test
