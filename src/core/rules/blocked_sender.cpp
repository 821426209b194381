/*
 * Builds a BlockedSender from a database row, refusing the row when an id or the address is
 * unusable but tolerating a missing note and unreadable dates.
 */
#include "rules/blocked_sender.h"

#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle {

namespace {

// SQLite may hand a number back as real or integer, so both are tried; anything else leaves 0
// seconds.
QDateTime dateColumn(const SqliteValue &v)
{
    double seconds = 0;
    if (const auto r = v.real())
        seconds = *r;
    else if (const auto i = v.integer())
        seconds = double(*i);
    return clock::fromSeconds(seconds);
}

} // namespace

std::optional<BlockedSender> BlockedSender::fromRow(const SqliteRow &row)
{
    const auto idText = row[QStringLiteral("id")].text();
    const auto accountText = row[QStringLiteral("account_id")].text();
    const auto email = row[QStringLiteral("email")].text();
    if (!idText || !accountText || !email)
        return std::nullopt;
    const auto id = uuid::parse(*idText);
    const auto accountId = uuid::parse(*accountText);
    if (!id || !accountId)
        return std::nullopt;
    BlockedSender b;
    b.id = *id;
    b.accountId = *accountId;
    b.email = *email;
    // A query may leave this column out; the note then stays unset and the row is still accepted.
    if (row.contains(QStringLiteral("note")))
        b.note = row[QStringLiteral("note")].text();
    b.createdAt = dateColumn(row[QStringLiteral("created_at")]);
    b.updatedAt = dateColumn(row[QStringLiteral("updated_at")]);
    return b;
}

} // namespace orvelle
