// The statements of the webhook service over email_webhooks and email_webhook_deliveries.
#include "database/webhook_queries_for_automation.h"

namespace orvelle::WebhookQueries {

// Keeps webhook settings and delivery outcomes in two SQLite tables, binding the caller's values
// as parameters on the connection passed in. The webhook row is written as an upsert by id and
// also carries a summary of its last attempt, while the delivery table keeps the outcome for each
// message. The two are not linked here: recording a delivery leaves the summary as it was, so a
// caller that wants both has to make both calls.
QList<SqliteRow> all(SqliteConnection &db)
{
    return db.query(QStringLiteral("SELECT * FROM email_webhooks ORDER BY is_enabled DESC, created_at DESC"));
}

std::optional<SqliteRow> creationAndSecret(SqliteConnection &db, const QString &id)
{
    return db.queryOne(QStringLiteral("SELECT created_at, has_secret FROM email_webhooks WHERE id = ?"), {id});
}

void save(SqliteConnection &db, const WebhookColumns &w)
{
    // The last_delivery_at, last_status_code and last_error columns are in neither branch, so
    // saving edited settings keeps the outcome of the last delivery. The placeholders are
    // positional: the value list must follow the column list exactly.
    db.execute(QStringLiteral(
                   "INSERT INTO email_webhooks (id, name, url, event, account_id, is_enabled, include_body, "
                   "has_secret, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(id) DO UPDATE SET name = excluded.name, url = excluded.url, "
                   "account_id = excluded.account_id, is_enabled = excluded.is_enabled, "
                   "include_body = excluded.include_body, has_secret = excluded.has_secret, "
                   "updated_at = excluded.updated_at"),
               {w.id, w.name, w.url, w.event, w.accountId, w.isEnabled, w.includeBody, w.hasSecret, w.createdAt,
                w.updatedAt});
}

void remove(SqliteConnection &db, const QString &id)
{
    db.execute(QStringLiteral("DELETE FROM email_webhooks WHERE id = ?"), {id});
}

void recordLastDelivery(SqliteConnection &db, const QString &id, double at, const std::optional<qint64> &statusCode,
                        const std::optional<QString> &error)
{
    // The one timestamp is bound twice, so updated_at moves with every delivery stamped and not
    // just with edits. An id without a row changes nothing.
    db.execute(QStringLiteral("UPDATE email_webhooks SET last_delivery_at = ?, last_status_code = ?, "
                              "last_error = ?, updated_at = ? WHERE id = ?"),
               {at, SqliteValue(statusCode), SqliteValue(error), at, id});
}

qint64 deliveredCount(SqliteConnection &db, const QString &webhookId, const QString &messageId, const QString &event)
{
    // A failed attempt has a row too, hence the status filter. The conflict clause in
    // recordDelivery needs a unique key over these three columns, so for non-null values the count
    // is 0 or 1.
    return db
        .scalar(QStringLiteral("SELECT COUNT(*) FROM email_webhook_deliveries WHERE webhook_id = ? "
                               "AND message_id = ? AND event = ? AND status = 'delivered'"),
                {webhookId, messageId, event})
        .integer()
        .value_or(0);
}

void recordDelivery(SqliteConnection &db, const DeliveryColumns &d)
{
    // On a conflict the row keeps the id and created_at of the first attempt. A failure at 100
    // followed by a success at 160 leaves created_at 100, with delivered_at and updated_at 160. A
    // failure writes NULL to delivered_at, even over an earlier success.
    db.execute(QStringLiteral(
                   "INSERT INTO email_webhook_deliveries (id, webhook_id, message_id, event, status, status_code, "
                   "error, delivered_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(webhook_id, message_id, event) DO UPDATE SET status = excluded.status, "
                   "status_code = excluded.status_code, error = excluded.error, "
                   "delivered_at = excluded.delivered_at, updated_at = excluded.updated_at"),
               {d.id, d.webhookId, d.messageId, d.event,
                d.delivered ? QStringLiteral("delivered") : QStringLiteral("failed"), SqliteValue(d.statusCode),
                SqliteValue(d.error), d.delivered ? SqliteValue(d.at) : SqliteValue(nullptr), d.at, d.at});
}

} // namespace orvelle::WebhookQueries
