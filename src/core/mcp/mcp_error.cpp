#include "mcp/mcp_error.h"

#include "database/email_database_error.h"

namespace orvelle::MCPStdioServer {

MCPError::MCPError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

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
