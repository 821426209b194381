/*
 * Plays the server's side of IMAP connections and keeps each complete command for later checks.
 * run() takes clients one after another and hands each to serve(), which joins lines and literals
 * into commands, asks the handler if one is set, and otherwise gives a fixed answer. Tests call in
 * from their own thread meanwhile, so the command list, the handler and the client's descriptor
 * are used under m_mutex.
 */
#include "scripted_imap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvelle::test {

ScriptedImapServer::ScriptedImapServer(QByteArray greeting, Mode mode)
    : m_greeting(std::move(greeting))
    , m_mode(mode)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(m_listen, 4);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // The thread starts last, because run() accepts on the socket prepared above.
    m_thread = std::thread([this] { run(); });
}

ScriptedImapServer::~ScriptedImapServer()
{
    // Set before the socket is shut down, so that both loops can end: accept() fails, and a
    // serve() with an idle client sees the flag at its next 200 ms timeout. The join waits for
    // that.
    m_stop = true;
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    m_thread.join();
}

QList<QByteArray> ScriptedImapServer::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void ScriptedImapServer::setHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

bool ScriptedImapServer::sendToClient(const QByteArray &bytes)
{
    // The lock is held through the send, so run() can't clear and close the descriptor in the
    // middle of it.
    std::lock_guard lock(m_mutex);
    if (m_clientFd < 0)
        return false;
    return ::send(m_clientFd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void ScriptedImapServer::run()
{
    while (!m_stop) {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            return;
        ++m_connections;
        // Answers go out at once, as a server's would (no Nagle wait for the client's delayed ACK).
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lock(m_mutex);
            m_clientFd = fd;
        }
        serve(fd);
        {
            // Cleared before the close, so that sendToClient() never writes to a descriptor number
            // that is closed or already reused.
            std::lock_guard lock(m_mutex);
            m_clientFd = -1;
        }
        ::close(fd);
    }
}

void ScriptedImapServer::serve(int fd)
{
    auto say = [fd](const QByteArray &line) { ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL); };
    say(m_greeting + "\r\n");
    QByteArray buffer;
    QByteArray command;
    // -1 means no literal is being read. 0 is a real value, an empty literal, which is why the
    // test below is >= 0.
    qsizetype literalLeft = -1;
    char chunk[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) == 0) {
            if (m_stop)
                return;
            continue;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        buffer.append(chunk, n);
        // One read may bring several commands or only part of one, so this loop runs until it
        // needs more bytes; what is left stays in buffer for the next read.
        for (;;) {
            if (literalLeft >= 0) {
                if (buffer.size() < literalLeft)
                    break;
                // A literal doesn't end the command: the rest of its line follows and is appended
                // in the next rounds.
                command += buffer.left(literalLeft);
                buffer.remove(0, literalLeft);
                literalLeft = -1;
                continue;
            }
            const qsizetype eol = buffer.indexOf("\r\n");
            if (eol < 0)
                break;
            const QByteArray line = buffer.left(eol);
            buffer.remove(0, eol + 2);
            command += line;
            if (line.endsWith('}') && line.lastIndexOf('{') >= 0) {
                const qsizetype open = line.lastIndexOf('{');
                // For "{12+}" the text between the braces is "12+", and without the plus the
                // length is 12. The plus form means the client sends the literal without waiting,
                // so it gets no go-ahead.
                literalLeft = line.mid(open + 1, line.size() - open - 2).replace("+", "").toLongLong();
                command += "\r\n";
                if (!line.endsWith("+}"))
                    say("+ go ahead\r\n");
                continue;
            }
            const qsizetype space = command.indexOf(' ');
            const QByteArray tag = command.left(space);
            // A line without a space, such as DONE, gives indexOf -1, so mid() starts at 0 and the
            // body is the whole line.
            const QByteArray body = command.mid(space + 1);
            command.clear();
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                m_commands.append(body);
                // The handler is copied under the lock but called outside it, so it may itself
                // call sendToClient() or setHandler() without a deadlock.
                handler = m_handler;
            }
            // The command is already recorded at this point, so a stalled client's commands can
            // still be checked; neither the handler nor a fixed answer is used, and the connection
            // stays open.
            if (m_mode == Mode::stallAfterGreeting)
                continue;
            if (handler) {
                if (const std::optional<Reply> reply = handler(tag, body)) {
                    if (!reply->bytes.isEmpty())
                        say(reply->bytes);
                    if (reply->close)
                        return;
                    continue;
                }
            }
            // Upper case makes the match independent of the client's spelling. Verbs not listed
            // below get a plain OK.
            const QByteArray verb = body.left(body.indexOf(' ') < 0 ? body.size() : body.indexOf(' ')).toUpper();
            if (verb == "CAPABILITY") {
                say("* CAPABILITY IMAP4rev1 IDLE UIDPLUS MOVE\r\n" + tag + " OK done\r\n");
            } else if (verb == "SELECT") {
                say("* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 1000] n\r\n" + tag
                    + " OK [READ-WRITE] selected\r\n");
            } else if (verb == "UID" && body.toUpper().startsWith("UID SEARCH")) {
                // The UIDs are out of order, so a client that needs them sorted has to do that
                // itself.
                say("* SEARCH 5 3 9\r\n" + tag + " OK done\r\n");
            } else if (verb == "LOGOUT") {
                say("* BYE bye\r\n" + tag + " OK done\r\n");
                return;
            } else {
                say(tag + " OK done\r\n");
            }
        }
    }
}

} // namespace orvelle::test
