#pragma once
// SenderProfile: one's history with an address, as the profile panel shows it. Plain values.
#include "database/stored_contact.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct SenderProfile {
    struct RecentMessage {
        QUuid id; // the message copy
        QString subject;
        QDateTime date;
        bool isSent = false; // it went to the address (it is not from it)
        std::optional<QUuid> folderId;
        bool operator==(const RecentMessage &) const = default;
    };

    struct RecentAttachment {
        QUuid id;
        QString filename;
        qint64 size = 0; // bytes as stored
        QDateTime messageDate;
        QString messageSubject;
        bool operator==(const RecentAttachment &) const = default;
    };

    struct CoRecipient {
        QUuid id;      // fresh for every build, so two loads of the same data differ here
        QString email; // lower case
        std::optional<QString> name;
        qint64 count = 0;

        QString displayName() const { return name && !name->isEmpty() ? *name : email; }
        bool operator==(const CoRecipient &) const = default;
    };

    QString email; // lower-cased and trimmed
    std::optional<QString> displayName;
    qint64 totalReceived = 0;
    qint64 totalSent = 0;
    qint64 receivedLast30Days = 0;
    std::optional<QDateTime> firstSeen;
    std::optional<QDateTime> lastReceived;
    std::optional<QDateTime> lastSent;
    std::optional<int> frequencyRank;          // 1-based among the frequent contacts
    QList<RecentMessage> recentMessages;       // at most 10, newest first
    QList<RecentAttachment> recentAttachments; // at most 5, newest message first
    QList<CoRecipient> commonCoRecipients;     // at most 5, most frequent first
    std::optional<SenderCategory> category;
    std::optional<QString> note;
    bool isVIP = false;

    bool operator==(const SenderProfile &) const = default;
};

size_t qHash(const SenderProfile::RecentMessage &m, size_t seed = 0);
size_t qHash(const SenderProfile::RecentAttachment &a, size_t seed = 0);
size_t qHash(const SenderProfile::CoRecipient &c, size_t seed = 0);

} // namespace orvelle
