// Operations on stored message rows, on top of the row codec.
#include "database/email_message_rows.h"

#include "database/email_database_error.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "model/held_body.h"
#include "model/mail_store_keys.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace orvelle::EmailMessageRows {

namespace {

const QString kSelectById = QStringLiteral("SELECT * FROM email_messages WHERE id = ?");

// Treats a string that is set but empty like a missing one, so an empty body never counts as
// content.
bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

// Looks at the content alone; whether the body is marked as loaded is a separate question for the
// callers.
bool hasBody(const EmailMessage &m)
{
    return nonEmpty(m.textBody) || nonEmpty(m.htmlBody);
}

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
    log::error("⚠️", "readstate",
               QString::fromUtf8(text).replace(QStringLiteral("%{private}s"), QStringLiteral("<private>")));
}

// Both write paths ask this first and skip the message if the answer is no. COUNT(*) yields a row
// even when nothing matches, so a missing account reads as 0.
bool accountExists(const QUuid &accountId, SqliteConnection &db)
{
    const SqliteValue n =
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_accounts WHERE id = ?"), {uuid::toText(accountId)});
    return n.toInteger() > 0;
}

// The initialiser's two derived values and the drafts-folder rule.
void completeDecoded(EmailMessage &m, bool inDraftsFolder)
{
    // The preview is derived only from plain text: a message with just an HTML body and no stored
    // preview keeps an empty one. Cutting by graphemes avoids splitting an accented letter or an
    // emoji.
    if (m.preview.isEmpty() && m.textBody)
        m.preview = text::graphemePrefix(*m.textBody, EmailMessage::previewLength);
    if (!m.receivedDate)
        m.receivedDate = m.date;
    // The folder can turn the draft mark on but not off: a row stored as a draft stays one outside
    // the drafts folder.
    m.isDraft = m.isDraft || inDraftsFolder;
}

// The bound id must already be in the normalized form the badge key uses, because nothing is
// trimmed or folded here. The folder is not part of the condition, so copies in all folders of the
// account match.
const char kSelectIdsByMessageId[] = "    SELECT id\n"
                                     "    FROM email_messages\n"
                                     "    WHERE account_id = ?\n"
                                     "      AND badge_key = 'mid:' || ?";

// The fallback for messages without a usable message id. The subject must match exactly, the
// sender apart from ASCII case, and the date to within a millisecond, since equality of two REAL
// values is fragile: 100.0004 matches 100.0, but 100.002 does not.
const char kSelectIdsStrict[] = "    SELECT id\n"
                                "    FROM email_messages\n"
                                "    WHERE account_id = ?\n"
                                "      AND COALESCE(subject, '') = ?\n"
                                "      AND LOWER(COALESCE(from_email, '')) = LOWER(?)\n"
                                "      AND ABS(date - ?) < 0.001";

// Has the same condition as kSelectIdsByMessageId, so the rows changed here are the ones
// storedCopyIds() lists. The strict pair matches in the same way; change each pair together.
const char kUpdateReadByMessageId[] = "    UPDATE email_messages\n"
                                      "    SET is_read = ?, updated_at = ?\n"
                                      "    WHERE account_id = ?\n"
                                      "      AND badge_key = 'mid:' || ?";

const char kUpdateReadStrict[] = "    UPDATE email_messages\n"
                                 "    SET is_read = ?, updated_at = ?\n"
                                 "    WHERE account_id = ?\n"
                                 "      AND COALESCE(subject, '') = ?\n"
                                 "      AND LOWER(COALESCE(from_email, '')) = LOWER(?)\n"
                                 "      AND ABS(date - ?) < 0.001";

// The order of these assignments is the order of the bindings in propagateUserState(). MAX lets a
// copy go from unread to read but not back, while the other values overwrite what is stored,
// including with NULL. Folder and draft state are absent, so each copy stays where it is.
const char kPropagate[] = "    UPDATE email_messages\n"
                          "SET is_read = MAX(is_read, ?),\n"
                          "    is_starred = ?,\n"
                          "    is_important = ?,\n"
                          "    is_no_reply = ?,\n"
                          "    is_spam = ?,\n"
                          "    is_deleted = ?,\n"
                          "    has_been_replied = ?,\n"
                          "    tags = ?,\n"
                          "    ai_tags = ?,\n"
                          "    ai_summary = ?,\n"
                          "    ai_priority = ?,\n"
                          "    snoozed_until = ?,\n"
                          "    reply_later_until = ?,\n"
                          "    waiting_since = ?,\n"
                          "    internal_note = ?,\n"
                          "    updated_at = ?";
// Appended to kPropagate, hence the leading line break, which keeps the last assignment and WHERE
// apart.
const char kWhereMessageId[] = "\n    WHERE account_id = ?\n"
                               "      AND badge_key = 'mid:' || ?";
const char kWhereStrict[] = "\n    WHERE account_id = ?\n"
                            "      AND COALESCE(subject, '') = ?\n"
                            "      AND LOWER(COALESCE(from_email, '')) = LOWER(?)\n"
                            "      AND ABS(date - ?) < 0.001";

// An unset time binds NULL, so propagating a message without a snooze clears the snooze of its
// copies.
SqliteValue optionalSeconds(const std::optional<QDateTime> &d)
{
    return d ? SqliteValue(clock::toSeconds(*d)) : SqliteValue();
}

} // namespace

// Leaves the content of the target, such as subject, bodies and dates, as it was. The folder is
// copied too, so the record stays where the stored row is. The read flag is a plain copy that can
// also turn read into unread, unlike in copyPropagatedUserState().
void copyUserState(const EmailMessage &from, EmailMessage &into)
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

EmailMessage decodeMessage(const SqliteRow &row, SqliteConnection &db)
{
    EmailMessage m = EmailMessageRow::decode(row, db);
    completeDecoded(m, EmailFolderRow::isDraftsFolder(m.folderId, db));
    return m;
}

// Gives what decodeMessage() gives for each row, in row order, except that long bodies are
// released and the drafts question is asked once per folder: 200 rows from one folder need one
// lookup. Attachments are still queried row by row.
QList<EmailMessage> decodeMessages(const QList<SqliteRow> &rows, SqliteConnection &db)
{
    QHash<QUuid, bool> drafts;
    QList<EmailMessage> out;
    out.reserve(rows.size());
    for (const SqliteRow &row : rows) {
        EmailMessage m = EmailMessageRow::decode(row, db);
        bool inDrafts = false;
        if (m.folderId) {
            // A stored answer of false also counts as known, which is why the iterator is tested
            // and not the value.
            auto it = drafts.constFind(*m.folderId);
            if (it == drafts.constEnd())
                it = drafts.insert(*m.folderId, EmailFolderRow::isDraftsFolder(m.folderId, db));
            inDrafts = *it;
        }
        // Must run before the bodies are released, because an empty preview is derived from the
        // text body.
        completeDecoded(m, inDrafts);
        // A list holds a long body only once its message is opened.
        heldBody::release(m);
        out.append(std::move(m));
    }
    return out;
}

// Tries the record's own folder if it still exists, then an inbox of the account, then any folder
// of the account. Both fallbacks leave a warning in the log, as the message ends up somewhere
// other than the record said.
std::optional<QString> resolveFolderIdForWrite(const EmailMessage &message, SqliteConnection &db)
{
    if (message.folderId) {
        const QString id = uuid::toText(*message.folderId);
        if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE id = ?"), {id}).toInteger() > 0)
            return id;
    }
    const QString account = uuid::toText(message.accountId);
    if (auto inbox = db.scalar(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND type = 'inbox' "
                                              "LIMIT 1"),
                               {account})
                         .text()) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("folder_id 缺失/失效，已回退到 INBOX, subject=") + message.subject);
        return inbox;
    }
    if (auto any =
            db.scalar(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? LIMIT 1"), {account}).text()) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("folder_id 缺失/失效且无 INBOX，已回退到任意文件夹, subject=") + message.subject);
        return any;
    }
    // The account has no folder at all. Both callers then clear the folder id, so the message is
    // stored without one.
    return std::nullopt;
}

// Fills a record that came without its body, such as one from a list, from the stored row. The
// upsert overwrites every record column, so saving such a record unfilled would replace the stored
// body with NULL. The row is named separately because updateMessage() writes to a row whose id may
// differ from the record's.
EmailMessage loadMessageBody(EmailMessage m, const QUuid &rowId, SqliteConnection &db)
{
    // A record marked as loaded is taken at its word even when both bodies are empty, so an empty
    // body can be saved on purpose.
    if (hasBody(m) || m.isBodyLoaded)
        return m;
    const auto row = db.queryOne(QStringLiteral("SELECT text_body, html_body, is_body_loaded, body_cached_at, "
                                                "contains_remote_resources, preview FROM email_messages WHERE id = ?"),
                                 {uuid::toText(rowId)});
    // A message not stored yet has nothing to fill in and goes on unchanged.
    if (!row)
        return m;
    const SqliteRow &r = *row;
    if (auto t = r[QStringLiteral("text_body")].text(); t && !t->isEmpty())
        m.textBody = *t;
    if (auto h = r[QStringLiteral("html_body")].text(); h && !h->isEmpty())
        m.htmlBody = *h;
    // The mark can only be raised here: by the record, by the row, or by a body that was just
    // filled in.
    m.isBodyLoaded = m.isBodyLoaded || nonZero(r[QStringLiteral("is_body_loaded")]) || hasBody(m);
    // A cache time already in the record wins. NULL is tested before the conversion so that an
    // absent time stays unset and does not become a date.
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

// Looks for another row that holds the same message. The record's own id is excluded in both
// queries, so it cannot be reported as its own copy.
std::optional<QUuid> findStoredMessageId(const EmailMessage &m, SqliteConnection &db)
{
    // Copies in different folders are different rows: look only in the record's own folder.
    const bool inFolder = m.folderId.has_value();
    const QString folderClause = inFolder ? QStringLiteral(" AND folder_id = ?") : QString();
    SqliteArguments args;
    QString sql;
    const QString trimmedId = m.messageId ? text::trimmed(*m.messageId) : QString();
    if (!trimmedId.isEmpty()) {
        sql = QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND badge_key = 'mid:' || ? "
                             "AND id != ?") +
            folderClause + QStringLiteral(" LIMIT 1");
        args = SqliteArguments(QList<SqliteValue>{uuid::toText(m.accountId), trimmedId.toLower(), uuid::toText(m.id)});
    } else {
        // Separate drafts can easily share a sender, an empty subject and nearly the same time, so
        // without a message id they are not matched at all.
        if (m.isDraft)
            return std::nullopt;
        // Looser than the strict statements above: spaces around the subject are ignored and dates
        // may differ by less than a second, so 100.0 matches 100.9 but not 101.0.
        sql = QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND LOWER(TRIM(subject)) = LOWER(?) "
                             "AND LOWER(from_email) = ? AND ABS(date - ?) < 1 AND id != ?") +
            folderClause + QStringLiteral(" LIMIT 1");
        args =
            SqliteArguments(QList<SqliteValue>{uuid::toText(m.accountId), text::trimmed(m.subject),
                                               m.from.email.toLower(), clock::toSeconds(m.date), uuid::toText(m.id)});
    }
    // The folder mark comes after all the others in the SQL text, so its value has to be appended
    // last, and only when the clause is there.
    QList<SqliteValue> values = args.positional;
    if (inFolder)
        values.append(uuid::toText(*m.folderId));
    const auto found = db.scalar(sql, SqliteArguments(values)).text();
    return found ? uuid::parse(*found) : std::nullopt;
}

// Writes a message to its own row, to the stored copy of the same message, or to a new row, in
// that order of preference. It runs several statements without opening a transaction, so a caller
// who needs all or nothing must hold one. With preservingUserState the stored flags, tags, folder
// and reminders win over those of the record.
void saveMessage(EmailMessage record, bool preservingUserState, SqliteConnection &db)
{
    // Has to come before the upsert, which would otherwise write the missing body over the stored
    // one.
    record = loadMessageBody(std::move(record), record.id, db);
    const QString ownId = uuid::toText(record.id);
    // Read once before any write; the later steps use it to restore user state, choose the target
    // row, protect the read flag and decide on the rule reset.
    const auto ownRow = db.queryOne(kSelectById, {ownId});
    if (preservingUserState && ownRow)
        copyUserState(decodeMessage(*ownRow, db), record);

    if (!accountExists(record.accountId, db)) {
        log::warning("⚠️", "EmailStore",
                     QStringLiteral("跳过保存邮件: account_id 不存在于数据库中 (%1), subject=%2")
                         .arg(uuid::toText(record.accountId), record.subject));
        return;
    }

    // A record that has its own row is written there; only a record without one is redirected
    // to the stored copy of the same message (otherwise a move or update hits the wrong copy).
    if (!ownRow) {
        if (auto stored = findStoredMessageId(record, db)) {
            // There was no own row to take the user state from, so it comes from the copy that is
            // about to be overwritten.
            if (preservingUserState)
                if (auto row = db.queryOne(kSelectById, {uuid::toText(*stored)}))
                    copyUserState(decodeMessage(*row, db), record);
            // The copy keeps its id and the record's id is dropped. Returning here prevents a
            // second row for the same message.
            updateMessage(std::move(record), *stored, db);
            return;
        }
    }

    if (auto folder = resolveFolderIdForWrite(record, db))
        record.folderId = uuid::parse(*folder);
    else
        record.folderId.reset();

    // A stale snapshot must not turn a read message unread. If the user state was preserved above,
    // the flags already agree and this does not fire.
    if (!record.isRead && ownRow && (*ownRow)[QStringLiteral("is_read")].integer() == 1) {
        record.isRead = true;
        readStateFault("saveMessage REPLACE 收到未读快照但库中已读，已强制保留已读: %{private}s");
    }

    EmailMessageRow::upsert(db, record);
    // The upsert leaves rule_applied_at alone, so overwriting an existing row has to clear it
    // explicitly. This separates the path from updateMessage(), which keeps the value.
    if (ownRow)
        db.execute(QStringLiteral("UPDATE email_messages SET rule_applied_at = NULL WHERE id = ?"), {ownId});
    // The record's list replaces the stored one; without the delete, attachments that are gone
    // from the record would remain. It follows that a record passed with an empty list loses its
    // stored attachment rows.
    db.execute(QStringLiteral("DELETE FROM email_attachments WHERE message_id = ?"), {ownId});
    EmailMessageRow::upsertAttachments(db, record);
}

// Overwrites an existing row with the record while keeping that row's id. A missing account or a
// missing row ends the call without a write and without an exception.
void updateMessage(EmailMessage record, const QUuid &targetId, SqliteConnection &db)
{
    // The body is taken from the target row, not from the row of the record's old id, because the
    // target is what gets overwritten.
    record = loadMessageBody(std::move(record), targetId, db);
    if (!accountExists(record.accountId, db)) {
        log::warning(
            "⚠️", "EmailStore",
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
    // A null result can mean a NULL flag or no row at all, and the second query tells them apart.
    // Without it the upsert below would insert a row where an update was asked for.
    if (storedRead.isNull() && !db.queryOne(QStringLiteral("SELECT 1 FROM email_messages WHERE id = ?"), {target}))
        return; // no such row: nothing to update
    // Same effect as "is_read = MAX(is_read, ?)": inside this write transaction the stored flag
    // cannot change between the read and the write.
    if (!record.isRead && storedRead.integer() == 1) {
        readStateFault("updateMessageInDatabase 收到未读快照但库中已读，已由 MAX 钳制保留已读: %{private}s");
        record.isRead = true;
    }
    // Must be set before both writes: the upsert finds its row by this id, and the attachments are
    // stored under it. With the old id a new row would appear and the target would stay unchanged.
    record.id = targetId;
    // The time of this write replaces the record's own, whereas the direct path of saveMessage()
    // stores the time it was given.
    record.updatedAt = clock::now();
    EmailMessageRow::upsert(db, record); // the row exists: an in-place update that keeps rule_applied_at
    db.execute(QStringLiteral("DELETE FROM email_attachments WHERE message_id = ?"), {target});
    EmailMessageRow::upsertAttachments(db, record);
}

// Finds the stored rows of one message across all folders of its account, normally including its
// own row. A usable message id decides alone; subject, sender and date are used only without one.
QList<QUuid> storedCopyIds(const EmailMessage &message, SqliteConnection &db)
{
    const QString account = uuid::toText(message.accountId);
    QList<SqliteRow> rows;
    if (const auto key = normalizedMessageId(message.messageId))
        rows = db.cached(QString::fromUtf8(kSelectIdsByMessageId)).query({account, *key});
    else
        rows = db.cached(QString::fromUtf8(kSelectIdsStrict))
                   .query({account, message.subject, message.from.email, clock::toSeconds(message.date)});
    QList<QUuid> ids;
    // Rows whose id is missing or does not parse are left out, so the result can be shorter than
    // the set of matching rows.
    for (const SqliteRow &row : rows)
        if (auto text = row[QStringLiteral("id")].text())
            if (auto id = uuid::parse(*text))
                ids.append(*id);
    return ids;
}

// Sets the flag outright, so it can mark copies unread as well as read; propagateUserState() can
// only mark them read. The time is in seconds since 1970, as the date columns store it.
void writeReadFlagToCopies(const EmailMessage &message, bool isRead, double now, SqliteConnection &db)
{
    const QString account = uuid::toText(message.accountId);
    if (const auto key = normalizedMessageId(message.messageId))
        db.cached(QString::fromUtf8(kUpdateReadByMessageId)).execute({isRead, now, account, *key});
    else
        db.cached(QString::fromUtf8(kUpdateReadStrict))
            .execute({isRead, now, account, message.subject, message.from.email, clock::toSeconds(message.date)});
}

// The in-memory counterpart of kPropagate, with "or" in place of MAX for the read flag. A field
// added to one belongs in the other. The update time comes from the source, while the SQL writes
// the time it is given.
void copyPropagatedUserState(const EmailMessage &from, EmailMessage &into)
{
    into.isRead = into.isRead || from.isRead;
    into.isStarred = from.isStarred;
    into.isImportant = from.isImportant;
    into.isNoReply = from.isNoReply;
    into.isSpam = from.isSpam;
    into.isDeleted = from.isDeleted;
    into.hasBeenReplied = from.hasBeenReplied;
    into.tags = from.tags;
    into.aiTags = from.aiTags;
    into.aiSummary = from.aiSummary;
    into.aiPriority = from.aiPriority;
    into.snoozedUntil = from.snoozedUntil;
    into.replyLaterUntil = from.replyLaterUntil;
    into.waitingSince = from.waitingSince;
    into.internalNote = from.internalNote;
    into.updatedAt = from.updatedAt;
}

// Returns how many rows the update matched. SQLite counts a matched row even if its values were
// already the same, so the number does not show how many really changed.
int propagateUserState(const EmailMessage &source, double now, SqliteConnection &db)
{
    const QString account = uuid::toText(source.accountId);
    // One value for each assignment of kPropagate, in its order, ending with the update time. The
    // values of the WHERE clause are appended after these.
    QList<SqliteValue> args{source.isRead,
                            source.isStarred,
                            source.isImportant,
                            source.isNoReply,
                            source.isSpam,
                            source.isDeleted,
                            source.hasBeenReplied,
                            EmailMessageRow::stringsJson(source.tags),
                            EmailMessageRow::stringsJson(source.aiTags),
                            SqliteValue(source.aiSummary),
                            source.aiPriority ? SqliteValue(rawValue(*source.aiPriority)) : SqliteValue(),
                            optionalSeconds(source.snoozedUntil),
                            optionalSeconds(source.replyLaterUntil),
                            optionalSeconds(source.waitingSince),
                            SqliteValue(source.internalNote),
                            now};
    // The text has just two possible forms, so the statement cache holds at most two entries for
    // this function.
    QString sql = QString::fromUtf8(kPropagate);
    if (const auto key = normalizedMessageId(source.messageId)) {
        sql += QString::fromUtf8(kWhereMessageId);
        args << account << *key;
    } else {
        sql += QString::fromUtf8(kWhereStrict);
        args << account << source.subject << source.from.email << clock::toSeconds(source.date);
    }
    db.cached(sql).execute(SqliteArguments(args));
    // Has to be read right after the update, because another write on the connection would replace
    // the count.
    return db.changes();
}

// Tells which of the given messages the account also holds in a folder other than the given one.
// The ids must be normalized already, as they are compared with badge keys directly. Rows without
// a folder do not count, and no ids give an empty set.
QSet<QString> archivedElsewhereMessageIds(SqliteConnection &db, const QStringList &messageIds, const QUuid &accountId,
                                          const QUuid &folderId)
{
    QSet<QString> out;
    // Below SQLite's variable limit, whatever the batch size.
    constexpr qsizetype chunk = 500;
    for (qsizetype start = 0; start < messageIds.size(); start += chunk) {
        const QStringList part = messageIds.mid(start, chunk);
        QStringList marks;
        // Account and folder fill the first two marks, so they precede the ids; a full group binds
        // 502 values.
        QList<SqliteValue> args{uuid::toText(accountId), uuid::toText(folderId)};
        for (const QString &id : part) {
            marks << QStringLiteral("'mid:' || ?");
            args << id;
        }
        const QString sql = QStringLiteral("SELECT message_id FROM email_messages WHERE account_id = ? AND folder_id "
                                           "IS NOT NULL AND folder_id != ? AND badge_key IN (") +
            marks.join(QLatin1Char(',')) + QLatin1Char(')');
        // The stored message id is normalized before it goes into the set, so callers look it up
        // by the same key they passed in, not by the stored spelling.
        for (const SqliteRow &row : db.query(sql, SqliteArguments(args)))
            if (auto text = row[QStringLiteral("message_id")].text())
                if (const auto key = normalizedMessageId(*text))
                    out.insert(*key);
    }
    return out;
}

// Gives each rewrite its own savepoint, so a failing one is undone alone while earlier and later
// ones stand. The result holds the subjects of the rewrites that raised no exception.
QStringList rewriteStoredCopies(SqliteConnection &db, const QList<StoredRewrite> &rewrites)
{
    QStringList done;
    for (const StoredRewrite &r : rewrites) {
        // The name can be reused because both outcomes release it before the next round. Inside an
        // open transaction the savepoint nests; outside one, it starts a transaction that the
        // release commits.
        db.execute(QStringLiteral("SAVEPOINT merge_stored"));
        try {
            EmailMessage merged = r.merged;
            // The stored user state stays, flags included (the flag reconciliation takes the
            // server's).
            if (auto row = db.queryOne(QStringLiteral("SELECT * FROM email_messages WHERE id = ?"),
                                       {uuid::toText(r.storedId)}))
                copyUserState(decodeMessage(*row, db), merged);
            // Passed as a copy and not moved, because the subject is still needed below.
            updateMessage(merged, r.storedId, db);
            db.execute(QStringLiteral("RELEASE merge_stored"));
            done.append(merged.subject);
        } catch (const std::exception &e) {
            // Rolling back to a savepoint undoes its changes but leaves it open, so the release
            // must follow; otherwise the next round would nest inside it.
            db.execute(QStringLiteral("ROLLBACK TO merge_stored"));
            db.execute(QStringLiteral("RELEASE merge_stored"));
            log::warning("⚠️", "EmailStore", QStringLiteral("合并重复邮件失败: ") + describe(e));
        }
    }
    return done;
}

} // namespace orvelle::EmailMessageRows
