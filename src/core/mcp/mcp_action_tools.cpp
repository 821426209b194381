/*
 * Binds the name of each mail action tool to the coroutine that runs it, in one constant table.
 * The name list and the registration loop both read that table, so a tool added there is listed
 * and installed together.
 */
#include "mcp/mcp_action_tools.h"

#include "mcp/mcp_attachment_tools.h"
#include "mcp/mcp_draft_send_tools.h"
#include "mcp/mcp_send_tools.h"
#include "mcp/mcp_sync_tools.h"
#include "mcp/mcp_tool_catalogue.h"

namespace orvelle::MCPStdioServer {

namespace {

using Handler = QCoro::Task<QJsonValue> (*)(QJsonObject);

struct Entry {
    const char *name;
    Handler handler;
};

constexpr Entry kTools[] = {
    {"fetch_message", fetchMessageTool},     {"sync_account", syncAccountTool},
    {"sync_folder", syncFolderTool},         {"send_message", sendMessageTool},
    {"reply_message", replyMessageTool},     {"forward_message", forwardMessageTool},
    {"download_attachment", downloadAttachmentTool}, {"delete_draft", deleteDraftTool},
    {"send_draft", sendDraftTool},
};

} // namespace

const QStringList &mailActionToolNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const Entry &e : kTools)
            out.append(QString::fromLatin1(e.name));
        return out;
    }();
    return names;
}

void installMailActionTools(std::shared_ptr<MCPStoreBackend> store)
{
    if (store)
        MCPStoreBackend::install(std::move(store));
    for (const Entry &e : kTools) {
        // The closure keeps its own copy of the function pointer and drops the tool name it is
        // called with. The arguments move into the handler's by-value parameter, so they live in
        // the coroutine frame across suspensions.
        const Handler handler = e.handler;
        installMailToolHandler(QString::fromLatin1(e.name),
                               [handler](QString, QJsonObject arguments) { return handler(std::move(arguments)); });
    }
}

} // namespace orvelle::MCPStdioServer
