#pragma once
// The webhook tools of the mail family: list_webhooks, create_webhook, update_webhook,
// delete_webhook, test_webhook. They turn tool arguments into calls of the webhook service and
// its results into JSON; they store nothing themselves. No result, error or log line carries a
// signing secret: results say hasSecret instead.
//
// The webhook service lives above this library (automation), so it reaches the tools through
// MCPWebhookBackend, installed at start-up together with the five handlers (installWebhookTools).
// The sync tools use the same backend to post "email.received" for new inbox mail.
// Every backend call and callWebhookTool run on the main thread (the async bridge puts them there).
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_webhook.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>

namespace orvelle::MCPStdioServer {

class MCPWebhookBackend
{
public:
    virtual ~MCPWebhookBackend() = default;

    // Every webhook, enabled ones first, newest first within each group.
    virtual QCoro::Task<QList<EmailWebhook>> listWebhooks() = 0;
    // Upsert by id; the secret: nullopt keeps the stored one, blank removes it, text replaces it.
    // Returns the webhook as read back from storage.
    virtual QCoro::Task<EmailWebhook> saveWebhook(QUuid id, QString name, QString url, std::optional<QUuid> accountId,
                                                  bool isEnabled, bool includeBody, std::optional<QString> secret) = 0;
    virtual QCoro::Task<void> deleteWebhook(QUuid id) = 0;
    // Throws "Webhook 不存在" for an unknown id; delivery failures are part of the result.
    virtual QCoro::Task<EmailWebhookDeliveryResult> sendTest(QUuid id) = 0;
    // Never throws.
    virtual QCoro::Task<void> deliverEmailReceived(QList<EmailMessage> messages, EmailAccount account,
                                                   EmailFolder folder) = 0;

    // The installed backend; nullptr until one is installed. Thread-safe.
    static std::shared_ptr<MCPWebhookBackend> current();
    static void install(std::shared_ptr<MCPWebhookBackend> backend);
};

} // namespace orvelle::MCPStdioServer

namespace orvelle::MCPStdioServer {

// The five tool names, in dispatch order.
const QStringList &webhookToolNames();

// Runs one webhook tool against the installed backend ("Unknown webhook tool" for other names;
// "Webhook 服务不可用" when no backend is installed). An array for list_webhooks, else an object.
// Accounts in privacy mode stay out of reach: webhooks scoped to one are not listed and answer
// "Webhook 不存在"; naming such an account fails like an unknown one ("邮箱账号不存在").
QCoro::Task<QJsonValue> callWebhookTool(QString name, QJsonObject arguments);

// Installs the backend and registers the five handlers with the tool catalogue. Call at start-up,
// before the server thread starts.
void installWebhookTools(std::shared_ptr<MCPWebhookBackend> backend);

} // namespace orvelle::MCPStdioServer
