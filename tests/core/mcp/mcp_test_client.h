#pragma once
// A line-by-line JSON-RPC client of the real `orvelle` binary over pipes, and the fixture data of
// the MCP tests (seeded into the run's private database, which the child inherits through HOME
// and XDG_*).
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::test {

QString orvelleBinary();

class MCPClient
{
public:
    // Starts `program` (default: the binary with --mcp-stdio).
    explicit MCPClient(const QString &program = QString(),
                       const QStringList &arguments = {QStringLiteral("--mcp-stdio")});
    ~MCPClient();

    bool started() const { return m_started; }
    void sendLine(const QByteArray &line);
    // The next stdout line as JSON (nullopt on time-out or a line that is not a JSON object).
    std::optional<QJsonObject> readMessage(int timeoutMs = 15000);
    QJsonObject request(const QString &method, const QJsonObject &params = {}, const QJsonValue &id = 1);
    // tools/call; result text parsed as JSON value, or the error text (an "isError" result or a
    // JSON-RPC error) in *error.
    QJsonValue callTool(const QString &name, const QJsonObject &arguments, QString *error = nullptr);
    // Closes stdin and waits for the exit; returns the exit code, or -1 on a crash or time-out.
    int closeAndWait(int timeoutMs = 15000);
    // Every stdout line read so far plus any left over, and stderr.
    QList<QByteArray> stdoutLines() const { return m_lines; }
    QByteArray standardError();

private:
    QProcess m_process;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
    QByteArray m_stderr;
    bool m_started = false;
    int m_nextId = 100;
};

struct MCPFixture {
    QUuid account;        // default account
    QUuid otherAccount;   // a second, older account
    QUuid privateAccount; // privacy mode on
    QUuid inbox, trash, spam, archive, drafts, privateInbox;
    QUuid hello, offer, deletedInInbox, spamInArchive, privateMessage, draft, draftsFolderNonDraft;
};

// Seeds a fresh set of rows into EmailDatabase::shared() (the tables are emptied first).
MCPFixture seedMcpFixture();
// Writes "mcpExposureLevel" to the settings file (nullopt removes it); a JSON value of any kind.
void setExposureLevel(const std::optional<QJsonValue> &value);

} // namespace orvelle::test
