/*
 * Finds out at launch whether another process already owns the application's bus name and, if so,
 * passes this launch on to it. handOverIfRunning opens its own connection, checks the name,
 * gathers links and platform data and lets forward make one blocking call. The outcome tells the
 * caller whether to go on starting.
 */
#include "automation/running_instance.h"

#include "platform/log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace orvelle::running_instance {

QStringList linksFromArguments(const QStringList &arguments)
{
    QStringList links;
    // Starts at 1 to skip the program name: "orvelle --x mailto:a" gives only "mailto:a".
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(u'-'))
            links.append(arguments[i]);
    return links;
}

// Empty values are left out, so the receiver sees a missing key and not an empty token.
QVariantMap platformData(const QString &activationToken, const QString &startupId)
{
    QVariantMap data;
    if (!activationToken.isEmpty())
        data.insert(QStringLiteral("activation-token"), activationToken);
    if (!startupId.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), startupId);
    return data;
}

QString forward(QDBusConnection connection, const QStringList &uris, const QVariantMap &platformData, int timeoutMs)
{
    QDBusMessage call;
    if (uris.isEmpty()) {
        call = QDBusMessage::createMethodCall(QLatin1String(busName), QLatin1String(objectPath),
                                              QLatin1String(interfaceName), QStringLiteral("Activate"));
        call << platformData;
    } else {
        call = QDBusMessage::createMethodCall(QLatin1String(busName), QLatin1String(objectPath),
                                              QLatin1String(interfaceName), QStringLiteral("Open"));
        call << uris << platformData;
    }
    // Blocks this thread until the answer or the timeout. A timeout also arrives as an error
    // message, and the ": " in the returned text keeps a failure from looking like the empty
    // success value.
    const QDBusMessage reply = connection.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return QString();
}

Handover handOverIfRunning(const QStringList &arguments, const QString &activationToken, const QString &startupId)
{
    const QString name = QStringLiteral("orvelle-launch");
    Handover result = Handover::none;
    {
        // The connection has its own name, so closing it leaves the shared session bus connection
        // alone. The inner block matters: Qt closes a connection only once the objects referring
        // to it are gone.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected() && bus.interface()) {
            // Asked before calling, because a call to an unowned name can make the bus start a
            // service. A failed query counts as not owned and leaves the result at none.
            const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(QLatin1String(busName));
            if (owned.isValid() && owned.value()) {
                const QString error =
                    forward(bus, linksFromArguments(arguments), platformData(activationToken, startupId));
                if (error.isEmpty()) {
                    result = Handover::handedOver;
                } else {
                    log::error("❌", "AppDelegate", QStringLiteral("the running instance did not answer: ") + error);
                    result = Handover::failed;
                }
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

} // namespace orvelle::running_instance
