#pragma once
// A scripted IMAP responder on 127.0.0.1 for what a real server will not do (PREAUTH or BYE
// greetings, stalls) and for checking the exact commands a client sent. One client at a time;
// literals are accepted with a continuation and recorded inline. Runs on its own thread.
#include <QByteArray>
#include <QList>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace orvelle::test {

class ScriptedImapServer
{
public:
    enum class Mode { normal, stallAfterGreeting };
    explicit ScriptedImapServer(QByteArray greeting = "* OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS MOVE] ready",
                                Mode mode = Mode::normal);
    ~ScriptedImapServer();
    quint16 port() const { return m_port; }
    QList<QByteArray> commands() const; // tag stripped, CR LF of literals kept
    int connectionCount() const { return m_connections.load(); }

    // A scripted answer: the bytes to write in one send (empty: write nothing), then whether to
    // close the connection.
    struct Reply {
        QByteArray bytes;
        bool close = false;
    };
    // Consulted first for every command line (an untagged line such as DONE comes with its own
    // text as tag and body); nullopt falls back to the built-in answers. Runs on the server thread.
    using Handler = std::function<std::optional<Reply>(const QByteArray &tag, const QByteArray &body)>;
    void setHandler(Handler handler);
    // Writes bytes to the connected client at once (an unsolicited response); false without one.
    bool sendToClient(const QByteArray &bytes);

private:
    void run();
    void serve(int fd);

    QByteArray m_greeting;
    Mode m_mode;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_commands;
    Handler m_handler;
    std::atomic<int> m_connections{0};
    int m_clientFd = -1; // guarded by m_mutex
};

} // namespace orvelle::test
