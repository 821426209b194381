#pragma once
// delete_draft and send_draft. Main thread, through the async bridge; deletion goes through
// MCPStoreBackend, sending through the send-and-record sequence of the send tools. send_draft sends a draft at most once per process: a draft whose send
// is running or was accepted is refused ("草稿不存在") even when its deletion afterwards failed
// (that failure is a warning of the successful result).
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>

namespace orvelle::MCPStdioServer {

QCoro::Task<QJsonValue> deleteDraftTool(QJsonObject arguments);
QCoro::Task<QJsonValue> sendDraftTool(QJsonObject arguments);

} // namespace orvelle::MCPStdioServer
