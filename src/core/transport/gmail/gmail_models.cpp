/*
 * Converts the Gmail and OAuth models to JSON objects and back. Each fromJson wraps the object in
 * a json::Reader, pulls the fields through it and lets finish decide from the reader's state
 * whether the value is handed out. Nested models are read by passing their own fromJson to the
 * reader, so a message is decoded from the top down through its payload. In the other direction,
 * unset optional fields are left out of the object.
 */
#include "transport/gmail/gmail_models.h"

#include "platform/json.h"

#include <QJsonArray>

namespace orvelle {

namespace {

// Last step of every fromJson here. The fields are read without checking each one, so after a
// failure the value may be half filled; it is then dropped and the reader's error passed on. A
// null error pointer means the caller does not want the text.
template <typename T>
std::optional<T> finish(const json::Reader &r, T value, QString *error)
{
    if (r.ok())
        return value;
    if (error)
        *error = r.error();
    return std::nullopt;
}

// Works for any model with a toJson; the order of the list is kept.
template <typename T>
QJsonArray toArray(const QList<T> &list)
{
    QJsonArray a;
    for (const T &item : list)
        a.append(item.toJson());
    return a;
}

// An unset value writes no key, not a JSON null. An empty string is set and is written.
void putString(QJsonObject &o, const char *key, const std::optional<QString> &v)
{
    if (v)
        o.insert(QLatin1String(key), *v);
}

} // namespace

QJsonObject GmailMessageReference::toJson() const
{
    return {{"id", id}, {"threadId", threadId}};
}

std::optional<GmailMessageReference> GmailMessageReference::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailMessageReference"));
    // The values are positional and both strings, so swapping them would still compile. Keep them
    // in the order of the struct's members.
    GmailMessageReference v{r.string("id"), r.string("threadId")};
    return finish(r, std::move(v), error);
}

QJsonObject GmailMessagesResponse::toJson() const
{
    QJsonObject o;
    // An unset list writes no key, while an empty one writes an empty array, so the two stay
    // distinct.
    if (messages)
        o.insert("messages", toArray(*messages));
    putString(o, "nextPageToken", nextPageToken);
    // JSON numbers are stored here as doubles, which hold whole numbers exactly up to 2^53.
    if (resultSizeEstimate)
        o.insert("resultSizeEstimate", double(*resultSizeEstimate));
    return o;
}

std::optional<GmailMessagesResponse> GmailMessagesResponse::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailMessagesResponse"));
    GmailMessagesResponse v;
    // Gmail leaves the key out when nothing matches. The list then stays unset, which is not an
    // error.
    if (r.has(QStringLiteral("messages")))
        v.messages = r.records<GmailMessageReference>("messages", &GmailMessageReference::fromJson);
    v.nextPageToken = r.optionalString("nextPageToken");
    v.resultSizeEstimate = r.optionalInteger("resultSizeEstimate");
    return finish(r, std::move(v), error);
}

QJsonObject GmailHeader::toJson() const
{
    return {{"name", name}, {"value", value}};
}

std::optional<GmailHeader> GmailHeader::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailHeader"));
    GmailHeader v{r.string("name"), r.string("value")};
    return finish(r, std::move(v), error);
}

QJsonObject GmailBody::toJson() const
{
    QJsonObject o;
    putString(o, "attachmentId", attachmentId);
    if (size)
        o.insert("size", double(*size));
    putString(o, "data", data);
    return o;
}

std::optional<GmailBody> GmailBody::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailBody"));
    // All three are optional: Gmail gives a large attachment an attachmentId to fetch it by
    // instead of inline data, and a container part has no content of its own.
    GmailBody v{r.optionalString("attachmentId"), r.optionalInteger("size"), r.optionalString("data")};
    return finish(r, std::move(v), error);
}

// Header names are case-insensitive in mail, so Message-ID also finds Message-Id. With duplicates
// the first one wins. A header present with an empty value returns an empty string, not nullopt.
std::optional<QString> GmailMessagePayload::header(const QString &name) const
{
    for (const GmailHeader &h : headers) {
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    }
    return std::nullopt;
}

// Recurses through the child parts, so the whole tree is written. The headers key is written even
// when the list is empty, unlike the optional fields.
QJsonObject GmailMessagePayload::toJson() const
{
    QJsonObject o;
    putString(o, "partId", partId);
    putString(o, "mimeType", mimeType);
    putString(o, "filename", filename);
    o.insert("headers", toArray(headers));
    if (body)
        o.insert("body", body->toJson());
    if (parts) {
        // Built by hand because toArray takes a QList and the parts are kept in a std::vector.
        QJsonArray a;
        for (const GmailMessagePayload &p : *parts)
            a.append(p.toJson());
        o.insert("parts", a);
    }
    return o;
}

// Calls itself through the reader for child parts, so the depth of recursion follows the nesting
// of the message.
std::optional<GmailMessagePayload> GmailMessagePayload::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailMessagePayload"));
    GmailMessagePayload v;
    v.partId = r.optionalString("partId");
    v.mimeType = r.optionalString("mimeType");
    v.filename = r.optionalString("filename");
    v.headers = r.records<GmailHeader>("headers", &GmailHeader::fromJson);
    // Once a read has failed the part will be rejected anyway, so the nested body and parts are
    // not decoded.
    if (r.ok() && r.has(QStringLiteral("body")))
        v.body = r.record<GmailBody>("body", &GmailBody::fromJson);
    if (r.ok() && r.has(QStringLiteral("parts"))) {
        // The reader returns a QList, copied here into the vector. The standard lets std::vector
        // be declared with a still incomplete element type, which a part that contains parts
        // needs.
        const QList<GmailMessagePayload> parts = r.records<GmailMessagePayload>("parts", &GmailMessagePayload::fromJson);
        v.parts = std::vector<GmailMessagePayload>(parts.begin(), parts.end());
    }
    return finish(r, std::move(v), error);
}

QJsonObject GmailMessage::toJson() const
{
    // historyId and internalDate are written as strings, the form the API uses for 64-bit numbers;
    // sizeEstimate is a plain number.
    return {{"id", id},
            {"threadId", threadId},
            {"labelIds", QJsonArray::fromStringList(labelIds)},
            {"snippet", snippet},
            {"payload", payload.toJson()},
            {"sizeEstimate", double(sizeEstimate)},
            {"historyId", historyId},
            {"internalDate", internalDate}};
}

std::optional<GmailMessage> GmailMessage::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailMessage"));
    GmailMessage v;
    v.id = r.string("id");
    v.threadId = r.string("threadId");
    v.labelIds = r.stringList("labelIds");
    v.snippet = r.string("snippet");
    // If no payload could be read, v.payload keeps its default, and finish settles from the
    // reader's state whether the message is rejected.
    if (auto p = r.record<GmailMessagePayload>("payload", &GmailMessagePayload::fromJson))
        v.payload = std::move(*p);
    v.sizeEstimate = r.integer("sizeEstimate");
    v.historyId = r.string("historyId");
    v.internalDate = r.string("internalDate");
    return finish(r, std::move(v), error);
}

QJsonObject GmailSendResponse::toJson() const
{
    return {{"id", id}, {"threadId", threadId}, {"labelIds", QJsonArray::fromStringList(labelIds)}};
}

std::optional<GmailSendResponse> GmailSendResponse::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailSendResponse"));
    // Positional again: id and threadId have the same type and must not change places.
    GmailSendResponse v{r.string("id"), r.string("threadId"), r.stringList("labelIds")};
    return finish(r, std::move(v), error);
}

QJsonObject GmailLabel::toJson() const
{
    // The two visibility settings are added only when set; the other three keys are always there.
    QJsonObject o{{"id", id}, {"name", name}, {"type", type}};
    putString(o, "messageListVisibility", messageListVisibility);
    putString(o, "labelListVisibility", labelListVisibility);
    return o;
}

std::optional<GmailLabel> GmailLabel::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailLabel"));
    // All five arguments are text, so the compiler would not notice a wrong order.
    GmailLabel v{r.string("id"), r.string("name"), r.string("type"), r.optionalString("messageListVisibility"),
                 r.optionalString("labelListVisibility")};
    return finish(r, std::move(v), error);
}

QJsonObject GmailLabelsResponse::toJson() const
{
    // The key is written even for an empty list.
    return {{"labels", toArray(labels)}};
}

std::optional<GmailLabelsResponse> GmailLabelsResponse::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("GmailLabelsResponse"));
    // GmailAPIService::listLabels unwraps this envelope and passes on only the list.
    GmailLabelsResponse v{r.records<GmailLabel>("labels", &GmailLabel::fromJson)};
    return finish(r, std::move(v), error);
}

QJsonObject OAuthTokenResponse::toJson() const
{
    // The keys are the snake_case names of the OAuth standard, which differ from the member names.
    // expires_in is a lifetime in seconds, not a point in time.
    QJsonObject o{{"access_token", accessToken},
                  {"expires_in", double(expiresIn)},
                  {"scope", scope},
                  {"token_type", tokenType}};
    putString(o, "refresh_token", refreshToken);
    return o;
}

std::optional<OAuthTokenResponse> OAuthTokenResponse::fromJson(const QJsonObject &o, QString *error)
{
    json::Reader r(o, QStringLiteral("OAuthTokenResponse"));
    OAuthTokenResponse v;
    v.accessToken = r.string("access_token");
    v.expiresIn = r.integer("expires_in");
    // The standard lets a token endpoint omit the refresh token, for instance when answering a
    // refresh. Unset here therefore means none was sent, not that the earlier one has ended.
    v.refreshToken = r.optionalString("refresh_token");
    v.scope = r.string("scope");
    v.tokenType = r.string("token_type");
    return finish(r, std::move(v), error);
}

} // namespace orvelle
