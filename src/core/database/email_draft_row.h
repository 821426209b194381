#pragma once
// The one writer of draft rows in email_messages. Every save of a local draft (the store's, and the
// MCP tools' that cannot reach the store) builds the record with record() and writes it with write()
// on the connection of its own write transaction, so a draft reads the same whichever way it came.
#include "model/email_message.h"
#include "platform/sqlite_connection.h"

#include <QDateTime>
#include <QUuid>

namespace orvelle::EmailDraftRow {

// What the user wrote; everything else of the row follows from it.
struct Content {
    QUuid draftId;
    QUuid accountId;
    QList<EmailContact> to;
    QList<EmailContact> cc;
    QList<EmailContact> bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<EmailAttachment> attachments;
};

// The stored form of a draft in `folderId`: sent from `fromAddress` (no name), read, dated,
// synced and updated `now`, its body complete, preview the body's first 200 characters, and no
// server identity (uid, Message-ID, thread), user state or AI results. hasAttachments stays false.
EmailMessage record(Content content, const QUuid &folderId, const QString &fromAddress, const QDateTime &now);

// Writes the draft over any row with its id, whole and in place (never a REPLACE, which would
// cascade to labels): every record column, rule_applied_at cleared, the attachment rows exactly the
// draft's. Throws the database's error (a missing account or folder fails its foreign key).
void write(SqliteConnection &db, const EmailMessage &draft);

// The id of the account's local Drafts folder, inserting its row when the account has none.
QUuid ensureLocalDraftsFolder(SqliteConnection &db, const QUuid &accountId);

} // namespace orvelle::EmailDraftRow
