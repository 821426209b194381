// The statements of scheduled sending over scheduled_messages.
#include "database/scheduled_message_queries_for_receive.h"

namespace orvelle::ScheduledMessageQueries {

namespace {

const QString kLoad = QStringLiteral("SELECT * FROM scheduled_messages WHERE status IN ('pending', 'sending')\n"
                                     "    ORDER BY scheduled_at ASC");
const QString kInsert =
    QStringLiteral("INSERT INTO scheduled_messages (id, account_id, to_contacts, cc_contacts, bcc_contacts,\n"
                   "        subject, body, html_body, attachments_json, scheduled_at, created_at, status,\n"
                   "        in_reply_to, message_references)\n"
                   "    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
const QString kUpdateStatus =
    QStringLiteral("UPDATE scheduled_messages SET status = ?, error_message = ? WHERE id = ?");
const QString kDelete = QStringLiteral("DELETE FROM scheduled_messages WHERE id = ?");

} // namespace

QString loadSql()
{
    return kLoad;
}
QString insertSql()
{
    return kInsert;
}
QString updateStatusSql()
{
    return kUpdateStatus;
}
QString deleteSql()
{
    return kDelete;
}

QList<SqliteRow> load(SqliteConnection &db)
{
    return db.query(kLoad);
}

void insert(SqliteConnection &db, const SqliteArguments &columns)
{
    db.execute(kInsert, columns);
}

void updateStatus(SqliteConnection &db, const QString &id, const QString &status, const SqliteValue &error)
{
    db.execute(kUpdateStatus, {status, error, id});
}

void remove(SqliteConnection &db, const QString &id)
{
    db.execute(kDelete, {id});
}

} // namespace orvelle::ScheduledMessageQueries
