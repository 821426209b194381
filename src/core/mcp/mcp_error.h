#pragma once
// MCPError: the one error of the MCP server and its tools. Its text reaches the client unchanged,
// as the text of a tool result marked "isError". MCPUnknownToolError (a name outside the
// catalogue) is answered as a JSON-RPC error instead. describeError() gives the client text of any error a tool throws
// (MCPError, database and SQLite errors, other std::exception).
#include <QByteArray>
#include <QString>
#include <exception>

namespace orvelle::MCPStdioServer {

class MCPError : public std::exception
{
public:
    explicit MCPError(QString message);
    const QString &description() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

class MCPUnknownToolError : public MCPError
{
public:
    using MCPError::MCPError;
};

QString describeError(std::exception_ptr error);

// A value from the client as an error text may repeat it: the whole text when it is short, else
// its first characters and "…". A reply never carries a client's megabytes back to it.
QString echoed(const QString &value);
// The same for a file path, whole up to the longest path the system takes (PATH_MAX).
QString echoedPath(const QString &path);

// An argument repeated in a tool's result (a confirmation): whole up to a thousand characters.
QString echoedInResult(const QString &value);

// The text of an error reply, cut to a bounded length (a server's or library's words included).
QString boundedErrorText(const QString &text);

} // namespace orvelle::MCPStdioServer
