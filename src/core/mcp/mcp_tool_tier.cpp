/*
 * Maps the exposure level in the settings to a tool tier and tests a required tier against it,
 * building a new settings reader for each test.
 */
#include "mcp/mcp_tool_tier.h"

#include "platform/user_defaults.h"
#include "preferences/settings_reader.h"

namespace orvelle::MCPStdioServer {

QString rawValue(ToolTier tier)
{
    switch (tier) {
    case ToolTier::read:
        return QStringLiteral("read");
    case ToolTier::trainable:
        return QStringLiteral("trainable");
    case ToolTier::full:
        return QStringLiteral("full");
    }
    return QStringLiteral("read");
}

ToolTier currentToolTier()
{
    switch (SettingsReader(UserDefaults::standard()).mcpExposureLevel()) {
    case MCPExposureLevel::full:
        return ToolTier::full;
    case MCPExposureLevel::trainable:
        return ToolTier::trainable;
    case MCPExposureLevel::readonly:
        break;
    }
    return ToolTier::read;
}

bool isToolTierExposed(ToolTier required)
{
    // Relies on the enum's ascending numbers: at trainable (1), read (0) and trainable pass, full
    // (2) does not.
    return int(required) <= int(currentToolTier());
}

} // namespace orvelle::MCPStdioServer
