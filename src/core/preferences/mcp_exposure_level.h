#pragma once
// How much external AI tools may do through the MCP server and the D-Bus scripting commands,
// stored as its raw value under "mcpExposureLevel" (absent: trainable). A stored value that names
// no level, or is not a text, means readonly: a damaged setting never widens access.
// Pure; thread-safe.
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace orvelle {

enum class MCPExposureLevel { readonly, trainable, full };

QString rawValue(MCPExposureLevel level);
std::optional<MCPExposureLevel> mcpExposureLevelFromRawValue(const QString &raw);
const QList<MCPExposureLevel> &allMCPExposureLevels();

// The level of a stored settings value: Undefined (absent) gives trainable, a text naming a level
// gives that level, anything else readonly.
MCPExposureLevel mcpExposureLevelFromStoredValue(const QJsonValue &stored);
// The level of the setting's text as the settings object holds it; unknown text gives readonly.
MCPExposureLevel mcpExposureLevelFromSettingText(const QString &text);

// String-table texts with built-in defaults (used when the key is missing).
QString displayName(MCPExposureLevel level);
QString summary(MCPExposureLevel level);

} // namespace orvelle
