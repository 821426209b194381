#include "mcp/mcp_stdio_server.h"

#include "database/account_sync_lock.h"
#include "database/email_database.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_interface_text.h"
#include "mcp/mcp_pending_work.h"
#include "mcp/mcp_tool_catalogue.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "preferences/app_version_manager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <QThread>
#include <memory>
#include <unistd.h>

namespace orvelle::MCPStdioServer {

namespace {

std::atomic<int> endOfInputWaitMs{60 * 1000};

QJsonObject resultEnvelope(const QJsonValue &id, const QJsonObject &result)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), id},
                       {QStringLiteral("result"), result}};
}

QJsonObject errorEnvelope(const QJsonValue &id, int code, const QString &message)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

void writeMessage(int fd, const QJsonObject &message)
{
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    if (!writeAll(fd, bytes))
        log::warning("⚠️", "MCP", QStringLiteral("could not write a reply: %1").arg(QString::fromLocal8Bit(strerror(errno))));
}

QJsonObject handleToolsCall(const QJsonValue &id, const QJsonObject &params)
{
    const QJsonValue nameValue = params.value(QStringLiteral("name"));
    const QString name = nameValue.isString() ? nameValue.toString() : QString();
    const QJsonValue argumentsValue = params.value(QStringLiteral("arguments"));
    const QJsonObject arguments = argumentsValue.isObject() ? argumentsValue.toObject() : QJsonObject();
    const auto textContent = [](const QString &text) {
        return QJsonArray{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}};
    };
    try {
        const QJsonValue value = callTool(name, arguments);
        return resultEnvelope(
            id, QJsonObject{{QStringLiteral("content"), textContent(QString::fromUtf8(toolResultText(value)))}});
    } catch (const MCPUnknownToolError &unknown) {
        // A name outside the catalogue is the client's protocol mistake, not a tool outcome.
        return errorEnvelope(id, -32000, boundedErrorText(unknown.description()));
    } catch (...) {
        // A tool that failed answers with a result the agent can read (MCP "isError"), so a
        // failure is never mistaken for an empty success nor hidden as a transport error.
        const QString message = boundedErrorText(describeError(std::current_exception()));
        log::warning("⚠️", "MCP", QStringLiteral("tool %1 failed: %2").arg(name, message));
        return resultEnvelope(
            id, QJsonObject{{QStringLiteral("content"), textContent(message)}, {QStringLiteral("isError"), true}});
    }
}

bool isBlank(const QByteArray &line)
{
    for (const char c : line) {
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// Reads lines from fd; the last line may lack its line feed.
class LineReader
{
public:
    explicit LineReader(int fd) : m_fd(fd) {}
    std::optional<QByteArray> next()
    {
        for (;;) {
            const qsizetype nl = m_buffer.indexOf('\n', m_scanFrom);
            if (nl >= 0) {
                QByteArray line = m_buffer.left(nl);
                m_buffer.remove(0, nl + 1);
                m_scanFrom = 0;
                if (line.endsWith('\r'))
                    line.chop(1);
                return line;
            }
            m_scanFrom = m_buffer.size();
            if (m_eof) {
                if (m_buffer.isEmpty())
                    return std::nullopt;
                QByteArray line = std::move(m_buffer);
                m_buffer.clear();
                m_scanFrom = 0;
                return line;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_eof = true;
            else
                m_buffer.append(chunk, n);
        }
    }

private:
    int m_fd;
    QByteArray m_buffer;
    qsizetype m_scanFrom = 0;
    bool m_eof = false;
};

void lineLoop(int inputFd, int protocolFd)
{
    LineReader reader(inputFd);
    while (const auto line = reader.next()) {
        if (const auto reply = handleLine(*line))
            writeMessage(protocolFd, *reply);
    }
    if (!pendingWork::waitUntilEmpty(endOfInputWaitMs.load()))
        log::warning("⚠️", "MCP", QStringLiteral("pending work still running at end of input; exiting"));
    log::info("👋", "MCP", QStringLiteral("end of input; MCP server stops"));
    // A sync still running past that holds its account: given up here, not left to be found stale.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            AccountSyncLock::releaseEveryHeld();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

} // namespace

bool shouldRunAsStdioServer(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("--mcp-stdio")))
        return true;
    const QString program = arguments.isEmpty() ? QString() : arguments.first();
    return QFileInfo(program).fileName() == QLatin1String("orvelle-mcp");
}

QByteArray toolResultText(const QJsonValue &value)
{
    // QJsonObject keeps its keys sorted, so compact output has sorted keys at every level.
    QByteArray text;
    if (value.isObject()) {
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else if (!value.isUndefined()) {
        text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        text = text.mid(1, text.size() - 2);
    }
    if (text.isEmpty())
        return QByteArrayLiteral("{}");
    return text;
}

std::optional<QJsonObject> handleLine(const QByteArray &line)
{
    // An empty line carries no request, so nobody waits for its answer.
    if (isBlank(line))
        return std::nullopt;
    // JSON-RPC 2.0 §5.1: a line that is not a request still gets one error reply (id null when
    // the id cannot be known), so that a client never waits for an answer that does not come.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error == QJsonParseError::DeepNesting)
        return errorEnvelope(QJsonValue::Null, -32600, QStringLiteral("Invalid Request: nested too deeply"));
    if (error.error != QJsonParseError::NoError)
        return errorEnvelope(QJsonValue::Null, -32700, QStringLiteral("Parse error: ") % error.errorString());
    if (doc.isArray())
        return errorEnvelope(QJsonValue::Null, -32600, QStringLiteral("Invalid Request: batches are not supported"));
    if (!doc.isObject())
        return errorEnvelope(QJsonValue::Null, -32600, QStringLiteral("Invalid Request"));
    const QJsonObject message = doc.object();
    const QJsonValue methodValue = message.value(QStringLiteral("method"));
    if (!methodValue.isString()) {
        // A request with an id but no method name waits for an answer; responses and the rest do not.
        const bool isResponse = message.contains(QStringLiteral("result")) || message.contains(QStringLiteral("error"));
        if (message.contains(QStringLiteral("id")) && !isResponse)
            return errorEnvelope(message.value(QStringLiteral("id")), -32600,
                                 QStringLiteral("Invalid Request: method must be a string"));
        return std::nullopt;
    }
    const QString method = methodValue.toString();
    // JSON-RPC 2.0: a message without "id" is a notification and never gets a reply.
    if (!message.contains(QStringLiteral("id")))
        return std::nullopt;
    const QJsonValue id = message.value(QStringLiteral("id"));

    if (method == QLatin1String("initialize")) {
        return resultEnvelope(
            id,
            QJsonObject{
                {QStringLiteral("protocolVersion"), QString::fromLatin1(protocolVersion)},
                {QStringLiteral("serverInfo"),
                 QJsonObject{{QStringLiteral("name"), QStringLiteral("orvelle")},
                             {QStringLiteral("version"), AppVersionManager::fullVersionString()}}},
                {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("tools"), QJsonObject()}}},
            });
    }
    if (method == QLatin1String("ping"))
        return resultEnvelope(id, QJsonObject());
    if (method == QLatin1String("tools/list")) {
        try {
            return resultEnvelope(id, QJsonObject{{QStringLiteral("tools"), toolDefinitions()}});
        } catch (...) {
            return errorEnvelope(id, -32000, describeError(std::current_exception()));
        }
    }
    if (method == QLatin1String("tools/call")) {
        const QJsonValue params = message.value(QStringLiteral("params"));
        return handleToolsCall(id, params.isObject() ? params.toObject() : QJsonObject());
    }
    return errorEnvelope(id, -32601, QStringLiteral("Method not found: ") % echoed(method));
}

int run(int inputFd, int protocolFd)
{
    log::info("🚀", "MCP", QStringLiteral("MCP stdio server started (%1)").arg(AppVersionManager::fullVersionString()));
    // The settings object watches its file from the main thread's event loop.
    UserDefaults &defaults = UserDefaults::standard();
    loadInterfaceTexts(defaults);
    // The database and its tables exist from the first start on, so an account can be written
    // into a fresh one (docs/accounts.md) before any tool was called. A database that cannot be
    // opened is reported by every tool that needs it.
    try {
        EmailDatabase::shared().read([](SqliteConnection &) { return 0; });
    } catch (...) {
        log::error("❌", "MCP", QStringLiteral("mail database unavailable: ") % describeError(std::current_exception()));
    }
    std::unique_ptr<QThread> loop(QThread::create(lineLoop, inputFd, protocolFd));
    loop->start();
    const int status = QCoreApplication::exec();
    loop->wait();
    return status;
}

void setEndOfInputWaitMs(int milliseconds)
{
    endOfInputWaitMs.store(milliseconds);
}

} // namespace orvelle::MCPStdioServer
