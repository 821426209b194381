/*
 * Keeps countdowns in a map by id, and advance() runs the earliest due one until none is left up
 * to the target time. It searches afresh after each callback, which may start or drop countdowns.
 * Destroying a handle cancels its countdown through a plain pointer, so the timer must outlive its
 * handles.
 */
#include "virtual_relock_timer.h"

namespace orvelle::test {

class VirtualRelockTimer::Handle : public RelockTimer::Pending
{
public:
    Handle(VirtualRelockTimer *owner, int id) : m_owner(owner), m_id(id) {}
    ~Handle() override { m_owner->m_entries.erase(m_id); }

private:
    VirtualRelockTimer *m_owner;
    int m_id;
};

std::unique_ptr<RelockTimer::Pending> VirtualRelockTimer::start(qint64 milliseconds, std::function<void()> due)
{
    const int id = m_nextId++;
    m_entries[id] = Entry{m_now + milliseconds, std::move(due)};
    return std::make_unique<Handle>(this, id);
}

void VirtualRelockTimer::advance(qint64 milliseconds)
{
    const qint64 target = m_now + milliseconds;
    for (;;) {
        auto next = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.due <= target && (next == m_entries.end() || it->second.due < next->second.due))
                next = it;
        if (next == m_entries.end())
            break;
        m_now = next->second.due;
        // The callback usually drops its own handle, which erases the entry: run a copy.
        auto fire = next->second.fire;
        // If the callback keeps its handle, the entry survives; this due time stops the loop from
        // firing it again.
        next->second.due = std::numeric_limits<qint64>::max();
        fire();
    }
    m_now = target;
}

} // namespace orvelle::test
