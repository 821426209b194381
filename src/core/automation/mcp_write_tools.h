#pragma once
// The write tools: mark_message_read, set_message_starred and add_tag (trainable), move_message
// and delete_message (full). The server is changed first, through the installed MCPMailBackend,
// and the local rows only after it confirmed; add_tag is local only. Read and star reach every
// local copy; a tag is added to each copy's own list; a move changes the addressed row only and
// gives it the UID the server reported (or none); a delete marks only the copy deleted on the
// server. Checks run in the order tier, messageId, second argument, rows, server, local.
// Private accounts read as not found. Runs on the dispatcher's thread (never the main thread's
// event loop work: the server step waits through the async bridge).
#include "mcp/mcp_tool_catalogue.h"

namespace orvelle {

class MCPWriteToolFamily : public MCPStdioServer::ToolFamily
{
public:
    QJsonArray definitions() const override;
    bool handles(const QString &name) const override;
    QJsonValue call(const QString &name, const QJsonObject &arguments) override;
};

} // namespace orvelle
