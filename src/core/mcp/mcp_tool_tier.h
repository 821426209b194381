#pragma once
// Exposure tiers of the MCP tools (read < trainable < full). The current tier is read from the
// settings file ("mcpExposureLevel") at every test, so a change in the running application takes
// effect at the next request: "readonly" is read, "trainable" and an absent key trainable, "full"
// full, and anything else (unknown text, damaged value) read. Thread-safe.
#include <QString>

namespace orvelle::MCPStdioServer {

enum class ToolTier { read = 0, trainable = 1, full = 2 };

QString rawValue(ToolTier tier);
ToolTier currentToolTier();
bool isToolTierExposed(ToolTier required);

inline const QString &notExposedMessage()
{
    static const QString text = QStringLiteral("Tool not exposed at current MCP level");
    return text;
}

} // namespace orvelle::MCPStdioServer
