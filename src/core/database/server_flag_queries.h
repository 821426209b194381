#pragma once
// The statements of the flag reconciliation between a server folder and its stored rows: the
// folder's basis for the next report, the three-way decision over a report, and what a push that
// reached the server leaves. On the connection of the caller's transaction.
#include "model/email_message.h"
#include "model/server_flags.h"
#include "platform/sqlite_connection.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

namespace orvelle::ServerFlagQueries {

// The folder's last mark; with `withUids` its stored UIDs too (what a FLAGS fetch asks for).
FolderFlagBasis basis(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, bool withUids);

// What a report changed and what it leaves to send.
struct TakenReport {
    QList<EmailMessage> read;        // rows whose local \Seen became set (as stored now)
    QList<EmailMessage> unread;      // rows whose local \Seen became clear
    QList<QPair<QUuid, bool>> stars; // rows whose local \Flagged changed, with the new value
    QList<FlagPush> pushes;          // local flags the server does not have, by UID
};

// Decides every reported UID stored in the folder three-way (decideFlag), writes the rows that
// change (a taken \Seen reaches every stored copy of the message), adds the folder's rows whose
// local flags the server has not been told (those not in the report) to the pushes, and records
// `mark` as the folder's state.
TakenReport takeReport(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                       const QList<ReportedFlags> &report, const FolderFlagMark &mark, double now);

// The local flags of the account's rows with a UID that the server has not been told, by folder.
QHash<QUuid, QList<FlagPush>> unsent(SqliteConnection &db, const QUuid &accountId);

// The same for the rows of these ids (canonical text) only.
QHash<QUuid, QList<FlagPush>> unsentOfRows(SqliteConnection &db, const QStringList &ids);

// The server now has the pushed flags of these UIDs.
void recordPushed(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, const QList<FlagPush> &pushed);

} // namespace orvelle::ServerFlagQueries
