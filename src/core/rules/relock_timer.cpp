#include "rules/relock_timer.h"

#include "platform/timing.h"

namespace orvelle {

namespace {

// Runs on the process timing layer, so a virtual scheduler in tests moves it too.
class SeamPending : public RelockTimer::Pending
{
public:
    SeamPending(qint64 milliseconds, std::function<void()> due) : m_timer(new timing::Timer)
    {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &timing::Timer::timeout, m_timer, std::move(due));
        m_timer->start(timing::Milliseconds(milliseconds));
    }
    // The countdown may be dropped from inside its own timeout: the timer goes later.
    ~SeamPending() override
    {
        m_timer->stop();
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
        m_timer->deleteLater();
    }

private:
    timing::Timer *m_timer;
};

} // namespace

std::unique_ptr<RelockTimer::Pending> QtRelockTimer::start(qint64 milliseconds, std::function<void()> due)
{
    return std::make_unique<SeamPending>(milliseconds, std::move(due));
}

} // namespace orvelle
