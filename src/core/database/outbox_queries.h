#pragma once
// The statements of email_outbox_sends: one row per message handed to the SMTP server, keyed by
// the draft it was written in. 'sending' while the server has not answered DATA, 'accepted' from
// the moment it did. The draft guard and the start's settling read these.
#include "platform/sqlite_connection.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace orvelle::OutboxQueries {

// sending: the server cannot have the message yet; ending: its end went out, the server's answer
// not yet heard (it may have accepted it); accepted: it did.
enum class State { sending, ending, accepted };

struct Send {
    QUuid draftId;
    QUuid accountId;
    QUuid sentCopyId;
    State state = State::sending;
    QDateTime startedAt;
    std::optional<QDateTime> acceptedAt;
    QString messageId; // from 'ending' on
};

// A new send of the draft (a row left by an earlier try of it is replaced).
void begin(SqliteConnection &db, const Send &send);
// The message's end is about to go out under this Message-ID; false when there is no row for it.
bool markEnding(SqliteConnection &db, const QUuid &draftId, const QString &messageId);
// The server accepted the draft's message; false when there is no row for it.
bool markAccepted(SqliteConnection &db, const QUuid &draftId, const QDateTime &at);
void remove(SqliteConnection &db, const QUuid &draftId);
std::optional<Send> byDraft(SqliteConnection &db, const QUuid &draftId);
QList<Send> all(SqliteConnection &db);
// True when the server accepted a message written in this draft.
bool isAccepted(SqliteConnection &db, const QUuid &draftId);
// True when a stored row other than `exceptMessageId` still names the file as an attachment.
bool isAttachmentFileReferenced(SqliteConnection &db, const QString &localPath, const QUuid &exceptMessageId);
// True when a message row of this id exists.
bool messageExists(SqliteConnection &db, const QUuid &id);

// What the settling of one left-over row did.
struct Settled {
    QUuid draftId;
    bool accepted = false;  // the server had accepted: the message is in the local Sent folder
    bool draftKept = false; // not accepted: the draft is back as it was
    // Killed between the message's end and the server's answer, and no copy of it found: the draft
    // is back as it was, but the server may have the message (the person is told).
    bool maybeSent = false;
    // Killed between the message's end and the server's answer, and no copy of it stored: the
    // draft is back and the row stays until the server's Sent folders have been searched.
    bool awaitsServer = false;
    QString subject;
    // Attachment files of a removed draft that nothing else names any more.
    QStringList unusedAttachmentFiles;
};
// Settles the rows a process killed during a send left behind (inside the caller's write
// transaction): an accepted message gets its local Sent copy (named by sent_copy_id, written once)
// and its draft removed; a message the server never accepted keeps its draft, attachments and
// all. One killed while the server answered is accepted when a message of its Message-ID is
// stored (a copy the server filed), else kept as a draft with its row left for settleUnanswered
// (awaitsServer). Every other row is removed. sentFolderName names a local Sent folder that has to
// be created.
QList<Settled> settle(SqliteConnection &db, const QString &sentFolderName);
// The rows left for the server: killed between the message's end and the server's answer.
QList<Send> unanswered(SqliteConnection &db);
// Settles such a row once the server's Sent folders were searched for its Message-ID: found, it
// is accepted as above; not found, the draft stays and is reported maybeSent unless the server is
// known to file what it accepts. The row goes. Nothing (nullopt) when the row is no longer the
// same unanswered send (the draft was sent again meanwhile).
std::optional<Settled> settleUnanswered(SqliteConnection &db, const QUuid &draftId, const QString &messageId,
                                        bool onServer, bool serverFilesSentMail, const QString &sentFolderName);
// True when a message sent from the account (a local Sent copy) also came back in one of these
// server folders of it (those where sent mail may be filed), within ten minutes of its sending,
// under the same subject.
bool serverFilesSentMail(SqliteConnection &db, const QList<QUuid> &serverSentFolders);

} // namespace orvelle::OutboxQueries
