/*
 * Builds the MCP error type, turns a caught exception into text and shortens long texts. The
 * public shortening functions differ only in the limit they give to cut().
 */
#include "mcp/mcp_error.h"

#include "database/email_database_error.h"

namespace orvelle::MCPStdioServer {

// m_what is made from m_message because the parameter has already been moved from; this relies on
// m_message being declared first.
MCPError::MCPError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

namespace {

constexpr qsizetype kEchoLength = 64;
constexpr qsizetype kPathEchoLength = 4096;
constexpr qsizetype kResultEchoLength = 1000;
constexpr qsizetype kErrorTextLength = 8192; // a path and a library's words fit

// The ellipsis comes on top of the limit: 65 characters at limit 64 become 64 plus "…". If the
// 64th is the first half of a surrogate pair it is dropped too, leaving 63 plus "…".
QString cut(const QString &text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    qsizetype end = length;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QChar(0x2026);
}

} // namespace

QString echoed(const QString &value)
{
    return cut(value, kEchoLength);
}

QString echoedPath(const QString &path)
{
    return cut(path, kPathEchoLength);
}

QString echoedInResult(const QString &value)
{
    return cut(value, kResultEchoLength);
}

QString boundedErrorText(const QString &text)
{
    return cut(text, kErrorTextLength);
}

// Rethrows to find the type, so error must not be null. MCPError has to be caught before its base
// std::exception.
QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MCPError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace orvelle::MCPStdioServer
