#pragma once
// An outgoing webhook with the outcome of its last delivery, and the outcome of one delivery. The
// signing secret is never part of these records (the credential store keeps it under id; hasSecret
// only says one exists). EmailWebhook compares all thirteen fields.
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailWebhook {
    static constexpr QLatin1StringView emailReceivedEvent{"email.received"};

    QUuid id;
    QString name;
    QString url;
    QString event = QString(emailReceivedEvent);
    std::optional<QUuid> accountId; // absent = every account
    bool isEnabled = true;
    bool includeBody = false;
    bool hasSecret = false;
    std::optional<QDateTime> lastDeliveryAt;
    std::optional<qint64> lastStatusCode; // absent when no HTTP answer came
    std::optional<QString> lastError;     // absent after a success
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const EmailWebhook &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailWebhook> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

struct EmailWebhookDeliveryResult {
    QUuid webhookId;
    bool success = false; // status 200...299
    std::optional<qint64> statusCode;
    std::optional<QString> error;
};

} // namespace orvelle
