#pragma once
// MCPError: the one error of the MCP server and its tools. Its text reaches the client unchanged
// as the JSON-RPC error message. describeError() gives the client text of any error a tool throws
// (MCPError, database and SQLite errors, other std::exception).
#include <QByteArray>
#include <QString>
#include <exception>

namespace orvelle {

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

QString describeError(std::exception_ptr error);

} // namespace orvelle
