// Entry point: MCP server mode on standard input/output (--mcp-stdio, or run as orvelle-mcp), else
// the application's window.
#include "composition/app_composition.h"
#include "mcp/mcp_stdio_server.h"
#include "platform/log.h"
#include "ui/app/application.h"

#include <QCoreApplication>
#include <QStringList>
#include <unistd.h>

int main(int argc, char **argv)
{
    // The mode is decided before anything else exists.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    if (orvelle::MCPStdioServer::shouldRunAsStdioServer(arguments)) {
        const int protocolFd = orvelle::log::protectStandardOutput();
        if (protocolFd < 0) {
            orvelle::log::error("❌", "MCP", QStringLiteral("cannot set up standard output for the protocol"));
            return 1;
        }
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
        orvelle::composition::installMcpServer();
        return orvelle::MCPStdioServer::run(STDIN_FILENO, protocolFd);
    }

    return orvelle::ui::runApplication(argc, argv, &orvelle::composition::installApplication);
}
