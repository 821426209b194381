/*
 * Passes the webhook tools' calls straight through to one webhook service. The forwarding methods
 * are not coroutines themselves: each returns the service's own task, so results and failures
 * reach the awaiting caller unchanged. Installation wraps the optional service pointer in a
 * backend and hands that to the tools.
 */
#include "composition/email_webhook_tool_backend.h"

namespace orvelle {

EmailWebhookToolBackend::EmailWebhookToolBackend(EmailWebhookService *service) : m_service(service) {}

EmailWebhookService &EmailWebhookToolBackend::service()
{
    // The null check is made on every call rather than settled in the constructor, because
    // resolving it there would create the shared service at installation.
    return m_service ? *m_service : EmailWebhookService::shared();
}

QCoro::Task<QList<EmailWebhook>> EmailWebhookToolBackend::listWebhooks()
{
    return service().listWebhooks();
}

QCoro::Task<EmailWebhook> EmailWebhookToolBackend::saveWebhook(QUuid id, QString name, QString url,
                                                               std::optional<QUuid> accountId, bool isEnabled,
                                                               bool includeBody, std::optional<QString> secret)
{
    return service().saveWebhook(id, std::move(name), std::move(url), accountId, isEnabled, includeBody,
                                 std::move(secret));
}

QCoro::Task<void> EmailWebhookToolBackend::deleteWebhook(QUuid id)
{
    return service().deleteWebhook(id);
}

QCoro::Task<EmailWebhookDeliveryResult> EmailWebhookToolBackend::sendTest(QUuid id)
{
    return service().sendTest(id);
}

QCoro::Task<void> EmailWebhookToolBackend::deliverEmailReceived(QList<EmailMessage> messages, EmailAccount account,
                                                                EmailFolder folder)
{
    // The arguments arrive by value and are moved on, so they must not be read here after this
    // call.
    return service().deliverEmailReceived(std::move(messages), std::move(account), std::move(folder));
}

void installEmailWebhookTools(EmailWebhookService *service)
{
    MCPStdioServer::installWebhookTools(std::make_shared<EmailWebhookToolBackend>(service));
}

} // namespace orvelle
