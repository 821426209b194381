#pragma once
// The central store's operations on stored email_messages rows, on top of the row codec
// (EmailMessageRow): the record decoder with its derived values, the save that keeps the stored
// user state, and the reads and writes across the stored copies of one mail (same account and
// normalised Message-ID, else subject, sender and date). They run on the connection of the
// caller's transaction, throw the database's errors and touch no in-memory state.
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::EmailMessageRows {

// EmailMessageRow::decode plus the two derived values (preview from the text body, received date
// from the date) and the drafts rule: a row in a drafts folder is a draft.
EmailMessage decodeMessage(const SqliteRow &row, SqliteConnection &db);
// Decodes many rows of one query (drafts-folder answers shared between rows). These are list rows:
// a long body is left out of them (heldBody::release), the stored row keeps it.
QList<EmailMessage> decodeMessages(const QList<SqliteRow> &rows, SqliteConnection &db);

// Writes the record: into its own row when it has one, else into the stored copy of the same mail
// in its folder (findStoredMessageId), else a new row; preservingUserState keeps the stored row's
// user state. Skipped (logged) when the account is not stored; a stored read flag is never lowered.
void saveMessage(EmailMessage message, bool preservingUserState, SqliteConnection &db);
// Writes the record over the row `targetId` (the body kept when the record has none); nothing when
// there is no such row. A stored read flag is never lowered.
void updateMessage(EmailMessage message, const QUuid &targetId, SqliteConnection &db);
// The record's folder when it is stored, else the account's INBOX, else any folder of the account
// (both logged); none when the account has no folder.
std::optional<QString> resolveFolderIdForWrite(const EmailMessage &message, SqliteConnection &db);
// The record with the stored body of row `rowId` when it has none of its own.
EmailMessage loadMessageBody(EmailMessage message, const QUuid &rowId, SqliteConnection &db);
// Another stored copy of the record in its own folder (the whole account when it has no folder).
std::optional<QUuid> findStoredMessageId(const EmailMessage &message, SqliteConnection &db);
// The user-state fields a save keeps from the stored row (folder, flags, tags, dates, note).
void copyUserState(const EmailMessage &from, EmailMessage &into);

// Ids of the stored copies (Message-ID form, else the strict subject/sender/date form).
QList<QUuid> storedCopyIds(const EmailMessage &message, SqliteConnection &db);
// Sets is_read (and updated_at = now) on every stored copy.
void writeReadFlagToCopies(const EmailMessage &message, bool isRead, double now, SqliteConnection &db);
// The user state that spreads between copies (read only ever raised), as propagateUserState writes it.
void copyPropagatedUserState(const EmailMessage &from, EmailMessage &into);
// Writes the source's user state over every stored copy; the number of rows changed.
int propagateUserState(const EmailMessage &source, double now, SqliteConnection &db);
// Normalised Message-IDs of `messageIds` the account stores in folders other than `folderId`.
QSet<QString> archivedElsewhereMessageIds(SqliteConnection &db, const QStringList &messageIds, const QUuid &accountId,
                                          const QUuid &folderId);

// A fetched copy merged with the stored row `storedId` it rewrites.
struct StoredRewrite {
    EmailMessage merged;
    QUuid storedId;
};
// Each rewrite in its own savepoint (the stored user state kept, read never lowered); one failing
// is rolled back and logged. The subjects of those written.
QStringList rewriteStoredCopies(SqliteConnection &db, const QList<StoredRewrite> &rewrites);

} // namespace orvelle::EmailMessageRows
