// The statements of the automation tools on email_action_items.
#include "database/action_item_queries_for_automation.h"

#include "database/account_visibility.h"

#include <QStringBuilder>

namespace orvelle::ActionItemQueries {

namespace {

// One statement on one item; an item of a private account is left alone.
void updateVisible(SqliteConnection &db, const QString &assignments, QList<SqliteValue> values, const QString &id)
{
    // The id goes last because its placeholder follows those in the assignments; the values passed
    // in must match the assignments' question marks in number and order.
    values.append(id);
    // The assignments become part of the SQL text itself, so they must be fixed text, with data
    // passed only through the values. An item that is unknown or private matches no row and the
    // call changes nothing.
    db.execute(QStringLiteral("UPDATE email_action_items SET ") % assignments % QStringLiteral(" WHERE id = ? AND ") %
                   notPrivateAccount(QStringLiteral("account_id")),
               SqliteArguments(values));
}

} // namespace

QList<SqliteRow> visibleItems(SqliteConnection &db, const std::optional<QString> &state,
                              const std::optional<QString> &messageId, qint64 limit)
{
    // The privacy filter always opens the WHERE clause, so each optional filter can be added with
    // a plain AND.
    QString sql =
        QStringLiteral("SELECT * FROM email_action_items WHERE ") % notPrivateAccount(QStringLiteral("account_id"));
    // Values are bound by position, so each is appended together with its placeholder. With state
    // "open", no message and limit 20, the SQL ends in "AND state = ? ORDER BY created_at DESC
    // LIMIT ?" and the list is "open", 20.
    QList<SqliteValue> values;
    if (state) {
        sql += QStringLiteral(" AND state = ?");
        values.append(*state);
    }
    if (messageId) {
        sql += QStringLiteral(" AND message_id = ?");
        values.append(*messageId);
    }
    sql += QStringLiteral(" ORDER BY created_at DESC LIMIT ?");
    // SQLite reads a negative LIMIT as no limit.
    values.append(limit);
    return db.query(sql, SqliteArguments(values));
}

qint64 countWithTitleKey(SqliteConnection &db, const QString &messageId, const QString &titleKey)
{
    // Counts items in every state, done ones included, and applies no privacy filter.
    return db
        .scalar(QStringLiteral("SELECT COUNT(*) FROM email_action_items WHERE message_id = ? "
                               "AND title_key = ?"),
                {messageId, titleKey})
        .integer()
        .value_or(0);
}

void insertManual(SqliteConnection &db, const QString &id, const QString &messageId, const QString &accountId,
                  const QString &title, const QString &titleKey, const std::optional<double> &dueAt, double now)
{
    // The current time is bound twice, so created_at and updated_at start out equal.
    db.execute(QStringLiteral("INSERT INTO email_action_items (id, message_id, account_id, title, title_key, "
                              "due_at, state, source, snoozed_until, completed_at, created_at, updated_at) "
                              "VALUES (?, ?, ?, ?, ?, ?, 'open', 'manual', NULL, NULL, ?, ?)"),
               SqliteArguments(QList<SqliteValue>{id, messageId, accountId, title, titleKey,
                                                  dueAt ? SqliteValue(*dueAt) : SqliteValue(), now, now}));
}

void markDone(SqliteConnection &db, const QString &id, double now)
{
    // The first time fills completed_at, the second updated_at. Clearing snoozed_until keeps a
    // done item from holding on to a wake time.
    updateVisible(db, QStringLiteral("state = 'done', completed_at = ?, snoozed_until = NULL, updated_at = ?"),
                  {now, now}, id);
}

void snooze(SqliteConnection &db, const QString &id, double until, double now)
{
    updateVisible(db, QStringLiteral("state = 'snoozed', snoozed_until = ?, updated_at = ?"), {until, now}, id);
}

void reopen(SqliteConnection &db, const QString &id, double now)
{
    // Clears the marks of both other states, so the same call serves a done item and a snoozed
    // one.
    updateVisible(db, QStringLiteral("state = 'open', snoozed_until = NULL, completed_at = NULL, updated_at = ?"),
                  {now}, id);
}

} // namespace orvelle::ActionItemQueries
