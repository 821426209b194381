#include "composition/app_composition.h"

#include "ai/ai_receive_pipeline.h"
#include "ai/email_ai_background_service.h"
#include "ai/email_auto_reply_scheduler.h"
#include "ai/ollama_service.h"
#include "automation/email_webhook_service.h"
#include "automation/mcp_tag_tools.h"
#include "composition/ai_rule_chat_client.h"
#include "composition/email_webhook_tool_backend.h"
#include "composition/mcp_central_store_backend.h"
#include "followup/email_action_store.h"
#include "followup/email_follow_up_service.h"
#include "followup/shared_database_follower.h"
#include "mcp/mcp_action_tools.h"
#include "mcp/mcp_mail_backend.h"
#include "platform/log.h"
#include "receive/email_background_receive_service.h"
#include "receive/email_dock_badge_service.h"
#include "receive/email_idle_service.h"
#include "receive/email_new_mail_hooks.h"
#include "receive/email_notification_service.h"
#include "receive/private_account_gate.h"
#include "receive/scheduled_send_service.h"
#include "receive/snooze_service.h"
#include "receive/system_notification_center.h"
#include "receive/undo_send_manager.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/high_frequency_word_extractor.h"
#include "rules/rule_chat_client.h"
#include "rules/rules_receive_pipeline.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "ui/app/app_service_hooks.h"
#include "viewmodel/error_sentence.h"

#include <QCoreApplication>
#include <QThread>

namespace orvelle::composition {

void installCore()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Incoming mail is judged by the rules and junk step in both modes.
    installRulesPipeline();
    // The rule assistant reaches the provider through the AI subsystem's chat client.
    RuleChatClient::install(std::make_shared<AIRuleChatClient>());
    // Text optimisation on a local model hints at the user's frequent words.
    OllamaService::setVocabularyHintProvider([]() -> std::optional<QString> {
        const HighFrequencyWordExtractor &words = HighFrequencyWordExtractor::shared();
        if (words.highFrequencyWords().isEmpty())
            return std::nullopt;
        return words.vocabularyHint();
    });
}

namespace {

// The tool families and their backends: the MCP server's, and the application's scripting commands'.
void installToolFamilies()
{
    // The store is created with the first server operation rather than at start-up: the service
    // saves a large folder's remainder through it, and tools that only read never pay for it.
    const MCPStdioServer::MCPServiceMailBackend::ServiceProvider service = []() -> EmailService & {
        EmailStore::shared();
        return EmailService::shared();
    };
    MCPStdioServer::MCPMailBackend::install(std::make_shared<MCPStdioServer::MCPServiceMailBackend>(service));
    installEmailWebhookTools();
    MCPStdioServer::installMailActionTools(std::make_shared<MCPCentralStoreBackend>());
    installAutomationToolFamilies();
}

} // namespace

void installMcpServer()
{
    installCore();
    // Only the application announces mail (the MCP process never posts notifications).
    SystemNotificationCenter::install(std::make_shared<NoOpSystemNotificationCenter>());
    installToolFamilies();
}

void installApplication()
{
    // Only the application settles the sends a killed window left (the MCP process sends none).
    EmailStore::setSettlesOutboxAtStart(true);
    installCore();
    installToolFamilies();
    ErrorSentence::installSignatureSentences();
    // New mail is queued for AI tags and priority only in the application, after the rules step.
    installAIAnalysisPipeline();
    PrivateAccountGate::shared().install(
        [](const EmailAccount &account) { return EmailPrivacyLockService::shared().isLocked(account.id); });
    QObject::connect(&EmailPrivacyLockService::shared(), &EmailPrivacyLockService::unlockedAccountIdsChanged,
                     &PrivateAccountGate::shared(), [] { PrivateAccountGate::shared().notifyLockStateChanged(); });
    // What the application delegate starts at launch (not under a test run) and stops at quit.
    installBackgroundReceive();
    ui::AppServiceHooks &services = ui::AppServiceHooks::installed();
    services.startAIBackground = [] { EmailAIBackgroundService::shared().start(); };
    services.setupNotifications = [] { EmailNotificationService::shared().setup(); };
    services.startDockBadge = [] { EmailDockBadgeService::shared().start(); };
    services.startBackgroundReceive = [] { EmailBackgroundReceiveService::shared().start(); };
    // Timed sending and snooze run in this process only, so no message is sent or woken twice.
    services.startScheduledSend = [] { ScheduledSendService::shared().start(); };
    services.startSnooze = [] { SnoozeService::shared().start(); };
    // Action items: loaded now, snoozed ones woken every minute (after the snooze service).
    services.startActionStore = [] { EmailActionStore::shared().start(); };
    services.startFollowUp = [] { EmailFollowUpService::shared().start(); };
    // What `orvelle --mcp-stdio` commits to the shared file shows in the open window.
    services.followSharedDatabase = [] { SharedDatabaseFollower::shared().start(); };
    services.stopBackgroundReceive = [] { EmailBackgroundReceiveService::shared().stop(); };
    services.stopDockBadge = [] { EmailDockBadgeService::shared().stop(); };
    services.stopAllIdle = [] { EmailIdleService::shared().stopAll(); };
    services.cleanupBackgroundTasks = [] {
        SharedDatabaseFollower::shared().stop();
        // A message still in its undo delay is sent now rather than lost with the process.
        auto flushing = UndoSendManager::shared().flushPending(std::chrono::seconds(10));
        if (!QCoro::waitFor(std::move(flushing)))
            log::warning("⚠️", "AppComposition", QStringLiteral("退出时仍有邮件未发送完成"));
        EmailService::shared().cleanupAllBackgroundTasks();
        // A server operation still running on a worker (a connection being opened) ends first:
        // the TLS library is torn down at exit, under any thread still inside it.
        if (!EmailService::shared().threadPool().waitForDone(5000))
            log::warning("⚠️", "AppComposition", QStringLiteral("server operations still running at quit"));
        // The IDLE loops run on threads of their own: one may be verifying a certificate.
        EmailIdleService::shared().stopAll();
        if (!EmailIdleService::shared().waitForLoopsToEnd(std::chrono::seconds(5)))
            log::warning("⚠️", "AppComposition", QStringLiteral("IDLE connections still running at quit"));
    };
}

void installBackgroundReceive()
{
    EmailIdleService &idle = EmailIdleService::shared();
    idle.installStoreHook(EmailStore::shared());
    EmailService::shared().setStopAllIdle([] { EmailIdleService::shared().stopAll(); });
    // Really new mail is answered automatically (the scheduler applies its own rules) and goes to
    // the webhooks.
    EmailNewMailHooks::shared().setAutoReply(
        [](EmailMessage message) { return EmailAutoReplyScheduler::shared().handleNewMessages(std::move(message)); });
    EmailNewMailHooks::shared().setWebhookDelivery(
        [](QList<EmailMessage> messages, EmailAccount account, EmailFolder folder) {
            return EmailWebhookService::shared().deliverEmailReceived(std::move(messages), std::move(account),
                                                                      std::move(folder));
        });
}

} // namespace orvelle::composition
