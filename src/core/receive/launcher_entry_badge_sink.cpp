#include "receive/launcher_entry_badge_sink.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace orvelle {

LauncherEntryBadgeSink::LauncherEntryBadgeSink(QDBusConnection bus) : m_bus(std::move(bus)) {}

void LauncherEntryBadgeSink::setBadgeCount(qint64 count)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QString(objectPath), QString(interfaceName), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(std::max<qint64>(count, 0)));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    signal << QString(applicationUri) << properties;
    m_bus.send(signal);
}

} // namespace orvelle
