#pragma once
// The date texts of the tool families. isoDateText: "2024-05-01T09:30:00Z" (UTC, whole seconds),
// the empty text for no instant. parseToolDate reads exactly two shapes, untrimmed: an RFC 3339
// date-time without a fraction ("2024-05-01T08:00:00Z", "…+08:00"), or "yyyy-MM-dd HH:mm:ss" in
// the machine's local time zone; anything else, and a local time that falls into a daylight-saving
// gap, is none. Instants are seconds since 1970. Any thread.
#include <QString>
#include <optional>

namespace orvelle::MCPStdioServer {

QString isoDateText(std::optional<double> secondsSince1970);
std::optional<double> parseToolDate(const std::optional<QString> &text);

} // namespace orvelle::MCPStdioServer
