#pragma once
// The application on the session bus: it owns the name com.tarnwick.orvelle, which makes it the one
// running instance, and implements org.freedesktop.Application at /com/tarnwick/orvelle. A later
// launch finds the name taken and hands its links (Open) or a plain launch (Activate) to the
// running instance, with the activation token it got from the desktop, then exits.
// Platform data carries "activation-token" (Wayland) and "desktop-startup-id" (X11).
// Main thread only.
#include "automation/running_instance.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace orvelle::ui {

class ApplicationBus : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static constexpr const char *busName = running_instance::busName;
    static constexpr const char *objectPath = running_instance::objectPath;
    static constexpr const char *interfaceName = running_instance::interfaceName;

    enum class Claim { owned, taken, failed };

    explicit ApplicationBus(QDBusConnection connection, QObject *parent = nullptr);
    ~ApplicationBus() override;

    // Registers the object, then asks for the name without queueing. Not owned: the object is
    // unregistered again. Both are given up when this object goes.
    Claim claim();

    static QVariantMap platformData(const QString &activationToken, const QString &startupId);
    // "activation-token", else "desktop-startup-id", else empty.
    static QString activationToken(const QVariantMap &platformData);
    // The later launch: Open(uris) when there are any, else Activate. Empty on success, else the
    // error text.
    static QString forward(QDBusConnection connection, const QStringList &uris, const QVariantMap &platformData,
                           int timeoutMs = 5000);

public Q_SLOTS:
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData);

Q_SIGNALS:
    void activateRequested(const QString &activationToken);
    void openRequested(const QStringList &uris, const QString &activationToken);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
    bool m_owned = false;
};

} // namespace orvelle::ui
