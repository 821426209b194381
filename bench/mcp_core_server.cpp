// The MCP server alone, linked without the desktop libraries: the reference app_startup compares
// the full binary's MCP start against.
#include "composition/app_composition.h"
#include "mcp/mcp_stdio_server.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int protocolFd = orvelle::log::protectStandardOutput();
    if (protocolFd < 0)
        return 1;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
    orvelle::composition::installMcpServer();
    return orvelle::MCPStdioServer::run(STDIN_FILENO, protocolFd);
}
