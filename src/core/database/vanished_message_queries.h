#pragma once
// The statements behind "a folder lists what the server holds": the live rows of a folder whose
// UID the server's listing no longer has, and where such a row goes (another folder, merged into
// the copy already stored there, or away). Run inside the caller's read or write closure.
#include "platform/sqlite_connection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::VanishedMessageQueries {

struct StoredRow {
    QUuid id;
    quint32 uid = 0;
    std::optional<QString> messageId;
};

// The folder's rows that carry a UID and are not deleted locally, UIDs only (one index walk).
QList<quint32> liveStoredUids(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId);
QString liveStoredUidsSql();
// How often a row took a UID in the folder (email_folder_uid_changes; 0 before the first).
qint64 uidChanges(SqliteConnection &db, const QUuid &folderId);
// The folder's live rows with one of these UIDs.
QList<StoredRow> liveRowsWithUids(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                                  const QList<quint32> &uids);
// Another row of the account filed in `folderId` under that UID, or with that normalised
// Message-ID; `except` is never answered.
std::optional<QUuid> copyInFolder(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, quint32 uid,
                                  const std::optional<QString> &messageKey, const QUuid &except);
// The account's live rows with a UID and one of these normalised Message-IDs outside `folderId`.
struct PlacedRow {
    QUuid id;
    QUuid folderId;
    quint32 uid = 0;
    std::optional<QString> messageId;
};
QList<PlacedRow> copiesOutside(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                               const QStringList &messageKeys);
// Deletes the row; its attachments, labels and action items go with it (foreign keys).
void removeRow(SqliteConnection &db, const QUuid &id);

} // namespace orvelle::VanishedMessageQueries
