// The statements of the junk filter over email_blocked_senders.
#include "database/blocked_sender_queries_for_rules.h"

namespace orvelle::BlockedSenderQueries {

namespace {

const QString kLoadSql = QStringLiteral("    SELECT * FROM email_blocked_senders\n    ORDER BY updated_at DESC");
// On a conflict the stored id and created_at stay as they were and the new id is dropped, so an id
// passed to upsert is not necessarily the one in the table.
const QString kUpsertSql = QStringLiteral(
    "    INSERT INTO email_blocked_senders (\n        id, account_id, email, note, created_at, updated_at\n"
    "    ) VALUES (?, ?, ?, ?, ?, ?)\n    ON CONFLICT(account_id, email) DO UPDATE SET\n"
    "        note = excluded.note,\n        updated_at = excluded.updated_at");
const QString kDataVersionSql = QStringLiteral("PRAGMA data_version");
// total() gives 0.0 rather than NULL on an empty table. One row deleted and another added leave
// the count equal, which is why rowids and times are summed too.
const QString kShapeSql = QStringLiteral(
    "SELECT count(*), total(rowid), coalesce(max(updated_at), 0), total(updated_at) FROM email_blocked_senders");
const QString kDeleteSql = QStringLiteral("DELETE FROM email_blocked_senders WHERE id = ?");

} // namespace

QList<SqliteRow> all(SqliteConnection &db)
{
    return db.query(kLoadSql);
}

QString fingerprint(SqliteConnection &db)
{
    QString out = db.scalar(kDataVersionSql).toText();
    if (const auto row = db.queryOne(kShapeSql))
        for (int i = 0; i < 4; ++i)
            out += QLatin1Char('|') + row->value(i).toText();
    return out;
}

void upsert(SqliteConnection &db, const QString &id, const QString &accountId, const QString &email,
            const std::optional<QString> &note, double now)
{
    // `now` is bound twice, as created_at and updated_at; a conflict uses only the second.
    db.execute(kUpsertSql, {id, accountId, email, SqliteValue(note), now, now});
}

void remove(SqliteConnection &db, const QString &id)
{
    db.execute(kDeleteSql, {id});
}

} // namespace orvelle::BlockedSenderQueries
