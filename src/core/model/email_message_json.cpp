// JSON form of EmailMessage: keys are the field names in declaration order.
#include "model/coding.h"
#include "model/email_message.h"

#include <limits>

namespace orvelle {

namespace {
// Serves the four contact lists (to, cc, bcc, replyTo) so that they share one form. The sender is
// a single contact and is written through its own toJson instead.
QJsonArray contactArray(const QList<EmailContact> &list)
{
    return coding::recordArray(list);
}
} // namespace

// Fields that may be absent go through putOptional and the rest are inserted unconditionally;
// fromJson mirrors this split with its optional and plain readers, so a new field needs a matching
// pair of lines in both methods. QJsonObject keeps its keys sorted, so the order of the inserts
// does not decide the order in the output. No key records which date coding was used, so the
// reader has to be given the same one.
QJsonObject EmailMessage::toJson(json::DateCoding dates) const
{
    // putOptional needs a converter to QJsonValue for the value it holds; this one serves the
    // optional strings.
    const auto text = [](const QString &s) { return QJsonValue(s); };
    // The trailing underscore keeps this converter from hiding the member named date, which is
    // passed to it further down.
    const auto date_ = [dates](const QDateTime &t) { return json::dateValue(t, dates); };
    QJsonObject o;
    o.insert(QStringLiteral("id"), json::uuidValue(id));
    o.insert(QStringLiteral("accountId"), json::uuidValue(accountId));
    json::putOptional(o, QStringLiteral("folderId"), folderId, json::uuidValue);
    // Widened to qint64 because QJsonValue has no constructor for quint32 and a plain int would
    // turn values above 2147483647 negative; 4294967295 is kept exactly.
    json::putOptional(o, QStringLiteral("uid"), uid, [](quint32 v) { return QJsonValue(qint64(v)); });
    json::putOptional(o, QStringLiteral("messageId"), messageId, text);
    json::putOptional(o, QStringLiteral("inReplyTo"), inReplyTo, text);
    json::putOptional(o, QStringLiteral("threadId"), threadId, text);
    o.insert(QStringLiteral("subject"), subject);
    o.insert(QStringLiteral("from"), from.toJson(dates));
    o.insert(QStringLiteral("to"), contactArray(to));
    o.insert(QStringLiteral("cc"), contactArray(cc));
    o.insert(QStringLiteral("bcc"), contactArray(bcc));
    o.insert(QStringLiteral("replyTo"), contactArray(replyTo));
    json::putOptional(o, QStringLiteral("textBody"), textBody, text);
    json::putOptional(o, QStringLiteral("htmlBody"), htmlBody, text);
    o.insert(QStringLiteral("preview"), preview);
    o.insert(QStringLiteral("date"), date_(date));
    json::putOptional(o, QStringLiteral("receivedDate"), receivedDate, date_);
    o.insert(QStringLiteral("isRead"), isRead);
    o.insert(QStringLiteral("isStarred"), isStarred);
    o.insert(QStringLiteral("isImportant"), isImportant);
    o.insert(QStringLiteral("isNoReply"), isNoReply);
    // Written as its own flag, not worked out from the attachments list. fromJson restores it the
    // same way, so code that changes the list has to keep the two in step itself.
    o.insert(QStringLiteral("hasAttachments"), hasAttachments);
    o.insert(QStringLiteral("isSpam"), isSpam);
    o.insert(QStringLiteral("isDeleted"), isDeleted);
    o.insert(QStringLiteral("containsRemoteResources"), containsRemoteResources);
    o.insert(QStringLiteral("hasBeenReplied"), hasBeenReplied);
    o.insert(QStringLiteral("isDraft"), isDraft);
    o.insert(QStringLiteral("tags"), coding::stringArray(tags));
    o.insert(QStringLiteral("aiTags"), coding::stringArray(aiTags));
    json::putOptional(o, QStringLiteral("aiSummary"), aiSummary, text);
    // Stored as the raw string, not the enumerator's number, so reordering the enum leaves stored
    // data readable while changing a raw string does not. The lambda is needed because rawValue is
    // overloaded and returns a QString.
    json::putOptional(o, QStringLiteral("aiPriority"), aiPriority,
                      [](EmailPriority p) { return QJsonValue(rawValue(p)); });
    o.insert(QStringLiteral("aiActionItems"), coding::stringArray(aiActionItems));
    json::putOptional(o, QStringLiteral("aiCategory"), aiCategory,
                      [](EmailCategory c) { return QJsonValue(rawValue(c)); });
    o.insert(QStringLiteral("attachments"), coding::recordArray(attachments, dates));
    o.insert(QStringLiteral("syncedAt"), date_(syncedAt));
    o.insert(QStringLiteral("updatedAt"), date_(updatedAt));
    json::putOptional(o, QStringLiteral("snoozedUntil"), snoozedUntil, date_);
    json::putOptional(o, QStringLiteral("replyLaterUntil"), replyLaterUntil, date_);
    json::putOptional(o, QStringLiteral("waitingSince"), waitingSince, date_);
    json::putOptional(o, QStringLiteral("internalNote"), internalNote, text);
    o.insert(QStringLiteral("isBodyLoaded"), isBodyLoaded);
    json::putOptional(o, QStringLiteral("bodyCachedAt"), bodyCachedAt, date_);
    return o;
}

// Reads every field without stopping at a failure and leaves the verdict to coding::finish at the
// end, so a partly filled message is never returned. The same date coding goes to the reader and
// to the decoders of the nested contacts and attachments.
std::optional<EmailMessage> EmailMessage::fromJson(const QJsonObject &object, QString *error, json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailMessage"), dates);
    // Built once and reused for the sender and the four contact lists.
    const auto contact = coding::decoder<EmailContact>(dates);
    // Starts from the tag constructor because the real values, including the id, are read one by
    // one below.
    EmailMessage m{Undecoded{}};
    m.id = r.uuid(QStringLiteral("id"));
    m.accountId = r.uuid(QStringLiteral("accountId"));
    m.folderId = r.optionalUuid(QStringLiteral("folderId"));
    // The bounds are exactly the range of quint32, 0 to 4294967295, so the cast below cannot wrap
    // a value that lies within them. When nothing is returned, uid is left as the constructor set
    // it.
    if (auto v = r.optionalInteger(QStringLiteral("uid"), 0, std::numeric_limits<quint32>::max()))
        m.uid = quint32(*v);
    m.messageId = r.optionalString(QStringLiteral("messageId"));
    m.inReplyTo = r.optionalString(QStringLiteral("inReplyTo"));
    m.threadId = r.optionalString(QStringLiteral("threadId"));
    m.subject = r.string(QStringLiteral("subject"));
    // The record comes back as an optional while the member is a plain contact, so it is assigned
    // only when there is a value to take. Otherwise the message goes on with its initial sender
    // until finish decides.
    if (auto v = r.record<EmailContact>(QStringLiteral("from"), contact))
        m.from = *v;
    m.to = r.records<EmailContact>(QStringLiteral("to"), contact);
    m.cc = r.records<EmailContact>(QStringLiteral("cc"), contact);
    m.bcc = r.records<EmailContact>(QStringLiteral("bcc"), contact);
    m.replyTo = r.records<EmailContact>(QStringLiteral("replyTo"), contact);
    m.textBody = r.optionalString(QStringLiteral("textBody"));
    m.htmlBody = r.optionalString(QStringLiteral("htmlBody"));
    m.preview = r.string(QStringLiteral("preview"));
    m.date = r.date(QStringLiteral("date"));
    m.receivedDate = r.optionalDate(QStringLiteral("receivedDate"));
    m.isRead = r.boolean(QStringLiteral("isRead"));
    m.isStarred = r.boolean(QStringLiteral("isStarred"));
    m.isImportant = r.boolean(QStringLiteral("isImportant"));
    m.isNoReply = r.boolean(QStringLiteral("isNoReply"));
    m.hasAttachments = r.boolean(QStringLiteral("hasAttachments"));
    m.isSpam = r.boolean(QStringLiteral("isSpam"));
    m.isDeleted = r.boolean(QStringLiteral("isDeleted"));
    m.containsRemoteResources = r.boolean(QStringLiteral("containsRemoteResources"));
    m.hasBeenReplied = r.boolean(QStringLiteral("hasBeenReplied"));
    m.isDraft = r.boolean(QStringLiteral("isDraft"));
    m.tags = r.stringList(QStringLiteral("tags"));
    m.aiTags = r.stringList(QStringLiteral("aiTags"));
    m.aiSummary = r.optionalString(QStringLiteral("aiSummary"));
    // The parser is exact and case-sensitive: "high" gives a priority, while "High" matches no
    // enumerator.
    m.aiPriority = r.optionalEnumeration<EmailPriority>(QStringLiteral("aiPriority"), emailPriorityFromRawValue);
    m.aiActionItems = r.stringList(QStringLiteral("aiActionItems"));
    m.aiCategory = r.optionalEnumeration<EmailCategory>(QStringLiteral("aiCategory"), emailCategoryFromRawValue);
    m.attachments = r.records<EmailAttachment>(QStringLiteral("attachments"), coding::decoder<EmailAttachment>(dates));
    m.syncedAt = r.date(QStringLiteral("syncedAt"));
    m.updatedAt = r.date(QStringLiteral("updatedAt"));
    m.snoozedUntil = r.optionalDate(QStringLiteral("snoozedUntil"));
    m.replyLaterUntil = r.optionalDate(QStringLiteral("replyLaterUntil"));
    m.waitingSince = r.optionalDate(QStringLiteral("waitingSince"));
    m.internalNote = r.optionalString(QStringLiteral("internalNote"));
    // Restored from its own key, independently of whether textBody or htmlBody was present.
    m.isBodyLoaded = r.boolean(QStringLiteral("isBodyLoaded"));
    m.bodyCachedAt = r.optionalDate(QStringLiteral("bodyCachedAt"));
    // This check has to come after the last read, since a field read later would not be covered by
    // it.
    if (!coding::finish(r, error))
        return std::nullopt;
    return m;
}

} // namespace orvelle
