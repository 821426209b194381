#pragma once
// A private dbus-daemon with one python3-dbusmock server on it: the stand-in for logind, polkitd or a
// desktop portal in tests. Stops both processes when destroyed.
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace orvelle::test {

class MockDBusBus
{
public:
    MockDBusBus() = default;
    MockDBusBus(const MockDBusBus &) = delete;
    MockDBusBus &operator=(const MockDBusBus &) = delete;
    ~MockDBusBus();

    // Starts the bus and connects to it under a name made from `connectionPrefix`.
    bool start(const QString &connectionPrefix);
    // Starts `python3 -m dbusmock <mockArguments>` with `addressVariable` (DBUS_SYSTEM_BUS_ADDRESS or
    // DBUS_SESSION_BUS_ADDRESS) set to the bus, and waits until `service` is on it.
    bool startMock(const QString &addressVariable, const QStringList &mockArguments, const QString &service);

    QDBusConnection &connection() { return *m_connection; }
    const QString &address() const { return m_address; }

private:
    QProcess m_bus;
    QProcess m_mock;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_connection;
};

} // namespace orvelle::test
