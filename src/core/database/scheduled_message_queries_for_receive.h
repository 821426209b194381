#pragma once
// The statements of scheduled sending over scheduled_messages; each runs on the connection it is
// given. The *Sql() texts are the statements as run.
#include "platform/sqlite_connection.h"

namespace orvelle::ScheduledMessageQueries {

// Pending and sending rows, the earliest first.
QString loadSql();
// Arguments in column order: id, account_id, to_contacts, cc_contacts, bcc_contacts, subject,
// body, html_body, attachments_json, scheduled_at, created_at, status, in_reply_to,
// message_references.
QString insertSql();
// Arguments: status, error_message, id.
QString updateStatusSql();
QString deleteSql();

QList<SqliteRow> load(SqliteConnection &db);
void insert(SqliteConnection &db, const SqliteArguments &columns);
void updateStatus(SqliteConnection &db, const QString &id, const QString &status, const SqliteValue &error);
void remove(SqliteConnection &db, const QString &id);

} // namespace orvelle::ScheduledMessageQueries
