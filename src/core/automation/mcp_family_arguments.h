#pragma once
// Pieces shared by the write and tag tool families: a schema property and the message id
// argument ("Invalid or missing messageId" unless a text in UUID form).
#include "mcp/mcp_error.h"
#include "platform/uuid.h"

#include <QJsonObject>
#include <optional>

namespace orvelle::MCPStdioServer {

inline QJsonObject schemaProperty(const char *type, const char *description)
{
    return QJsonObject{{QStringLiteral("type"), QLatin1String(type)},
                       {QStringLiteral("description"), QLatin1String(description)}};
}

inline std::optional<QUuid> uuidTextArgument(const QJsonObject &arguments, const QString &key)
{
    const QJsonValue v = arguments.value(key);
    return v.isString() ? uuid::parse(v.toString()) : std::nullopt;
}

inline QUuid requireMessageIdArgument(const QJsonObject &arguments)
{
    const auto id = uuidTextArgument(arguments, QStringLiteral("messageId"));
    if (!id)
        throw MCPStdioServer::MCPError(QStringLiteral("Invalid or missing messageId"));
    return *id;
}

} // namespace orvelle::MCPStdioServer
