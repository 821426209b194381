/*
 * Launches a private dbus-daemon, connects to the address it prints, then runs a dbusmock process
 * against that address and polls the bus until the wanted name is registered. start() has to
 * succeed before startMock(), which uses the address and the connection it stored.
 */
#include "mock_dbus_bus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QTest>

namespace orvelle::test {

namespace {
// Qt looks connections up by name, so a repeated name would return the earlier connection instead
// of opening one to the new bus.
int connectionCount = 0;
}

bool MockDBusBus::start(const QString &connectionPrefix)
{
    m_bus.setProgram(QStringLiteral("dbus-daemon"));
    m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    m_bus.start();
    if (!m_bus.waitForStarted(5000))
        return false;
    // Output may arrive in pieces, so wait for a whole line; the 5 s limit applies to each wait.
    while (!m_bus.canReadLine())
        if (!m_bus.waitForReadyRead(5000))
            return false;
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    m_connection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_address, connectionPrefix + QString::number(++connectionCount)));
    return m_connection->isConnected();
}

bool MockDBusBus::startMock(const QString &addressVariable, const QStringList &mockArguments, const QString &service)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(addressVariable, m_address);
    m_mock.setProcessEnvironment(env);
    // The distribution's interpreter, which has python3-dbusmock.
    m_mock.setProgram(QStringLiteral("/usr/bin/python3"));
    m_mock.setArguments(QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + mockArguments);
    m_mock.start();
    if (!m_mock.waitForStarted(5000))
        return false;
    QDeadlineTimer deadline(20000);
    while (!m_connection->interface()->isServiceRegistered(service).value()) {
        if (deadline.hasExpired() || m_mock.state() != QProcess::Running)
            return false;
        // Runs the event loop between polls, which also lets QProcess notice that the mock has
        // exited.
        QTest::qWait(50);
    }
    return true;
}

MockDBusBus::~MockDBusBus()
{
    if (m_connection)
        QDBusConnection::disconnectFromBus(m_connection->name());
    // The mock goes first, as it is a client of the bus.
    for (QProcess *p : {&m_mock, &m_bus}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(1000);
        }
    }
}

} // namespace orvelle::test
