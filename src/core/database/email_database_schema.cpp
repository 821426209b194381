// Schema setup and column migrations of email.db (layout described in docs/database.md).
// Every statement is safe to repeat: CREATE ... IF NOT EXISTS, and ALTER TABLE only after a
// column-exists test, so an old file and a new one end with the same tables and columns.
#include "database/email_database.h"

#include "model/mail_store_keys.h"
#include "platform/clock.h"
#include "platform/sqlite_connection.h"

#include <QSet>

namespace orvelle {

namespace {

const char kCreateAccounts[] = R"(CREATE TABLE IF NOT EXISTS email_accounts (
    id TEXT PRIMARY KEY,
    email_address TEXT NOT NULL,
    display_name TEXT,
    service_type TEXT NOT NULL,
    imap_host TEXT NOT NULL,
    imap_port INTEGER NOT NULL,
    imap_encryption TEXT NOT NULL,
    smtp_host TEXT NOT NULL,
    smtp_port INTEGER NOT NULL,
    smtp_encryption TEXT NOT NULL,
    is_enabled INTEGER NOT NULL DEFAULT 1,
    is_default INTEGER NOT NULL DEFAULT 0,
    requires_biometric_unlock INTEGER NOT NULL DEFAULT 0,
    is_privacy_mode_enabled INTEGER NOT NULL DEFAULT 0,
    last_sync_date REAL,
    connection_status TEXT NOT NULL DEFAULT 'disconnected',
    password_keychain_identifier TEXT,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
))";

const char kCreateFolders[] = R"(CREATE TABLE IF NOT EXISTS email_folders (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    path TEXT NOT NULL,
    unread_count INTEGER NOT NULL DEFAULT 0,
    total_count INTEGER NOT NULL DEFAULT 0,
    last_sync_date REAL,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE
))";

const char kCreateMessages[] = R"(CREATE TABLE IF NOT EXISTS email_messages (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    folder_id TEXT,
    uid INTEGER,
    message_id TEXT,
    in_reply_to TEXT,
    thread_id TEXT,
    subject TEXT NOT NULL,
    from_name TEXT,
    from_email TEXT NOT NULL,
    to_contacts TEXT,
    cc_contacts TEXT,
    bcc_contacts TEXT,
    reply_to_contacts TEXT,
    text_body TEXT,
    html_body TEXT,
    preview TEXT,
    date REAL NOT NULL,
    received_date REAL,
    is_read INTEGER NOT NULL DEFAULT 0,
    is_starred INTEGER NOT NULL DEFAULT 0,
    is_important INTEGER NOT NULL DEFAULT 0,
    is_no_reply INTEGER NOT NULL DEFAULT 0,
    has_attachments INTEGER NOT NULL DEFAULT 0,
    is_spam INTEGER NOT NULL DEFAULT 0,
    is_deleted INTEGER NOT NULL DEFAULT 0,
    contains_remote_resources INTEGER NOT NULL DEFAULT 0,
    tags TEXT,
    ai_tags TEXT,
    ai_summary TEXT,
    ai_priority TEXT,
    ai_action_items TEXT,
    ai_category TEXT,
    synced_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    is_body_loaded INTEGER NOT NULL DEFAULT 0,
    body_cached_at REAL,
    is_draft INTEGER NOT NULL DEFAULT 0,
    snoozed_until REAL,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE,
    FOREIGN KEY(folder_id) REFERENCES email_folders(id) ON DELETE SET NULL
))";

const char kCreateAttachments[] = R"(CREATE TABLE IF NOT EXISTS email_attachments (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    filename TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size INTEGER NOT NULL DEFAULT 0,
    content_id TEXT,
    is_inline INTEGER NOT NULL DEFAULT 0,
    local_path TEXT,
    FOREIGN KEY(message_id) REFERENCES email_messages(id) ON DELETE CASCADE
))";

const char kCreateSignatures[] = R"(CREATE TABLE IF NOT EXISTS email_signatures (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    content TEXT NOT NULL,
    is_html INTEGER NOT NULL DEFAULT 0,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE
))";

const char kCreateThreads[] = R"(CREATE TABLE IF NOT EXISTS email_threads (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    subject TEXT,
    message_id TEXT,
    root_message_id TEXT,
    participant_emails TEXT,
    message_count INTEGER NOT NULL DEFAULT 0,
    unread_count INTEGER NOT NULL DEFAULT 0,
    last_message_date REAL NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE
))";

const char kCreateWebhooks[] = R"(CREATE TABLE IF NOT EXISTS email_webhooks (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    url TEXT NOT NULL,
    event TEXT NOT NULL DEFAULT 'email.received',
    account_id TEXT,
    is_enabled INTEGER NOT NULL DEFAULT 1,
    include_body INTEGER NOT NULL DEFAULT 0,
    has_secret INTEGER NOT NULL DEFAULT 0,
    last_delivery_at REAL,
    last_status_code INTEGER,
    last_error TEXT,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE
))";

const char kCreateWebhookDeliveries[] = R"(CREATE TABLE IF NOT EXISTS email_webhook_deliveries (
    id TEXT PRIMARY KEY,
    webhook_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    event TEXT NOT NULL,
    status TEXT NOT NULL,
    status_code INTEGER,
    error TEXT,
    delivered_at REAL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    UNIQUE(webhook_id, message_id, event),
    FOREIGN KEY(webhook_id) REFERENCES email_webhooks(id) ON DELETE CASCADE,
    FOREIGN KEY(message_id) REFERENCES email_messages(id) ON DELETE CASCADE
))";

const char kCreateRules[] = R"(CREATE TABLE IF NOT EXISTS email_rules (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    name TEXT NOT NULL,
    conditions TEXT NOT NULL,
    actions TEXT NOT NULL,
    is_enabled INTEGER NOT NULL DEFAULT 1,
    lua_code TEXT,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE
))";

const char kCreateBlockedSenders[] = R"(CREATE TABLE IF NOT EXISTS email_blocked_senders (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    email TEXT NOT NULL,
    note TEXT,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE,
    UNIQUE(account_id, email)
))";

const char kCreateTranslationCache[] = R"(CREATE TABLE IF NOT EXISTS email_translation_cache (
    message_id TEXT NOT NULL,
    target_language TEXT NOT NULL,
    source_fingerprint TEXT NOT NULL,
    source_language TEXT,
    translated_text TEXT NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    PRIMARY KEY(message_id, target_language, source_fingerprint),
    FOREIGN KEY(message_id) REFERENCES email_messages(id) ON DELETE CASCADE
))";

const char kCreateContacts[] = R"(CREATE TABLE IF NOT EXISTS contacts (
    id TEXT PRIMARY KEY,
    name TEXT,
    email TEXT NOT NULL,
    frequency INTEGER NOT NULL DEFAULT 1,
    last_used REAL NOT NULL,
    source TEXT NOT NULL DEFAULT 'received'
))";

const char kCreateTemplates[] = R"(CREATE TABLE IF NOT EXISTS email_templates (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    subject TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL,
    html_body TEXT,
    category TEXT NOT NULL DEFAULT 'custom',
    shortcut TEXT,
    usage_count INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
))";

const char kCreateLabels[] = R"(CREATE TABLE IF NOT EXISTS email_labels (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color_hex TEXT NOT NULL DEFAULT '#007AFF',
    system_image TEXT NOT NULL DEFAULT 'tag.fill',
    usage_count INTEGER NOT NULL DEFAULT 0,
    created_at REAL NOT NULL
))";

const char kCreateMessageLabels[] = R"(CREATE TABLE IF NOT EXISTS email_message_labels (
    message_id TEXT NOT NULL,
    label_id TEXT NOT NULL,
    PRIMARY KEY(message_id, label_id),
    FOREIGN KEY(message_id) REFERENCES email_messages(id) ON DELETE CASCADE,
    FOREIGN KEY(label_id) REFERENCES email_labels(id) ON DELETE CASCADE
))";

const char kCreateScheduledMessages[] = R"(CREATE TABLE IF NOT EXISTS scheduled_messages (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    to_contacts TEXT NOT NULL,
    cc_contacts TEXT,
    bcc_contacts TEXT,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    html_body TEXT,
    attachments_json TEXT,
    scheduled_at REAL NOT NULL,
    created_at REAL NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    error_message TEXT,
    in_reply_to TEXT,
    message_references TEXT,
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE
))";

// A message handed to the SMTP server: its draft stays until the server accepted it ('sending'),
// and once the server did ('accepted') the draft is never offered again; the next start settles
// rows a killed process left behind. 'ending' from just before the message's end went out until
// the server's answer: the server may have taken it (message_id names it then).
const char kCreateOutboxSends[] = R"(CREATE TABLE IF NOT EXISTS email_outbox_sends (
    draft_id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL,
    sent_copy_id TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'sending',
    started_at REAL NOT NULL,
    accepted_at REAL,
    message_id TEXT
))";

const char kCreateActionItems[] = R"(CREATE TABLE IF NOT EXISTS email_action_items (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    account_id TEXT NOT NULL,
    title TEXT NOT NULL,
    title_key TEXT NOT NULL,
    due_at REAL,
    state TEXT NOT NULL DEFAULT 'open',
    source TEXT NOT NULL DEFAULT 'ai',
    snoozed_until REAL,
    completed_at REAL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    FOREIGN KEY(message_id) REFERENCES email_messages(id) ON DELETE CASCADE
))";

const char kCreateActionItemTombstones[] = R"(CREATE TABLE IF NOT EXISTS email_action_item_tombstones (
    id TEXT PRIMARY KEY,
    message_id TEXT NOT NULL,
    account_id TEXT NOT NULL,
    title_key TEXT NOT NULL,
    deleted_at REAL NOT NULL,
    source TEXT NOT NULL DEFAULT 'ai',
    UNIQUE(message_id, title_key)
))";

// One row per sender the automatic reply answered in an account: the last answer's time and the
// answered message's id. sender_email is stored lower-cased, so the key is case-insensitive.
const char kCreateAutoReplyLog[] = R"(CREATE TABLE IF NOT EXISTS email_auto_reply_log (
    account_id TEXT NOT NULL,
    sender_email TEXT NOT NULL,
    replied_at REAL NOT NULL,
    message_id TEXT,
    PRIMARY KEY(account_id, sender_email),
    FOREIGN KEY(account_id) REFERENCES email_accounts(id) ON DELETE CASCADE
))";

// Every copy of a message the user has read in one account is read after the next opening.
// The lookup of the read copy goes through idx_messages_badge_key (a row's badge_key is
// 'mid:' || LOWER(TRIM(message_id)) whenever that is not blank), so the repair costs
// one index probe per unread row instead of a scan of the account. The whole pass runs once, when
// the file gets the triggers below; after that an opening repairs the noted keys only.
// The rows to mark read: unread copies with a read copy of the same message in their account.
const char kUnreadWithAReadCopy[] = R"(target.is_read = 0
  AND target.message_id IS NOT NULL
  AND TRIM(target.message_id) != ''
  AND EXISTS (
    SELECT 1 FROM email_messages AS source
    WHERE source.account_id = target.account_id
      AND source.is_read = 1
      AND source.badge_key = 'mid:' || LOWER(TRIM(target.message_id))
  ))";

const char kReadStateRepairHead[] = R"(UPDATE email_messages AS target
SET is_read = 1, updated_at = MAX(target.updated_at, ?)
WHERE )";

// The same statement over the copies of the noted keys, each key's copies found through the index.
const char kNotedReadStateRepairHead[] = R"(UPDATE email_messages AS target
SET is_read = 1, updated_at = MAX(target.updated_at, ?)
WHERE target.rowid IN (
    SELECT copy.rowid FROM email_read_state_pending AS noted
    CROSS JOIN email_messages AS copy
      ON copy.account_id = noted.account_id AND copy.badge_key = 'mid:' || noted.message_key)
  AND )";

// The keys (account, normalised Message-ID) whose copies may disagree on the read state. A pair
// the repair would change appears only when a row is written read while an unread copy exists, or
// unread while a read one does; the triggers note that row's key, whichever process or statement
// wrote it, so the keys noted since the last opening are all the repair has to look at. (A
// statement that reads every copy notes the key at its first row; the opening then finds nothing
// to change and clears the note.)
const char kCreateReadStatePending[] = R"(CREATE TABLE IF NOT EXISTS email_read_state_pending (
    account_id TEXT NOT NULL,
    message_key TEXT NOT NULL,
    PRIMARY KEY(account_id, message_key)
) WITHOUT ROWID)";

#define ORVELLE_READ_STATE_NOTE                                                                                        \
    " WHEN NEW.message_id IS NOT NULL AND TRIM(NEW.message_id) != '' AND NEW.is_read IN (0, 1)"                        \
    " AND EXISTS (SELECT 1 FROM email_messages AS copy WHERE copy.account_id = NEW.account_id"                         \
    " AND copy.badge_key = 'mid:' || LOWER(TRIM(NEW.message_id)) AND copy.is_read = 1 - NEW.is_read)"                  \
    " BEGIN INSERT INTO email_read_state_pending (account_id, message_key)"                                            \
    " SELECT NEW.account_id, LOWER(TRIM(NEW.message_id)) WHERE NOT EXISTS (SELECT 1 FROM"                              \
    " email_read_state_pending WHERE account_id = NEW.account_id"                                                      \
    " AND message_key = LOWER(TRIM(NEW.message_id))); END"

const char kReadStateInsertTrigger[] = "CREATE TRIGGER IF NOT EXISTS email_messages_read_state_insert AFTER INSERT ON "
                                       "email_messages" ORVELLE_READ_STATE_NOTE;
const char kReadStateUpdateTrigger[] =
    "CREATE TRIGGER IF NOT EXISTS email_messages_read_state_update "
    "AFTER UPDATE OF is_read, message_id, account_id ON email_messages" ORVELLE_READ_STATE_NOTE;

#undef ORVELLE_READ_STATE_NOTE

// The launcher badge counts a message once however many copies it has: its key is the trimmed,
// lower-cased Message-ID, else the folder and UID, else the row. The key is stored with the row
// (the writer binds it) so that the count reads it from its index instead of computing TRIM and
// LOWER over every live row. The triggers make the stored key the one SQLite computes whatever
// wrote the row (another statement, an older build): when the written key differs, they set it.
#define ORVELLE_BADGE_KEY_OF(row)                                                                                      \
    "(CASE WHEN " row "message_id IS NOT NULL AND TRIM(" row "message_id) != '' THEN 'mid:' || LOWER(TRIM(" row        \
    "message_id)) WHEN " row "uid IS NOT NULL THEN 'uid:' || " row "folder_id || ':' || CAST(" row                     \
    "uid AS TEXT) ELSE 'row:' || " row "id END)"

const char kBadgeKeyOfRow[] = ORVELLE_BADGE_KEY_OF("");

#define ORVELLE_BADGE_KEY_FIX                                                                                          \
    " WHEN NEW.badge_key IS NOT " ORVELLE_BADGE_KEY_OF(                                                                \
        "NEW.") " BEGIN UPDATE email_messages SET badge_key = " ORVELLE_BADGE_KEY_OF("NEW.") " WHERE rowid = "         \
                                                                                             "NEW.rowid; END"

const char kBadgeKeyInsertTrigger[] = "CREATE TRIGGER IF NOT EXISTS email_messages_badge_key_insert AFTER INSERT ON "
                                      "email_messages" ORVELLE_BADGE_KEY_FIX;
const char kBadgeKeyUpdateTrigger[] =
    "CREATE TRIGGER IF NOT EXISTS email_messages_badge_key_update "
    "AFTER UPDATE OF id, message_id, uid, folder_id, badge_key ON email_messages" ORVELLE_BADGE_KEY_FIX;

// A row stored with a UID, moved into a folder, given another UID or brought back from a local
// delete counts once for its folder.
const char kCreateFolderUidChanges[] = R"(CREATE TABLE IF NOT EXISTS email_folder_uid_changes (
    folder_id TEXT PRIMARY KEY,
    changes INTEGER NOT NULL DEFAULT 0
))";
#define ORVELLE_FOLDER_UID_COUNT                                                                                       \
    " BEGIN INSERT INTO email_folder_uid_changes (folder_id, changes) VALUES (NEW.folder_id, 1) "                      \
    "ON CONFLICT(folder_id) DO UPDATE SET changes = changes + 1; END"
const char kFolderUidInsertTrigger[] =
    "CREATE TRIGGER IF NOT EXISTS email_messages_folder_uid_insert AFTER INSERT ON email_messages "
    "WHEN NEW.uid IS NOT NULL AND NEW.folder_id IS NOT NULL" ORVELLE_FOLDER_UID_COUNT;
const char kFolderUidUpdateTrigger[] =
    "CREATE TRIGGER IF NOT EXISTS email_messages_folder_uid_update AFTER UPDATE OF folder_id, uid, is_deleted ON "
    "email_messages WHEN NEW.uid IS NOT NULL AND NEW.folder_id IS NOT NULL AND NEW.is_deleted = 0 AND "
    "(OLD.folder_id IS NOT NEW.folder_id OR OLD.uid IS NOT NEW.uid OR OLD.is_deleted != 0)" ORVELLE_FOLDER_UID_COUNT;
#undef ORVELLE_FOLDER_UID_COUNT

#undef ORVELLE_BADGE_KEY_FIX
#undef ORVELLE_BADGE_KEY_OF

// Full-text index of the four texts the mail search matches with LIKE. Trigram tokens answer
// any substring of three or more characters; the search re-checks its LIKE on the rows the index
// names, so the index only has to hold every row's current texts. A message's document has the
// message's rowid (SQLite's VACUUM keeps the rowids of a table with an index, and the maintenance
// checks the documents against the rows after each VACUUM all the same; see
// noteStaleSearchDocuments).
// Documents keep no token positions and no column sizes: search asks only which documents hold
// every trigram of its text (and re-checks with LIKE), so the positions, most of the index for a
// message with its body, would only be written and never read.
const char kCreateSearchIndex[] = R"(CREATE VIRTUAL TABLE IF NOT EXISTS email_messages_fts USING fts5(
    subject, from_email, preview, text_body, tokenize = 'trigram', detail = none, columnsize = 0
))";

// A message known by its headers only carries its subject as preview; its document leaves that
// copy out (a large part of a header-only document), since every match in it is one in the subject.
// The slice below indexes the same way.
const char kSearchIndexBackfill[] = "INSERT INTO email_messages_fts (rowid, subject, from_email, preview, text_body) "
                                    "SELECT rowid, subject, from_email, CASE WHEN preview = subject THEN "
                                    "NULL ELSE preview END, text_body FROM email_messages";

// The triggers only note which rowids changed; the database's worker indexes the noted rows when it
// has nothing else to do (indexPendingSearchDocuments), so saving a batch of mail never waits for
// the trigram index, which costs more than the rows themselves. Search treats noted rows as
// candidates until then. Flag updates note nothing. No statement here can hit a uniqueness conflict,
// so the outer statement's conflict policy (which triggers inherit) never changes what they do.
// Where a trigger notes one rowid, the test for a note already there is its WHEN clause: an INSERT
// whose SELECT reads the table it writes goes through a temporary table, set up for every row
// written, which cost the statement that saves a batch a sixth of its time.
const char kCreateSearchPending[] = R"(CREATE TABLE IF NOT EXISTS email_messages_fts_pending (
    docid INTEGER PRIMARY KEY
))";

// The rowid a row is about to replace (INSERT OR REPLACE deletes the old row without firing the
// delete trigger, and the new one takes another rowid), so that the old document goes too. An
// upsert that updates in place notes its own rowid, which its update notes anyway. The id is
// unique: the WHEN clause finds at most the one row the body notes.
const char kSearchReplaceTrigger[] = R"(CREATE TRIGGER email_messages_fts_replace
BEFORE INSERT ON email_messages WHEN EXISTS (SELECT 1 FROM email_messages AS m WHERE m.id = NEW.id
    AND NOT EXISTS (SELECT 1 FROM email_messages_fts_pending WHERE docid = m.rowid)) BEGIN
    INSERT INTO email_messages_fts_pending (docid) SELECT m.rowid FROM email_messages AS m WHERE m.id = NEW.id;
END)";

const char kSearchInsertTrigger[] = R"(CREATE TRIGGER email_messages_fts_insert
AFTER INSERT ON email_messages WHEN NOT EXISTS (SELECT 1 FROM email_messages_fts_pending WHERE docid = NEW.rowid)
BEGIN
    INSERT INTO email_messages_fts_pending (docid) VALUES (NEW.rowid);
END)";

const char kSearchDeleteTrigger[] = R"(CREATE TRIGGER email_messages_fts_delete
AFTER DELETE ON email_messages WHEN NOT EXISTS (SELECT 1 FROM email_messages_fts_pending WHERE docid = OLD.rowid)
BEGIN
    INSERT INTO email_messages_fts_pending (docid) VALUES (OLD.rowid);
END)";

const char kSearchUpdateTrigger[] = R"(CREATE TRIGGER email_messages_fts_update
AFTER UPDATE OF subject, from_email, preview, text_body ON email_messages BEGIN
    INSERT INTO email_messages_fts_pending (docid) SELECT OLD.rowid
        WHERE NOT EXISTS (SELECT 1 FROM email_messages_fts_pending WHERE docid = OLD.rowid);
    INSERT INTO email_messages_fts_pending (docid) SELECT NEW.rowid
        WHERE NOT EXISTS (SELECT 1 FROM email_messages_fts_pending WHERE docid = NEW.rowid);
END)";

const char *const kSearchTriggers[] = {"email_messages_fts_replace", "email_messages_fts_insert",
                                       "email_messages_fts_delete", "email_messages_fts_update"};

// One slice of noted rowids, in order: take the slice, drop their documents, index what the rows
// with those rowids hold now (a rowid whose row is gone keeps no document), clear their notes.
const char *const kSearchSliceTake[] = {
    "CREATE TEMP TABLE IF NOT EXISTS search_slice (docid INTEGER PRIMARY KEY)",
    "DELETE FROM temp.search_slice",
};
const char kSearchSliceFill[] =
    "INSERT INTO temp.search_slice (docid) SELECT docid FROM email_messages_fts_pending LIMIT ?";
const char *const kSearchSliceIndex[] = {
    "DELETE FROM email_messages_fts WHERE rowid IN (SELECT docid FROM temp.search_slice)",
    // CROSS JOIN keeps the slice the outer loop: without statistics the planner may otherwise walk
    // every stored message and look each up in the slice, a pass over the whole table per slice.
    "INSERT INTO email_messages_fts (rowid, subject, from_email, preview, text_body) "
    "SELECT m.rowid, m.subject, m.from_email, CASE WHEN m.preview = m.subject THEN NULL ELSE m.preview END, "
    "m.text_body FROM temp.search_slice AS p CROSS JOIN email_messages AS m ON m.rowid = p.docid",
    "DELETE FROM email_messages_fts_pending WHERE docid IN (SELECT docid FROM temp.search_slice)",
    "DELETE FROM temp.search_slice",
};

// Every rowid whose document is not its row's current texts, or that has a document and no row, is
// noted for the slices above to redo (not those noted already).
const char *const kNoteStaleSearchDocuments[] = {
    "INSERT INTO email_messages_fts_pending (docid) SELECT m.rowid FROM email_messages AS m "
    "LEFT JOIN email_messages_fts AS f ON f.rowid = m.rowid "
    "WHERE (f.rowid IS NULL OR f.subject IS NOT m.subject OR f.from_email IS NOT m.from_email "
    "OR f.preview IS NOT (CASE WHEN m.preview = m.subject THEN NULL ELSE m.preview END) "
    "OR f.text_body IS NOT m.text_body) "
    "AND NOT EXISTS (SELECT 1 FROM email_messages_fts_pending AS p WHERE p.docid = m.rowid)",
    "INSERT INTO email_messages_fts_pending (docid) SELECT f.rowid FROM email_messages_fts AS f "
    "WHERE NOT EXISTS (SELECT 1 FROM email_messages AS m WHERE m.rowid = f.rowid) "
    "AND NOT EXISTS (SELECT 1 FROM email_messages_fts_pending AS p WHERE p.docid = f.rowid)",
};

void addColumnIfMissing(SqliteConnection &db, const QSet<QString> &columns, const char *table, const char *column,
                        const char *declaration)
{
    if (columns.contains(QLatin1String(column)))
        return;
    db.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                   .arg(QLatin1String(table), QLatin1String(column), QLatin1String(declaration)));
}

QSet<QString> columnNames(SqliteConnection &db, const char *table)
{
    QSet<QString> names;
    for (const SqliteColumnInfo &c : db.columns(QLatin1String(table)))
        names.insert(c.name);
    return names;
}

// Older builds could leave an account with two local Drafts (or Sent) folders: every copy's mail
// moves to the oldest copy, then the others go.
void mergeDuplicateLocalFolders(SqliteConnection &db)
{
    const SqliteArguments localPaths(QList<SqliteValue>{QString(localDraftsFolderPath), QString(localSentFolderPath)});
    const QList<SqliteRow> groups = db.query(QStringLiteral("SELECT account_id, path FROM email_folders "
                                                            "WHERE path IN (?, ?) GROUP BY account_id, path "
                                                            "HAVING COUNT(*) > 1"),
                                             localPaths);
    for (const SqliteRow &group : groups) {
        const SqliteValue account = group[QStringLiteral("account_id")];
        const SqliteValue path = group[QStringLiteral("path")];
        const QList<SqliteRow> copies =
            db.query(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND path = ? ORDER BY rowid"),
                     SqliteArguments(QList<SqliteValue>{account, path}));
        const SqliteValue kept = copies.first()[QStringLiteral("id")];
        for (qsizetype i = 1; i < copies.size(); ++i) {
            const SqliteValue gone = copies.at(i)[QStringLiteral("id")];
            db.execute(QStringLiteral("UPDATE email_messages SET folder_id = ? WHERE folder_id = ?"),
                       SqliteArguments(QList<SqliteValue>{kept, gone}));
            db.execute(QStringLiteral("DELETE FROM email_folders WHERE id = ?"),
                       SqliteArguments(QList<SqliteValue>{gone}));
        }
    }
}

void run(SqliteConnection &db, const char *sql)
{
    db.execute(QString::fromUtf8(sql));
}

// Creates the search index and its triggers. A file without the index gets it filled from the
// stored messages, inside the schema transaction. A file whose index is of an older form (keyed
// through the message-id map email_messages_fts_ids, or keeping token positions) gets the current
// one empty, with every message noted: the worker fills it (search scans until it has caught up)
// rather than this transaction.
void createSearchIndex(SqliteConnection &db)
{
    const auto stored = db.queryOne(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' "
                                                   "AND name = 'email_messages_fts'"));
    const bool olderForm = db.tableExists(QStringLiteral("email_messages_fts_ids")) ||
        (db.tableExists(QStringLiteral("email_messages_fts_pending")) &&
         !columnNames(db, "email_messages_fts_pending").contains(QStringLiteral("docid"))) ||
        (stored && !stored->value(0).toText().contains(QStringLiteral("detail = none")));
    // Dropped first: the old triggers write the tables replaced below.
    for (const char *name : kSearchTriggers)
        db.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + QLatin1String(name));
    if (!stored || olderForm) {
        run(db, "DROP TABLE IF EXISTS email_messages_fts");
        run(db, "DROP TABLE IF EXISTS email_messages_fts_ids");
        run(db, "DROP TABLE IF EXISTS email_messages_fts_pending");
        run(db, kCreateSearchIndex);
        run(db, kCreateSearchPending);
        if (olderForm)
            run(db, "INSERT INTO email_messages_fts_pending (docid) SELECT rowid FROM email_messages");
        else
            run(db, kSearchIndexBackfill);
    }
    run(db, kCreateSearchPending);
    run(db, kSearchReplaceTrigger);
    run(db, kSearchInsertTrigger);
    run(db, kSearchDeleteTrigger);
    run(db, kSearchUpdateTrigger);
}

bool triggerExists(SqliteConnection &db, const char *name)
{
    return db
        .queryOne(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?"),
                  {QString::fromLatin1(name)})
        .has_value();
}

// A file that gets the triggers now may hold pairs from any time before: it is repaired whole,
// once, before the triggers exist (the pass would otherwise note every key it changes). Later
// openings repair the noted keys and clear them; the notes that repair itself makes go too.
void repairReadState(SqliteConnection &db)
{
    run(db, kCreateReadStatePending);
    // Triggers of files from before the copies were found by their badge key note the same keys
    // through an expression that no index serves any more: they are replaced, the notes kept.
    if (db.queryOne(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                   "'email_messages_read_state_%' AND sql NOT LIKE '%copy.badge_key%'")) &&
        triggerExists(db, "email_messages_read_state_insert") &&
        triggerExists(db, "email_messages_read_state_update")) {
        run(db, "DROP TRIGGER email_messages_read_state_insert");
        run(db, "DROP TRIGGER email_messages_read_state_update");
        run(db, kReadStateInsertTrigger);
        run(db, kReadStateUpdateTrigger);
    }
    const SqliteArguments now{clock::nowSeconds()};
    if (!triggerExists(db, "email_messages_read_state_insert") ||
        !triggerExists(db, "email_messages_read_state_update")) {
        db.execute(QString::fromUtf8(kReadStateRepairHead) + QString::fromUtf8(kUnreadWithAReadCopy), now);
        run(db, "DROP TRIGGER IF EXISTS email_messages_read_state_insert");
        run(db, "DROP TRIGGER IF EXISTS email_messages_read_state_update");
        run(db, kReadStateInsertTrigger);
        run(db, kReadStateUpdateTrigger);
    } else if (db.queryOne(QStringLiteral("SELECT 1 FROM email_read_state_pending LIMIT 1"))) {
        db.execute(QString::fromUtf8(kNotedReadStateRepairHead) + QString::fromUtf8(kUnreadWithAReadCopy), now);
    } else {
        return;
    }
    run(db, "DELETE FROM email_read_state_pending");
}

} // namespace

int EmailDatabase::indexPendingSearchDocuments(SqliteConnection &db, int limit)
{
    for (const char *sql : kSearchSliceTake)
        run(db, sql);
    db.execute(QString::fromUtf8(kSearchSliceFill), {limit});
    const int taken = int(db.changes());
    if (taken == 0)
        return 0;
    for (const char *sql : kSearchSliceIndex)
        run(db, sql);
    return taken;
}

qint64 EmailDatabase::noteStaleSearchDocuments(SqliteConnection &db)
{
    qint64 noted = 0;
    for (const char *sql : kNoteStaleSearchDocuments) {
        run(db, sql);
        noted += db.changes();
    }
    return noted;
}

void EmailDatabase::createTables(SqliteConnection &db)
{
    // 1.
    run(db, kCreateAccounts);
    run(db, kCreateFolders);
    run(db, kCreateMessages);

    // 2.
    migrate(db);

    // 3.
    run(db, kCreateAttachments);
    {
        const QSet<QString> columns = columnNames(db, "email_attachments");
        addColumnIfMissing(db, columns, "email_attachments", "part_path", "TEXT");
        addColumnIfMissing(db, columns, "email_attachments", "encoding", "TEXT");
        addColumnIfMissing(db, columns, "email_attachments", "charset", "TEXT");
    }

    // 4.
    run(db, kCreateSignatures);
    run(db, kCreateThreads);
    run(db, kCreateWebhooks);
    run(db, "CREATE INDEX IF NOT EXISTS idx_email_webhooks_event_enabled ON email_webhooks(event, is_enabled)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_email_webhooks_account ON email_webhooks(account_id)");
    run(db, kCreateWebhookDeliveries);
    run(db, "CREATE INDEX IF NOT EXISTS idx_webhook_deliveries_status ON email_webhook_deliveries(status, updated_at)");
    run(db, kCreateRules);
    run(db, kCreateBlockedSenders);
    run(db, kCreateTranslationCache);
    run(db, kCreateAutoReplyLog);

    // 5.
    // (account_id, folder_id) is the head of idx_messages_uid, which serves every statement the
    // two-column index could, so older files give it back (about 6 % of a synced file).
    run(db, "DROP INDEX IF EXISTS idx_messages_account_folder");
    run(db, "CREATE INDEX IF NOT EXISTS idx_messages_date ON email_messages(date DESC)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_messages_thread ON email_messages(thread_id)");
    // The UIDs and dates descend in the indexes below. A first sync saves a folder's newest mail
    // first and then goes back in batches, each older than everything saved before it: in a
    // descending index each batch lands at the end of the folder's run, which fills the pages,
    // where an ascending one took every batch in front of the run and left its pages half empty
    // (2 in 5 of these indexes' bytes after a first sync of 30 000). Files made with ascending
    // indexes keep them: rebuilding them would not make the file smaller, and the mail they take
    // from then on is mostly new mail, in rising order.
    run(db, "CREATE INDEX IF NOT EXISTS idx_messages_uid ON email_messages(account_id, folder_id, uid DESC)");
    // A folder's page (folder_id = ? AND is_deleted = 0 AND is_spam = 0 ORDER BY date DESC LIMIT)
    // and its count read only the folder's index entries.
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_folder_page "
        "ON email_messages(folder_id, is_deleted, is_spam, date DESC)");
    // A sender's mail by address, newest first (the sender profile's counts and lists).
    run(db, "CREATE INDEX IF NOT EXISTS idx_messages_from_lower ON email_messages(lower(from_email), date DESC)");
    // The newest mail of one account (rule runs, account-wide lists) without sorting the account.
    run(db, "CREATE INDEX IF NOT EXISTS idx_messages_account_date ON email_messages(account_id, date DESC)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_folders_account ON email_folders(account_id)");
    // Joins that test a message's folder type (the badge count, per message) read it from the index.
    run(db, "CREATE INDEX IF NOT EXISTS idx_folders_id_type ON email_folders(id, type)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_signatures_account ON email_signatures(account_id)");
    // Threads are looked up by id and by Message-ID; an account's threads are read whole (its list,
    // the cascade of a deleted account), which a pass over the table serves as well as an index of
    // the account's id on every thread did.
    run(db, "DROP INDEX IF EXISTS idx_threads_account");
    // The Message-ID indexes below descend for the reason the UID and date ones do: ids that start
    // with a time or a counter (many senders' do) reach a first sync newest first, and an ascending
    // index takes each of them in front of the last, leaving its pages half empty (ids in no order
    // fill either form alike). Files with the ascending forms keep them, as with the dates.
    run(db, "CREATE INDEX IF NOT EXISTS idx_threads_message_id ON email_threads(message_id DESC)");
    // A thread opened by its first message has that message's id as its root too, and the lookup by
    // message_id finds it already: the root index keeps the other threads only.
    if (const auto stored = db.queryOne(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' "
                                                       "AND name = 'idx_threads_root_message_id'"));
        stored && !stored->value(0).toText().contains(QStringLiteral("WHERE")))
        run(db, "DROP INDEX idx_threads_root_message_id");
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_threads_root_message_id ON email_threads(root_message_id DESC) "
        "WHERE root_message_id IS NOT message_id");
    run(db, "CREATE INDEX IF NOT EXISTS idx_rules_account ON email_rules(account_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_blocked_senders_account ON email_blocked_senders(account_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_translation_cache_updated ON email_translation_cache(updated_at DESC)");
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_ai_tags ON email_messages(ai_tags) "
        "WHERE ai_tags IS NOT NULL AND ai_tags != '[]'");
    // Copies of a message in an account (duplicate detection, read and user state that reach every
    // copy, the read-state repair below, the launcher badge's test for a read copy) are looked up by
    // the stored badge_key, which is 'mid:' || LOWER(TRIM(message_id)) whenever that is not blank;
    // the index holds every row with its read flag, so the read-state lookups stay in the index.
    // The launcher badge counts unread live copies only: their keys and folders have an index of
    // their own that holds those rows alone (with the flags of its condition, which SQLite reads
    // from the index to serve the count without the table). The keys descend, as the threads'
    // Message-IDs do. Files whose badge index held the folder and every flag for every row (a third
    // of its bytes), computed the key from message_id, uid and id, or held only live rows, give
    // that form back, and with it the expression index of LOWER(TRIM(message_id)) that served the
    // lookups before.
    run(db, "DROP INDEX IF EXISTS idx_messages_account_message_key");
    if (const auto stored = db.queryOne(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' "
                                                       "AND name = 'idx_messages_badge_key'"));
        stored && !stored->value(0).toText().endsWith(QStringLiteral("(account_id, badge_key DESC, is_read)")))
        run(db, "DROP INDEX idx_messages_badge_key");
    run(db, "CREATE INDEX IF NOT EXISTS idx_messages_badge_key ON email_messages(account_id, badge_key DESC, is_read)");
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_badge_unread ON email_messages(account_id, badge_key DESC, "
        "folder_id, is_read, is_deleted, is_spam, is_draft) "
        "WHERE is_read = 0 AND is_deleted = 0 AND is_spam = 0 AND is_draft = 0");
    run(db, kBadgeKeyInsertTrigger);
    run(db, kBadgeKeyUpdateTrigger);
    // The virtual folders' counts group an account's live mail by its duplicate key (the trimmed
    // Message-ID, else subject|sender|date; the expression matches the store's count statements);
    // the index hands the groups over in key order with the flags the counts read. The key is read
    // from the index, so the columns it is made of are not stored again: files that still carry
    // them (a third of their size) get the narrow form. The key descends, as the badge's does.
    if (const auto stored = db.queryOne(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' "
                                                       "AND name = 'idx_messages_virtual_key'"));
        stored && stored->value(0).toText().contains(QStringLiteral("is_starred, message_id")))
        run(db, "DROP INDEX idx_messages_virtual_key");
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_virtual_key ON email_messages(account_id, "
        "(CASE WHEN message_id IS NOT NULL AND TRIM(message_id) != '' THEN TRIM(message_id) "
        "ELSE COALESCE(subject, '') || '|' || COALESCE(from_email, '') || '|' || CAST(date AS TEXT) END) DESC, "
        "is_read, has_attachments, is_starred) "
        "WHERE is_deleted = 0 AND is_spam = 0 AND is_draft = 0");
    // A message's attachments (the sender profile's recent files, the cascade of a deleted message).
    run(db, "CREATE INDEX IF NOT EXISTS idx_attachments_message ON email_attachments(message_id)");
    createSearchIndex(db);

    // 6.
    repairReadState(db);
}

void EmailDatabase::migrate(SqliteConnection &db)
{
    if (!db.tableExists(QStringLiteral("email_messages")))
        return;

    // 2.1: one snapshot of the message columns; every email_messages test below uses it.
    const QSet<QString> messageColumns = columnNames(db, "email_messages");
    auto addMessageColumn = [&](const char *column, const char *declaration) {
        addColumnIfMissing(db, messageColumns, "email_messages", column, declaration);
    };

    // 2.2
    addMessageColumn("is_spam", "INTEGER NOT NULL DEFAULT 0");
    addMessageColumn("is_deleted", "INTEGER NOT NULL DEFAULT 0");
    addMessageColumn("contains_remote_resources", "INTEGER NOT NULL DEFAULT 0");
    addMessageColumn("body_cached_at", "REAL");
    addMessageColumn("rule_applied_at", "REAL");
    addMessageColumn("has_been_replied", "INTEGER NOT NULL DEFAULT 0");
    addMessageColumn("is_draft", "INTEGER NOT NULL DEFAULT 0");
    addMessageColumn("ai_action_items", "TEXT");
    addMessageColumn("snoozed_until", "REAL");
    // The snooze wake-up check reads only snoozed rows ("snoozed_until IS NOT NULL AND <= ?").
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_snoozed_until ON email_messages(snoozed_until) "
        "WHERE snoozed_until IS NOT NULL");

    // 2.3 - 2.6
    addMessageColumn("reply_later_until", "REAL");
    addMessageColumn("waiting_since", "REAL");
    // The follow-up counts, lists and scans skip deleted rows: with the flag beside the date, each
    // reads only the marked rows' index entries instead of every marked row. The indexes hold the
    // marked rows alone; older files also had one entry per message for these dates (and for
    // In-Reply-To, which no statement looks up), which they give back.
    run(db, "DROP INDEX IF EXISTS idx_messages_reply_later");
    run(db, "DROP INDEX IF EXISTS idx_messages_waiting_since");
    run(db, "DROP INDEX IF EXISTS idx_messages_in_reply_to");
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_reply_later_live ON email_messages(reply_later_until, is_deleted) "
        "WHERE reply_later_until IS NOT NULL");
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_waiting_live ON email_messages(waiting_since, is_deleted) "
        "WHERE waiting_since IS NOT NULL");
    addMessageColumn("internal_note", "TEXT");
    addMessageColumn("in_reply_to", "TEXT");
    // The References header, so a reply continues the whole thread chain.
    addMessageColumn("message_references", "TEXT");
    // The badge's key of each row, filled once for the rows a file already holds; the triggers keep
    // it from then on.
    if (!messageColumns.contains(QStringLiteral("badge_key"))) {
        addMessageColumn("badge_key", "TEXT");
        db.execute(QStringLiteral("UPDATE email_messages SET badge_key = ") + QString::fromUtf8(kBadgeKeyOfRow));
    }

    // What the server last reported for each row's \Seen and \Flagged, beside the local flags: a
    // receive takes the server's change where the two agree and sends the local one where they do
    // not. Rows stored before are taken as agreeing with the server.
    if (!messageColumns.contains(QStringLiteral("server_seen"))) {
        addMessageColumn("server_seen", "INTEGER");
        addMessageColumn("server_flagged", "INTEGER");
        run(db, "UPDATE email_messages SET server_seen = is_read, server_flagged = is_starred");
    }
    // The rows whose local flags the server does not have yet, per folder.
    run(db,
        "CREATE INDEX IF NOT EXISTS idx_messages_flags_unsent ON email_messages(folder_id, uid) "
        "WHERE server_seen IS NOT is_read OR server_flagged IS NOT is_starred");
    {
        // The folder's HIGHESTMODSEQ (RFC 7162) after its last flag reconciliation, under its UIDVALIDITY.
        const QSet<QString> folderColumns = columnNames(db, "email_folders");
        addColumnIfMissing(db, folderColumns, "email_folders", "flags_modseq", "INTEGER");
        addColumnIfMissing(db, folderColumns, "email_folders", "flags_uid_validity", "INTEGER");
    }
    // How often a row took a UID in each folder: a receive that finds the server's folder as its
    // last comparison left it, and this count unchanged, has no stored UID to compare again. In a
    // table of its own: the folder lists count writes of email_folders to know when to read again.
    run(db, kCreateFolderUidChanges);
    run(db, kFolderUidInsertTrigger);
    run(db, kFolderUidUpdateTrigger);

    // 2.7
    {
        const QSet<QString> accountColumns = columnNames(db, "email_accounts");
        addColumnIfMissing(db, accountColumns, "email_accounts", "requires_biometric_unlock",
                           "INTEGER NOT NULL DEFAULT 0");
        addColumnIfMissing(db, accountColumns, "email_accounts", "is_privacy_mode_enabled",
                           "INTEGER NOT NULL DEFAULT 0");
    }

    // 2.8, 2.9
    run(db, kCreateContacts);
    run(db, "CREATE UNIQUE INDEX IF NOT EXISTS idx_contacts_email ON contacts(email)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_contacts_frequency ON contacts(frequency DESC)");
    {
        const QSet<QString> contactColumns = columnNames(db, "contacts");
        if (!contactColumns.contains(QStringLiteral("category"))) {
            addColumnIfMissing(db, contactColumns, "contacts", "category", "TEXT");
            run(db, "CREATE INDEX IF NOT EXISTS idx_contacts_category ON contacts(category)");
        }
        addColumnIfMissing(db, contactColumns, "contacts", "note", "TEXT");
        addColumnIfMissing(db, contactColumns, "contacts", "trained_at", "REAL");
    }

    // 2.10
    run(db, kCreateTemplates);
    run(db, kCreateLabels);
    run(db, kCreateMessageLabels);

    // 2.11
    addMessageColumn("ai_category", "TEXT");

    // 2.12 - 2.14
    run(db, kCreateScheduledMessages);
    {
        // A scheduled reply keeps its thread headers.
        const QSet<QString> scheduledColumns = columnNames(db, "scheduled_messages");
        addColumnIfMissing(db, scheduledColumns, "scheduled_messages", "in_reply_to", "TEXT");
        addColumnIfMissing(db, scheduledColumns, "scheduled_messages", "message_references", "TEXT");
    }
    run(db, "CREATE INDEX IF NOT EXISTS idx_scheduled_messages_time ON scheduled_messages(scheduled_at)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_scheduled_messages_status ON scheduled_messages(status)");
    run(db, kCreateOutboxSends);
    addColumnIfMissing(db, columnNames(db, "email_outbox_sends"), "email_outbox_sends", "message_id", "TEXT");
    run(db, kCreateActionItems);
    run(db, "CREATE INDEX IF NOT EXISTS idx_action_items_message ON email_action_items(message_id)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_action_items_state ON email_action_items(state)");
    run(db, "CREATE INDEX IF NOT EXISTS idx_action_items_due ON email_action_items(due_at)");
    run(db, "CREATE UNIQUE INDEX IF NOT EXISTS idx_action_items_dedup ON email_action_items(message_id, title_key)");
    run(db, kCreateActionItemTombstones);
    run(db, "CREATE INDEX IF NOT EXISTS idx_action_item_tombstones_message ON email_action_item_tombstones(message_id)");

    // One local Sent and one local Drafts folder per account.
    mergeDuplicateLocalFolders(db);
    // Older builds stored the local Sent folder under the Chinese name of the first start.
    db.execute(QStringLiteral("UPDATE email_folders SET name = ? WHERE path = ? AND name <> ?"),
               SqliteArguments(QList<SqliteValue>{QString(localSentFolderStoredName), QString(localSentFolderPath),
                                                  QString(localSentFolderStoredName)}));
    run(db,
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_folders_local_unique ON email_folders(account_id, path) "
        "WHERE path IN ('__LocalDrafts__', '__LocalSent__')");
}

} // namespace orvelle
