// The statements of the automation tools on email_messages.
#include "database/message_queries_for_automation.h"

#include "database/account_visibility.h"

#include <QStringBuilder>

namespace orvelle::MessageQueries {

namespace {

// The column pieces end in a comma or a space so that they join directly, with or without the
// bodies between them.
const QString kCandidateColumns =
    QStringLiteral("id, account_id, folder_id, uid, message_id, subject, from_name, from_email, preview, ");
const QString kCandidateFlags =
    QStringLiteral("date, is_read, has_attachments, is_important, is_spam, is_deleted, tags ");
// The limit counts rows that passed the filters: a limit of 50 gives 50 messages if the account
// has that many that are neither deleted nor drafts.
const QString kCandidateWindow = QStringLiteral(
    "FROM email_messages WHERE +account_id = ? AND is_deleted = 0 AND is_draft = 0 ORDER BY date DESC LIMIT ?");

// Gives a condition on account_id that takes no bound value, so callers append it after AND and
// bind only their own arguments.
QString visible()
{
    return notPrivateAccount(QStringLiteral("account_id"));
}

QString columnName(FollowUpColumn column)
{
    // A column name cannot be bound as a parameter, so it is chosen from fixed names here. The
    // return after the switch covers a value outside the enumerators.
    switch (column) {
    case FollowUpColumn::replyLaterUntil:
        return QStringLiteral("reply_later_until");
    case FollowUpColumn::waitingSince:
        return QStringLiteral("waiting_since");
    case FollowUpColumn::snoozedUntil:
        return QStringLiteral("snoozed_until");
    }
    return QStringLiteral("reply_later_until");
}

} // namespace

SqliteStatement ruleCandidates(SqliteConnection &db, const QString &accountId, int limit, bool withBodies)
{
    // The bodies sit between preview and date, so later columns shift by two: counted from 0, date
    // is column 9 without bodies and 11 with them.
    const QString bodies = withBodies ? QStringLiteral("text_body, html_body, ") : QString();
    SqliteStatement statement =
        db.prepare(QStringLiteral("SELECT ") % kCandidateColumns % bodies % kCandidateFlags % kCandidateWindow);
    // Nothing has been read yet when the statement is returned; the rows come as the caller steps
    // it, so the connection must stay open until then.
    statement.bindAll({accountId, qint64(limit)});
    return statement;
}

// Writes each flag, the folder and the tags whether they changed or not, so the change must hold
// the current values of everything meant to stay; a field left at its default 0 clears that flag.
// The UID becomes NULL only when `moves` is set. `now` is bound twice, for rule_applied_at and
// updated_at.
void writeRuleChange(SqliteConnection &db, const QString &id, const RuleChange &change, double now)
{
    db.execute(QStringLiteral("UPDATE email_messages SET is_read = ?, is_important = ?, is_spam = ?, is_deleted = ?, "
                              "folder_id = ?, uid = CASE WHEN ? THEN NULL ELSE uid END, tags = ?, rule_applied_at = ?, "
                              "updated_at = ? WHERE id = ?"),
               {change.isRead, change.isImportant, change.isSpam, change.isDeleted, change.folder,
                qint64(change.moves ? 1 : 0), change.tagsJson, now, now, id});
}

std::optional<SqliteRow> aiTagsOf(SqliteConnection &db, const QString &id)
{
    // A row whose ai_tags is NULL still returns a row, unlike an id that is not found.
    return db.queryOne(QStringLiteral("SELECT ai_tags FROM email_messages WHERE id = ?"), {id});
}

void setAiTags(SqliteConnection &db, const QString &id, const QString &tagsJson, double now)
{
    db.execute(QStringLiteral("UPDATE email_messages SET ai_tags = ?, updated_at = ? WHERE id = ?"), {tagsJson, now, id});
}

QList<SqliteRow> recentAiTags(SqliteConnection &db, qint64 limit)
{
    // Both tests are needed: NULL means no tags were stored, '[]' is an empty JSON array.
    return db.query(QStringLiteral("SELECT ai_tags FROM email_messages WHERE ai_tags IS NOT NULL AND ai_tags != '[]' "
                                   "AND is_deleted = 0 AND is_spam = 0 AND ") %
                        visible() % QStringLiteral(" ORDER BY date DESC LIMIT ?"),
                    {limit});
}

QList<SqliteRow> taggedLike(SqliteConnection &db, const QString &likePattern, qint64 limit)
{
    // The pattern is bound whole, so the caller supplies the % signs: without them it must equal
    // the entire column text. The cast makes the comparison work on text whatever type the value
    // was stored as.
    return db.query(
        QStringLiteral("SELECT id, subject, from_email, from_name, preview, date, ai_tags FROM email_messages "
                       "WHERE ai_tags IS NOT NULL AND ai_tags != '[]' AND CAST(ai_tags AS TEXT) LIKE ? "
                       "AND is_deleted = 0 AND is_spam = 0 AND ") %
            visible() % QStringLiteral(" ORDER BY date DESC LIMIT ?"),
        {likePattern, limit});
}

std::optional<SqliteRow> visiblePlacement(SqliteConnection &db, const QString &id)
{
    // An unknown id and a message the visibility condition rejects both give nullopt, so the
    // caller cannot tell them apart.
    return db.queryOne(QStringLiteral("SELECT account_id, folder_id FROM email_messages WHERE id = ? AND ") % visible(),
                       {id});
}

void moveToFolder(SqliteConnection &db, const QString &id, const QString &folderId, const SqliteValue &uid,
                  double now)
{
    // The UID is written as given, so a NULL value clears the one from the old folder.
    db.execute(QStringLiteral("UPDATE email_messages SET folder_id = ?, uid = ?, updated_at = ? WHERE id = ?"),
               {folderId, uid, now, id});
}

void markVisibleDeleted(SqliteConnection &db, const QString &id, double now)
{
    // Sets a flag and keeps the row; queries with is_deleted = 0 then pass over it.
    db.execute(QStringLiteral("UPDATE email_messages SET is_deleted = 1, updated_at = ? WHERE id = ? AND ") % visible(),
               {now, id});
}

QList<SqliteRow> visibleFollowUps(SqliteConnection &db, FollowUpColumn followUp, qint64 limit)
{
    const QString column = columnName(followUp);
    // The chosen column is spliced in twice, as filter and as sort key. Rows without a value there
    // are left out, so NULLs cannot take the first places in the ascending order.
    const QString sql = QStringLiteral("SELECT id, subject, from_name, from_email, date, account_id, "
                                       "reply_later_until, waiting_since, snoozed_until FROM email_messages "
                                       "WHERE ") %
        column % QStringLiteral(" IS NOT NULL AND is_deleted = 0 AND ") % visible() % QStringLiteral(" ORDER BY ") %
        column % QStringLiteral(" ASC LIMIT ?");
    return db.query(sql, {limit});
}

std::optional<SqliteRow> visibleAccountOf(SqliteConnection &db, const QString &id)
{
    return db.queryOne(QStringLiteral("SELECT account_id FROM email_messages WHERE id = ? AND ") % visible(), {id});
}

std::optional<SqliteRow> visibleMessageRow(SqliteConnection &db, const QString &id)
{
    return db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ? AND ") % visible(), {id});
}

// Only the column is lowered, so an address with capitals would find nothing. For dates 900, 1000
// and 1100 and a bound of 1000, total is 3, recent is 2 since the bound is inclusive, and lastDate
// is 1100. The three reads are separate statements and describe the same state only if no write
// comes between them.
SenderActivity senderActivity(SqliteConnection &db, const QString &address, double recentBound)
{
    const QString shown = QStringLiteral(" AND ") % visible();
    SenderActivity a;
    a.total = db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE lower(from_email) = ? "
                                       "AND is_deleted = 0") %
                            shown,
                        {address})
                  .integer()
                  .value_or(0);
    a.recent = db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE lower(from_email) = "
                                        "? AND date >= ? AND is_deleted = 0") %
                             shown,
                         {address, recentBound})
                   .integer()
                   .value_or(0);
    // MAX() without a matching row is NULL, so lastDate is NULL when total is 0.
    a.lastDate = db.scalar(
        QStringLiteral("SELECT MAX(date) FROM email_messages WHERE lower(from_email) = ? AND is_deleted = 0") % shown,
        {address});
    return a;
}

} // namespace orvelle::MessageQueries
