/*
 * Supplies the one hub, created on first use, never deleted.
 */
#include "ui/common/app_notifications.h"

namespace orvelle::ui {

AppNotifications &AppNotifications::shared()
{
    static auto *hub = new AppNotifications;
    return *hub;
}

} // namespace orvelle::ui
