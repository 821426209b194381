/*
 * Adapts the process's IDLE service to the view model's push interface, passing start requests
 * down and status signals back up.
 */
#include "viewmodel/idle_push_service.h"

namespace orvelle {

QList<IdleStatus> allIdleStatuses()
{
    return {IdleStatus::idle, IdleStatus::connecting, IdleStatus::reconnecting, IdleStatus::unsupported,
            IdleStatus::stopped};
}

namespace {

class EmailIdlePushService final : public IdlePushService
{
public:
    explicit EmailIdlePushService(EmailIdleService &idle) : m_idle(idle)
    {
        connect(&m_idle, &EmailIdleService::statusChanged, this, &IdlePushService::statusChanged);
    }
    void startIdle(const EmailAccount &account) override { m_idle.startIdle(account); }

private:
    EmailIdleService &m_idle;
};

} // namespace

IdlePushService &IdlePushService::shared()
{
    // Created on the first call and never deleted, so it is not torn down among the static objects
    // at exit.
    static EmailIdlePushService *service = new EmailIdlePushService(EmailIdleService::shared());
    return *service;
}

} // namespace orvelle
