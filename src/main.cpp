// Entry point: MCP server mode on standard input/output (--mcp-stdio, or run as orvelle-mcp).
#include "platform/log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstring>

namespace {
bool wantsMcpMode(int argc, char **argv)
{
    if (argc > 0 && QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == QLatin1String("orvelle-mcp"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mcp-stdio") == 0)
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    const bool mcp = wantsMcpMode(argc, argv);
    if (mcp)
        orvelle::log::protectStandardOutput();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
    if (!mcp)
        orvelle::log::info("ℹ️", "App", QStringLiteral("no desktop window in this build; starting the MCP server on standard input/output"));
    orvelle::log::error("❌", "MCP", QStringLiteral("MCP server not available in this build"));
    return 1;
}
