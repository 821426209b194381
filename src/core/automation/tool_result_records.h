#pragma once
// Plain records describing accounts, folders, messages and attachments for automation clients,
// with a JSON coding whose keys are the field names. Ids and addresses are plain texts. Encoding
// writes every key (htmlBody only when present); decoding requires every key except htmlBody
// (missing or null: absent) and ignores unknown keys. The date uses the coding the caller picks.
#include "platform/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle {

struct EmailAccountInfo {
    QString id;
    QString email;
    QString displayName;
    QString provider;

    bool operator==(const EmailAccountInfo &) const = default;
    QJsonObject toJson() const;
    static std::optional<EmailAccountInfo> fromJson(const QJsonObject &object, QString *error = nullptr);
};

struct EmailFolderInfo {
    QString id;
    QString name;
    qint64 unreadCount = 0;
    qint64 totalCount = 0;
    QString path;

    bool operator==(const EmailFolderInfo &) const = default;
    QJsonObject toJson() const;
    static std::optional<EmailFolderInfo> fromJson(const QJsonObject &object, QString *error = nullptr);
};

struct EmailMessageInfo {
    QString id;
    QString subject;
    QString from;
    QStringList to;
    QDateTime date;
    bool isRead = false;
    bool isStarred = false;
    QString snippet;

    bool operator==(const EmailMessageInfo &) const = default;
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailMessageInfo> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                    json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

struct EmailAttachmentInfo {
    QString id;
    QString filename;
    QString mimeType;
    qint64 size = 0;

    bool operator==(const EmailAttachmentInfo &) const = default;
    QJsonObject toJson() const;
    static std::optional<EmailAttachmentInfo> fromJson(const QJsonObject &object, QString *error = nullptr);
};

struct EmailMessageDetail {
    QString id;
    QString subject;
    QString from;
    QStringList to;
    QDateTime date;
    bool isRead = false;
    bool isStarred = false;
    QString snippet;
    QString body;
    std::optional<QString> htmlBody;
    QStringList cc;
    QStringList bcc;
    QList<EmailAttachmentInfo> attachments;

    bool operator==(const EmailMessageDetail &) const = default;
    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailMessageDetail> fromJson(const QJsonObject &object, QString *error = nullptr,
                                                      json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
