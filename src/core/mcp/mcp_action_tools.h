#pragma once
// Registers the mail action tools with the catalogue: fetch_message, sync_account, sync_folder,
// send_message, reply_message, forward_message, download_attachment, delete_draft, send_draft.
// Installs `store` as MCPStoreBackend (nullptr: keeps the installed one); the server work goes
// through the installed MCPMailBackend. Call at start-up, before the server thread starts.
#include "mcp/mcp_store_backend.h"

#include <QStringList>
#include <memory>

namespace orvelle::MCPStdioServer {

const QStringList &mailActionToolNames();
void installMailActionTools(std::shared_ptr<MCPStoreBackend> store = nullptr);

} // namespace orvelle::MCPStdioServer
