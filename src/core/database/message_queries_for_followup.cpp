// The statements of follow-up and internal notes on email_messages.
#include "database/message_queries_for_followup.h"

#include "platform/uuid.h"

namespace orvelle::MessageQueries {

namespace {

const QString kDueCount = QStringLiteral("    SELECT COUNT(*) FROM email_messages\n"
                                         "    WHERE reply_later_until IS NOT NULL AND reply_later_until <= ? "
                                         "AND is_deleted = 0");
const QString kOverdueCount = QStringLiteral("    SELECT COUNT(*) FROM email_messages\n"
                                             "    WHERE waiting_since IS NOT NULL AND waiting_since <= ? "
                                             "AND is_deleted = 0");
// "IS NOT NULL" written as a range: with it the planner counts over the index instead of scanning.
const QString kReplyLaterCount = QStringLiteral("    SELECT COUNT(*) FROM email_messages\n"
                                                "    WHERE reply_later_until > -1.0e300 AND is_deleted = 0");
const QString kWaitingCount = QStringLiteral("    SELECT COUNT(*) FROM email_messages\n"
                                             "    WHERE waiting_since > -1.0e300 AND is_deleted = 0");

const QString kReplyLaterList = QStringLiteral("    SELECT id FROM email_messages\n"
                                               "    WHERE reply_later_until IS NOT NULL AND is_deleted = 0\n"
                                               "    ORDER BY reply_later_until ASC");
const QString kWaitingList = QStringLiteral("    SELECT id FROM email_messages\n"
                                            "    WHERE waiting_since IS NOT NULL AND is_deleted = 0\n"
                                            "    ORDER BY waiting_since ASC");
const QString kSnoozedList = QStringLiteral("    SELECT id FROM email_messages\n"
                                            "    WHERE snoozed_until IS NOT NULL AND is_deleted = 0\n"
                                            "    ORDER BY snoozed_until ASC");

const QString kDueScan = QStringLiteral("    SELECT id, account_id, subject, reply_later_until FROM email_messages\n"
                                        "    WHERE reply_later_until IS NOT NULL AND reply_later_until <= ? "
                                        "AND is_deleted = 0");
const QString kClearDue = QStringLiteral("    UPDATE email_messages SET reply_later_until = NULL, updated_at = ?\n"
                                         "    WHERE id = ?");
const QString kOverdueScan = QStringLiteral("    SELECT id, account_id, subject, waiting_since FROM email_messages\n"
                                            "    WHERE waiting_since IS NOT NULL AND waiting_since <= ? "
                                            "AND is_deleted = 0");

const QString kNoted = QStringLiteral(
    "SELECT id, subject, from_name, from_email, date, internal_note, updated_at, account_id FROM email_messages "
    "WHERE internal_note IS NOT NULL AND TRIM(internal_note) != '' ORDER BY updated_at DESC LIMIT 200");
const QString kNotedCount =
    QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE internal_note IS NOT NULL AND TRIM(internal_note) != ''");

} // namespace

FollowUpCounts followUpCounts(SqliteConnection &db, double now, double waitingThreshold)
{
    FollowUpCounts c;
    c.due = db.scalar(kDueCount, {now}).integer().value_or(0);
    c.overdue = db.scalar(kOverdueCount, {waitingThreshold}).integer().value_or(0);
    c.replyLater = db.scalar(kReplyLaterCount).integer().value_or(0);
    c.waiting = db.scalar(kWaitingCount).integer().value_or(0);
    return c;
}

QStringList followUpCountStatements()
{
    return {kDueCount, kOverdueCount, kReplyLaterCount, kWaitingCount};
}

QString followUpListSql(FollowUpList list)
{
    switch (list) {
    case FollowUpList::replyLater:
        return kReplyLaterList;
    case FollowUpList::waiting:
        return kWaitingList;
    case FollowUpList::snoozed:
        return kSnoozedList;
    }
    return kReplyLaterList;
}

QList<QUuid> followUpListIds(SqliteConnection &db, FollowUpList list)
{
    QList<QUuid> out;
    SqliteStatement &statement = db.cached(followUpListSql(list));
    while (statement.step()) {
        const auto text = statement.value(0).text();
        if (const auto id = text ? uuid::parse(*text) : std::nullopt)
            out.append(*id);
    }
    statement.reset();
    return out;
}

QList<SqliteRow> dueReplyLater(SqliteConnection &db, double now)
{
    return db.query(kDueScan, {now});
}

void clearReplyLater(SqliteConnection &db, const QUuid &id, double updatedAt)
{
    db.execute(kClearDue, {updatedAt, uuid::toText(id)});
}

QList<SqliteRow> overdueWaiting(SqliteConnection &db, double threshold)
{
    return db.query(kOverdueScan, {threshold});
}

SqliteStatement &notedMessages(SqliteConnection &db)
{
    return db.cached(kNoted);
}

qint64 notedCount(SqliteConnection &db)
{
    return db.scalar(kNotedCount).integer().value_or(0);
}

} // namespace orvelle::MessageQueries
