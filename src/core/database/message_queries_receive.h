#pragma once
// The database side of saving a fetched batch, inside the caller's read or write transaction: the
// stored copies of the batch looked up and the new rows written with a few statements per batch
// (grouped by account and folder, in chunks below SQLite's variable limit), not per message. The
// results equal those of the one-message statements they replace (EmailDeduplicationService::
// findExisting, EmailMessageRows::saveMessage); only messages those statements would treat specially
// (no Message-ID, a row of their own, a stored copy to merge into, an unknown folder) take the
// one-message path, in batch order.
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle::MessageQueries {

struct StoredCopy {
    std::optional<EmailMessage> stored;
    bool failed = false; // the lookup failed (error): the message counts as new
    QString error;
};

// For each message of the batch, in order, its stored copy: in the folder it was fetched from (also
// for a copy the junk filter files elsewhere) by UID, then by Message-ID; a filed copy not found
// there, by Message-ID in its new folder.
QList<StoredCopy> findStoredCopies(SqliteConnection &db, const QList<EmailMessage> &batch,
                                   const QUuid &fetchedFolderId);

struct WriteOutcome {
    QList<EmailMessage> fresh; // rows that did not exist before this write
    int failed = 0;
    QHash<QUuid, QUuid> mergedThreads; // conversations the new mail merged: absorbed -> kept
};

// Writes new messages as EmailMessageRows::saveMessage does (user state of a stored copy kept), each
// filed in another folder than the fetched one without its UID. A failing message is rolled back
// alone; the others are written.
WriteOutcome writeNewMessages(SqliteConnection &db, const QList<EmailMessage> &messages, const QUuid &fetchedFolderId);

// MAX(is_read) of the stored copies of one account by normalised Message-ID; keys without a
// stored copy are absent.
QHash<QString, bool> readFlagsByMessageKey(SqliteConnection &db, const QUuid &accountId, const QStringList &keys);

} // namespace orvelle::MessageQueries
