#pragma once
// EmailWebhookService: the outgoing webhooks for new mail. Definitions live in the table
// email_webhooks, their signing secrets in the Secret Service (EmailCredentialStore, service
// "com.pellor.email.webhook"), never in a record, row, result, error text or log line.
// Delivery posts the event "email.received" as compact JSON with sorted keys, signed with
// "X-Velmora-Signature: sha256=<hex HMAC-SHA256 of the body>" when a secret is stored; up to three
// attempts with waits of 1 s and 4 s, each with a 15 s idle timeout; the outcome goes into the
// webhook's last-delivery columns and, for a message, into email_webhook_deliveries.
//
// Thread: every operation runs on the thread that owns the service (the main thread for
// shared()) and may interleave with other operations at its suspension points. Secret Service
// calls block on D-Bus, so they run on a worker and are awaited. HTTP goes through the service's
// own QNetworkAccessManager with no proxy at all (never the mail proxy), and never follows a
// redirect: the validated URL is the only place a payload goes.
// Lifetime: the database, the credential store and the service must outlive every started task.
// The service's own failures are AutomationError with the texts below; database and credential errors
// pass through unchanged.
#include "database/email_credential_store.h"
#include "database/email_database.h"
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_webhook.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <QNetworkAccessManager>

namespace orvelle {

class SqliteRow;

class EmailWebhookService
{
public:
    static constexpr QLatin1StringView emailReceivedEvent{"email.received"};

    struct Options {
        int maximumAttempts = 3;
        int requestTimeoutMs = 15000; // idle time without any transfer
        int backoffUnitMs = 1000;     // the wait after attempt n is n * n units
        // The setting emailSuperPrivacyMode, read afresh from the settings file at each call
        // (empty: the standard settings file).
        std::function<bool()> superPrivacyMode;
    };

    // The process-wide service on the shared database and credential store, created on first use.
    static EmailWebhookService &shared();
    EmailWebhookService(EmailDatabase &database, EmailCredentialStore &credentials, Options options);
    EmailWebhookService(EmailDatabase &database, EmailCredentialStore &credentials);
    ~EmailWebhookService();
    EmailWebhookService(const EmailWebhookService &) = delete;
    EmailWebhookService &operator=(const EmailWebhookService &) = delete;

    int maximumAttempts() const { return m_options.maximumAttempts; }

    // Definitions.
    QCoro::Task<QList<EmailWebhook>> listWebhooks();
    QCoro::Task<EmailWebhook> saveWebhook(QUuid id, QString name, QString url, std::optional<QUuid> accountId,
                                          bool isEnabled, bool includeBody, std::optional<QString> secret);
    QCoro::Task<void> deleteWebhook(QUuid id);

    // Delivery.
    QCoro::Task<void> deliverEmailReceived(QList<EmailMessage> messages, EmailAccount account, EmailFolder folder);
    QCoro::Task<EmailWebhookDeliveryResult> sendTest(QUuid id);
    QCoro::Task<EmailWebhookDeliveryResult> deliver(EmailWebhook webhook, std::optional<EmailMessage> message,
                                                    std::optional<EmailAccount> account,
                                                    std::optional<EmailFolder> folder, bool test);

    // The URL rule: https to any host, http only to localhost, 127.0.0.1 or [::1]; no user name or
    // password in the URL. Returns the parsed URL or throws AutomationError with the reason.
    static QUrl validatedWebhookURL(const QString &text);
    // One row of email_webhooks; nullopt when its id is no UUID text.
    static std::optional<EmailWebhook> decodeWebhook(const SqliteRow &row);
    // The payload object of one delivery (dates as ISO 8601 UTC with whole seconds and "Z").
    static QJsonObject buildPayload(const QUuid &deliveryId, const QDateTime &createdAt, const EmailWebhook &webhook,
                                    const std::optional<EmailMessage> &message,
                                    const std::optional<EmailAccount> &account,
                                    const std::optional<EmailFolder> &folder, bool test);
    // The body bytes that are sent and signed: compact JSON, keys of every object in ascending order.
    static QByteArray serialisePayload(const QJsonObject &payload);
    // "sha256=" followed by the lower-case hex HMAC-SHA256 of body keyed with the secret's UTF-8 bytes.
    static QByteArray signature(const QByteArray &body, const QString &secret);

private:
    struct Attempt;
    QCoro::Task<Attempt> attempt(QUrl url, QByteArray body, QString deliveryId, QUuid webhookId);
    QCoro::Task<bool> hasDelivered(QUuid webhookId, QUuid messageId);
    QCoro::Task<void> recordDelivery(QUuid webhookId, std::optional<QUuid> messageId, bool delivered,
                                     std::optional<qint64> statusCode, std::optional<QString> error);
    // Secret Service calls on a worker thread.
    QCoro::Task<std::optional<QString>> readSecret(QUuid webhookId);
    QCoro::Task<void> storeSecret(QUuid webhookId, QString secret);
    QCoro::Task<void> removeSecret(QUuid webhookId);
    QNetworkAccessManager &network();

    EmailDatabase &m_database;
    EmailCredentialStore &m_credentials;
    Options m_options;
    // A child of the application when there is one, so it never outlives the event loop.
    QPointer<QNetworkAccessManager> m_network;
};

} // namespace orvelle
