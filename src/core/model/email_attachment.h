#pragma once
// One attachment of a message: its MIME part, where a downloaded copy lives, and how the part is
// encoded. Plain value identified by id; equality compares every field.
#include "platform/json.h"
#include "platform/uuid.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailAttachment {
    QUuid id = uuid::create();
    QString filename;
    QString mimeType;
    qint64 size = 0;
    std::optional<QString> contentId;
    bool isInline = false;
    std::optional<QString> localPath; // absent until downloaded
    std::optional<QString> partPath;  // dotted MIME section ("1.2"); absent = fetch the whole message
    std::optional<QString> encoding;  // Content-Transfer-Encoding
    std::optional<QString> charset;

    // The size a user gets on disk: size counts the part as encoded, so a base64 part (lines of
    // 76 characters) decodes to three quarters of its characters.
    qint64 decodedSize() const;
    // decodedSize() in the byte-count file style ("999 bytes", "1.5 MB", "Zero KB").
    QString formattedSize() const;

    bool operator==(const EmailAttachment &other) const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailAttachment> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                   json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
