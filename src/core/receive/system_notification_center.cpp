/*
 * Holds the process-wide notification centre in one static slot, filled on first use unless
 * install has set it, and provides a centre that shows nothing but still answers its callbacks.
 */
#include "receive/system_notification_center.h"

#include "receive/freedesktop_notification_center.h"

#include <QDBusConnection>

namespace orvelle {

namespace {
std::shared_ptr<SystemNotificationCenter> &installedCenter()
{
    static std::shared_ptr<SystemNotificationCenter> center;
    return center;
}
} // namespace

SystemNotificationCenter &SystemNotificationCenter::shared()
{
    auto &center = installedCenter();
    if (!center)
        center = std::make_shared<FreedesktopNotificationCenter>(QDBusConnection::sessionBus());
    return *center;
}

// Replacing the centre can destroy the old one while callers still hold a reference from shared,
// so install before building services that keep one. After a null, the next shared call creates
// the default.
void SystemNotificationCenter::install(std::shared_ptr<SystemNotificationCenter> center)
{
    installedCenter() = std::move(center);
}

void NoOpSystemNotificationCenter::getNotificationSettings(SettingsCompletion completion)
{
    if (completion)
        completion(NotificationAuthorizationStatus::denied);
}

void NoOpSystemNotificationCenter::requestAuthorization(AuthorizationCompletion completion)
{
    if (completion)
        completion(false, std::nullopt);
}

void NoOpSystemNotificationCenter::add(NotificationRequest, AddCompletion completion)
{
    // Completes at once, so a caller waiting for the callback still goes on.
    if (completion)
        completion(std::nullopt);
}

} // namespace orvelle
