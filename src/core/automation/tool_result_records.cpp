/*
 * Converts the automation records to JSON objects and back. Each fromJson gives a json::Reader the
 * object and the record's name, reads the fields through it and leaves the verdict to finish, so
 * errors are checked once at the end and not after each field. The list and detail forms of a
 * message share one writer and one reader for their common fields. Keys are spelled out separately
 * on both sides, so a change to one must be made in the other.
 */
#include "automation/tool_result_records.h"

namespace orvelle {

namespace {

// Called after the last read, since the reader keeps the error until then. On failure the partly
// filled value is thrown away and the caller gets only the text, if it passed a place for it; on
// success *error is left untouched.
template<typename T> std::optional<T> finish(const json::Reader &r, T value, QString *error)
{
    if (r.ok())
        return value;
    if (error)
        *error = r.error();
    return std::nullopt;
}

// The eight fields shared by the list and detail forms of a message.
template<typename M> void writeMessageInfo(QJsonObject &o, const M &m, json::DateCoding dates)
{
    o.insert(QStringLiteral("id"), m.id);
    o.insert(QStringLiteral("subject"), m.subject);
    o.insert(QStringLiteral("from"), m.from);
    o.insert(QStringLiteral("to"), QJsonArray::fromStringList(m.to));
    // The coding is not recorded in the object, so it has to be read back with the same one.
    o.insert(QStringLiteral("date"), json::dateValue(m.date, dates));
    o.insert(QStringLiteral("isRead"), m.isRead);
    o.insert(QStringLiteral("isStarred"), m.isStarred);
    o.insert(QStringLiteral("snippet"), m.snippet);
}

// The counterpart of writeMessageInfo. It takes no date coding, because the reader received it
// when it was constructed.
template<typename M> void readMessageInfo(json::Reader &r, M &m)
{
    m.id = r.string(QStringLiteral("id"));
    m.subject = r.string(QStringLiteral("subject"));
    m.from = r.string(QStringLiteral("from"));
    m.to = r.stringList(QStringLiteral("to"));
    m.date = r.date(QStringLiteral("date"));
    m.isRead = r.boolean(QStringLiteral("isRead"));
    m.isStarred = r.boolean(QStringLiteral("isStarred"));
    m.snippet = r.string(QStringLiteral("snippet"));
}

} // namespace

QJsonObject EmailAccountInfo::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("displayName"), displayName},
                       {QStringLiteral("provider"), provider}};
}

std::optional<EmailAccountInfo> EmailAccountInfo::fromJson(const QJsonObject &object, QString *error)
{
    json::Reader r(object, QStringLiteral("EmailAccountInfo"));
    // The values fill the members by position, in the order id, email, displayName, provider. All
    // four are texts, so reordering the struct would swap them without a compile error.
    EmailAccountInfo v{r.string(QStringLiteral("id")), r.string(QStringLiteral("email")),
                       r.string(QStringLiteral("displayName")), r.string(QStringLiteral("provider"))};
    return finish(r, std::move(v), error);
}

QJsonObject EmailFolderInfo::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("unreadCount"), unreadCount},
                       {QStringLiteral("totalCount"), totalCount},
                       {QStringLiteral("path"), path}};
}

std::optional<EmailFolderInfo> EmailFolderInfo::fromJson(const QJsonObject &object, QString *error)
{
    json::Reader r(object, QStringLiteral("EmailFolderInfo"));
    // Filled by member name, so the order of the struct's members does not matter here.
    EmailFolderInfo v;
    v.id = r.string(QStringLiteral("id"));
    v.name = r.string(QStringLiteral("name"));
    v.unreadCount = r.integer(QStringLiteral("unreadCount"));
    v.totalCount = r.integer(QStringLiteral("totalCount"));
    v.path = r.string(QStringLiteral("path"));
    return finish(r, std::move(v), error);
}

// Writes just the shared fields. The default coding is the same as in fromJson, so a round trip
// without arguments matches.
QJsonObject EmailMessageInfo::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    writeMessageInfo(o, *this, dates);
    return o;
}

std::optional<EmailMessageInfo> EmailMessageInfo::fromJson(const QJsonObject &object, QString *error,
                                                           json::DateCoding dates)
{
    // The coding must be given here, since readMessageInfo relies on the reader for it.
    json::Reader r(object, QStringLiteral("EmailMessageInfo"), dates);
    EmailMessageInfo v;
    readMessageInfo(r, v);
    return finish(r, std::move(v), error);
}

// Describes the attachment only; its content is not part of the record.
QJsonObject EmailAttachmentInfo::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("filename"), filename},
                       {QStringLiteral("mimeType"), mimeType},
                       {QStringLiteral("size"), size}};
}

std::optional<EmailAttachmentInfo> EmailAttachmentInfo::fromJson(const QJsonObject &object, QString *error)
{
    json::Reader r(object, QStringLiteral("EmailAttachmentInfo"));
    EmailAttachmentInfo v;
    v.id = r.string(QStringLiteral("id"));
    v.filename = r.string(QStringLiteral("filename"));
    v.mimeType = r.string(QStringLiteral("mimeType"));
    v.size = r.integer(QStringLiteral("size"));
    return finish(r, std::move(v), error);
}

// Writes the shared fields first and then the detail ones. The result therefore holds every key
// that EmailMessageInfo::fromJson reads.
QJsonObject EmailMessageDetail::toJson(json::DateCoding dates) const
{
    QJsonObject o;
    writeMessageInfo(o, *this, dates);
    o.insert(QStringLiteral("body"), body);
    // An absent HTML body leaves the key out, while a present but empty one is a different state,
    // which the optional keeps apart.
    json::putOptional(o, QStringLiteral("htmlBody"), htmlBody, [](const QString &s) { return QJsonValue(s); });
    o.insert(QStringLiteral("cc"), QJsonArray::fromStringList(cc));
    o.insert(QStringLiteral("bcc"), QJsonArray::fromStringList(bcc));
    QJsonArray list;
    for (const EmailAttachmentInfo &a : attachments)
        list.append(a.toJson());
    // Written even when the list is empty, because decoding requires the key: no attachments gives
    // [].
    o.insert(QStringLiteral("attachments"), list);
    return o;
}

std::optional<EmailMessageDetail> EmailMessageDetail::fromJson(const QJsonObject &object, QString *error,
                                                               json::DateCoding dates)
{
    json::Reader r(object, QStringLiteral("EmailMessageDetail"), dates);
    EmailMessageDetail v;
    readMessageInfo(r, v);
    v.body = r.string(QStringLiteral("body"));
    // The one field read as optional, matching the key that toJson may leave out.
    v.htmlBody = r.optionalString(QStringLiteral("htmlBody"));
    v.cc = r.stringList(QStringLiteral("cc"));
    v.bcc = r.stringList(QStringLiteral("bcc"));
    // Decodes each element with the attachment's own fromJson, which puts the reason for a bad one
    // into why, so the reader can learn what was wrong inside the list.
    v.attachments =
        r.records<EmailAttachmentInfo>(QStringLiteral("attachments"), [](const QJsonObject &o, QString *why) {
            return EmailAttachmentInfo::fromJson(o, why);
        });
    return finish(r, std::move(v), error);
}

} // namespace orvelle
