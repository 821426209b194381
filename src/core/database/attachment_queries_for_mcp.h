#pragma once
// The statements the mail tools run on email_attachments; runs on the caller's connection.
#include "platform/sqlite_connection.h"

#include <QUuid>

namespace orvelle::AttachmentQueries {

QList<SqliteRow> ofMessage(SqliteConnection &db, const QString &messageId);
QList<SqliteRow> ofMessageByFilename(SqliteConnection &db, const QUuid &messageId);
// By filename; none when the message belongs to a private account.
QList<SqliteRow> ofVisibleMessageByFilename(SqliteConnection &db, const QUuid &messageId);
void deleteOfMessage(SqliteConnection &db, const QString &messageId);

} // namespace orvelle::AttachmentQueries
