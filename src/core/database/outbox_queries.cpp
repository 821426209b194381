/*
 * Tracks each draft's send in one email_outbox_sends row, so that an interrupted send can be
 * resolved later. A row starts through begin and advances through markEnding (which stores the
 * Message-ID) and markAccepted. settle then goes over the rows left behind and removes those it
 * can decide from the database. Rows in state ending that have a Message-ID and a draft but no
 * stored copy stay; unanswered lists such rows, and settleUnanswered closes each with the server's
 * answer. Both settling paths share settleAccepted, which turns the draft into a local Sent copy.
 * Nothing here opens a transaction, so grouping the statements is up to the caller.
 */
#include "database/outbox_queries.h"

#include "database/draft_queries.h"
#include "database/email_message_row.h"
#include "database/folder_queries.h"
#include "model/mail_store_keys.h"
#include "platform/clock.h"
#include "platform/uuid.h"

namespace orvelle::OutboxQueries {

namespace {

// These texts are also written out in the SQL of markEnding, markAccepted and isAccepted, so a
// changed spelling has to change there too.
QString stateText(State state)
{
    switch (state) {
    case State::accepted:
        return QStringLiteral("accepted");
    case State::ending:
        return QStringLiteral("ending");
    case State::sending:
        break;
    }
    return QStringLiteral("sending");
}

// An unknown text reads as sending, the state settle treats as not accepted: the draft is kept and
// the row goes.
State stateOf(const QString &text)
{
    if (text == QLatin1String("accepted"))
        return State::accepted;
    if (text == QLatin1String("ending"))
        return State::ending;
    return State::sending;
}

// A stored message other than the draft under this Message-ID: the server filed a copy of it.
bool copyStored(SqliteConnection &db, const Send &send)
{
    // Without a Message-ID there is nothing to match on, and settle then reports the send as
    // maybeSent instead.
    if (send.messageId.isEmpty())
        return false;
    return db
        .queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE account_id = ? AND message_id = ? AND id != ? "
                                 "AND is_draft = 0 LIMIT 1"),
                  {uuid::toText(send.accountId), send.messageId, uuid::toText(send.draftId)})
        .has_value();
}

// An id that does not parse becomes the null QUuid instead of failing the whole read.
Send decode(const SqliteRow &row)
{
    Send s;
    s.draftId = uuid::parse(row[QStringLiteral("draft_id")].toText()).value_or(QUuid());
    s.accountId = uuid::parse(row[QStringLiteral("account_id")].toText()).value_or(QUuid());
    s.sentCopyId = uuid::parse(row[QStringLiteral("sent_copy_id")].toText()).value_or(QUuid());
    s.state = stateOf(row[QStringLiteral("state")].toText());
    // A NULL column leaves messageId empty, and emptiness is what settle and unanswered test to
    // know whether the server can be asked about this send.
    if (const SqliteValue &id = row[QStringLiteral("message_id")]; !id.isNull())
        s.messageId = id.toText();
    s.startedAt = clock::fromSeconds(row[QStringLiteral("started_at")].toReal());
    if (const SqliteValue &at = row[QStringLiteral("accepted_at")]; !at.isNull())
        s.acceptedAt = clock::fromSeconds(at.toReal());
    return s;
}

} // namespace

// Sending a draft again reuses its row and clears accepted_at and message_id. A late answer about
// the earlier attempt then no longer matches in settleUnanswered. The acceptedAt and messageId of
// the argument are not stored.
void begin(SqliteConnection &db, const Send &send)
{
    db.execute(QStringLiteral("INSERT INTO email_outbox_sends (draft_id, account_id, sent_copy_id, state, started_at, "
                              "accepted_at) VALUES (?, ?, ?, ?, ?, NULL) "
                              "ON CONFLICT(draft_id) DO UPDATE SET account_id = excluded.account_id, "
                              "sent_copy_id = excluded.sent_copy_id, state = excluded.state, "
                              "started_at = excluded.started_at, accepted_at = NULL, message_id = NULL"),
               {uuid::toText(send.draftId), uuid::toText(send.accountId), uuid::toText(send.sentCopyId),
                stateText(send.state), clock::toSeconds(send.startedAt)});
}

// The Message-ID is stored together with the state because settle needs both to look for a filed
// copy. False means the draft has no row.
bool markEnding(SqliteConnection &db, const QUuid &draftId, const QString &messageId)
{
    db.execute(QStringLiteral("UPDATE email_outbox_sends SET state = 'ending', message_id = ? WHERE draft_id = ?"),
               {messageId, uuid::toText(draftId)});
    return db.changes() > 0;
}

bool markAccepted(SqliteConnection &db, const QUuid &draftId, const QDateTime &at)
{
    db.execute(QStringLiteral("UPDATE email_outbox_sends SET state = 'accepted', accepted_at = ? WHERE draft_id = ?"),
               {clock::toSeconds(at), uuid::toText(draftId)});
    return db.changes() > 0;
}

void remove(SqliteConnection &db, const QUuid &draftId)
{
    db.execute(QStringLiteral("DELETE FROM email_outbox_sends WHERE draft_id = ?"), {uuid::toText(draftId)});
}

std::optional<Send> byDraft(SqliteConnection &db, const QUuid &draftId)
{
    const auto row =
        db.queryOne(QStringLiteral("SELECT * FROM email_outbox_sends WHERE draft_id = ?"), {uuid::toText(draftId)});
    if (!row)
        return std::nullopt;
    return decode(*row);
}

// The rows are read into a list first, so settle can remove rows while it walks the result. Oldest
// send first.
QList<Send> all(SqliteConnection &db)
{
    QList<Send> out;
    for (const SqliteRow &row : db.query(QStringLiteral("SELECT * FROM email_outbox_sends ORDER BY started_at")))
        out.append(decode(row));
    return out;
}

bool isAccepted(SqliteConnection &db, const QUuid &draftId)
{
    return db
        .queryOne(QStringLiteral("SELECT 1 FROM email_outbox_sends WHERE draft_id = ? AND state = 'accepted'"),
                  {uuid::toText(draftId)})
        .has_value();
}

// The scheduled-message test is a substring search: a path contained in a longer stored one also
// counts as referenced, which errs towards keeping the file.
bool isAttachmentFileReferenced(SqliteConnection &db, const QString &localPath, const QUuid &exceptMessageId)
{
    if (db.queryOne(QStringLiteral("SELECT 1 FROM email_attachments WHERE local_path = ? AND message_id != ? LIMIT 1"),
                    {localPath, uuid::toText(exceptMessageId)}))
        return true;
    // A scheduled message keeps its attachments as JSON.
    return db
        .queryOne(QStringLiteral("SELECT 1 FROM scheduled_messages WHERE instr(attachments_json, ?) > 0 LIMIT 1"),
                  {localPath})
        .has_value();
}

bool messageExists(SqliteConnection &db, const QUuid &id)
{
    return db.queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE id = ?"), {uuid::toText(id)}).has_value();
}

namespace {

// The accepted message gets its local Sent copy (written once) and its draft goes.
void settleAccepted(SqliteConnection &db, const Send &send, const std::optional<EmailMessage> &draft,
                    const QString &sentFolderName, Settled &done)
{
    done.accepted = true;
    // sentCopyId is fixed when the send begins, so settling the same send twice finds the first
    // copy and writes no second one.
    if (draft && !messageExists(db, send.sentCopyId)) {
        const EmailFolder built(uuid::create(), send.accountId, sentFolderName, EmailFolderType::sent,
                                QString(localSentFolderPath), 0, 0);
        const EmailFolder sent = FolderQueries::findOrInsertByExactPath(db, built);
        // The copy the after-send step would have kept: no attachments, read, dated when the
        // server took it.
        EmailMessage copy = *draft;
        copy.id = send.sentCopyId;
        copy.folderId = sent.id;
        // A UID names a message within one folder, and this copy lives in another folder than the
        // draft.
        copy.uid.reset();
        copy.isDraft = false;
        copy.attachments.clear();
        copy.hasAttachments = false;
        // A send settled from state ending may have no acceptance time. Started 10:00 and accepted
        // 10:02 gives a copy dated 10:02; without accepted_at it is dated 10:00.
        const QDateTime at = send.acceptedAt.value_or(send.startedAt);
        copy.date = at;
        copy.receivedDate = at;
        copy.syncedAt = at;
        copy.updatedAt = at;
        if (copy.subject.isEmpty())
            copy.subject = QStringLiteral("(无主题)");
        EmailMessageRow::upsert(db, copy);
    }
    if (draft) {
        // Deleted only after the copy is written, so an upsert that throws leaves the draft in
        // place. The attachment loop reads the draft in memory, whose list was not cleared with
        // the copy's, and only reports the files that nothing else refers to.
        DraftQueries::deleteDraft(db, send.draftId);
        for (const EmailAttachment &a : draft->attachments)
            if (a.localPath && !isAttachmentFileReferenced(db, *a.localPath, send.draftId))
                done.unusedAttachmentFiles.append(*a.localPath);
    }
}

} // namespace

QList<Settled> settle(SqliteConnection &db, const QString &sentFolderName)
{
    QList<Settled> out;
    for (const Send &send : all(db)) {
        Settled done;
        done.draftId = send.draftId;
        const std::optional<EmailMessage> draft = DraftQueries::draftById(db, send.draftId);
        if (draft)
            done.subject = draft->subject;
        // copyStored runs only for ending. A row still in sending counts as not accepted without a
        // lookup.
        const bool accepted = send.state == State::accepted || (send.state == State::ending && copyStored(db, send));
        if (accepted) {
            settleAccepted(db, send, draft, sentFolderName, done);
        } else {
            // For a draft that still exists: sending sets draftKept alone; ending with a
            // Message-ID adds awaitsServer; ending without one adds maybeSent. With the draft gone
            // all three are false and the row is removed.
            done.draftKept = draft.has_value();
            // Only the server can tell now: the row stays until it has been asked.
            done.awaitsServer = send.state == State::ending && draft.has_value() && !send.messageId.isEmpty();
            done.maybeSent = send.state == State::ending && draft.has_value() && send.messageId.isEmpty();
        }
        if (!done.awaitsServer)
            remove(db, send.draftId);
        out.append(done);
    }
    return out;
}

QList<Send> unanswered(SqliteConnection &db)
{
    QList<Send> out;
    for (const Send &send : all(db))
        if (send.state == State::ending && !send.messageId.isEmpty())
            out.append(send);
    return out;
}

std::optional<Settled> settleUnanswered(SqliteConnection &db, const QUuid &draftId, const QString &messageId,
                                        bool onServer, bool serverFilesSentMail, const QString &sentFolderName)
{
    // The row is read afresh because the server's answer may arrive after it has changed; the
    // Message-ID ties the answer to the attempt it was asked about.
    const std::optional<Send> send = byDraft(db, draftId);
    // Sent again meanwhile, or settled by another process: that send's own row decides.
    if (!send || send->state != State::ending || send->messageId != messageId)
        return std::nullopt;
    Settled done;
    done.draftId = draftId;
    const std::optional<EmailMessage> draft = DraftQueries::draftById(db, draftId);
    if (draft)
        done.subject = draft->subject;
    if (onServer) {
        settleAccepted(db, *send, draft, sentFolderName, done);
    } else {
        done.draftKept = draft.has_value();
        // A server that files what it accepts would have it: it did not accept it. Otherwise its
        // absence says nothing.
        done.maybeSent = draft.has_value() && !serverFilesSentMail;
    }
    // The row goes whatever the answer, so a send is settled here once and unanswered no longer
    // lists it.
    remove(db, draftId);
    return done;
}

bool serverFilesSentMail(SqliteConnection &db, const QList<QUuid> &serverSentFolders)
{
    if (serverSentFolders.isEmpty())
        return false;
    // A message sent from here (its local Sent copy) that also came back in one of the server's
    // Sent folders: nothing but the server files it there, since the program appends nothing.
    QList<SqliteValue> arguments{QString(localSentFolderPath)};
    // The order of the arguments follows the statement: the local path for lf.path first, then the
    // folder ids for the IN list.
    for (const QUuid &id : serverSentFolders)
        arguments.append(uuid::toText(id));
    // The pair is matched by account, equal subject and dates at most 600 apart: 1000 and 1600
    // match, 1000 and 1601 do not. Message-IDs are not compared.
    return db
        .queryOne(QStringLiteral("SELECT 1 FROM email_messages s "
                                 "JOIN email_messages l ON l.account_id = s.account_id AND l.subject = s.subject "
                                 "JOIN email_folders lf ON lf.id = l.folder_id "
                                 "WHERE s.is_draft = 0 AND lf.path = ? AND s.folder_id IN (") +
                      sqlPlaceholders(serverSentFolders.size()) +
                      QStringLiteral(") AND abs(s.date - l.date) <= 600 LIMIT 1"),
                  SqliteArguments(arguments))
        .has_value();
}

} // namespace orvelle::OutboxQueries
