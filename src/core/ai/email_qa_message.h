#pragma once
// One turn of a mail question-and-answer conversation, which belongs to the caller. Value type.
#include "platform/uuid.h"

#include <QString>
#include <QUuid>

namespace orvelle {

struct EmailQAMessage {
    enum class Role { user, assistant };

    QUuid id = uuid::create();
    Role role = Role::user;
    QString content;

    // "user" or "assistant".
    static QString rawValue(Role role)
    {
        return role == Role::user ? QStringLiteral("user") : QStringLiteral("assistant");
    }
    bool operator==(const EmailQAMessage &) const = default;
};

} // namespace orvelle
