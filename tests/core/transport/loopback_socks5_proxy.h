#pragma once
// A SOCKS5 proxy (no authentication, CONNECT only) on 127.0.0.1 for the tests: each client is
// relayed to the host it asks for. Records the requested destinations. Runs on its own threads.
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace orvelle::test {

class LoopbackSocks5Proxy
{
public:
    LoopbackSocks5Proxy();
    ~LoopbackSocks5Proxy();
    quint16 port() const { return m_port; }
    QStringList destinations() const;

private:
    void acceptLoop();
    void serve(int client);

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    QStringList m_destinations;
};

} // namespace orvelle::test
