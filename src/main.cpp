// Entry point: MCP server mode on standard input/output (--mcp-stdio, or run as orvelle-mcp).
#include "automation/email_webhook_tool_backend.h"
#include "mcp/mcp_action_tools.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_stdio_server.h"
#include "platform/log.h"
#include "receive/system_notification_center.h"

#include <QCoreApplication>
#include <QStringList>
#include <memory>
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
        // The mail tools reach the server through the mail service; it and the central store
        // are created by the first tool that needs them.
        orvelle::McpMailBackend::install(std::make_shared<orvelle::McpServiceMailBackend>());
        orvelle::installEmailWebhookTools();
        orvelle::MCPStdioServer::installMailActionTools();
        // No desktop notifications from the MCP process: only the application announces mail.
        orvelle::SystemNotificationCenter::install(std::make_shared<orvelle::NoOpSystemNotificationCenter>());
        return orvelle::MCPStdioServer::run(STDIN_FILENO, protocolFd);
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
    orvelle::log::error("❌", "App", QStringLiteral("no desktop window in this build; run with --mcp-stdio for the MCP server"));
    return 1;
}
