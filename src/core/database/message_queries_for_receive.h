#pragma once
// The statements the receive services run on email_messages: the unread-inbox count of the badge,
// the expired snoozes, the background receive's baseline and the notification's message lookup.
// Each runs on the connection it is given; the *Sql() texts are the statements as run.
#include "platform/sqlite_connection.h"

#include <QList>
#include <QUuid>
#include <optional>

namespace orvelle::MessageQueries {

// Unread inbox mail, a mail held in several folders or copies counted once; the accounts given
// are left out (one placeholder per account after the inbox line).
QString unreadInboxCountSql();
QString unreadInboxCountSql(qsizetype excludedAccountCount);
qint64 unreadInboxCount(SqliteConnection &db, const QList<QUuid> &excludedAccountIds);

// Argument: now in seconds.
QString expiredSnoozesSql();
QList<QUuid> expiredSnoozes(SqliteConnection &db, double now);

// message_id, uid, subject, from_email, date of a folder's rows; arguments account and folder.
QString receiveBaselineSql();
// The connection's cached baseline statement, bound; the caller steps it and resets it.
SqliteStatement &receiveBaseline(SqliteConnection &db, const QString &accountId, const QString &folderId);
QString highestStoredUidSql();
// NULL when the folder holds no row with a UID.
SqliteValue highestStoredUid(SqliteConnection &db, const QString &accountId, const QString &folderId);

// Whether the folder stores a row under each of these UIDs.
bool storesEveryUid(SqliteConnection &db, const QString &accountId, const QString &folderId,
                    const QList<quint32> &uids);

std::optional<SqliteRow> messageForNotification(SqliteConnection &db, const QUuid &id);

} // namespace orvelle::MessageQueries
