#include "rules/relock_timer.h"

#include <QTimer>

namespace orvelle {

namespace {

class QtPending : public RelockTimer::Pending
{
public:
    QtPending(qint64 milliseconds, std::function<void()> due) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::CoarseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(due));
        m_timer->start(std::chrono::milliseconds(milliseconds));
    }
    // The countdown may be dropped from inside its own timeout: the timer goes later.
    ~QtPending() override
    {
        m_timer->stop();
        QObject::disconnect(m_timer, nullptr, nullptr, nullptr);
        m_timer->deleteLater();
    }

private:
    QTimer *m_timer;
};

} // namespace

std::unique_ptr<RelockTimer::Pending> QtRelockTimer::start(qint64 milliseconds, std::function<void()> due)
{
    return std::make_unique<QtPending>(milliseconds, std::move(due));
}

} // namespace orvelle
