#pragma once
// A relock timer on virtual time: nothing fires until the test moves the clock, and due
// countdowns fire in order of their due time.
#include "rules/relock_timer.h"

#include <map>
#include <memory>

namespace orvelle::test {

class VirtualRelockTimer : public RelockTimer
{
public:
    std::unique_ptr<Pending> start(qint64 milliseconds, std::function<void()> due) override;
    // Moves virtual time forward, firing every countdown that falls due on the way.
    void advance(qint64 milliseconds);
    qint64 now() const { return m_now; }
    int pendingCount() const { return int(m_entries.size()); }

private:
    struct Entry {
        qint64 due = 0;
        std::function<void()> fire;
    };
    class Handle;

    qint64 m_now = 0;
    int m_nextId = 0;
    std::map<int, Entry> m_entries;
};

} // namespace orvelle::test
