#pragma once
// Summary of one conversation thread of an account, kept by the thread store; and the threading
// headers of one message. Plain values; EmailThread is identified by id and has no equality.
#include "platform/json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle {

struct EmailThread {
    QUuid id;
    QUuid accountId;
    std::optional<QString> subject;       // of the message that opened the thread
    std::optional<QString> messageId;     // Message-ID of that message
    std::optional<QString> rootMessageId; // set to messageId when a thread is opened
    QStringList participantEmails;        // senders and To recipients in the order added
    qint64 messageCount = 0;
    qint64 unreadCount = 0;
    QDateTime lastMessageDate;
    QDateTime createdAt;
    QDateTime updatedAt;

    QJsonObject toJson(json::DateCoding dates = json::DateCoding::sinceReferenceDate) const;
    static std::optional<EmailThread> fromJson(const QJsonObject &object, QString *error = nullptr,
                                               json::DateCoding dates = json::DateCoding::sinceReferenceDate);
};

struct ThreadRelationship {
    QString messageId;
    std::optional<QString> inReplyTo;
    QStringList references; // in header order

    // inReplyTo, else the first reference, else absent.
    std::optional<QString> linkedMessageId() const
    {
        if (inReplyTo)
            return inReplyTo;
        if (!references.isEmpty())
            return references.first();
        return std::nullopt;
    }
};

} // namespace orvelle
