#pragma once
// A private D-Bus daemon per test, the notification server of python3-dbusmock on it, and a
// listener for the launcher-entry signal.
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

namespace orvelle::test {

class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new connection to the bus under its own name.
    QDBusConnection connect(const QString &name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

// One recorded call of Notify.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

class MockNotificationServer
{
public:
    // Starts the mock on the bus with the given capabilities; isRunning() tells whether it owns
    // the name.
    MockNotificationServer(PrivateBus &bus, const QStringList &capabilities);
    ~MockNotificationServer();
    bool isRunning() const { return m_running; }

    QList<NotifyCall> notifyCalls();
    void emitActionInvoked(uint id, const QString &action);
    void emitNotificationClosed(uint id, uint reason);

private:
    void emitSignal(const QString &name, const QString &signature, const QVariantList &arguments);
    QDBusConnection m_connection;
    QProcess m_process;
    bool m_running = false;
};

// Records every com.canonical.Unity.LauncherEntry.Update on a bus.
class LauncherEntryListener : public QObject
{
    Q_OBJECT
public:
    explicit LauncherEntryListener(QDBusConnection connection);
    QList<QPair<QString, QVariantMap>> updates;

public Q_SLOTS:
    void onUpdate(const QString &appUri, const QVariantMap &properties);

private:
    QDBusConnection m_connection;
};

} // namespace orvelle::test
