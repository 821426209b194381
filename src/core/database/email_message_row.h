#pragma once
// The one row codec of email_messages (and its email_attachments rows): decode() reads EVERY
// column into an EmailMessage, encode writes every column that has a record field, so no reader
// hands out a partial record that could be written back over stored fields. The central store
// reuses these functions. rule_applied_at has no record field and is never written here.
//
// Lists (contacts, tags, AI tags, AI action items) are written as JSON text; readers accept text or
// a blob holding JSON (older rows). Ids are canonical upper-case UUID text, dates REAL seconds
// since 1970, flags 0/1. Pure functions; they run on the connection they are given.
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <span>

namespace orvelle::EmailMessageRow {

// Column list for SELECT of everything decode() reads, e.g. "SELECT " + columns() + " FROM ...".
// With a table alias: columns("m") gives "m.id, m.account_id, ...".
QString columns(const QString &alias = QString());

// Throws EmailDatabaseError::invalidData when id or account_id is not a UUID text, or uid is out of
// the 32-bit range. Attachments are loaded from the connection.
EmailMessage decode(const SqliteRow &row, SqliteConnection &db);
// Same, with the attachments given (for bulk reads).
EmailMessage decode(const SqliteRow &row, QList<EmailAttachment> attachments);
// Every attachment row of one message, in rowid order; rows with a bad id are skipped.
QList<EmailAttachment> loadAttachments(SqliteConnection &db, const QUuid &messageRowId);
// The same for many messages in one statement per 500 ids; messages without attachments are absent.
QHash<QUuid, QList<EmailAttachment>> loadAttachments(SqliteConnection &db, const QList<QUuid> &messageRowIds);

// Inserts the message, or updates every record column of the row with the same id in place
// (ON CONFLICT(id) DO UPDATE: never a REPLACE, which would cascade to labels and action items).
void upsert(SqliteConnection &db, const EmailMessage &message);
// Same for many messages, several rows per statement (far cheaper per row: each statement pays for
// its own savepoint, and the search index flushes at each one). Rows are written in list order, so
// a repeated id ends as its last copy. Attachments are not written.
void upsert(SqliteConnection &db, const QList<EmailMessage> &messages);
// Same for a run of messages in place.
void upsert(SqliteConnection &db, std::span<const EmailMessage> messages);
// Upserts the message's attachment rows by id (rows of other attachments stay).
void upsertAttachments(SqliteConnection &db, const EmailMessage &message);

// JSON text of the list columns, and their lenient readers (text or blob; anything else empty).
QString contactsJson(const QList<EmailContact> &contacts);
QString stringsJson(const QStringList &strings);
QList<EmailContact> contactsFromValue(const SqliteValue &value);
QStringList stringsFromValue(const SqliteValue &value);

} // namespace orvelle::EmailMessageRow
