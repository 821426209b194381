#include "viewmodel/idle_push_service.h"

namespace orvelle {

QList<IdleStatus> allIdleStatuses()
{
    return {IdleStatus::idle, IdleStatus::connecting, IdleStatus::reconnecting, IdleStatus::unsupported,
            IdleStatus::stopped};
}

} // namespace orvelle
