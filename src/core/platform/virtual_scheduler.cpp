/*
 * Runs timers on a counter of milliseconds that moves only when told to. schedule() files a
 * callback under its due time, and advance() takes out and runs the due ones through
 * fireNextDueBy(), setting the fixed clock before each. m_due and m_dueOf describe the same waits
 * and change together under m_mutex, which is released before a callback runs so that it may
 * schedule or cancel.
 */
#include "platform/virtual_scheduler.h"

#include "platform/clock.h"

namespace orvelle::timing {

VirtualScheduler::VirtualScheduler() : VirtualScheduler(clock::now()) {}

VirtualScheduler::VirtualScheduler(const QDateTime &start) : m_start(start.toUTC())
{
    clock::setFixed(m_start);
    install(this);
}

VirtualScheduler::~VirtualScheduler()
{
    // Sleeps they start meanwhile are woken too, as far as a bound.
    for (int woken = 0; woken < 10000 && wakeNextSleeper(); ++woken) {
    }
    // Uninstalls only itself; a scheduler installed later stays in place.
    if (&scheduler() == this)
        install(nullptr);
    clock::reset();
}

TimerId VirtualScheduler::schedule(Milliseconds delay, std::function<void()> fire)
{
    QMutexLocker lock(&m_mutex);
    const TimerId id = ++m_nextId;
    // A negative delay counts as zero. At time 100, a delay of 50 is due at 150.
    const qint64 due = m_nowMs + std::max<qint64>(0, delay.count());
    m_due.emplace(std::make_pair(due, id), std::move(fire));
    m_dueOf.emplace(id, due);
    return id;
}

void VirtualScheduler::cancel(TimerId id)
{
    QMutexLocker lock(&m_mutex);
    // An id that has fired or was cancelled is no longer listed, so cancelling it does nothing.
    const auto it = m_dueOf.find(id);
    if (it == m_dueOf.end())
        return;
    m_due.erase(std::make_pair(it->second, id));
    m_dueOf.erase(it);
}

qint64 VirtualScheduler::monotonicMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_nowMs;
}

bool VirtualScheduler::fireNextDueBy(qint64 limitMs)
{
    std::function<void()> fire;
    {
        QMutexLocker lock(&m_mutex);
        if (m_due.empty() || m_due.begin()->first.first > limitMs)
            return false;
        auto node = m_due.extract(m_due.begin());
        m_dueOf.erase(node.key().second);
        m_nowMs = node.key().first;
        fire = std::move(node.mapped());
    }
    clock::setFixed(m_start.addMSecs(monotonicMs()));
    fire();
    return true;
}

bool VirtualScheduler::wakeNextSleeper()
{
    std::function<void()> wake;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_due.begin();
        while (it != m_due.end() && !it->second.target<SleepResume>())
            ++it;
        if (it == m_due.end())
            return false;
        auto node = m_due.extract(it);
        m_dueOf.erase(node.key().second);
        // Waking never turns time back.
        m_nowMs = std::max(m_nowMs, node.key().first);
        wake = std::move(node.mapped());
    }
    clock::setFixed(m_start.addMSecs(monotonicMs()));
    wake();
    return true;
}

int VirtualScheduler::advance(Milliseconds duration)
{
    const qint64 target = monotonicMs() + std::max<qint64>(0, duration.count());
    int fired = 0;
    while (fireNextDueBy(target))
        ++fired;
    {
        QMutexLocker lock(&m_mutex);
        // With waits at 10 and 30, advancing by 20 from 0 fires one and still ends at 20.
        m_nowMs = target;
    }
    clock::setFixed(m_start.addMSecs(target));
    return fired;
}

bool VirtualScheduler::advanceToNext()
{
    qint64 next = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_due.empty())
            return false;
        next = m_due.begin()->first.first;
    }
    advance(Milliseconds(next - monotonicMs()));
    return true;
}

int VirtualScheduler::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_due.size());
}

} // namespace orvelle::timing
