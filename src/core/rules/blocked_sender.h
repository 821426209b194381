#pragma once
// One entry of an account's block list (table email_blocked_senders): a full address, "@domain"
// or a bare domain, stored trimmed and lower-cased. Plain value; equality compares all fields.
#include "platform/sqlite_value.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

struct BlockedSender {
    QUuid id;
    QUuid accountId;
    QString email;
    std::optional<QString> note;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const BlockedSender &other) const = default;

    // nullopt when id or account_id is not a UUID text or email is not text; note is text or none;
    // dates are numbers, NULL (or another class) read as 1970.
    static std::optional<BlockedSender> fromRow(const SqliteRow &row);
};

} // namespace orvelle
