#pragma once
// JSON models of the Gmail REST API (v1) as the client returns them. Keys are the field names as
// written; a required key missing, null or mistyped fails the decode; optional keys may be missing
// or null and are left out when encoding. Texts are kept exactly as received.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace orvelle {

struct GmailMessageReference {
    QString id;
    QString threadId;

    QJsonObject toJson() const;
    static std::optional<GmailMessageReference> fromJson(const QJsonObject &o, QString *error = nullptr);
    bool operator==(const GmailMessageReference &) const = default;
};

struct GmailMessagesResponse {
    std::optional<QList<GmailMessageReference>> messages;
    std::optional<QString> nextPageToken;
    std::optional<qint64> resultSizeEstimate;

    QJsonObject toJson() const;
    static std::optional<GmailMessagesResponse> fromJson(const QJsonObject &o, QString *error = nullptr);
};

struct GmailHeader {
    QString name;
    QString value;

    QJsonObject toJson() const;
    static std::optional<GmailHeader> fromJson(const QJsonObject &o, QString *error = nullptr);
    bool operator==(const GmailHeader &) const = default;
};

struct GmailBody {
    std::optional<QString> attachmentId;
    std::optional<qint64> size;
    std::optional<QString> data; // base64url as the API sends it

    QJsonObject toJson() const;
    static std::optional<GmailBody> fromJson(const QJsonObject &o, QString *error = nullptr);
};

struct GmailMessagePayload {
    std::optional<QString> partId;
    std::optional<QString> mimeType;
    std::optional<QString> filename;
    QList<GmailHeader> headers;
    std::optional<GmailBody> body;
    std::optional<std::vector<GmailMessagePayload>> parts;

    // First header of that name, compared without regard to case.
    std::optional<QString> header(const QString &name) const;
    QJsonObject toJson() const;
    static std::optional<GmailMessagePayload> fromJson(const QJsonObject &o, QString *error = nullptr);
};

struct GmailMessage {
    QString id;
    QString threadId;
    QStringList labelIds;
    QString snippet;
    GmailMessagePayload payload;
    qint64 sizeEstimate = 0;
    QString historyId;
    QString internalDate; // milliseconds since 1970, as text

    QJsonObject toJson() const;
    static std::optional<GmailMessage> fromJson(const QJsonObject &o, QString *error = nullptr);
};

struct GmailSendResponse {
    QString id;
    QString threadId;
    QStringList labelIds;

    QJsonObject toJson() const;
    static std::optional<GmailSendResponse> fromJson(const QJsonObject &o, QString *error = nullptr);
};

struct GmailLabel {
    QString id;
    QString name;
    QString type;
    std::optional<QString> messageListVisibility;
    std::optional<QString> labelListVisibility;

    QJsonObject toJson() const;
    static std::optional<GmailLabel> fromJson(const QJsonObject &o, QString *error = nullptr);
};

struct GmailLabelsResponse {
    QList<GmailLabel> labels;

    QJsonObject toJson() const;
    static std::optional<GmailLabelsResponse> fromJson(const QJsonObject &o, QString *error = nullptr);
};

// The token endpoint's answer (OAuth 2.0, RFC 6749 §5.1).
struct OAuthTokenResponse {
    QString accessToken;
    qint64 expiresIn = 0;
    std::optional<QString> refreshToken;
    QString scope;
    QString tokenType;

    QJsonObject toJson() const;
    static std::optional<OAuthTokenResponse> fromJson(const QJsonObject &o, QString *error = nullptr);
};

} // namespace orvelle
