#pragma once
// One mailbox of one account: a server folder, or one of the two local-only folders (local Sent and
// local Drafts, marked by their reserved paths). Plain value identified by id; no equality of its own.
//
// The constructor stores name as the path when the given path is empty; decoding keeps values as read.
#include "platform/json.h"
#include "platform/uuid.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

enum class EmailFolderType { inbox, sent, drafts, trash, spam, archive, custom };

QList<EmailFolderType> allEmailFolderTypes();
QString rawValue(EmailFolderType type);
// Exact, case-sensitive.
std::optional<EmailFolderType> emailFolderTypeFromRawValue(const QString &raw);
QString iconName(EmailFolderType type);
inline size_t qHash(EmailFolderType t, size_t seed = 0) { return ::qHash(int(t), seed); }

struct EmailFolder {
    QUuid id;
    QUuid accountId;
    QString name; // as the server lists it; nested levels separated by "/"
    EmailFolderType type = EmailFolderType::custom;
    QString path; // server path to select, or a reserved local path
    qint64 unreadCount = 0;
    qint64 totalCount = 0;
    std::optional<QDateTime> lastSyncDate;

    EmailFolder() = default;
    EmailFolder(QUuid id, QUuid accountId, QString name, EmailFolderType type, QString path, qint64 unreadCount,
                qint64 totalCount, std::optional<QDateTime> lastSyncDate = std::nullopt);

    // path is exactly one of the two reserved local paths.
    bool isLocalFolder() const;
    // A user folder on the server: type custom and not a local folder.
    bool isServerCustomFolder() const;
    // The name windows show: a local folder's name in the interface language (its stored name is
    // whatever the language was when it was made), else name as stored.
    QString displayName() const;
    // The last non-empty "/"-separated piece of displayName() (all of it when it has no "/").
    QString leafName() const;
    // The name still holds an encoding: blank, a MIME encoded-word bracket, or a modified UTF-7 run.
    bool hasUndecodedName() const;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailFolder> fromJson(const QJsonObject &object, QString *error = nullptr,
                                               json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

} // namespace orvelle
