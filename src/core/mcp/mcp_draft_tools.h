#pragma once
// Local draft tools: list_attachments, list_drafts, get_draft (synchronous, one database read
// each, on the caller's thread) and update_draft (main thread, through the async bridge; saves
// through the mail backend). Accounts with privacy mode enabled are left out.
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>

namespace orvelle::MCPStdioServer {

QJsonArray listAttachmentsTool(const QJsonObject &arguments);
QJsonArray listDraftsTool(const QJsonObject &arguments);
QJsonObject getDraftTool(const QJsonObject &arguments);
QCoro::Task<QJsonValue> updateDraftTool(QJsonObject arguments);

} // namespace orvelle::MCPStdioServer
