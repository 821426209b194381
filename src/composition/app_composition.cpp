#include "composition/app_composition.h"

#include "automation/email_webhook_service.h"
#include "automation/mcp_tag_tools.h"
#include "composition/email_webhook_tool_backend.h"
#include "composition/mcp_central_store_backend.h"
#include "followup/email_action_store.h"
#include "mcp/mcp_action_tools.h"
#include "mcp/mcp_mail_backend.h"
#include "receive/email_background_receive_service.h"
#include "receive/email_dock_badge_service.h"
#include "receive/email_idle_service.h"
#include "receive/email_new_mail_hooks.h"
#include "receive/email_notification_service.h"
#include "receive/private_account_gate.h"
#include "receive/scheduled_send_service.h"
#include "receive/snooze_service.h"
#include "receive/system_notification_center.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/rules_receive_pipeline.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QThread>

namespace orvelle::composition {

void installCore()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Incoming mail is judged by the rules and junk step in both modes.
    installRulesPipeline();
}

void installMcpServer()
{
    installCore();
    // Only the application announces mail (the MCP process never posts notifications).
    SystemNotificationCenter::install(std::make_shared<NoOpSystemNotificationCenter>());
    // The store is created with the first server operation rather than at start-up: the service
    // saves a large folder's remainder through it, and tools that only read never pay for it.
    const McpServiceMailBackend::ServiceProvider service = []() -> EmailService & {
        EmailStore::shared();
        return EmailService::shared();
    };
    McpMailBackend::install(std::make_shared<McpServiceMailBackend>(service));
    installEmailWebhookTools();
    MCPStdioServer::installMailActionTools(std::make_shared<McpCentralStoreBackend>());
    installAutomationToolFamilies();
}

void installApplication()
{
    installCore();
    PrivateAccountGate::shared().install(
        [](const EmailAccount &account) { return EmailPrivacyLockService::shared().isLocked(account.id); });
    QObject::connect(&EmailPrivacyLockService::shared(), &EmailPrivacyLockService::unlockedAccountIdsChanged,
                     &PrivateAccountGate::shared(), [] { PrivateAccountGate::shared().notifyLockStateChanged(); });
    EmailNotificationService::shared().setup();
    EmailDockBadgeService::shared().start();
    // Timed sending and snooze run in this process only, so no message is sent or woken twice.
    ScheduledSendService::shared().start();
    SnoozeService::shared().start();
    // Action items: loaded now, snoozed ones woken every minute (after the snooze service).
    EmailActionStore::shared().start();
    installBackgroundReceive();
}

void installBackgroundReceive()
{
    EmailIdleService &idle = EmailIdleService::shared();
    idle.installStoreHook(EmailStore::shared());
    EmailService::shared().setStopAllIdle([] { EmailIdleService::shared().stopAll(); });
    // New mail goes to the webhooks; the automatic reply hook stays empty until there is one.
    EmailNewMailHooks::shared().setWebhookDelivery(
        [](QList<EmailMessage> messages, EmailAccount account, EmailFolder folder) {
            return EmailWebhookService::shared().deliverEmailReceived(std::move(messages), std::move(account),
                                                                      std::move(folder));
        });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        EmailBackgroundReceiveService::shared().stop();
        EmailIdleService::shared().stopAll();
    });
    // A test run of the application starts no background server work.
    if (!qEnvironmentVariableIsSet("ORVELLE_TEST_RUN"))
        EmailBackgroundReceiveService::shared().start();
}

} // namespace orvelle::composition
