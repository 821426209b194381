#pragma once
// The statements of the webhook service over email_webhooks and email_webhook_deliveries; on the
// connection given.
#include "platform/sqlite_connection.h"

#include <optional>

namespace orvelle::WebhookQueries {

// Every webhook, the enabled first, then the newest.
QList<SqliteRow> all(SqliteConnection &db);
// created_at and has_secret of one webhook.
std::optional<SqliteRow> creationAndSecret(SqliteConnection &db, const QString &id);
struct WebhookColumns {
    QString id, name, url, event;
    SqliteValue accountId; // NULL: every account
    bool isEnabled = false, includeBody = false, hasSecret = false;
    double createdAt = 0, updatedAt = 0;
};
// Inserts, or updates every column but the event and created_at in place.
void save(SqliteConnection &db, const WebhookColumns &webhook);
void remove(SqliteConnection &db, const QString &id);
// Stamps the webhook's last delivery.
void recordLastDelivery(SqliteConnection &db, const QString &id, double at, const std::optional<qint64> &statusCode,
                        const std::optional<QString> &error);

// Deliveries of one webhook, message and event.
qint64 deliveredCount(SqliteConnection &db, const QString &webhookId, const QString &messageId, const QString &event);
struct DeliveryColumns {
    QString id, webhookId, messageId, event;
    bool delivered = false;
    std::optional<qint64> statusCode;
    std::optional<QString> error;
    double at = 0;
};
// One row per webhook, message and event: a later attempt overwrites the earlier.
void recordDelivery(SqliteConnection &db, const DeliveryColumns &delivery);

} // namespace orvelle::WebhookQueries
