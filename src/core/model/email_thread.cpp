/*
 * Writes a conversation thread's summary to JSON and reads it back under the same eleven key
 * names. Both directions take a date coding, which has to match for the dates to survive the round
 * trip, and reading yields a thread only when the final check passes.
 */
#include "model/email_thread.h"

#include "model/coding.h"

namespace orvelle {

QJsonObject EmailThread::toJson(json::DateCoding dates) const
{
    const auto text = [](const QString &s) { return QJsonValue(s); };
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("accountId"), json::uuidValue(accountId));
    // These three are optional in the struct, so they go through putOptional with a converter for
    // the value; fromJson reads them with optionalString to match.
    json::putOptional(o, QStringLiteral("subject"), subject, text);
    json::putOptional(o, QStringLiteral("messageId"), messageId, text);
    json::putOptional(o, QStringLiteral("rootMessageId"), rootMessageId, text);
    o.insert(QStringLiteral("participantEmails"), coding::stringArray(participantEmails));
    o.insert(QStringLiteral("messageCount"), messageCount);
    o.insert(QStringLiteral("unreadCount"), unreadCount);
    o.insert(QStringLiteral("lastMessageDate"), json::dateValue(lastMessageDate, dates));
    o.insert(QStringLiteral("createdAt"), json::dateValue(createdAt, dates));
    o.insert(QStringLiteral("updatedAt"), json::dateValue(updatedAt, dates));
    return o;
}

std::optional<EmailThread> EmailThread::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailThread"), dates);
    EmailThread t;
    t.id = r.uuid(QStringLiteral("id"));
    t.accountId = r.uuid(QStringLiteral("accountId"));
    t.subject = r.optionalString(QStringLiteral("subject"));
    t.messageId = r.optionalString(QStringLiteral("messageId"));
    t.rootMessageId = r.optionalString(QStringLiteral("rootMessageId"));
    t.participantEmails = r.stringList(QStringLiteral("participantEmails"));
    t.messageCount = r.integer(QStringLiteral("messageCount"));
    t.unreadCount = r.integer(QStringLiteral("unreadCount"));
    t.lastMessageDate = r.date(QStringLiteral("lastMessageDate"));
    t.createdAt = r.date(QStringLiteral("createdAt"));
    t.updatedAt = r.date(QStringLiteral("updatedAt"));
    // The fields above are assigned without a check in between, so t may be incomplete here; it is
    // dropped when finish reports failure.
    if (!coding::finish(r, error))
        return std::nullopt;
    return t;
}

} // namespace orvelle
