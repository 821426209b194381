#pragma once
// Connects the MCP webhook tools (and the sync tools' new-mail deliveries) to EmailWebhookService.
// installEmailWebhookTools() installs the backend and the five tool handlers; call it once at
// start-up, before the MCP server thread starts. Without a service given, every call goes to
// EmailWebhookService::shared(), created at the first call rather than at installation.
#include "automation/email_webhook_service.h"
#include "mcp/mcp_webhook_tools.h"

namespace orvelle {

class EmailWebhookToolBackend : public MCPStdioServer::MCPWebhookBackend
{
public:
    // service: nullptr for the shared service; otherwise it must outlive the backend.
    explicit EmailWebhookToolBackend(EmailWebhookService *service = nullptr);

    QCoro::Task<QList<EmailWebhook>> listWebhooks() override;
    QCoro::Task<EmailWebhook> saveWebhook(QUuid id, QString name, QString url, std::optional<QUuid> accountId,
                                          bool isEnabled, bool includeBody, std::optional<QString> secret) override;
    QCoro::Task<void> deleteWebhook(QUuid id) override;
    QCoro::Task<EmailWebhookDeliveryResult> sendTest(QUuid id) override;
    QCoro::Task<void> deliverEmailReceived(QList<EmailMessage> messages, EmailAccount account,
                                           EmailFolder folder) override;

private:
    EmailWebhookService &service();
    EmailWebhookService *m_service;
};

void installEmailWebhookTools(EmailWebhookService *service = nullptr);

} // namespace orvelle
