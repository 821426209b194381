#pragma once
// The statements of the central store on single email_messages rows and on the copies of one
// mail: lookups by id, folder moves, user-state marks, thread ids, stored UIDs and the copy a body
// is fetched from. Every function runs on the connection it is given, inside the caller's
// transaction; values are bound, never spliced into the text.
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::MessageQueries {

// The row with that id, decoded with its attachments; none when there is none.
std::optional<EmailMessage> messageById(SqliteConnection &db, const QUuid &id);
// The ids among `ids` that still have a row (chunked below SQLite's variable limit).
QSet<QUuid> existingMessageIds(SqliteConnection &db, const QStringList &ids);

// Files the row under the folder with that UID (none: NULL).
void setFolderAndUid(SqliteConnection &db, const QUuid &messageId, const QUuid &folderId, std::optional<quint32> uid,
                     double now);
// Moves every row of one folder into another (folder rows being merged).
void moveFolderMessages(SqliteConnection &db, const QString &fromFolderId, const QString &toFolderId);

// Single-column marks of one row; true when the row exists.
bool setInternalNote(SqliteConnection &db, const QUuid &id, const SqliteValue &note, double now);
void markReplied(SqliteConnection &db, const QUuid &id, double now);
// How many of the rows with these ids are read.
qint64 countReadAmong(SqliteConnection &db, const QList<QUuid> &ids);

// The AI result columns of one row, already in their stored form; only those given are written.
struct AIColumns {
    std::optional<QString> aiTags; // JSON text
    std::optional<QString> aiPriority;
    std::optional<QString> aiSummary;
    std::optional<QString> aiActionItems; // JSON text
    std::optional<QString> aiCategory;
};
// The number of rows changed (0: the row is gone).
int writeAIColumns(SqliteConnection &db, const QUuid &id, const AIColumns &columns, double now);

// MAX(is_read) of the account's copies with the same subject and sender within a second of the
// date; none when there is no such copy.
std::optional<bool> maxReadOfLooseCopies(SqliteConnection &db, const QString &accountId, const QString &subject,
                                         const QString &fromEmail, double date);

// Sets the thread id on the account's copies of one mail that do not carry it yet: by normalised
// Message-ID, else by subject, sender and date.
void setThreadIdByMessageKey(SqliteConnection &db, const QString &threadId, double now, const QString &accountId,
                             const QString &messageKey);
void setThreadIdByLooseMatch(SqliteConnection &db, const QString &threadId, double now, const QString &accountId,
                             const QString &subject, const QString &fromEmail, double date);

// The UIDs stored for one folder of an account (valid 32-bit UIDs only).
QSet<quint32> storedUids(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId);
bool hasStoredUid(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId);
std::optional<quint32> smallestStoredUid(SqliteConnection &db, const QUuid &accountId, const QUuid &folderId);

// The stored copy to fetch or borrow a body from, in an existing folder: the row itself, else
// the same trimmed Message-ID, else the same subject, sender and date; copies with a body and
// inbox copies first.
struct BodySourceKey {
    QString accountId;
    QString id;
    QString messageId; // trimmed; empty: none
    QString subject;   // trimmed
    QString fromEmail; // lowered
    double date = 0;
};
std::optional<EmailMessage> bodySourceCopy(SqliteConnection &db, const BodySourceKey &key);

} // namespace orvelle::MessageQueries
