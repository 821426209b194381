/*
 * Opens the TCP stream a mail session runs on and, when a proxy is set, negotiates the tunnel
 * before anyone else uses the socket. connect() makes one deadline and passes it to tcpConnect and
 * then to the SOCKS5 or HTTP handshake, so time spent in one stage is taken from the next. The
 * socket stays non-blocking throughout: sendAll and recvExact wait in poll() through waitFor
 * before each transfer. Only a finished connection is switched to blocking and returned; on
 * failure the descriptor is closed here and the caller gets an error with a cause.
 */
#include "transport/libetpan/mail_socket.h"

#include "platform/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>

namespace orvelle::mail_socket {

namespace {

LibEtPanError failure(int code, const QString &text)
{
    return LibEtPanError::library(code, text);
}

// True means poll() reported something, which can also be an error or a hang-up; the send, recv or
// SO_ERROR check that follows finds out which. Each wait is capped at 60 seconds, so a longer
// deadline takes several rounds, and a signal (EINTR) just starts another round with the time that
// is left.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline)
{
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(qMin<qint64>(left, 60000)));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// send() may take only part of the buffer, so the loop goes on from the count already accepted.
// False leaves an unknown part of the data sent, so the connection can't be reused for a retry.
bool sendAll(int fd, const QByteArray &data, const QDeadlineTimer &deadline)
{
    qsizetype done = 0;
    while (done < data.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Succeeds only with exactly size bytes. A recv() of 0 means the peer closed early and counts as
// failure, and nothing beyond size is taken from the stream.
bool recvExact(int fd, char *buf, size_t size, const QDeadlineTimer &deadline)
{
    size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, buf + done, size - done, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Non-blocking connect to every address of host:port in turn until one answers. On failure, why
// tells what the last address gave.
int tcpConnect(const QString &host, quint16 port, const QDeadlineTimer &deadline, LibEtPanError::Cause *why)
{
    using Cause = LibEtPanError::Cause;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list) != 0) {
        *why = Cause::hostNotFound;
        return -1;
    }
    *why = Cause::other;
    int result = -1;
    for (addrinfo *ai = list; ai && result < 0; ai = ai->ai_next) {
        // Non-blocking from the start, so that connect() returns at once and the deadline, not the
        // system's own connect timeout, limits the wait.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        // errno is saved here because the later close() may overwrite it before the switch reads
        // it.
        int err = r < 0 ? errno : 0;
        if (r < 0 && err == EINPROGRESS) {
            // Writable only means the attempt has ended, not that it worked; SO_ERROR holds the
            // outcome, 0 for connected or an errno value such as ECONNREFUSED.
            if (waitFor(fd, POLLOUT, deadline)) {
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                r = err == 0 ? 0 : -1;
            } else {
                err = ETIMEDOUT;
            }
        }
        if (r == 0) {
            result = fd;
            break;
        }
        ::close(fd);
        switch (err) {
        case ECONNREFUSED:
            *why = Cause::refused;
            break;
        case ETIMEDOUT:
            *why = Cause::timedOut;
            break;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
            *why = Cause::unreachable;
            break;
        default:
            *why = Cause::other;
            break;
        }
    }
    ::freeaddrinfo(list);
    return result;
}

// The target always goes out as a domain name (type 3), even when it is an IP literal, so the
// proxy does any lookup and no local DNS query is made for it.
bool socks5Handshake(int fd, const QString &host, quint16 port, const QDeadlineTimer &deadline)
{
    if (!sendAll(fd, QByteArray("\x05\x01\x00", 3), deadline))
        return false;
    char reply[2];
    if (!recvExact(fd, reply, 2, deadline) || reply[0] != 0x05 || reply[1] != 0x00)
        return false;
    const QByteArray name = host.toUtf8();
    // The length travels in one byte, so 255 is the longest name the request can carry.
    if (name.isEmpty() || name.size() > 255)
        return false;
    QByteArray req("\x05\x01\x00\x03", 4);
    // The port goes high byte first: 993 is 0x03E1 and is sent as 03 E1.
    req.append(char(name.size())).append(name).append(char(port >> 8)).append(char(port & 0xFF));
    if (!sendAll(fd, req, deadline))
        return false;
    char head[4];
    if (!recvExact(fd, head, 4, deadline) || head[0] != 0x05 || head[1] != 0x00)
        return false;
    // The reply ends with the proxy's bound address, whose length depends on its type, and a
    // two-byte port. Neither is used, but both must be read, or they would appear as the first
    // bytes of the mail server's greeting.
    size_t rest = 0;
    switch (head[3]) {
    case 0x01: rest = 4; break;
    case 0x04: rest = 16; break;
    case 0x03: {
        char len;
        if (!recvExact(fd, &len, 1, deadline))
            return false;
        rest = uchar(len);
        break;
    }
    default: return false;
    }
    // Room for the longest case, a 255-byte name plus the port, 257 bytes.
    char skip[258];
    return recvExact(fd, skip, rest + 2, deadline);
}

bool httpConnectHandshake(int fd, const QString &host, quint16 port, const QDeadlineTimer &deadline)
{
    // A line break would end the request line early and a space would split it, so such a host
    // fails before anything is sent.
    if (host.contains(QLatin1Char('\r')) || host.contains(QLatin1Char('\n')) || host.contains(QLatin1Char(' ')))
        return false;
    // An IPv6 literal needs brackets to keep its colons apart from the port: "::1" with 993
    // becomes "[::1]:993".
    QByteArray authority = host.contains(QLatin1Char(':')) ? '[' + host.toUtf8() + ']' : host.toUtf8();
    authority += ':' + QByteArray::number(port);
    const QByteArray req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    if (!sendAll(fd, req, deadline))
        return false;
    // Read byte by byte up to the blank line so that no byte of the tunnel is consumed here.
    QByteArray answer;
    char c;
    while (!answer.endsWith("\r\n\r\n")) {
        // The size limit stops a proxy that never sends the blank line from growing the buffer
        // until the deadline.
        if (answer.size() > 16384 || !recvExact(fd, &c, 1, deadline))
            return false;
        answer.append(c);
    }
    const QList<QByteArray> status = answer.left(answer.indexOf("\r\n")).split(' ');
    // Any 2xx status opens the tunnel: "HTTP/1.1 200 OK" splits into a version and "200", while a
    // 407 fails.
    return status.size() >= 2 && status.at(0).startsWith("HTTP/1.") && status.at(1).startsWith('2');
}

} // namespace

void ignoreSigpipe()
{
    // libetpan writes with plain write(); a peer that closed must give EPIPE, not end the process.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

LibEtPanResult<int> connect(const QString &host, quint16 port, int timeoutSeconds, const MailProxySettings &proxy,
                            int failureCode)
{
    ignoreSigpipe();
    // At least one second, even for zero or a negative value. The widening to 64 bits comes before
    // the multiplication, so large timeouts don't overflow.
    const QDeadlineTimer deadline(qint64(qMax(1, timeoutSeconds)) * 1000);
    const bool viaSocks = proxy.enabled && proxy.type == QLatin1String("socks5");
    const bool viaHttp = proxy.enabled && proxy.type == QLatin1String("http");
    if (proxy.enabled && !viaSocks && !viaHttp)
        log::warning("⚠️", "LibEtPan", QStringLiteral("未知的代理类型 %1，直接连接").arg(proxy.type));

    int fd = -1;
    if (viaSocks || viaHttp) {
        const QString proxyHost = proxy.host.isEmpty() ? QStringLiteral("localhost") : proxy.host;
        const quint16 proxyPort = quint16(proxy.port == 0 ? 7856 : proxy.port);
        LibEtPanError::Cause why = LibEtPanError::Cause::other;
        fd = tcpConnect(proxyHost, proxyPort, deadline, &why);
        if (fd < 0) {
            LibEtPanError e =
                failure(failureCode, QStringLiteral("无法连接代理服务器 %1:%2").arg(proxyHost).arg(proxyPort));
            // The cause is set to proxy whatever tcpConnect found, so the user isn't led to
            // suspect the mail server's settings.
            e.cause = LibEtPanError::Cause::proxy;
            return e;
        }
        const bool ok = viaSocks ? socks5Handshake(fd, host, port, deadline)
                                 : httpConnectHandshake(fd, host, port, deadline);
        if (!ok) {
            ::close(fd);
            LibEtPanError e = failure(failureCode, QStringLiteral("代理握手失败 %1:%2").arg(proxyHost).arg(proxyPort));
            e.cause = LibEtPanError::Cause::proxy;
            return e;
        }
    } else {
        LibEtPanError::Cause why = LibEtPanError::Cause::other;
        fd = tcpConnect(host, port, deadline, &why);
        if (fd < 0) {
            LibEtPanError e = failure(failureCode, QStringLiteral("无法连接 %1:%2").arg(host).arg(port));
            e.timedOut = deadline.hasExpired();
            // An expired deadline outranks the last address's own error, because addresses may
            // have been left without time to answer.
            e.cause = e.timedOut ? LibEtPanError::Cause::timedOut : why;
            return e;
        }
    }
    // Cleared only after the handshakes, whose deadline relies on send() and recv() never
    // blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Mail protocols exchange short command lines; without this a small write could be held back
    // until earlier data is acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace orvelle::mail_socket
