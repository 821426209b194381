#include "mcp/mcp_local_copies.h"

#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_rows.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::MCPStdioServer {

namespace {

QString column(LocalCopyAssignment assignment)
{
    switch (assignment) {
    case LocalCopyAssignment::isRead:
        return QStringLiteral("is_read");
    case LocalCopyAssignment::isStarred:
        return QStringLiteral("is_starred");
    case LocalCopyAssignment::isDeleted:
        return QStringLiteral("is_deleted");
    case LocalCopyAssignment::aiTags:
        return QStringLiteral("ai_tags");
    case LocalCopyAssignment::hasBeenReplied:
        return QStringLiteral("has_been_replied");
    case LocalCopyAssignment::replyLaterUntil:
        return QStringLiteral("reply_later_until");
    case LocalCopyAssignment::waitingSince:
        return QStringLiteral("waiting_since");
    }
    return QStringLiteral("is_read");
}

constexpr double kDateTolerance = 0.001;

// The condition selecting the copies and its arguments. The Message-ID test repeats the
// expression of idx_messages_account_message_key so the lookup is served by that index; the exact
// TRIM comparison keeps the match case-sensitive.
struct CopyMatch {
    QString where;
    QList<SqliteValue> arguments;
};

CopyMatch copyMatch(SqliteConnection &db, const QUuid &messageId)
{
    const auto row =
        db.queryOne(QStringLiteral("SELECT account_id, message_id, subject, from_email, date FROM email_messages "
                                   "WHERE id = ? AND ") %
                        notPrivateAccount(QStringLiteral("account_id")),
                    {uuid::toText(messageId)});
    if (!row)
        throw MCPError(QStringLiteral("Message not found"));
    const QString accountId = textOr(*row, QStringLiteral("account_id"));
    const QString key = textOr(*row, QStringLiteral("message_id")).trimmed();
    if (!key.isEmpty())
        return {QStringLiteral("account_id = ? AND LOWER(TRIM(message_id)) = LOWER(?) AND TRIM(message_id) = ?"),
                {accountId, key, key}};
    const double date = secondsOr(*row, QStringLiteral("date"));
    return {QStringLiteral("account_id = ? AND date > ? AND date < ? AND COALESCE(subject, '') = ? "
                           "AND LOWER(COALESCE(from_email, '')) = LOWER(?)"),
            {accountId, date - kDateTolerance, date + kDateTolerance, textOr(*row, QStringLiteral("subject")),
             textOr(*row, QStringLiteral("from_email"))}};
}

} // namespace

QStringList localCopyIds(SqliteConnection &db, const QUuid &messageId)
{
    const CopyMatch match = copyMatch(db, messageId);
    const QString self = uuid::toText(messageId);
    QStringList ids{self};
    for (const SqliteRow &row :
         db.query(QStringLiteral("SELECT id FROM email_messages WHERE ") % match.where, match.arguments)) {
        const QString id = row.value(0).text().value_or(QString());
        if (id != self)
            ids.append(id);
    }
    return ids;
}

void updateLocalCopies(SqliteConnection &db, const QUuid &messageId, LocalCopyAssignment assignment,
                       const SqliteValue &value)
{
    const CopyMatch match = copyMatch(db, messageId);
    QList<SqliteValue> arguments{value, clock::nowSeconds()};
    arguments.append(match.arguments);
    db.execute(QStringLiteral("UPDATE email_messages SET ") % column(assignment) %
                   QStringLiteral(" = ?, updated_at = ? WHERE ") % match.where,
               arguments);
}

} // namespace orvelle::MCPStdioServer
