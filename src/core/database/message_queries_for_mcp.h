#pragma once
// The statements the mail tools run on email_messages. Rows of private accounts are left out
// wherever a tool reads mail; every function runs on the connection of a read or write the caller
// already holds.
#include "platform/sqlite_connection.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::MessageQueries {

// One page of a folder, newest first; a trash folder also lists the account's deleted mail, a
// spam folder its junk.
QList<SqliteRow> folderPageForTools(SqliteConnection &db, const QString &folderType, const QString &accountId,
                                    const QString &folderId, qint64 limit, qint64 offset);
// The stored has_attachments flag of one row; NULL when there is no row.
SqliteValue storedAttachmentFlag(SqliteConnection &db, const QUuid &id);
// Every column of one visible message (EmailMessageRow::columns()).
std::optional<SqliteRow> visibleMessage(SqliteConnection &db, const QUuid &id);
// Every column of one visible draft.
std::optional<SqliteRow> visibleDraft(SqliteConnection &db, const QUuid &id);
// is_draft and account_id of any row with that id.
std::optional<SqliteRow> draftStateOf(SqliteConnection &db, const QString &id);
// The visible drafts (flagged, or in a drafts folder or the local drafts folder at `draftsPath`),
// last changed first; of one account when `accountId` is not empty.
QList<SqliteRow> visibleDrafts(SqliteConnection &db, const QString &draftsPath, const QString &accountId, qint64 limit);
// message_id, uid, subject, from_email and date of every row of the folder.
QList<SqliteRow> identityKeysOfFolder(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId);
// The same columns of the folder's rows up to `upToRowid` whose one identity field equals `value`:
// the Message-ID trimmed in any ASCII case, the UID, or the subject of a row without a UID.
enum class IdentityField { messageId, uid, subjectWithoutUid };
QList<SqliteRow> identityKeysMatching(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId,
                                      qint64 upToRowid, IdentityField field, const SqliteValue &value);
bool folderHasRows(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId);
// The highest rowid of the table: rows up to it exist now.
qint64 lastRowid(SqliteConnection &db);
// The folder's rows stored after `afterRowid`, and how many of them have a UID above `aboveUid`
// (every one of them without that bound).
struct RowsStoredSince {
    qint64 rows = 0;
    qint64 aboveUid = 0;
};
RowsStoredSince rowsStoredSince(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId, qint64 afterRowid,
                                std::optional<qint64> aboveUid);
std::optional<QUuid> idByUid(SqliteConnection &db, const QString &accountId, const QString &folderId, qint64 uid);
std::optional<QUuid> idByMessageId(SqliteConnection &db, const QString &accountId, const QString &folderId,
                                   const QString &messageId);

// Writes the fields a body fetch produced; a preview only over the header stand-in. changes()
// afterwards tells whether the row still exists.
void saveFetchedBody(SqliteConnection &db, const QString &id, const std::optional<QString> &textBody,
                     const std::optional<QString> &htmlBody, bool hasAttachments, double cachedAt);
void setPreviewOverStandIn(SqliteConnection &db, const QString &id, const QString &preview);

// Search over the visible, not deleted, not junk mail with one LIKE pattern on subject, sender,
// preview and text body, newest first; of one account when `accountId` is not empty.
struct SearchRequest {
    QString accountId;
    QString pattern;      // "%query%", with the query's %, _ and \ escaped by \ (LIKE ... ESCAPE '\')
    QString indexQuery;   // FTS5 phrase of the query's longest literal run
    qint64 limit = 0;
};
// Index hits plus the rows the index has yet to catch up on, each counted up to `cap`.
qint64 searchIndexCandidates(SqliteConnection &db, const QString &indexQuery, qint64 cap);
// The date-ordered scan.
QList<SqliteRow> searchByScan(SqliteConnection &db, const SearchRequest &request);
// Only the index hits (and pending rows), re-checked with the same LIKE, in the scan's order.
QList<SqliteRow> searchByIndexHits(SqliteConnection &db, const SearchRequest &request);

// The server folders a server-side search looks in: those of the enabled, visible accounts (or of
// the one given) that hold stored mail with a UID; columns account_id and id.
QList<SqliteRow> serverSearchFolders(SqliteConnection &db, const QString &accountId);
// The visible, not deleted, not junk rows of the folder with these UIDs.
QList<SqliteRow> searchableRowsWithUids(SqliteConnection &db, const QString &accountId, const QString &folderId,
                                        const QList<quint32> &uids);

// The local copies of one message: the rows of its account with the same trimmed Message-ID, or
// for a message without one the same subject, sender in any case and a date less than a
// millisecond apart.
enum class LocalCopyColumn {
    isRead,
    isStarred,
    isDeleted,
    aiTags,
    hasBeenReplied,
    replyLaterUntil,
    waitingSince,
};
struct CopyMatch {
    QString where;
    QList<SqliteValue> arguments;
};
// Nothing when the message is missing or belongs to a private account.
std::optional<CopyMatch> localCopyMatch(SqliteConnection &db, const QUuid &messageId);
QStringList localCopyIds(SqliteConnection &db, const CopyMatch &match);
void updateLocalCopies(SqliteConnection &db, const CopyMatch &match, LocalCopyColumn column, const SqliteValue &value,
                       double updatedAt);

} // namespace orvelle::MessageQueries
