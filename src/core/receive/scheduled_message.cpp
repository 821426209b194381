#include "receive/scheduled_message.h"

#include "model/coding.h"

namespace orvelle {

QString rawValue(ScheduledMessage::Status status)
{
    switch (status) {
    case ScheduledMessage::Status::pending:
        return QStringLiteral("pending");
    case ScheduledMessage::Status::sending:
        return QStringLiteral("sending");
    case ScheduledMessage::Status::sent:
        return QStringLiteral("sent");
    case ScheduledMessage::Status::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

std::optional<ScheduledMessage::Status> scheduledMessageStatusFromRawValue(const QString &raw)
{
    for (auto s : {ScheduledMessage::Status::pending, ScheduledMessage::Status::sending, ScheduledMessage::Status::sent,
                   ScheduledMessage::Status::failed})
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

bool ScheduledMessage::operator==(const ScheduledMessage &o) const
{
    return id == o.id && accountId == o.accountId && to == o.to && cc == o.cc && bcc == o.bcc &&
        coding::textEqual(subject, o.subject) && coding::textEqual(body, o.body) &&
        coding::textEqual(htmlBody, o.htmlBody) && attachments == o.attachments && scheduledAt == o.scheduledAt &&
        createdAt == o.createdAt && status == o.status && coding::textEqual(inReplyTo, o.inReplyTo) &&
        coding::textEqual(references, o.references);
}

QJsonObject ScheduledMessage::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("accountId"), json::uuidValue(accountId));
    o.insert(QStringLiteral("to"), coding::recordArray(to, dates));
    o.insert(QStringLiteral("cc"), coding::recordArray(cc, dates));
    o.insert(QStringLiteral("bcc"), coding::recordArray(bcc, dates));
    o.insert(QStringLiteral("subject"), subject);
    o.insert(QStringLiteral("body"), body);
    json::putOptional(o, QStringLiteral("htmlBody"), htmlBody, [](const QString &s) { return QJsonValue(s); });
    o.insert(QStringLiteral("attachments"), coding::recordArray(attachments, dates));
    o.insert(QStringLiteral("scheduledAt"), json::dateValue(scheduledAt, dates));
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("status"), rawValue(status));
    json::putOptional(o, QStringLiteral("inReplyTo"), inReplyTo, [](const QString &s) { return QJsonValue(s); });
    json::putOptional(o, QStringLiteral("references"), references, [](const QString &s) { return QJsonValue(s); });
    return o;
}

std::optional<ScheduledMessage> ScheduledMessage::fromJson(const QJsonObject &object, QString *error,
                                                           json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("ScheduledMessage"), dates);
    ScheduledMessage m;
    m.id = r.uuid(QStringLiteral("id"));
    m.accountId = r.uuid(QStringLiteral("accountId"));
    m.to = r.records<EmailContact>(QStringLiteral("to"), coding::decoder<EmailContact>(dates));
    m.cc = r.records<EmailContact>(QStringLiteral("cc"), coding::decoder<EmailContact>(dates));
    m.bcc = r.records<EmailContact>(QStringLiteral("bcc"), coding::decoder<EmailContact>(dates));
    m.subject = r.string(QStringLiteral("subject"));
    m.body = r.string(QStringLiteral("body"));
    m.htmlBody = r.optionalString(QStringLiteral("htmlBody"));
    m.attachments = r.records<EmailAttachment>(QStringLiteral("attachments"), coding::decoder<EmailAttachment>(dates));
    m.scheduledAt = r.date(QStringLiteral("scheduledAt"));
    m.createdAt = r.date(QStringLiteral("createdAt"));
    m.status = r.enumeration(QStringLiteral("status"), &scheduledMessageStatusFromRawValue);
    m.inReplyTo = r.optionalString(QStringLiteral("inReplyTo"));
    m.references = r.optionalString(QStringLiteral("references"));
    if (!coding::finish(r, error))
        return std::nullopt;
    return m;
}

} // namespace orvelle
