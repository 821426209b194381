/*
 * Relays TCP connections after a SOCKS5 handshake, so that a test can check which host and port a
 * client asked for. The constructor opens the listening socket and starts the accept thread, which
 * gives each client a worker thread running serve(). A worker answers the handshake, notes the
 * destination, connects to it and copies bytes both ways until a side closes or the destructor
 * raises m_stop. The worker list and the destinations are shared between threads under m_mutex.
 */
#include "loopback_socks5_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvelle::test {

namespace {

// recv() may return fewer bytes than asked for, so it is repeated until n have arrived. An end of
// stream or an error before that gives false.
bool readExact(int fd, char *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::recv(fd, buf + done, n - done, 0);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

int connectTo(const QByteArray &host, quint16 port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &list) != 0)
        return -1;
    int fd = -1;
    // The addresses are tried in the resolver's order until one connects; a failed socket is
    // closed and fd set back to -1 so that the loop goes on. The caller closes the descriptor
    // returned.
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

} // namespace

LoopbackSocks5Proxy::LoopbackSocks5Proxy()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listen, 8);
    // The port was left at 0 for bind(), so the system picked a free one, and getsockname() is how
    // it becomes known.
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackSocks5Proxy::~LoopbackSocks5Proxy()
{
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    // The accept thread is joined first: after that no worker can be added to the list being
    // joined below.
    m_acceptThread.join();
    std::lock_guard lock(m_mutex);
    for (auto &t : m_workers)
        t.join();
}

QStringList LoopbackSocks5Proxy::destinations() const
{
    std::lock_guard lock(m_mutex);
    return m_destinations;
}

void LoopbackSocks5Proxy::acceptLoop()
{
    while (!m_stop) {
        const int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            return;
        std::lock_guard lock(m_mutex);
        m_workers.emplace_back([this, client] { serve(client); });
    }
}

void LoopbackSocks5Proxy::serve(int client)
{
    char head[3];
    char req[4];
    int upstream = -1;
    if (readExact(client, head, 2) && head[0] == 5 && readExact(client, head + 2, size_t(uchar(head[1])) > 1 ? 1 : 1)) {
        // Greeting: version, method count, methods (one or more; the rest is read below).
        for (int i = 1; i < uchar(head[1]); ++i) {
            char skip;
            readExact(client, &skip, 1);
        }
        ::send(client, "\x05\x00", 2, MSG_NOSIGNAL);
        // Command 1 is CONNECT and address type 3 a host name. Anything else leaves upstream at -1
        // and gets the failure reply.
        if (readExact(client, req, 4) && req[1] == 1 && req[3] == 3) {
            char len;
            char name[256];
            char portBytes[2];
            if (readExact(client, &len, 1) && readExact(client, name, size_t(uchar(len))) && readExact(client, portBytes, 2)) {
                const QByteArray host(name, uchar(len));
                // The port arrives high byte first: bytes 3 and 225 give 3 * 256 + 225 = 993.
                const quint16 port = quint16((uchar(portBytes[0]) << 8) | uchar(portBytes[1]));
                {
                    std::lock_guard lock(m_mutex);
                    m_destinations.append(QString::fromUtf8(host) + QLatin1Char(':') + QString::number(port));
                }
                upstream = connectTo(host, port);
            }
        }
        // Version, status, a reserved byte, address type 1 (IPv4), then four address and two port
        // bytes left at zero. Status 5 means connection refused.
        const char ok[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        const char fail[] = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
        ::send(client, upstream >= 0 ? ok : fail, 10, MSG_NOSIGNAL);
    }
    if (upstream >= 0) {
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        char buf[16384];
        // The 200 ms limit lets an idle relay notice m_stop.
        while (!m_stop && ::poll(fds, 2, 200) >= 0) {
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // 1 - i is the opposite end. A close, an error or a short send on either side ends
                // both directions.
                if (n <= 0 || ::send(fds[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n)
                    closed = true;
            }
            if (closed)
                break;
        }
        ::close(upstream);
    }
    ::close(client);
}

} // namespace orvelle::test
