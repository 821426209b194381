#pragma once
// ScheduledMessage: one message the user chose to send later, as the scheduled-send service keeps
// it in its list and in one row of scheduled_messages. Plain value identified by id.
// JSON coding: keys are the field names, every one required but "htmlBody", "inReplyTo" and
// "references" (left out when absent);
// the status as its raw value; dates in the settings-JSON form (seconds since 2001).
#include "model/email_attachment.h"
#include "model/email_contact.h"
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct ScheduledMessage {
    enum class Status { pending, sending, sent, failed };

    QUuid id;
    QUuid accountId;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
    QDateTime scheduledAt;
    QDateTime createdAt;
    Status status = Status::pending;
    // A reply keeps its thread: the Message-ID answered and the thread's chain.
    std::optional<QString> inReplyTo;
    std::optional<QString> references;

    bool operator==(const ScheduledMessage &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<ScheduledMessage> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                    json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

QString rawValue(ScheduledMessage::Status status);
// Exactly the four raw values (case-sensitive); anything else gives none.
std::optional<ScheduledMessage::Status> scheduledMessageStatusFromRawValue(const QString &raw);

} // namespace orvelle
