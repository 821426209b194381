#pragma once
// The unread badge as the launcher-entry signal that docks and task managers follow:
// com.canonical.Unity.LauncherEntry.Update("application://orvelle.desktop",
// {"count": int64, "count-visible": bool}), sent on the given connection (the session bus).
// The count stays visible for any count above 0. Main thread.
#include "receive/badge_sink.h"

#include <QDBusConnection>
#include <QString>

namespace orvelle {

class LauncherEntryBadgeSink final : public BadgeSink
{
public:
    static constexpr QLatin1StringView applicationUri{"application://orvelle.desktop"};
    static constexpr QLatin1StringView interfaceName{"com.canonical.Unity.LauncherEntry"};
    static constexpr QLatin1StringView objectPath{"/com/tarnwick/orvelle/LauncherEntry"};

    explicit LauncherEntryBadgeSink(QDBusConnection bus);
    void setBadgeCount(qint64 count) override;

private:
    QDBusConnection m_bus;
};

} // namespace orvelle
