// The statements of the automation tools on contacts.
#include "database/contact_queries_for_automation.h"

#include "platform/uuid.h"

#include <QStringBuilder>

namespace orvelle::ContactQueries {

namespace {

// Updates first and inserts only when no row matched. `column` holds the SET list and `assigned`
// its values in the same order; the address must already be lower-cased, as only the stored side
// goes through lower().
void train(SqliteConnection &db, const QString &address, const QString &column, const QList<SqliteValue> &assigned,
           const QString &insertColumns, const QString &conflictUpdate, double now)
{
    QList<SqliteValue> values = assigned;
    values.append(address);
    db.execute(QStringLiteral("UPDATE contacts SET ") % column % QStringLiteral(" WHERE lower(email) = ?"),
               SqliteArguments(values));
    // Has to follow the UPDATE directly, as it reports the last statement's count. SQLite counts
    // matched rows even when the values stay the same, so retraining with an equal value does not
    // fall through to the insert.
    if (db.changes() > 0)
        return;
    // The order follows the fixed columns id, email, last_used; frequency and source are literals.
    // Two assigned values add ", ?, ?", making five bound values in all.
    QList<SqliteValue> insert{uuid::toText(uuid::create()), address, now};
    insert.append(assigned);
    QString placeholders;
    for (qsizetype i = 0; i < assigned.size(); ++i)
        placeholders += QStringLiteral(", ?");
    db.execute(QStringLiteral("INSERT INTO contacts (id, email, frequency, last_used, source, ") % insertColumns %
                   QStringLiteral(") VALUES (?, ?, 1, ?, 'manual'") % placeholders %
                   QStringLiteral(") ON CONFLICT(email) DO UPDATE SET ") % conflictUpdate,
               SqliteArguments(insert));
}

} // namespace

std::optional<SqliteRow> trainingOf(SqliteConnection &db, const QString &lowerCasedAddress)
{
    return db.queryOne(QStringLiteral("SELECT name, category, note, trained_at, frequency FROM "
                                      "contacts WHERE lower(email) = ?"),
                       {lowerCasedAddress});
}

// The limit is bound last because its placeholder comes after the optional category's. SQLite
// takes a negative limit as no limit.
QList<SqliteRow> byFrequency(SqliteConnection &db, const std::optional<QString> &category, qint64 limit)
{
    QString sql = QStringLiteral("SELECT * FROM contacts");
    QList<SqliteValue> values;
    if (category) {
        sql += QStringLiteral(" WHERE category = ?");
        values.append(*category);
    }
    sql += QStringLiteral(" ORDER BY frequency DESC, last_used DESC LIMIT ?");
    values.append(limit);
    return db.query(sql, SqliteArguments(values));
}

void trainCategory(SqliteConnection &db, const QString &address, const SqliteValue &category,
                   const SqliteValue &trainedAt, double now)
{
    train(db, address, QStringLiteral("category = ?, trained_at = ?"), {category, trainedAt},
          QStringLiteral("category, trained_at"),
          QStringLiteral("category = excluded.category, trained_at = excluded.trained_at"), now);
}

void trainNote(SqliteConnection &db, const QString &address, const SqliteValue &note, double now)
{
    train(db, address, QStringLiteral("note = ?"), {note}, QStringLiteral("note"),
          QStringLiteral("note = excluded.note"), now);
}

} // namespace orvelle::ContactQueries
