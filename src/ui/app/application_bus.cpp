/*
 * Takes the application's name on the session bus and turns incoming org.freedesktop.Application
 * calls into Qt signals. claim() decides which role this process has; one that finds the name
 * taken can pass its links on through forward(). The slots do no window work: they reduce the
 * platform data to one activation token and emit activateRequested or openRequested. m_registered
 * and m_owned record what claim() gained, and the destructor gives back just that.
 */
#include "ui/app/application_bus.h"

#include "automation/running_instance.h"
#include "platform/log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace orvelle::ui {

ApplicationBus::ApplicationBus(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_connection(std::move(connection))
{}

ApplicationBus::~ApplicationBus()
{
    // The name goes before the object, the reverse of claim(), so the name is never held with no
    // object behind it.
    if (m_owned && m_connection.interface())
        m_connection.interface()->unregisterService(QLatin1String(busName));
    if (m_registered)
        m_connection.unregisterObject(QLatin1String(objectPath));
}

ApplicationBus::Claim ApplicationBus::claim()
{
    if (!m_connection.isConnected() || !m_connection.interface())
        return Claim::failed;
    // The object first, so a launch that finds the name owned can always reach it.
    m_registered = m_connection.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportAllSlots);
    if (!m_registered)
        return Claim::failed;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_connection.interface()->registerService(QLatin1String(busName), QDBusConnectionInterface::DontQueueService,
                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owned = true;
        return Claim::owned;
    }
    // Clearing the flag along with the registration keeps the destructor from unregistering the
    // object a second time.
    m_connection.unregisterObject(QLatin1String(objectPath));
    m_registered = false;
    if (!reply.isValid()) {
        log::warning("⚠️", "AppDelegate",
                     QStringLiteral("cannot own ") + QLatin1String(busName) + QStringLiteral(": ") +
                         reply.error().message());
        return Claim::failed;
    }
    // The bus answered but did not grant the name, and without queueing it will not arrive later
    // either.
    return Claim::taken;
}

QVariantMap ApplicationBus::platformData(const QString &activationToken, const QString &startupId)
{
    return running_instance::platformData(activationToken, startupId);
}

QString ApplicationBus::activationToken(const QVariantMap &platformData)
{
    for (const QString &key : {QStringLiteral("activation-token"), QStringLiteral("desktop-startup-id")}) {
        const QVariant value = platformData.value(key);
        // The type is tested because toString() would also convert other types: an integer 5 under
        // "activation-token" is passed over, and the startup id is tried next.
        if (value.metaType().id() == QMetaType::QString && !value.toString().isEmpty())
            return value.toString();
    }
    return QString();
}

QString ApplicationBus::forward(QDBusConnection connection, const QStringList &uris, const QVariantMap &platformData,
                                int timeoutMs)
{
    return running_instance::forward(std::move(connection), uris, platformData, timeoutMs);
}

void ApplicationBus::Activate(const QVariantMap &platformData)
{
    Q_EMIT activateRequested(activationToken(platformData));
}

void ApplicationBus::Open(const QStringList &uris, const QVariantMap &platformData)
{
    Q_EMIT openRequested(uris, activationToken(platformData));
}

void ApplicationBus::ActivateAction(const QString &actionName, const QVariantList &, const QVariantMap &platformData)
{
    // The application declares no actions; a call still brings it forward.
    log::warning("⚠️", "AppDelegate", QStringLiteral("unknown application action: ") + actionName);
    Q_EMIT activateRequested(activationToken(platformData));
}

} // namespace orvelle::ui
