#include "receive_test_support.h"

#include "test_env.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace orvelle::test {

PrivateBus::PrivateBus()
{
    static int counter = 0;
    const QString dir = QDir(root()).filePath(QStringLiteral("bus-%1").arg(++counter));
    QDir().mkpath(dir);
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--address=unix:dir=") + dir});
    if (!m_daemon.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired() && m_daemon.waitForReadyRead(int(deadline.remainingTime())))
        out += m_daemon.readAllStandardOutput();
    m_address = QString::fromUtf8(out).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(m_names))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    static int counter = 0;
    const QString unique = name + QString::number(++counter);
    m_names << unique;
    return QDBusConnection::connectToBus(m_address, unique);
}

MockNotificationServer::MockNotificationServer(PrivateBus &bus, const QStringList &capabilities)
    : m_connection(bus.connect(QStringLiteral("mock-control")))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QJsonObject parameters{{QStringLiteral("capabilities"), capabilities.join(u' ')}};
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                     QStringLiteral("notification_daemon"), QStringLiteral("-p"),
                     QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
    if (!m_process.waitForStarted(10000))
        return;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (m_connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))) {
            m_running = true;
            return;
        }
        if (m_process.state() == QProcess::NotRunning)
            return;
        QTest::qWait(20);
    }
}

MockNotificationServer::~MockNotificationServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QList<NotifyCall> MockNotificationServer::notifyCalls()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    call << QStringLiteral("Notify");
    const QDBusMessage reply = m_connection.call(call);
    QList<NotifyCall> calls;
    if (reply.type() != QDBusMessage::ReplyMessage)
        return calls;
    const QDBusArgument array = reply.arguments().value(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        array.beginStructure();
        quint64 timestamp = 0;
        QVariantList args;
        array >> timestamp >> args;
        array.endStructure();
        NotifyCall c;
        c.appName = args.value(0).toString();
        c.replacesId = args.value(1).toUInt();
        c.appIcon = args.value(2).toString();
        c.summary = args.value(3).toString();
        c.body = args.value(4).toString();
        const QVariant actions = args.value(5);
        c.actions = actions.canConvert<QDBusArgument>() ? qdbus_cast<QStringList>(actions.value<QDBusArgument>())
                                                        : actions.toStringList();
        const QVariant hints = args.value(6);
        c.hints =
            hints.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(hints.value<QDBusArgument>()) : hints.toMap();
        c.expireTimeout = args.value(7).toInt();
        calls << c;
    }
    array.endArray();
    return calls;
}

void MockNotificationServer::emitSignal(const QString &name, const QString &signature, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    QVariantList wrapped;
    for (const QVariant &a : arguments)
        wrapped << QVariant::fromValue(QDBusVariant(a));
    call << QStringLiteral("org.freedesktop.Notifications") << name << signature << wrapped;
    m_connection.call(call);
}

void MockNotificationServer::emitActionInvoked(uint id, const QString &action)
{
    emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, action});
}

void MockNotificationServer::emitNotificationClosed(uint id, uint reason)
{
    emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {id, reason});
}

LauncherEntryListener::LauncherEntryListener(QDBusConnection connection) : m_connection(std::move(connection))
{
    m_connection.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                         QStringLiteral("Update"), this, SLOT(onUpdate(QString, QVariantMap)));
}

void LauncherEntryListener::onUpdate(const QString &appUri, const QVariantMap &properties)
{
    updates.append({appUri, properties});
}

} // namespace orvelle::test
