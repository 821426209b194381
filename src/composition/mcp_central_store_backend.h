#pragma once
// The MCP tools' store backend over the central EmailStore (EmailStore::shared(), created at the
// first call). Main thread; failures are MCPError with the store's own text.
#include "mcp/mcp_store_backend.h"

namespace orvelle {

class MCPCentralStoreBackend : public MCPStdioServer::MCPStoreBackend
{
public:
    QCoro::Task<MCPStdioServer::MCPSyncOutcome> syncFolder(EmailService *service, EmailAccount account,
                                                           EmailFolder folder, int limit) override;
    QCoro::Task<void> findOrMergeFolder(EmailFolder folder) override;
    QCoro::Task<QList<EmailMessage>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder) override;
    QCoro::Task<EmailFolder> ensureLocalSentFolder(QUuid accountId) override;
    QCoro::Task<void> deleteDraft(QUuid draftId) override;
};

} // namespace orvelle
