#pragma once
// Checks a tool call's arguments against the input schema the catalogue publishes for the tool,
// before the tool runs, so that a wrong-typed value never reaches a send or a write. Stateless;
// any thread. Failures throw MCPError naming the argument.
//
// The schema forms are those of the catalogue: {"type": "string" | "integer" | "boolean" |
// "number" | "object" | "array", "items": {...}} and {"oneOf": [...]}. A JSON null counts as an
// absent value. Keys the schema does not name are only checked for NUL characters, which no text
// argument may hold.
#include <QJsonObject>
#include <QString>
#include <functional>

namespace orvelle::MCPStdioServer {

// Text for a required argument that is absent (or null); an empty function leaves that check to
// the tool itself.
using MissingArgumentText = std::function<QString(const QString &key)>;

// Text for a present value of a type the schema does not allow; an empty function gives
// "Invalid argument <key>: expected <type>".
using WrongTypeText = std::function<QString(const QString &key)>;

void validateArguments(const QJsonObject &inputSchema, const QJsonObject &arguments,
                       const MissingArgumentText &missingText, const WrongTypeText &wrongTypeText = {});

} // namespace orvelle::MCPStdioServer
