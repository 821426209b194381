#pragma once
// BadgeSink: where the unread badge goes. The core one is the launcher entry on the session bus
// (LauncherEntryBadgeSink); the interface may install a sink that also follows the tray item.
// Main thread.
#include <QtGlobal>

namespace orvelle {

class BadgeSink
{
public:
    virtual ~BadgeSink() = default;
    // count 0 removes the badge.
    virtual void setBadgeCount(qint64 count) = 0;
};

} // namespace orvelle
