#include "viewmodel/idle_push_service.h"

namespace orvelle {

QList<IdleStatus> allIdleStatuses()
{
    return {IdleStatus::idle, IdleStatus::connecting, IdleStatus::reconnecting, IdleStatus::unsupported,
            IdleStatus::stopped};
}

QString rawValue(IdleStatus status)
{
    switch (status) {
    case IdleStatus::idle:
        return QStringLiteral("idle");
    case IdleStatus::connecting:
        return QStringLiteral("connecting");
    case IdleStatus::reconnecting:
        return QStringLiteral("reconnecting");
    case IdleStatus::unsupported:
        return QStringLiteral("unsupported");
    case IdleStatus::stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

std::optional<IdleStatus> idleStatusFromRawValue(const QString &raw)
{
    for (IdleStatus status : allIdleStatuses())
        if (raw == rawValue(status))
            return status;
    return std::nullopt;
}

} // namespace orvelle
