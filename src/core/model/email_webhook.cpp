/*
 * Compares webhook records and carries them to and from JSON under thirteen key names shared by
 * both directions. Of the signing secret only the hasSecret flag passes through here, so equality
 * cannot tell two different secrets apart. The last delivery's time, status and error travel as
 * optional values, so a record without a delivery outcome can be written too.
 */
#include "model/email_webhook.h"

#include "model/coding.h"

namespace orvelle {

bool EmailWebhook::operator==(const EmailWebhook &o) const
{
    using coding::textEqual;
    // Optional fields are equal when both are absent, and an absent value differs from a present
    // one: a webhook for every account is not equal to one tied to a single account.
    return id == o.id && textEqual(name, o.name) && textEqual(url, o.url) && textEqual(event, o.event)
        && accountId == o.accountId && isEnabled == o.isEnabled && includeBody == o.includeBody
        && hasSecret == o.hasSecret && lastDeliveryAt == o.lastDeliveryAt && lastStatusCode == o.lastStatusCode
        && textEqual(lastError, o.lastError) && createdAt == o.createdAt && updatedAt == o.updatedAt;
}

QJsonObject EmailWebhook::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("event"), event);
    json::putOptional(o, QStringLiteral("accountId"), accountId, json::uuidValue);
    o.insert(QStringLiteral("isEnabled"), isEnabled);
    o.insert(QStringLiteral("includeBody"), includeBody);
    o.insert(QStringLiteral("hasSecret"), hasSecret);
    // The converter receives just the date, so the lambda carries the chosen coding in; createdAt
    // and updatedAt below use the same one.
    json::putOptional(o, QStringLiteral("lastDeliveryAt"), lastDeliveryAt,
                      [dates](const QDateTime &t) { return json::dateValue(t, dates); });
    json::putOptional(o, QStringLiteral("lastStatusCode"), lastStatusCode, [](qint64 v) { return QJsonValue(v); });
    json::putOptional(o, QStringLiteral("lastError"), lastError, [](const QString &s) { return QJsonValue(s); });
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<EmailWebhook> EmailWebhook::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailWebhook"), dates);
    EmailWebhook w;
    w.id = r.uuid(QStringLiteral("id"));
    w.name = r.string(QStringLiteral("name"));
    w.url = r.string(QStringLiteral("url"));
    // Taken as free text; it is not compared with emailReceivedEvent here.
    w.event = r.string(QStringLiteral("event"));
    w.accountId = r.optionalUuid(QStringLiteral("accountId"));
    // The reader's results overwrite the member defaults (isEnabled true, the other two false), so
    // those defaults do not fill in for the JSON.
    w.isEnabled = r.boolean(QStringLiteral("isEnabled"));
    w.includeBody = r.boolean(QStringLiteral("includeBody"));
    w.hasSecret = r.boolean(QStringLiteral("hasSecret"));
    w.lastDeliveryAt = r.optionalDate(QStringLiteral("lastDeliveryAt"));
    w.lastStatusCode = r.optionalInteger(QStringLiteral("lastStatusCode"));
    w.lastError = r.optionalString(QStringLiteral("lastError"));
    w.createdAt = r.date(QStringLiteral("createdAt"));
    w.updatedAt = r.date(QStringLiteral("updatedAt"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return w;
}

} // namespace orvelle
