#pragma once
// The one running instance of the application on the session bus: it owns the name
// com.tarnwick.orvelle and implements org.freedesktop.Application at /com/tarnwick/orvelle. A
// later launch hands its links (Open) or a plain launch (Activate) to it, with the activation
// token it got from the desktop, and exits. Platform data carries "activation-token" (Wayland)
// and "desktop-startup-id" (X11). Main thread only; needs a QCoreApplication.
#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

namespace orvelle::running_instance {

inline constexpr const char *busName = "com.tarnwick.orvelle";
inline constexpr const char *objectPath = "/com/tarnwick/orvelle";
inline constexpr const char *interfaceName = "org.freedesktop.Application";

// The links of a command line: every argument after the program that does not start with "-".
QStringList linksFromArguments(const QStringList &arguments);

QVariantMap platformData(const QString &activationToken, const QString &startupId);

// Open(uris) when there are any, else Activate. Empty on success, else the error text.
QString forward(QDBusConnection connection, const QStringList &uris, const QVariantMap &platformData,
                int timeoutMs = 5000);

enum class Handover {
    none,       // no session bus, or nobody owns the name: this launch becomes the instance
    handedOver, // the running instance took the links
    failed,     // the name is owned but its owner did not answer (logged)
};

// Asked before any window or web engine exists, so a second launch ends quickly. The bus
// connection it opens is closed again before it returns.
Handover handOverIfRunning(const QStringList &arguments, const QString &activationToken, const QString &startupId);

} // namespace orvelle::running_instance
