// Message and attachment rows of the central store, on top of the database layer's row codec.
#include "store/email_store.h"

#include "database/email_database_error.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace orvelle {

namespace {

const QString kSelectById = QStringLiteral("SELECT * FROM email_messages WHERE id = ?");

bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

bool hasBody(const EmailMessage &m)
{
    return nonEmpty(m.textBody) || nonEmpty(m.htmlBody);
}

// SQLite may hold a flag as an integer or as a real, so both are tried; a value that reads as
// neither, such as NULL, counts as false.
bool nonZero(const SqliteValue &v)
{
    if (auto i = v.integer())
        return *i != 0;
    if (auto r = v.real())
        return *r != 0.0;
    return false;
}

// The read-state channel: the subject stays out of the log (it would be marked private).
void readStateFault(const char *text)
{
    log::error("⚠️", "readstate", QString::fromUtf8(text).replace(QStringLiteral("%{private}s"),
                                                                   QStringLiteral("<private>")));
}

bool accountExists(const QUuid &accountId, SqliteConnection &db)
{
    const SqliteValue n =
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_accounts WHERE id = ?"), {uuid::toText(accountId)});
    return n.toInteger() > 0;
}

// The initialiser's two derived values and the drafts-folder rule.
void completeDecoded(EmailMessage &m, bool inDraftsFolder)
{
    // Only the plain text feeds the preview: a message that has just an HTML body and no stored
    // preview keeps an empty one.
    if (m.preview.isEmpty() && m.textBody)
        m.preview = text::graphemePrefix(*m.textBody, EmailMessage::previewLength);
    if (!m.receivedDate)
        m.receivedDate = m.date;
    // The folder can only raise the flag: a row stored as a draft stays one in any other folder.
    m.isDraft = m.isDraft || inDraftsFolder;
}

} // namespace

// Overwrites what the user decides about a message, its folder included, and leaves content such
// as subject, body and attachments alone. An empty optional in the source clears the one in the
// target. A new field of user state has to be added here too, or a preserving save will take it
// from the incoming record.
void EmailStore::copyUserState(const EmailMessage &from, EmailMessage &into)
{
    into.folderId = from.folderId;
    into.isRead = from.isRead;
    into.isStarred = from.isStarred;
    into.isImportant = from.isImportant;
    into.isNoReply = from.isNoReply;
    into.isSpam = from.isSpam;
    into.isDeleted = from.isDeleted;
    into.hasBeenReplied = from.hasBeenReplied;
    into.isDraft = from.isDraft;
    into.tags = from.tags;
    into.snoozedUntil = from.snoozedUntil;
    into.replyLaterUntil = from.replyLaterUntil;
    into.waitingSince = from.waitingSince;
    into.internalNote = from.internalNote;
}

// Either the type or the path of the local drafts folder is enough. No folder, or an id without a
// row, answers false.
bool EmailStore::isDraftsFolder(const std::optional<QUuid> &folderId, SqliteConnection &db)
{
    if (!folderId)
        return false;
    const auto row = db.queryOne(QStringLiteral("SELECT type, path FROM email_folders WHERE id = ?"), {uuid::toText(*folderId)});
    if (!row)
        return false;
    return (*row)[QStringLiteral("type")].text() == QStringLiteral("drafts")
        || (*row)[QStringLiteral("path")].text() == localDraftsFolderPath;
}

// Asks the database about the folder on every call; for a list of rows use decodeMessages, which
// asks once per folder.
EmailMessage EmailStore::decodeMessage(const SqliteRow &row, SqliteConnection &db)
{
    EmailMessage m = EmailMessageRow::decode(row, db);
    completeDecoded(m, isDraftsFolder(m.folderId, db));
    return m;
}

QList<EmailMessage> EmailStore::decodeMessages(const QList<SqliteRow> &rows, SqliteConnection &db)
{
    // Remembers the answer per folder for the length of this call: 500 rows from two folders cost
    // two folder lookups, not 500.
    QHash<QUuid, bool> drafts;
    QList<EmailMessage> out;
    out.reserve(rows.size());
    for (const SqliteRow &row : rows) {
        EmailMessage m = EmailMessageRow::decode(row, db);
        bool inDrafts = false;
        if (m.folderId) {
            auto it = drafts.constFind(*m.folderId);
            if (it == drafts.constEnd())
                it = drafts.insert(*m.folderId, isDraftsFolder(m.folderId, db));
            inDrafts = *it;
        }
        completeDecoded(m, inDrafts);
        out.append(std::move(m));
    }
    return out;
}

QList<EmailAttachment> EmailStore::loadAttachmentRows(const QUuid &messageRowId, SqliteConnection &db)
{
    return EmailMessageRow::loadAttachments(db, messageRowId);
}

void EmailStore::saveAttachmentRow(const EmailAttachment &attachment, const QUuid &messageRowId, SqliteConnection &db)
{
    // The codec takes attachments through their owner, so a bare message with just the row id and
    // this one attachment is enough.
    EmailMessage owner;
    owner.id = messageRowId;
    owner.attachments = {attachment};
    EmailMessageRow::upsertAttachments(db, owner);
}

// Finds a folder that really exists for the row: the record's own, else the account's inbox, else
// whichever folder of the account comes first. Nothing is returned when the account has no
// folders, and both callers then clear folderId instead of keeping an id that points nowhere.
std::optional<QString> EmailStore::resolveFolderIdForWrite(const EmailMessage &message, SqliteConnection &db)
{
    if (message.folderId) {
        const QString id = uuid::toText(*message.folderId);
        if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE id = ?"), {id}).toInteger() > 0)
            return id;
    }
    const QString account = uuid::toText(message.accountId);
    if (auto inbox = db.scalar(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND type = 'inbox' "
                                              "LIMIT 1"), {account})
                         .text()) {
        log::warning("⚠️", "EmailStore", QStringLiteral("folder_id 缺失/失效，已回退到 INBOX, subject=") + message.subject);
        return inbox;
    }
    if (auto any = db.scalar(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? LIMIT 1"), {account})
                       .text()) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("folder_id 缺失/失效且无 INBOX，已回退到任意文件夹, subject=") + message.subject);
        return any;
    }
    return std::nullopt;
}

// Completes a record that comes without its body from the stored row. Both write paths call it
// ahead of their upsert, so that a record taken from a list carries the stored body into the write
// instead of an empty one.
EmailMessage EmailStore::loadMessageBody(EmailMessage m, const QUuid &rowId, SqliteConnection &db)
{
    // A record flagged as loaded is taken at its word even when both bodies are empty: the message
    // may simply have none, and the row is not read.
    if (hasBody(m) || m.isBodyLoaded)
        return m;
    const auto row = db.queryOne(QStringLiteral("SELECT text_body, html_body, is_body_loaded, body_cached_at, "
                                              "contains_remote_resources, preview FROM email_messages WHERE id = ?"), {uuid::toText(rowId)});
    if (!row)
        return m;
    const SqliteRow &r = *row;
    if (auto t = r[QStringLiteral("text_body")].text(); t && !t->isEmpty())
        m.textBody = *t;
    if (auto h = r[QStringLiteral("html_body")].text(); h && !h->isEmpty())
        m.htmlBody = *h;
    // The flag is only ever raised here: by the record, by the stored flag, or by a body just
    // filled in. A row with text but is_body_loaded = 0 therefore comes out as loaded.
    m.isBodyLoaded = m.isBodyLoaded || nonZero(r[QStringLiteral("is_body_loaded")]) || hasBody(m);
    if (!m.bodyCachedAt) {
        const SqliteValue v = r[QStringLiteral("body_cached_at")];
        if (!v.isNull())
            m.bodyCachedAt = clock::fromSeconds(v.toReal());
    }
    if (m.preview.isEmpty())
        if (auto p = r[QStringLiteral("preview")].text(); p && !p->isEmpty())
            m.preview = *p;
    m.containsRemoteResources = m.containsRemoteResources || nonZero(r[QStringLiteral("contains_remote_resources")]);
    return m;
}

// Looks for another row that holds the same message, by Message-ID when there is one, otherwise by
// subject, sender and date. The record's own id is excluded, so a hit is always a different row.
std::optional<QUuid> EmailStore::findStoredMessageId(const EmailMessage &m, SqliteConnection &db)
{
    // Copies in different folders are different rows: look only in the record's own folder.
    const bool inFolder = m.folderId.has_value();
    const QString folderClause = inFolder ? QStringLiteral(" AND folder_id = ?") : QString();
    SqliteArguments args;
    QString sql;
    const QString trimmedId = m.messageId ? text::trimmed(*m.messageId) : QString();
    if (!trimmedId.isEmpty()) {
        sql = QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND message_id IS NOT NULL "
                             "AND LOWER(TRIM(message_id)) = ? AND id != ?")
            + folderClause + QStringLiteral(" LIMIT 1");
        args = SqliteArguments(QList<SqliteValue>{uuid::toText(m.accountId), trimmedId.toLower(), uuid::toText(m.id)});
    } else {
        // A draft without a Message-ID is never matched by content: two separate drafts can share
        // subject, sender and time, and one would be written over the other.
        if (m.isDraft)
            return std::nullopt;
        // Dates are compared in seconds and must differ by less than one: 100.0 matches 100.9 but
        // not 101.0. This lets a date that lost its fraction on the way still match.
        sql = QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND LOWER(TRIM(subject)) = LOWER(?) "
                             "AND LOWER(from_email) = ? AND ABS(date - ?) < 1 AND id != ?")
            + folderClause + QStringLiteral(" LIMIT 1");
        args = SqliteArguments(QList<SqliteValue>{uuid::toText(m.accountId), text::trimmed(m.subject),
                                                  m.from.email.toLower(), clock::toSeconds(m.date),
                                                  uuid::toText(m.id)});
    }
    // Placeholders are bound by position. The folder clause comes last in the SQL of both
    // branches, so its value has to be appended last.
    QList<SqliteValue> values = args.positional;
    if (inFolder)
        values.append(uuid::toText(*m.folderId));
    const auto found = db.scalar(sql, SqliteArguments(values)).text();
    return found ? uuid::parse(*found) : std::nullopt;
}

// Stores a whole record: completes the body, takes over the stored user state if asked, then
// writes to its own row, to another stored copy, or to a new row. The steps depend on each other's
// reads, so the caller has to run it inside one write transaction.
void EmailStore::saveMessage(EmailMessage record, bool preservingUserState, SqliteConnection &db)
{
    record = loadMessageBody(std::move(record), record.id, db);
    const QString ownId = uuid::toText(record.id);
    // Read before anything is written, because it serves three later decisions: whose user state
    // to keep, whether to look for another copy, and whether the stored row was already read.
    const auto ownRow = db.queryOne(kSelectById, {ownId});
    if (preservingUserState && ownRow)
        copyUserState(decodeMessage(*ownRow, db), record);

    // A message whose account row is gone is skipped with a warning only; the caller gets no
    // error.
    if (!accountExists(record.accountId, db)) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("跳过保存邮件: account_id 不存在于数据库中 (%1), subject=%2")
                         .arg(uuid::toText(record.accountId), record.subject));
        return;
    }

    // A record that has its own row is written there; only a record without one is redirected
    // to the stored copy of the same message (otherwise a move or update hits the wrong copy).
    if (!ownRow) {
        // The record's id has no row here, so the user state to preserve comes from the copy that
        // was found, and the update writes under that copy's id.
        if (auto stored = findStoredMessageId(record, db)) {
            if (preservingUserState)
                if (auto row = db.queryOne(kSelectById, {uuid::toText(*stored)}))
                    copyUserState(decodeMessage(*row, db), record);
            updateMessageInDatabase(std::move(record), *stored, db);
            return;
        }
    }

    if (auto folder = resolveFolderIdForWrite(record, db))
        record.folderId = uuid::parse(*folder);
    else
        record.folderId.reset();

    // Applies even without preservingUserState: a save can turn unread into read, but never the
    // reverse. A stored 1 and an incoming unread record leave 1.
    if (!record.isRead && ownRow && (*ownRow)[QStringLiteral("is_read")].integer() == 1) {
        record.isRead = true;
        readStateFault("saveMessage REPLACE 收到未读快照但库中已读，已强制保留已读: %{private}s");
    }

    EmailMessageRow::upsert(db, record);
    // Only a row that existed before the upsert is reset. This is where a save differs from
    // updateMessageInDatabase, which leaves rule_applied_at as it is.
    if (ownRow)
        db.execute(QStringLiteral("UPDATE email_messages SET rule_applied_at = NULL WHERE id = ?"), {ownId});
    // Deleting first drops attachments the record no longer lists. The record must therefore carry
    // its full list: an empty one leaves the message without attachment rows.
    db.execute(QStringLiteral("DELETE FROM email_attachments WHERE message_id = ?"), {ownId});
    EmailMessageRow::upsertAttachments(db, record);
}

// Writes the record over an existing row and gives it that row's id. It never creates a row: when
// the target is missing it returns without writing.
void EmailStore::updateMessageInDatabase(EmailMessage record, const QUuid &targetId, SqliteConnection &db)
{
    // The body comes from the target row, not from record.id, which has no row of its own when
    // saveMessage redirects here.
    record = loadMessageBody(std::move(record), targetId, db);
    if (!accountExists(record.accountId, db)) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("跳过更新邮件: account_id 不存在于数据库中 (%1)").arg(uuid::toText(record.accountId)));
        return;
    }
    if (auto folder = resolveFolderIdForWrite(record, db))
        record.folderId = uuid::parse(*folder);
    else
        record.folderId.reset();

    const QString target = uuid::toText(targetId);
    const SqliteValue storedRead =
        db.scalar(QStringLiteral("SELECT is_read FROM email_messages WHERE id = ?"), {target});
    // A null scalar can mean a missing row or a NULL in is_read. The second query tells them
    // apart, so that a row with a NULL flag is still updated.
    if (storedRead.isNull() && !db.queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE id = ?"), {target}))
        return; // no such row: nothing to update
    // Same effect as "is_read = MAX(is_read, ?)": inside this write transaction the stored flag
    // cannot change between the read and the write.
    if (!record.isRead && storedRead.integer() == 1) {
        readStateFault("updateMessageInDatabase 收到未读快照但库中已读，已由 MAX 钳制保留已读: %{private}s");
        record.isRead = true;
    }
    // Set before the upsert and the attachment write, since both take the row from record.id; with
    // the old id they would miss the target.
    record.id = targetId;
    record.updatedAt = clock::now();
    EmailMessageRow::upsert(db, record); // the row exists: an in-place update that keeps rule_applied_at
    db.execute(QStringLiteral("DELETE FROM email_attachments WHERE message_id = ?"), {target});
    EmailMessageRow::upsertAttachments(db, record);
}

} // namespace orvelle
