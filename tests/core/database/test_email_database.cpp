// EmailDatabase and its schema on real SQLite files: layout, idempotent setup, migrations of older
// layouts, rollback of a failing setup, retry, read-only reads, rollback of throwing writes, async
// operations, maintenance, cascades, the read-state repair and two processes on one file.
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_queries.h"
#include "database/email_message_row.h"
#include "database/email_thread_service.h"
#include "database/message_queries_for_receive.h"
#include "database/message_queries_for_rules.h"
#include "database/message_queries_loading.h"
#include "database/message_queries_receive.h"
#include "database_test_support.h"
#include "model/mail_store_keys.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <atomic>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <thread>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Compared as a whole with tableNames(), for a new file and for a migrated one, so the list must
// stay complete and in sorted order: a table added to the schema needs its line here. SQLite makes
// the shadow tables itself when the search index is created, except email_messages_fts_pending,
// which is not one of FTS5's own.
const QStringList kTables = {
    "contacts", "email_accounts", "email_action_item_tombstones", "email_action_items", "email_attachments",
    "email_auto_reply_log", "email_blocked_senders", "email_folder_uid_changes", "email_folders", "email_labels",
    "email_message_labels", "email_messages",
    // the search index and its FTS5 shadow tables (no column sizes kept)
    "email_messages_fts", "email_messages_fts_config", "email_messages_fts_content", "email_messages_fts_data",
    "email_messages_fts_idx", "email_messages_fts_pending", "email_outbox_sends", "email_read_state_pending",
    "email_rules", "email_signatures", "email_templates", "email_threads", "email_translation_cache",
    "email_webhook_deliveries", "email_webhooks", "scheduled_messages"};

// The names keep the order of the table, because the schema test checks columns by position and
// not just by presence.
QStringList columnNames(SqliteConnection &c, const QString &table)
{
    QStringList out;
    for (const auto &col : c.columns(table))
        out << col.name;
    return out;
}

// Every object of the schema with its SQL, and every table's columns: what "nothing changed" means.
QString snapshot(EmailDatabase &db)
{
    // The result is one string, so two snapshots can be compared with a single QCOMPARE. Sorting
    // by name keeps the order of creation out of the comparison.
    return db.read([](SqliteConnection &c) {
        QStringList out;
        for (const SqliteRow &r : c.query(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name")))
            out << r[0].toText() + QLatin1Char('|') + r[1].toText() + QLatin1Char('|') + r[2].toText();
        // The columns are listed beside the stored SQL so that a change of type, NOT NULL or
        // default shows up under the column's own name.
        for (const QString &t : c.tableNames()) {
            for (const auto &col : c.columns(t))
                out << QStringLiteral("%1.%2 %3 %4 %5").arg(t, col.name, col.type).arg(col.notNull).arg(col.defaultValue.toText());
        }
        return out.join(QLatin1Char('\n'));
    });
}

// Names beginning with "sqlite_" are left out: SQLite makes those indexes itself for PRIMARY KEY
// and UNIQUE constraints. The order by name lets a test compare the list as a whole.
QStringList indexNames(EmailDatabase &db)
{
    return db.read([](SqliteConnection &c) {
        QStringList out;
        for (const SqliteRow &r : c.query(QStringLiteral(
                 "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name")))
            out << r[0].toText();
        return out;
    });
}

// An old layout: messages without the columns later versions added, contacts without category.
void writeOldLayout(const QString &path, bool withBrokenContacts)
{
    // A plain connection is used because opening an EmailDatabase would run the setup and bring
    // the file up to date. It closes when the function returns, before the test opens the file.
    SqliteConnection c(path);
    // The message row names just seven columns. The columns a migration adds can therefore be
    // checked on it for the defaults they give to rows that already exist.
    c.executeScript(QStringLiteral(R"(
CREATE TABLE email_accounts (id TEXT PRIMARY KEY, email_address TEXT NOT NULL, display_name TEXT,
  service_type TEXT NOT NULL, imap_host TEXT NOT NULL, imap_port INTEGER NOT NULL, imap_encryption TEXT NOT NULL,
  smtp_host TEXT NOT NULL, smtp_port INTEGER NOT NULL, smtp_encryption TEXT NOT NULL,
  is_enabled INTEGER NOT NULL DEFAULT 1, is_default INTEGER NOT NULL DEFAULT 0, last_sync_date REAL,
  connection_status TEXT NOT NULL DEFAULT 'disconnected', password_keychain_identifier TEXT,
  created_at REAL NOT NULL, updated_at REAL NOT NULL);
CREATE TABLE email_folders (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, name TEXT NOT NULL, type TEXT NOT NULL,
  path TEXT NOT NULL, unread_count INTEGER NOT NULL DEFAULT 0, total_count INTEGER NOT NULL DEFAULT 0, last_sync_date REAL);
CREATE TABLE email_messages (id TEXT PRIMARY KEY, account_id TEXT NOT NULL, folder_id TEXT, uid INTEGER,
  message_id TEXT, thread_id TEXT, subject TEXT NOT NULL, from_name TEXT, from_email TEXT NOT NULL,
  to_contacts TEXT, cc_contacts TEXT, bcc_contacts TEXT, reply_to_contacts TEXT, text_body TEXT, html_body TEXT,
  preview TEXT, date REAL NOT NULL, received_date REAL, is_read INTEGER NOT NULL DEFAULT 0,
  is_starred INTEGER NOT NULL DEFAULT 0, is_important INTEGER NOT NULL DEFAULT 0,
  is_no_reply INTEGER NOT NULL DEFAULT 0, has_attachments INTEGER NOT NULL DEFAULT 0, tags TEXT, ai_tags TEXT,
  ai_summary TEXT, ai_priority TEXT, synced_at REAL NOT NULL, updated_at REAL NOT NULL,
  is_body_loaded INTEGER NOT NULL DEFAULT 0);
CREATE TABLE email_attachments (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, filename TEXT NOT NULL,
  mime_type TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, content_id TEXT, is_inline INTEGER NOT NULL DEFAULT 0,
  local_path TEXT);
INSERT INTO email_accounts VALUES ('A0000000-0000-0000-0000-000000000001', 'a@x.org', NULL, 'Gmail', 'h', 993, 'ssl',
  'h', 465, 'ssl', 1, 0, NULL, 'disconnected', NULL, 0, 0);
INSERT INTO email_messages (id, account_id, subject, from_email, date, synced_at, updated_at)
  VALUES ('B0000000-0000-0000-0000-000000000001', 'A0000000-0000-0000-0000-000000000001', 's', 'f@x.org', 0, 0, 0);
)"));
    if (withBrokenContacts) {
        // A view where the contacts table belongs: indexing it fails in the middle of the setup.
        c.executeScript(QStringLiteral("CREATE VIEW contacts AS SELECT id, from_email AS email FROM email_messages;"));
    } else {
        c.executeScript(QStringLiteral("CREATE TABLE contacts (id TEXT PRIMARY KEY, name TEXT, email TEXT NOT NULL, "
                                       "frequency INTEGER NOT NULL DEFAULT 1, last_used REAL NOT NULL, "
                                       "source TEXT NOT NULL DEFAULT 'received');"));
    }
}

// The read-state triggers as files from before the stored badge key carry them: copies found by
// LOWER(TRIM(message_id)).
// The resident size of this process's mappings of `file`, from /proc/self/smaps.
qint64 residentMappedKiB(const QString &file)
{
    // Linux lists each mapping of the process in this file, with its size in memory. Where it
    // can't be opened the result is -1, which fails both the "above 0" and the "equal to 0" checks
    // of the callers.
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    // A file may be mapped in several pieces, so the sizes are added up over all matching
    // mappings.
    qint64 kib = 0;
    bool inFile = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A mapping starts with a line such as "7f00-7f10 r--s 0000 08:01 42 /path", whose first
        // field holds a dash and does not end in a colon; the lines after it look like "Rss: 12
        // kB". An anonymous mapping has five fields and no path. The path is taken from the last
        // field, so it must contain no spaces, and it must match exactly, which leaves out the
        // -wal and -shm files.
        if (fields.size() >= 5 && fields.at(0).contains('-') && !fields.at(0).endsWith(':'))
            inFile = fields.size() >= 6 && fields.last() == file.toUtf8();
        else if (inFile && line.startsWith("Rss:"))
            kib += fields.value(1).toLongLong();
    }
    return kib;
}

// Puts a current file back to triggers that know nothing of badge_key. The names stay the same, so
// the next opening has to tell them apart by their text. Both triggers must exist beforehand, as
// DROP TRIGGER without IF EXISTS fails otherwise.
void useReadStateTriggersOfOlderFiles(SqliteConnection &c)
{
    // A key is noted when another copy in the same account has the opposite state: with
    // NEW.is_read = 1 the trigger looks for a copy with 1 - 1 = 0. Blank ids are passed over,
    // since they identify no message, and NOT EXISTS keeps one note per account and key.
    const QString note = QStringLiteral(
        " WHEN NEW.message_id IS NOT NULL AND TRIM(NEW.message_id) != '' AND NEW.is_read IN (0, 1)"
        " AND EXISTS (SELECT 1 FROM email_messages AS copy WHERE copy.account_id = NEW.account_id"
        " AND LOWER(TRIM(copy.message_id)) = LOWER(TRIM(NEW.message_id)) AND copy.is_read = 1 - NEW.is_read)"
        " BEGIN INSERT INTO email_read_state_pending (account_id, message_key)"
        " SELECT NEW.account_id, LOWER(TRIM(NEW.message_id)) WHERE NOT EXISTS (SELECT 1 FROM"
        " email_read_state_pending WHERE account_id = NEW.account_id"
        " AND message_key = LOWER(TRIM(NEW.message_id))); END");
    c.execute(QStringLiteral("DROP TRIGGER email_messages_read_state_insert"));
    c.execute(QStringLiteral("DROP TRIGGER email_messages_read_state_update"));
    c.execute(QStringLiteral("CREATE TRIGGER email_messages_read_state_insert AFTER INSERT ON email_messages") + note);
    // The update trigger names the columns that can make copies disagree, so updates of other
    // columns don't pay for the search.
    c.execute(QStringLiteral("CREATE TRIGGER email_messages_read_state_update AFTER UPDATE OF is_read, message_id, "
                             "account_id ON email_messages") +
              note);
}

} // namespace

// Tests EmailDatabase from the outside: a test opens a file of its own, works through read(),
// write() or their async forms, and checks the result there or through a second plain
// SqliteConnection. The migration tests fill a current file, turn parts of it back to an earlier
// layout with raw SQL, close it and open it again. The timing tests step into background work
// through hooks in EmailDatabase::Options and poll with a time limit. State such a hook refers to
// is declared before the database, so that it outlives the threads using it.
class TestEmailDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks the complete layout that setup leaves in an empty file. The lists are compared
    // exactly, so an extra table or index fails the test just as a lost one does.
    void freshFileHasTheWholeSchema()
    {
        auto db = openFreshDatabase(QStringLiteral("fresh"));
        QVERIFY(db->isOpen());
        // The file holds mail, so neither the group nor other users may read it.
        QCOMPARE(QFileInfo(db->path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
        db->read([](SqliteConnection &c) {
            QCOMPARE(c.tableNames(), kTables);
            // SQLite keeps foreign key enforcement per connection and not in the file, so it has
            // to be asked of the database's own connection. The cascades tested further down
            // depend on it.
            QVERIFY(c.foreignKeysEnabled());
            QCOMPARE(c.journalMode().toLower(), QStringLiteral("wal"));
            const QStringList messages = columnNames(c, QStringLiteral("email_messages"));
            // The next check covers positions 39 to 47, the last nine of the 48. Columns added by
            // migrations go to the end of the table, so a new file has to have them there too.
            QCOMPARE(messages.size(), 48);
            QCOMPARE(
                messages.mid(39),
                (QStringList{"rule_applied_at", "has_been_replied", "reply_later_until", "waiting_since",
                             "internal_note", "message_references", "badge_key", "server_seen", "server_flagged"}));
            QCOMPARE(messages.at(5), QStringLiteral("in_reply_to"));
            // The first six contact columns and the first eight attachment columns are those that
            // writeOldLayout() creates. What follows them is what a migration has to add.
            QCOMPARE(columnNames(c, QStringLiteral("contacts")).mid(6), (QStringList{"category", "note", "trained_at"}));
            QCOMPARE(columnNames(c, QStringLiteral("email_attachments")).mid(8),
                     (QStringList{"part_path", "encoding", "charset"}));
        });
        // The list is in the order of the query's ORDER BY name, so a new index has to be entered
        // at its sorted place.
        const QStringList expected = {"idx_action_item_tombstones_message",
                                      "idx_action_items_dedup",
                                      "idx_action_items_due",
                                      "idx_action_items_message",
                                      "idx_action_items_state",
                                      "idx_attachments_message",
                                      "idx_blocked_senders_account",
                                      "idx_contacts_category",
                                      "idx_contacts_email",
                                      "idx_contacts_frequency",
                                      "idx_email_webhooks_account",
                                      "idx_email_webhooks_event_enabled",
                                      "idx_folders_account",
                                      "idx_folders_id_type",
                                      "idx_folders_local_unique",
                                      "idx_messages_account_date",
                                      "idx_messages_ai_tags",
                                      "idx_messages_badge_key",
                                      "idx_messages_badge_unread",
                                      "idx_messages_date",
                                      "idx_messages_flags_unsent",
                                      "idx_messages_folder_page",
                                      "idx_messages_from_lower",
                                      "idx_messages_reply_later_live",
                                      "idx_messages_snoozed_until",
                                      "idx_messages_thread",
                                      "idx_messages_uid",
                                      "idx_messages_virtual_key",
                                      "idx_messages_waiting_live",
                                      "idx_rules_account",
                                      "idx_scheduled_messages_status",
                                      "idx_scheduled_messages_time",
                                      "idx_signatures_account",
                                      "idx_threads_message_id",
                                      "idx_threads_root_message_id",
                                      "idx_translation_cache_updated",
                                      "idx_webhook_deliveries_status"};
        QCOMPARE(indexNames(*db), expected);
    }

    void secondSetupChangesNothing()
    {
        const QString path = freshDatabasePath(QStringLiteral("twice"));
        QString first;
        {
            // The inner block closes the first database before the second one opens the file. The
            // second setup therefore meets a finished schema and must leave each object and column
            // as it was.
            EmailDatabase db(path);
            first = snapshot(db);
        }
        EmailDatabase again(path);
        QCOMPARE(snapshot(again), first);
    }

    // Reads go through a mapping of the file; a second connection on the same file (the MCP server
    // beside the app) must still see every row the first one commits, checkpointed or still in the WAL.
    void mappedReadsSeeWritesOfAnotherConnection()
    {
        const QString path = freshDatabasePath(QStringLiteral("mapped"));
        // The reader opens first, while the file is still small. Its mapping is then older than
        // the rows the other connection adds.
        EmailDatabase reader(path);
        // Without mapping switched on, the rest of the test would pass and prove nothing about it.
        reader.read([](SqliteConnection &c) { QVERIFY(c.scalar(QStringLiteral("PRAGMA mmap_size")).toInteger() > 0); });
        SqliteConnection writer(path);
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM contacts");
        QCOMPARE(count(reader, rows), 0);
        // Inserts the ids from `from` up to but not including `to` in one transaction. The
        // 200-character names make the file grow by well over a thousand bytes for every ten rows.
        const auto insert = [&writer](int from, int to) {
            writer.transaction([from, to](SqliteConnection &c) {
                for (int i = from; i < to; ++i)
                    c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                        .execute({QString::number(i), QString(200, QLatin1Char('x')), QStringLiteral("a%1@x").arg(i)});
            });
        };
        // TRUNCATE copies the whole WAL into the main file and cuts the WAL to zero bytes. Reads
        // after it have to come from the main file, and so through the mapping.
        const auto checkpoint = [&writer] { writer.query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); };
        insert(0, 5000); // the file grows past what the reader has mapped
        checkpoint();
        QCOMPARE(count(reader, rows), 5000);
        insert(5000, 5100); // these stay in the WAL
        // 5000 rows now lie in the main file and 100 in the WAL, so the right count needs both
        // sources at once.
        QCOMPARE(count(reader, rows), 5100);
        // The deletion rewrites pages the reader has already mapped and read. A stale view of them
        // would still count rows here.
        writer.execute(QStringLiteral("DELETE FROM contacts"));
        checkpoint();
        QCOMPARE(count(reader, rows), 0);
    }

    // Once the worker has been idle a while, no page of the file stays mapped into the process (the
    // system still caches them); the next read maps the window again and reads what it did before.
    void idleWorkerGivesBackMappedPages()
    {
        const QString path = freshDatabasePath(QStringLiteral("unmapped"));
        EmailDatabase db(path);
        // 4000 names of 400 characters make at least 1.6 MB of text, enough pages for the mapping
        // to be clearly visible in the process.
        db.write([](SqliteConnection &c) {
            for (int i = 0; i < 4000; ++i)
                c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                    .execute({QString::number(i), QString(400, QLatin1Char('x')), QStringLiteral("a%1@x").arg(i)});
        });
        // Pages still in the WAL are not read through the mapping of the main file, so they are
        // copied over first. The temporary connection closes again at the end of the statement.
        SqliteConnection(path).query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // The condition on the length of the name makes SQLite read the rows themselves. A bare
        // COUNT(*) could be answered from a small index and map little of the file.
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM contacts WHERE length(name) = 400");
        QCOMPARE(count(db, rows), 4000);
        // The system lists mappings under the resolved path, so a symbolic link in the test folder
        // would keep residentMappedKiB() from finding the file.
        const QString file = QFileInfo(path).canonicalFilePath();
        QVERIFY(residentMappedKiB(file) > 0);
        // The polling looks at the process from outside and sends no job to the database. A query
        // here would map pages again and keep the worker from being idle.
        QTRY_COMPARE_WITH_TIMEOUT(residentMappedKiB(file), 0, 10000);
        QCOMPARE(count(db, rows), 4000);
        QVERIFY(residentMappedKiB(file) > 0);
        // Giving the pages back must not leave mapping switched off for the connection.
        db.read([](SqliteConnection &c) { QVERIFY(c.scalar(QStringLiteral("PRAGMA mmap_size")).toInteger() > 0); });
    }

    // Checkpoints run beside the writer: another connection sees every committed row at once, and
    // the WAL stays bounded across many more batches than it could hold (16 000 frames of 4 KiB
    // before the writer restarts it itself, plus the batch that passed the bound).
    void walStaysBoundedAcrossManyBatches()
    {
        const QString path = freshDatabasePath(QStringLiteral("wal"));
        EmailDatabase db(path);
        // The second connection is opened read-only and stays open throughout, as another process
        // reading the mail would.
        SqliteConnection other(path, SqliteOpenMode::readOnly);
        other.setBusyTimeout(5000);
        const qint64 pageSize =
            db.read([](SqliteConnection &c) { return c.scalar(QStringLiteral("PRAGMA page_size")).toInteger(); });
        // A WAL frame is a page with a 24-byte header, and the file starts with 32 bytes of its
        // own. For pages of 4096 bytes the limit is 16400 * 4120 + 32 = 67,568,032 bytes.
        const qint64 bound = (16000 + 400) * (pageSize + 24) + 32;
        const int batches = 120;
        // 120 batches of 250 rows with 3000 characters each make 90 MB of text alone. That is more
        // than the bound, so a WAL that was never started over would break it.
        const int perBatch = 250;
        qint64 largest = 0;
        for (int b = 0; b < batches; ++b) {
            db.write([b](SqliteConnection &c) {
                for (int i = 0; i < perBatch; ++i)
                    c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                        .execute({QString::number(b * perBatch + i), QString(3000, QLatin1Char('x')),
                                  QStringLiteral("a%1@x").arg(b * perBatch + i)});
            });
            // The count is taken as soon as write() has returned, so it also shows that the answer
            // comes after the commit and not before.
            QCOMPARE(other.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).toInteger(),
                     qint64(b + 1) * perBatch);
            // The size is sampled after each batch and the largest is kept, since a WAL that grew
            // and was cut back would look harmless at the end.
            largest = qMax(largest, QFileInfo(path + QStringLiteral("-wal")).size());
        }
        QVERIFY2(largest <= bound, qPrintable(QStringLiteral("WAL grew to %1 bytes").arg(largest)));
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM contacts")), batches * perBatch);
    }

    // One commit past the WAL's limit into a WAL that held little (a rule run rewriting a thousand
    // rows with their bodies) answers without the writer copying it back, so it does not wait for a
    // reader that still needs older frames. Once that reader has held the copy back, the next such
    // commit stays with the writer: it answers only after the writer copied the WAL back and
    // started it over, which waits for the reader.
    void largeCommitIsCopiedBesideTheWriter()
    {
        const QString path = freshDatabasePath(QStringLiteral("wal-large"));
        // Declared before the database because the hook counts into it from the background and may
        // still run while the database shuts down.
        std::atomic<int> copies{0};
        EmailDatabase::Options options;
        options.path = path;
        options.busyTimeoutMs = 60000; // far beyond the waits below: waiting for the reader shows
        options.afterWalCopy = [&copies] { ++copies; };
        EmailDatabase db(options);
        // Waiting for this first copy keeps it from being taken later for the copy that the large
        // commit causes.
        QTRY_VERIFY_WITH_TIMEOUT(copies.load() >= 1, 15000); // the first look at the WAL
        const qsizetype rowBytes = 100000;
        const int rows = 680; // some 17 000 pages of 4 KiB in one commit
        const auto insert = [&db, rowBytes](int from, int to) {
            db.write([from, to, rowBytes](SqliteConnection &c) {
                for (int i = from; i < to; ++i)
                    c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                        .execute(
                            {QString::number(i), QString(rowBytes, QLatin1Char('x')), QStringLiteral("a%1@x").arg(i)});
            });
        };
        // One row is there for the reader to see, so its snapshot differs clearly from the states
        // after the large commits.
        insert(0, 1);
        SqliteConnection reader(path, SqliteOpenMode::readOnly);
        // A plain BEGIN takes no snapshot yet. The SELECT after it does, and from then on the
        // reader needs the WAL as it stood at that moment.
        reader.execute(QStringLiteral("BEGIN"));
        QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).toInteger(), qint64(1));
        bool reading = true;
        std::atomic<bool> written{false};
        // The large writes run on a thread of their own, so that a write stuck behind the reader
        // ends in a timeout of the test and not in a hang.
        std::thread writer;
        // Called both by the test and by the guard below. The exchange makes the second call do
        // nothing, where a second COMMIT would be an error.
        const auto endRead = [&] {
            if (std::exchange(reading, false))
                reader.execute(QStringLiteral("COMMIT"));
        };
        // A failing check returns from the middle of the test, and destroying a thread that was
        // not joined ends the process. The read is ended first because the writer may be waiting
        // for it and the join would then wait too.
        const auto cleanUp = qScopeGuard([&] {
            endRead();
            if (writer.joinable())
                writer.join();
        });

        // Taken before the writer starts, so that even a copy which runs at once is counted as
        // new.
        const int copiesBefore = copies.load();
        writer = std::thread([&] {
            insert(1, 1 + rows);
            written = true;
        });
        // The reader's transaction is still open. A writer waiting for it could hold out for the
        // 60 seconds of the busy timeout, twice as long as this check allows.
        QTRY_VERIFY_WITH_TIMEOUT(written.load(), 30000);
        writer.join();
        // The copy ran and left the frames the reader needs, and every later one, in the WAL.
        QTRY_VERIFY_WITH_TIMEOUT(copies.load() > copiesBefore, 15000);
        // The commit holds 68,000,000 characters of text. A main file under half of that shows
        // that the copy stopped at the reader's snapshot and did not carry the new pages over.
        QVERIFY2(QFileInfo(path).size() < rows * rowBytes / 2, qPrintable(QString::number(QFileInfo(path).size())));
        // The reader's transaction still shows its old snapshot, untouched by the commit and by
        // the copy.
        QCOMPARE(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).toInteger(), qint64(1));

        // Reset before the second thread starts. The second commit adds another 680 rows and
        // follows a copy that the reader had held back.
        written = false;
        writer = std::thread([&] {
            insert(1 + rows, 1 + 2 * rows);
            written = true;
        });
        // The read ends after the second writer has been started. The join returns once the
        // commit, and the copying that belongs to it, is over.
        endRead();
        writer.join();
        // Copied back before the answer, nothing left for the checkpointer.
        QVERIFY2(QFileInfo(path).size() >= 2 * rows * rowBytes, qPrintable(QString::number(QFileInfo(path).size())));
        // Started over: the next commit cuts the file back to its limit.
        insert(1 + 2 * rows, 2 + 2 * rows);
        // Cutting the WAL back happens when it is written from its start again, which is why one
        // more small commit precedes this check.
        QVERIFY2(QFileInfo(path + QStringLiteral("-wal")).size() <= 64LL * 1024 * 1024,
                 qPrintable(QString::number(QFileInfo(path + QStringLiteral("-wal")).size())));
        SqliteConnection other(path, SqliteOpenMode::readOnly);
        // One row, two commits of 680 and one more row make 1362. A new connection must see all of
        // them as well.
        QCOMPARE(other.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).toInteger(), qint64(2 + 2 * rows));
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM contacts")), 2 + 2 * rows);
    }

    // A burst of writes (a first sync) leaves no large WAL behind once it is over and indexed; a
    // reader of another process that may still use the WAL only delays the truncation.
    void walIsEmptiedAfterABurstOfWrites()
    {
        // Three things have to come together here: a WAL grown by a burst, a reader that keeps it
        // from being truncated, and an attempt that succeeds after the reader has gone.
        const QString path = freshDatabasePath(QStringLiteral("trim"));
        EmailDatabase db(path);
        SqliteConnection other(path, SqliteOpenMode::readOnly);
        const QString wal = path + QStringLiteral("-wal");
        // Four batches of 1000 rows with 3000 characters each write about 12 MB, well past the 4
        // MiB checked below.
        for (int b = 0; b < 4; ++b) {
            db.write([b](SqliteConnection &c) {
                for (int i = 0; i < 1000; ++i)
                    c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                        .execute({QString::number(b * 1000 + i), QString(3000, QLatin1Char('x')),
                                  QStringLiteral("a%1@x").arg(b * 1000 + i)});
            });
        }
        // The BEGIN takes hold with the SELECT after it. From then on the other connection uses
        // the WAL and it can't be cut to nothing.
        other.execute(QStringLiteral("BEGIN"));
        QCOMPARE(other.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).toInteger(), qint64(4000));
        // Guards the premise: had the WAL been small or already empty, the wait for zero bytes
        // would prove nothing.
        QVERIFY2(QFileInfo(wal).size() > 4 * 1024 * 1024, qPrintable(QString::number(QFileInfo(wal).size())));
        // The reader stays for a while after the last write so that the idle time passes with the
        // WAL still in use. The truncation must then be tried again later and not be given up.
        QTest::qWait(1500);
        other.execute(QStringLiteral("COMMIT"));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(wal).size(), qint64(0), 15000);
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM contacts")), 4000);
        // With the WAL empty, the rows can come only from the main file, so this shows that they
        // were copied before the WAL was cut.
        QCOMPARE(other.scalar(QStringLiteral("SELECT COUNT(*) FROM contacts")).toInteger(), qint64(4000));
    }

    // A read of many pages fills the connection's page cache; once the worker sits idle the cache
    // goes back to the heap, and the rows still read whole afterwards.
    void idlePageCacheIsGivenBack()
    {
        const QString path = freshDatabasePath(QStringLiteral("idle-cache"));
        EmailDatabase db(path);
        const int rows = 6000;
        db.write([](SqliteConnection &c) {
            // The letters change from row to row, and each name is long enough that the 6000 rows
            // fill some 18 MB of pages.
            for (int i = 0; i < rows; ++i)
                c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                    .execute(
                        {QString::number(i), QString(3000, QLatin1Char('a' + i % 26)), QStringLiteral("a%1@x").arg(i)});
        });
        // The sum of the lengths makes SQLite go through the text of each row, so the pages really
        // pass through the connection, and a damaged row would change the total of 18,000,000.
        const QString total = QStringLiteral("SELECT SUM(LENGTH(name)) FROM contacts");
        // Asks SQLite how much heap the page cache of this one connection holds. The question is
        // itself a job for the worker, so it must not be used while the test waits for the worker
        // to become idle.
        const auto cacheUsed = [&db] {
            return db.read([](SqliteConnection &c) {
                int used = 0, highest = 0;
                sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
                return used;
            });
        };
        QCOMPARE(count(db, total), qint64(rows) * 3000);
        const int filled = cacheUsed();
        // The cache must hold more than 8 MiB first, or there would be no fall of that size to
        // wait for.
        QVERIFY2(filled > 8 * 1024 * 1024, qPrintable(QString::number(filled)));
        // No job in the meantime: each one would count as activity. SQLite's own count of the
        // memory it holds is read from this thread without one.
        const qint64 before = sqlite3_memory_used();
        // This counter covers SQLite's memory in the whole process, so the test compares it with
        // its value just before and asks for a drop of 8 MiB, not for a fixed figure.
        QTRY_VERIFY_WITH_TIMEOUT(sqlite3_memory_used() < before - 8 * 1024 * 1024, 15000);
        // Confirms with the connection's own figure that the freed memory came out of its page
        // cache. This read is a job again, and loads few pages.
        QVERIFY(cacheUsed() < filled / 4);
        QCOMPARE(count(db, total), qint64(rows) * 3000);
    }

    // Another connection's commit (the other process) is noticed by the database thread without
    // a job; each reading that finds one calls the handler once. The watch leaves the idle worker
    // free to give its page cache back.
    void commitsOfAnotherConnectionAreNoticed()
    {
        // Watches for commits made outside the database's own connection. The handler runs on the
        // database's side, so what it touches is atomic.
        const QString path = freshDatabasePath(QStringLiteral("watch"));
        EmailDatabase db(path);
        db.write([](SqliteConnection &c) {
            for (int i = 0; i < 3000; ++i)
                c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                    .execute(
                        {QString::number(i), QString(3000, QLatin1Char('a' + i % 26)), QStringLiteral("a%1@x").arg(i)});
        });
        std::atomic<int> notices{0};
        // Starts as true and is cleared if the handler ever runs on the test's own thread.
        std::atomic<bool> onWorker{true};
        const std::thread::id caller = std::this_thread::get_id();
        // Readings are taken 20 milliseconds apart. Commits that fall between two readings share
        // one notice, so the checks below ask for more notices than before and not for an exact
        // number.
        db.watchOtherConnections(std::chrono::milliseconds(20), [&] {
            if (std::this_thread::get_id() == caller)
                onWorker = false;
            ++notices;
        });
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM contacts")), 3000);
        SqliteConnection other(path);
        other.setBusyTimeout(5000);
        other.execute(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES ('o1', 'O', 'o@x', 0)"));
        QTRY_VERIFY_WITH_TIMEOUT(notices.load() >= 1, 10000);
        // The count is read before the second commit, so the next wait can end only through a
        // further notice.
        const int seen = notices.load();
        other.execute(QStringLiteral("UPDATE contacts SET name = 'P' WHERE id = 'o1'"));
        QTRY_VERIFY_WITH_TIMEOUT(notices.load() > seen, 10000);
        QVERIFY(onWorker);
        // The readings are no jobs: what the count mapped is still given back while watching.
        SqliteConnection(path).query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // 3000 names of 3000 characters and the one-letter name of the extra row give 9,000,001.
        // The checkpoint before it has moved the pages to the main file, so this sum reads them
        // through the mapping.
        QCOMPARE(count(db, QStringLiteral("SELECT SUM(LENGTH(name)) FROM contacts")), qint64(3000) * 3000 + 1);
        const QString file = QFileInfo(path).canonicalFilePath();
        QVERIFY(residentMappedKiB(file) > 0);
        // The watch keeps reading every 20 milliseconds during this wait. If a reading counted as
        // activity, the worker would never be idle and the pages would stay mapped.
        QTRY_COMPARE_WITH_TIMEOUT(residentMappedKiB(file), 0, 10000);
        // Replaces the handler with an empty one. The old handler refers to notices and onWorker,
        // which are declared after the database and are therefore destroyed before it.
        db.watchOtherConnections(std::chrono::milliseconds(0), {});
    }

    // Emptying the WAL after a burst of this process's writes is no change of another connection
    // (the shared-database follower would read the whole store again for it), while another
    // connection's commit just before or just after it still is.
    void emptyingTheWalIsNoCommitOfAnotherConnection()
    {
        // The database learns of other connections' commits from a version number, and a
        // truncation done beside its own connection could move that number too. The test checks
        // both directions: no false alarm from the trim, and no real commit hidden by it.
        const QString path = freshDatabasePath(QStringLiteral("trim-version"));
        std::atomic<bool> commitBeforeTrim{false};
        std::atomic<int> trims{0};
        EmailDatabase::Options options;
        options.path = path;
        // Runs just before the WAL is emptied. When asked to, it commits a row through a
        // connection of its own at that very moment; exchange(false) makes that happen once, even
        // if the trim is tried several times.
        options.beforeWalTrim = [&] {
            ++trims;
            if (commitBeforeTrim.exchange(false)) {
                SqliteConnection before(path);
                before.setBusyTimeout(5000);
                before.execute(
                    QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES ('b', 'B', 'b@x', 0)"));
            }
        };
        EmailDatabase db(options);
        const QString wal = path + QStringLiteral("-wal");
        // Counts on over the bursts, so the second one does not repeat the ids of the first.
        int next = 0;
        // Writes 4000 rows of 3000 characters and makes sure that the WAL has grown enough to be
        // worth emptying. Smaller writes might leave nothing for the trim to do.
        const auto burst = [&] {
            for (int b = 0; b < 4; ++b) {
                db.write([from = next](SqliteConnection &c) {
                    for (int i = from; i < from + 1000; ++i)
                        c.cached(
                             QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                            .execute(
                                {QString::number(i), QString(3000, QLatin1Char('x')), QStringLiteral("a%1@x").arg(i)});
                });
                next += 1000;
            }
            QVERIFY2(QFileInfo(wal).size() > 4 * 1024 * 1024, qPrintable(QString::number(QFileInfo(wal).size())));
        };
        // SQLite changes data_version when another connection has changed the file, and leaves it
        // alone for the connection's own commits. The values mean something only against others
        // from the same connection, so they are all read through db.
        const auto version = [&db] {
            return db.read(
                [](SqliteConnection &c) { return c.scalar(QStringLiteral("PRAGMA data_version")).toInteger(); });
        };

        const qint64 start = version();
        burst();
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(wal).size(), qint64(0), 15000);
        // The 4000 rows were this database's own and the trim changed no content, so the number
        // must be the one from before the burst.
        QCOMPARE(version(), start);

        SqliteConnection other(path);
        other.setBusyTimeout(5000);
        other.execute(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES ('o', 'O', 'o@x', 0)"));
        const qint64 afterOther = version();
        // A real commit from outside has to show. Without this check, a version that was simply
        // frozen would pass the test.
        QVERIFY(afterOther != start);

        const int trimsBefore = trims.load();
        // Set before the burst, since the trim may start as soon as the writes pause.
        commitBeforeTrim = true;
        burst();
        // Both parts are needed: a trim has started since the count was taken, and it was one that
        // took the request to commit a row first.
        QTRY_VERIFY_WITH_TIMEOUT(trims.load() > trimsBefore && !commitBeforeTrim.load(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(wal).size(), qint64(0), 15000);
        // The commit came right before the trim. If the trim covered up its own effect on the
        // version carelessly, this change would be lost with it.
        QVERIFY(version() != afterOther);
        // The two bursts leave next at 8000, and the rows 'o' and 'b' from the other connections
        // make 8002.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM contacts")), next + 2);
    }

    // Emptying that WAL copies and syncs tens of megabytes; a job queued meanwhile does not wait
    // for it.
    void jobsRunWhileTheWalIsEmptied()
    {
        const QString path = freshDatabasePath(QStringLiteral("trim-aside"));
        // These flags and the semaphore are declared before the database because the hook uses
        // them by reference from the background.
        std::atomic<bool> trimming{false};
        std::atomic<bool> heldUntilRead{false};
        QSemaphore readDone;
        EmailDatabase::Options options;
        options.path = path;
        // Holds the first trim until the test has done its read, for at most 5 seconds. Later
        // trims pass straight through, since the semaphore is released just once.
        options.beforeWalTrim = [&] {
            if (trimming.exchange(true))
                return;
            heldUntilRead = readDone.tryAcquire(1, 5000);
        };
        EmailDatabase db(options);
        for (int b = 0; b < 4; ++b) {
            db.write([b](SqliteConnection &c) {
                for (int i = 0; i < 1000; ++i)
                    c.cached(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES (?, ?, ?, 0)"))
                        .execute({QString::number(b * 1000 + i), QString(3000, QLatin1Char('x')),
                                  QStringLiteral("a%1@x").arg(b * 1000 + i)});
            });
        }
        QTRY_VERIFY_WITH_TIMEOUT(trimming.load(), 15000);
        // The trim is held in the hook at this point. If the read had to wait for it, the
        // semaphore would run into its time limit and heldUntilRead would be false at the end.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM contacts")), 4000);
        readDone.release();
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(path + QStringLiteral("-wal")).size(), qint64(0), 15000);
        // Checked after the WAL is empty, because by then the hook has returned and its result is
        // final.
        QVERIFY(heldUntilRead.load());
    }

    // Opens a file in the old layout and checks that the one message in it is still there, with
    // sensible values in the added columns.
    void oldLayoutIsMigratedInPlace()
    {
        const QString path = freshDatabasePath(QStringLiteral("old"));
        writeOldLayout(path, false);
        EmailDatabase db(path);
        QVERIFY2(db.isOpen(), qPrintable(db.openError()));
        const SqliteArguments id = {QStringLiteral("B0000000-0000-0000-0000-000000000001")};
        // The flags added to an existing row must be 0 and not NULL, while a date that was never
        // set stays NULL. The third query turns that into a 1 by asking IS NULL.
        QCOMPARE(count(db, QStringLiteral("SELECT is_spam FROM email_messages WHERE id = ?"), id), 0);
        QCOMPARE(count(db, QStringLiteral("SELECT has_been_replied FROM email_messages WHERE id = ?"), id), 0);
        QCOMPARE(count(db, QStringLiteral("SELECT reply_later_until IS NULL FROM email_messages WHERE id = ?"), id), 1);
        const QStringList indexes = indexNames(db);
        // The marks' indexes hold the marked rows only; nothing looks a row up by In-Reply-To.
        QVERIFY(indexes.contains(QStringLiteral("idx_messages_reply_later_live")));
        QVERIFY(!indexes.contains(QStringLiteral("idx_messages_reply_later")));
        QVERIFY(!indexes.contains(QStringLiteral("idx_messages_in_reply_to")));
        QVERIFY(indexes.contains(QStringLiteral("idx_messages_snoozed_until")));
        QVERIFY(indexes.contains(QStringLiteral("idx_contacts_category")));
        db.read([](SqliteConnection &c) {
            // One added column is checked in each of three tables, so a migration that stopped
            // after the messages would be noticed.
            QVERIFY(c.columnExists(QStringLiteral("email_accounts"), QStringLiteral("is_privacy_mode_enabled")));
            QVERIFY(c.columnExists(QStringLiteral("email_messages"), QStringLiteral("ai_category")));
            QVERIFY(c.columnExists(QStringLiteral("email_attachments"), QStringLiteral("charset")));
            // The migrated file must have exactly the tables of a new one, with no helper table
            // left behind.
            QCOMPARE(c.tableNames(), kTables);
        });
    }

    // An account left with two local Drafts folders keeps every draft in one of them, and no
    // second one can be made again.
    void duplicateLocalFoldersAreMergedKeepingTheirMail()
    {
        // Two folders with the same account and the same local path can't exist under the present
        // schema, so the test first removes the unique index and then puts both in.
        const QString path = freshDatabasePath(QStringLiteral("drafts-twice"));
        const QUuid first = uuid::create();
        const QUuid second = uuid::create();
        QUuid account;
        QUuid a;
        QUuid b;
        {
            EmailDatabase db(path);
            QVERIFY2(db.isOpen(), qPrintable(db.openError()));
            account = insertAccount(db);
            db.write([&](SqliteConnection &c) {
                // The layout of a build without the guard.
                c.execute(QStringLiteral("DROP INDEX idx_folders_local_unique"));
                for (const QUuid &id : {first, second})
                    c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) "
                                             "VALUES (?, ?, '草稿箱', 'drafts', '__LocalDrafts__')"),
                              {uuid::toText(id), uuid::toText(account)});
            });
            // Each folder gets a draft of its own. Deleting the second folder without first moving
            // its mail would lose draft B or leave it without a folder.
            const EmailMessage draftA = makeMessage(account, first, std::nullopt, QStringLiteral("A"));
            const EmailMessage draftB = makeMessage(account, second, std::nullopt, QStringLiteral("B"));
            a = draftA.id;
            b = draftB.id;
            storeMessage(db, draftA);
            storeMessage(db, draftB);
        }
        EmailDatabase db(path);
        QVERIFY2(db.isOpen(), qPrintable(db.openError()));
        // The folder stored first is the one that stays, and both drafts must point to it. The
        // index can be made only after the merge, as it would be refused while two such rows
        // exist.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_folders WHERE path = '__LocalDrafts__'")), 1);
        for (const QUuid &draft : {a, b})
            QCOMPARE(loadMessage(db, draft)->folderId, std::optional(first));
        QVERIFY(indexNames(db).contains(QStringLiteral("idx_folders_local_unique")));
        bool refused = false;
        try {
            // The account and the path repeat the kept folder and only the id is new, so the
            // unique index is what turns this row away. The error leaves write() as an exception.
            db.write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) "
                                         "VALUES (?, ?, '草稿箱', 'drafts', '__LocalDrafts__')"),
                          {uuid::toText(uuid::create()), uuid::toText(account)});
            });
        } catch (const std::exception &) {
            refused = true;
        }
        QVERIFY(refused);
    }

    // A local Sent folder stored under the Chinese name of an older first start gets the stored
    // name of no language; a server folder of that name keeps it.
    void localSentNameIsMigrated()
    {
        // Both folders carry the same name and differ in type and path. The renaming must
        // therefore not go by the name alone.
        const QString path = freshDatabasePath(QStringLiteral("local-sent-name"));
        const QUuid local = uuid::create();
        const QUuid server = uuid::create();
        {
            EmailDatabase db(path);
            QVERIFY2(db.isOpen(), qPrintable(db.openError()));
            const QUuid account = insertAccount(db);
            db.write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) "
                                         "VALUES (?, ?, '已发送(本地)', 'sent', '__LocalSent__')"),
                          {uuid::toText(local), uuid::toText(account)});
                c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) "
                                         "VALUES (?, ?, '已发送(本地)', 'custom', 'Archive/已发送(本地)')"),
                          {uuid::toText(server), uuid::toText(account)});
            });
        }
        EmailDatabase db(path);
        QVERIFY2(db.isOpen(), qPrintable(db.openError()));
        db.read([&](SqliteConnection &c) {
            // Returns the stored name of a folder. The row must exist, because the first result is
            // taken without a check.
            const auto name = [&](const QUuid &id) {
                return c.query(QStringLiteral("SELECT name FROM email_folders WHERE id = ?"), {uuid::toText(id)})
                    .constFirst()[QStringLiteral("name")]
                    .toText();
            };
            QCOMPARE(name(local), QString(localSentFolderStoredName));
            QCOMPARE(name(server), QStringLiteral("已发送(本地)"));
        });
    }

    void failingSetupRollsBackAndIsReported()
    {
        // Setup changes several tables before it comes to the contacts. When that step fails, the
        // earlier ones must be undone as well, or the file would be left between two layouts.
        const QString path = freshDatabasePath(QStringLiteral("broken"));
        writeOldLayout(path, true);
        // The capture starts before the database is opened, since the failures are logged during
        // the constructor.
        LogCapture log;
        {
            EmailDatabase db(path);
            // A failed setup does not throw from the constructor. The object exists, says so
            // through isOpen() and openError(), and refuses the work it is given later.
            QVERIFY(!db.isOpen());
            QVERIFY(!db.openError().isEmpty());
            try {
                db.read([](SqliteConnection &) {});
                QFAIL("read on an unusable database succeeded");
            } catch (const EmailDatabaseError &e) {
                QCOMPARE(e.code(), EmailDatabaseError::Code::unusable);
            }
            try {
                // The async form reports the same error code, but through the awaited task.
                test::await(db.writeAsync([](SqliteConnection &) {}));
                QFAIL("writeAsync on an unusable database succeeded");
            } catch (const EmailDatabaseError &e) {
                QCOMPARE(e.code(), EmailDatabaseError::Code::unusable);
            }
        }
        // Two lines, because a failed setup is tried a second time and each attempt logs its
        // failure.
        QCOMPARE(log.lines().filter(QStringLiteral("❌ [EmailDatabase] 初始化数据库失败: ")).size(), 2);
        // Nothing of either attempt remains: is_spam (added before the failure) is not there.
        SqliteConnection c(path);
        QVERIFY(!c.columnExists(QStringLiteral("email_messages"), QStringLiteral("is_spam")));
        QVERIFY(!c.tableExists(QStringLiteral("email_templates")));
    }

    void busySetupIsRetriedOnce_data()
    {
        QTest::addColumn<int>("lockedAttempts");
        QTest::addColumn<bool>("opens");
        // Attempts count from 1. With one locked attempt the second finds the file free and the
        // database opens; with two there is no third attempt to save it.
        QTest::newRow("first attempt busy") << 1 << true;
        QTest::newRow("both attempts busy") << 2 << false;
    }

    void busySetupIsRetriedOnce()
    {
        QFETCH(int, lockedAttempts);
        QFETCH(bool, opens);
        const QString path = freshDatabasePath(QStringLiteral("retry"));
        {
            // Prepares the file and closes it again, so that the attempts under test meet an
            // existing schema and fail because of the lock alone.
            EmailDatabase setup(path); // a file in WAL mode with the schema
        }
        // Shared, because the hook keeps its own copy of the pointer and may outlive this
        // variable's use in the test.
        auto other = std::make_shared<SqliteConnection>(path);
        EmailDatabase::Options options;
        options.path = path;
        // A short wait makes a locked attempt fail quickly. With a long one, setup would sit out
        // the lock and no retry would be seen.
        options.busyTimeoutMs = 100;
        // BEGIN IMMEDIATE takes the write lock at once. With one locked attempt, the call for
        // attempt 1 takes the lock and the call for attempt 2 releases it; with two, the lock
        // simply stays. The inTransaction() checks keep the hook from beginning or ending a
        // transaction twice.
        options.beforeSetupAttempt = [other, lockedAttempts](int attempt) {
            if (attempt <= lockedAttempts && !other->inTransaction())
                other->execute(QStringLiteral("BEGIN IMMEDIATE"));
            if (attempt > lockedAttempts && other->inTransaction())
                other->execute(QStringLiteral("ROLLBACK"));
        };
        EmailDatabase db(options);
        QCOMPARE(db.isOpen(), opens);
        if (other->inTransaction())
            other->execute(QStringLiteral("ROLLBACK"));
    }

    // A file that can't be opened at all is a different failure from a broken schema and has its
    // own error code. No folder can be created under /proc, so this path fails for any user.
    void unopenableFileThrowsNotInitialized()
    {
        LogCapture log;
        EmailDatabase db(QStringLiteral("/proc/no-such-folder/email.db"));
        QVERIFY(!db.isOpen());
        QCOMPARE(db.path(), QStringLiteral("/proc/no-such-folder/email.db"));
        // Gives true only for the expected code and text, and false if the call succeeds or fails
        // with another database error. An exception of another type passes through and fails the
        // test by itself.
        auto expectNotInitialized = [](auto &&call) {
            try {
                call();
                return false;
            } catch (const EmailDatabaseError &e) {
                return e.code() == EmailDatabaseError::Code::notInitialized && e.description() == QStringLiteral("数据库未初始化");
            }
        };
        QVERIFY(expectNotInitialized([&] { db.read([](SqliteConnection &) {}); }));
        QVERIFY(expectNotInitialized([&] { db.write([](SqliteConnection &) {}); }));
        QVERIFY(expectNotInitialized([&] { test::await(db.readAsync([](SqliteConnection &) { return 1; })); }));
        QVERIFY(expectNotInitialized([&] { test::await(db.writeAsync([](SqliteConnection &) {})); }));
        // Maintenance has no result through which to report a problem. On a database that never
        // opened it must neither throw nor log that it optimized anything.
        db.performMaintenance(true);
        QVERIFY(!log.lines().filter(QStringLiteral("PRAGMA optimize")).size());
    }

    void sharedIsOneInstanceInTheDataFolder()
    {
        EmailDatabase &a = EmailDatabase::shared();
        // The addresses are compared, since two objects on the same file would agree in all the
        // other checks.
        QCOMPARE(&EmailDatabase::shared(), &a);
        QVERIFY(a.isOpen());
        QVERIFY(a.path().endsWith(QStringLiteral("/pellor/Email/email.db")));
        QVERIFY(a.path().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
        const QFileInfo folder(QFileInfo(a.path()).path());
        // Checks the folder as well as the file: with the folder closed to others, they can't
        // reach the WAL beside the database either.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY(!(folder.permissions() & others));
        QVERIFY(!(QFileInfo(a.path()).permissions() & others));
    }

    // An exception from the job must undo its changes and still reach the caller with its own type
    // and text, so that callers can tell their errors apart from those of the database.
    void throwingWriteLeavesFileUnchanged()
    {
        auto db = openFreshDatabase(QStringLiteral("rollback"));
        const QUuid account = insertAccount(*db);
        try {
            db->write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("UPDATE email_accounts SET display_name = 'changed' WHERE id = ?"),
                          {uuid::toText(account)});
                throw std::runtime_error("stop");
            });
            QFAIL("no error");
        } catch (const std::runtime_error &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("stop"));
        }
        // The account was stored without a display name, so finding NULL again means that the
        // update was rolled back.
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_accounts WHERE display_name IS NULL")), 1);
    }

    void readRefusesWrites()
    {
        auto db = openFreshDatabase(QStringLiteral("readonly"));
        // The read job gets the same kind of connection as a write job, so the refusal has to come
        // from SQLite and not from the type.
        QVERIFY_THROWS_EXCEPTION(SqliteError, db->read([](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('x', 'y', 0)"));
        }));
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 0);
        // The connection is writable again afterwards.
        db->write([](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('x', 'y', 0)"));
        });
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 1);
    }

    // A read between two writes leaves the writes' prepared statements as they were: the second
    // write runs the program compiled for the first, not one compiled again.
    void readKeepsPreparedStatements()
    {
        // Some settings of a connection make SQLite compile its prepared statements again. If
        // read() used one of those for its protection, each write after a read would pay for it.
        auto db = openFreshDatabase(QStringLiteral("prepared"));
        const QString insert = QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES (?, 'y', 0)");
        db->write([&](SqliteConnection &c) { c.execute(insert, {QStringLiteral("a")}); });
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 1);
        const int recompiled = db->write([&](SqliteConnection &c) {
            c.execute(insert, {QStringLiteral("b")});
            // SQLite counts in each statement how often it had to recompile it on its own.
            // cached() hands back the statement for this text, so the count covers the use right
            // before it.
            return sqlite3_stmt_status(c.cached(insert).handle(), SQLITE_STMTSTATUS_REPREPARE, 0);
        });
        QCOMPARE(recompiled, 0);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 2);
    }

    void nestedCallIsRefused()
    {
        auto db = openFreshDatabase(QStringLiteral("nested"));
        // A job already occupies the connection, so a second call from inside it could never be
        // served. It throws at once, and the error comes out through the outer write().
        QVERIFY_THROWS_EXCEPTION(std::logic_error, db->write([&](SqliteConnection &) { db->read([](SqliteConnection &) {}); }));
    }

    void asyncOperationsReturnValuesAndErrors()
    {
        auto db = openFreshDatabase(QStringLiteral("async"));
        // The value returned by the job becomes the result of the await, so a write can hand back
        // what it found or made without a second read.
        const int value = test::await(db->writeAsync([](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('x', 'y', 0)"));
            return 7;
        }));
        QCOMPARE(value, 7);
        QCOMPARE(test::await(db->readAsync([](SqliteConnection &c) {
                     return c.scalar(QStringLiteral("SELECT COUNT(*) FROM email_labels")).toInteger();
                 })),
                 qint64(1));
        // The deletion had already run when the job threw. The count of 1 after it shows that it
        // was rolled back.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(db->writeAsync([](SqliteConnection &c) {
                                     c.execute(QStringLiteral("DELETE FROM email_labels"));
                                     throw std::runtime_error("no");
                                 })));
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 1);

        // The same jobs with the error as a value: the failed write is still rolled back.
        const auto counted = test::await(db->tryReadAsync([](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT COUNT(*) FROM email_labels")).toInteger();
        }));
        QVERIFY(counted);
        QCOMPARE(*counted, qint64(1));
        // The second statement fails after the first has deleted the row. Awaiting the result does
        // not throw: the failure is in the value, with the text for people and the original error
        // for code that wants to rethrow it.
        const auto failed = test::await(db->tryWriteAsync([](SqliteConnection &c) {
            c.execute(QStringLiteral("DELETE FROM email_labels"));
            c.execute(QStringLiteral("INSERT INTO no_such_table VALUES (1)"));
        }));
        QVERIFY(!failed);
        QVERIFY2(failed.error().message.contains(QLatin1String("no_such_table")), qPrintable(failed.error().message));
        QVERIFY(failed.error().error);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 1);
        // A job that returns nothing still has to report success as a value that tests true.
        QVERIFY(test::await(db->tryWriteAsync([](SqliteConnection &) {})));
    }

    // Writes that share a commit: each answers only once its rows are committed (another connection
    // sees them), a throwing one is rolled back alone, a read in between sees the rows before it,
    // and an ordinary write joins the shared transaction and commits it.
    void sharedCommitWritesAnswerOnceCommitted()
    {
        auto db = openFreshDatabase(QStringLiteral("shared-commit"));
        // SQLite shows a connection only what others have committed. Rows that are written but
        // still in the open shared transaction would be absent here.
        SqliteConnection other(db->path(), SqliteOpenMode::readWrite);
        const auto labels = [&other] {
            QStringList out;
            for (const SqliteRow &r : other.query(QStringLiteral("SELECT id FROM email_labels ORDER BY id")))
                out << r[0].toText();
            return out;
        };
        // Makes a job that stores a label under this id and returns the id, so the answers can be
        // matched to their jobs.
        const auto insert = [](const char *id) {
            return [id](SqliteConnection &c) {
                c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES (?, 'n', 0)"),
                          {QString::fromLatin1(id)});
                return QString::fromLatin1(id);
            };
        };
        // The four jobs are started without waiting for an answer in between. Awaiting the first
        // one here would end the shared transaction before the others could join it.
        auto a = db->tryWriteSharingCommitAsync(insert("a"));
        auto b = db->tryWriteSharingCommitAsync([](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('b', 'n', 0)"));
            throw std::runtime_error("part failed");
        });
        // Sees "a" though it may not be committed yet, no longer sees "b", and comes before "d":
        // the count is 1.
        auto seen = db->tryReadAsync([](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT COUNT(*) FROM email_labels")).toInteger();
        });
        auto d = db->tryWriteSharingCommitAsync(insert("d"));

        const auto first = test::await(std::move(a));
        QVERIFY(first);
        QCOMPARE(*first, QStringLiteral("a"));
        // "d" is visible together with "a", although just "a" has been awaited. "b" is missing, so
        // its failure undid its own row and not the whole shared transaction.
        QCOMPARE(labels(), QStringList({QStringLiteral("a"), QStringLiteral("d")})); // committed with what followed
        const auto failed = test::await(std::move(b));
        QVERIFY(!failed);
        QVERIFY2(failed.error().message.contains(QLatin1String("part failed")), qPrintable(failed.error().message));
        const auto counted = test::await(std::move(seen));
        QVERIFY(counted);
        QCOMPARE(*counted, qint64(1));
        QVERIFY(test::await(std::move(d)));

        // An ordinary write after a shared one commits both before it answers.
        auto e = db->tryWriteSharingCommitAsync(insert("e"));
        // The other connection must see "e" as soon as "f" has been answered, even though nobody
        // has awaited "e" yet.
        const auto f = test::await(db->tryWriteAsync(insert("f")));
        QVERIFY(f);
        QCOMPARE(labels(),
                 QStringList({QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")}));
        QVERIFY(test::await(std::move(e)));

        // A shared write that nothing follows is committed a moment later; a sync write sees it.
        QVERIFY(test::await(db->tryWriteSharingCommitAsync(insert("g"))));
        // a, d, e, f and g make five. Awaiting "g" returns although no later job pushes it, so the
        // commit has to come from the database itself.
        QCOMPARE(labels().size(), 5);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 5);
    }

    void maintenanceLogsItsSteps_data()
    {
        QTest::addColumn<bool>("vacuum");
        QTest::newRow("optimize only") << false;
        QTest::newRow("with vacuum") << true;
    }

    void maintenanceLogsItsSteps()
    {
        QFETCH(bool, vacuum);
        auto db = openFreshDatabase(QStringLiteral("maintenance"));
        LogCapture log;
        // Returns before the work is finished, which is why the log lines are waited for. The
        // optimize line is expected with and without the vacuum.
        db->performMaintenance(vacuum);
        QTRY_VERIFY(log.contains(QStringLiteral("✅ [EmailDatabase] PRAGMA optimize 完成")));
        if (vacuum)
            QTRY_VERIFY(log.contains(QStringLiteral("✅ [EmailDatabase] VACUUM 完成")));
        // A later job runs after the maintenance job: no VACUUM line appears unasked.
        db->read([](SqliteConnection &) {});
        // By now the maintenance job is over, so the absence of the vacuum line is a real result
        // and not a matter of looking too early.
        QCOMPARE(log.contains(QStringLiteral("✅ [EmailDatabase] VACUUM 完成")), vacuum);
    }

    // One delete has to clear four tables, some of them in two steps: the account takes the
    // message, and the message takes its attachment and label link. This works only while foreign
    // keys are enforced.
    void deletingAnAccountCascades()
    {
        auto db = openFreshDatabase(QStringLiteral("cascade"));
        const QUuid account = insertAccount(*db);
        const QUuid folder = insertFolder(*db, account);
        EmailMessage m = makeMessage(account, folder, QStringLiteral("<a@x>"));
        m.attachments << EmailAttachment{.filename = QStringLiteral("a.txt"), .mimeType = QStringLiteral("text/plain")};
        storeMessage(*db, m);
        db->write([&](SqliteConnection &c) {
            // The label itself belongs to no account and is not counted below. What has to go is
            // its link to the message.
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('L', 'l', 0)"));
            c.execute(QStringLiteral("INSERT INTO email_message_labels VALUES (?, 'L')"), {uuid::toText(m.id)});
            c.execute(QStringLiteral("DELETE FROM email_accounts WHERE id = ?"), {uuid::toText(account)});
        });
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), 0);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_attachments")), 0);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_message_labels")), 0);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_folders")), 0);
    }

    // The grouped lists read again only when their stamp moved: every write of a row they read
    // moves it, other writes and writes that store what is there do not.
    void listedRowsStampMovesWithTheListedRows_data()
    {
        // Each row names a change, which the test turns into SQL by its text, and says whether the
        // stamp must differ afterwards. A stamp that fails to move leaves an old list on the
        // screen; one that moves too often costs a needless read.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("moves");
        QTest::newRow("a message added") << QStringLiteral("add message") << true;
        QTest::newRow("a message marked read") << QStringLiteral("read") << true;
        QTest::newRow("a message deleted") << QStringLiteral("delete message") << true;
        QTest::newRow("an attachment added") << QStringLiteral("add attachment") << true;
        QTest::newRow("a folder added") << QStringLiteral("add folder") << true;
        QTest::newRow("a folder turned into drafts") << QStringLiteral("drafts folder") << true;
        QTest::newRow("every folder deleted") << QStringLiteral("delete folders") << true;
        QTest::newRow("the account deleted") << QStringLiteral("delete account") << true;
        // This row writes a contact, just like the row two below it, yet it moves the stamp: for a
        // commit from another connection it can't be told which tables it touched.
        QTest::newRow("another connection's commit") << QStringLiteral("other connection") << true;
        // The upsert runs but stores the values already there. A stamp that counted statements and
        // not real changes would move here.
        QTest::newRow("a folder saved as it is") << QStringLiteral("same folder") << false;
        QTest::newRow("a contact written") << QStringLiteral("contact") << false;
        QTest::newRow("a read") << QStringLiteral("read only") << false;
    }

    void listedRowsStampMovesWithTheListedRows()
    {
        QFETCH(QString, change);
        QFETCH(bool, moves);
        const QString path = freshDatabasePath(QStringLiteral("stamp"));
        EmailDatabase db(path);
        const QUuid account = insertAccount(db);
        // Kept as an object so that the same folder can be stored again unchanged, or with just
        // its type altered.
        const EmailFolder inbox(uuid::create(), account, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                QStringLiteral("INBOX"), 1, 3);
        db.write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, inbox); });
        const EmailMessage m = makeMessage(account, inbox.id, QStringLiteral("<a@x>"));
        storeMessage(db, m);
        // Each stamp is read in a job of its own. Taking one therefore counts as a read, which
        // must not move it.
        auto stamp = [&db] { return db.read([](SqliteConnection &c) { return MessageQueries::listedRowsStamp(c); }); };
        const MessageQueries::ListedRowsStamp before = stamp();
        const QString id = uuid::toText(m.id);
        auto write = [&db](const QString &sql, const SqliteArguments &args = {}) {
            db.write([&](SqliteConnection &c) { c.execute(sql, args); });
        };
        if (change == QLatin1String("add message")) {
            storeMessage(db, makeMessage(account, inbox.id, QStringLiteral("<b@x>")));
        } else if (change == QLatin1String("read")) {
            write(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"), {id});
        } else if (change == QLatin1String("delete message")) {
            write(QStringLiteral("DELETE FROM email_messages WHERE id = ?"), {id});
        } else if (change == QLatin1String("add attachment")) {
            write(QStringLiteral("INSERT INTO email_attachments (id, message_id, filename, mime_type, size) "
                                 "VALUES ('A', ?, 'a.txt', 'text/plain', 1)"),
                  {id});
        } else if (change == QLatin1String("add folder")) {
            insertFolder(db, account, QStringLiteral("Archive"));
        } else if (change == QLatin1String("drafts folder")) {
            // A copy with the same id, so the upsert changes the stored inbox into a drafts folder
            // and adds no new one.
            EmailFolder drafts = inbox;
            drafts.type = EmailFolderType::drafts;
            db.write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, drafts); });
        } else if (change == QLatin1String("delete folders")) {
            write(QStringLiteral("DELETE FROM email_folders"));
        } else if (change == QLatin1String("delete account")) {
            write(QStringLiteral("DELETE FROM email_accounts WHERE id = ?"), {uuid::toText(account)});
        } else if (change == QLatin1String("other connection")) {
            // The second connection is opened for this change alone and is closed again before the
            // stamp is read.
            SqliteConnection other(path);
            other.execute(
                QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES ('c', 'C', 'c@x', 0)"));
        } else if (change == QLatin1String("same folder")) {
            db.write([&](SqliteConnection &c) { EmailFolderRow::upsert(c, inbox); });
        } else if (change == QLatin1String("contact")) {
            write(QStringLiteral("INSERT INTO contacts (id, name, email, last_used) VALUES ('c', 'C', 'c@x', 0)"));
        } else {
            // The last branch is the change that only reads. A name in the table above that
            // matches no branch would also end up here.
            QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), 1);
        }
        QCOMPARE(stamp() != before, moves);
    }

    // Fills the fields with values unlike their defaults, stores the message and compares the
    // whole object after loading it. A field that is written but not read back, or the other way
    // round, makes the two differ.
    void rowCodecRoundTripsEveryField()
    {
        auto db = openFreshDatabase(QStringLiteral("codec"));
        const QUuid account = insertAccount(*db);
        const QUuid folder = insertFolder(*db, account);
        EmailMessage m = makeMessage(account, folder, QStringLiteral("<id@x>"));
        // The largest 32-bit UID. Kept in a signed 32-bit value on its way, it would come back
        // negative.
        m.uid = 4294967295u;
        m.inReplyTo = QStringLiteral("<parent@x>");
        m.references = QStringLiteral("<root@x> <parent@x>");
        m.threadId = QStringLiteral("T");
        m.to = {EmailContact(QStringLiteral("Bob"), QStringLiteral("bob@x.org"))};
        // A contact without a name, beside one with a name in the line above: the absent name must
        // not come back as an empty one.
        m.cc = {EmailContact(std::nullopt, QStringLiteral("c@x.org"))};
        m.textBody = QStringLiteral("body");
        m.receivedDate = m.date;
        m.isRead = m.isStarred = m.isImportant = m.hasBeenReplied = m.isDraft = true;
        m.tags = {QStringLiteral("t1")};
        m.aiTags = {QStringLiteral("ai")};
        m.aiSummary = QStringLiteral("sum");
        m.aiPriority = EmailPriority::high;
        m.aiActionItems = {QStringLiteral("do it")};
        m.aiCategory = EmailCategory::updates;
        m.snoozedUntil = m.date.addSecs(60);
        m.replyLaterUntil = m.date.addSecs(120);
        m.waitingSince = m.date.addSecs(-60);
        m.internalNote = QStringLiteral("note");
        m.isBodyLoaded = true;
        m.bodyCachedAt = m.date;
        m.attachments << EmailAttachment{.filename = QStringLiteral("a.pdf"), .mimeType = QStringLiteral("application/pdf"),
                                         .size = 10, .partPath = QStringLiteral("2"), .encoding = QStringLiteral("base64"),
                                         .charset = QStringLiteral("utf-8")};
        storeMessage(*db, m);
        const auto back = loadMessage(*db, m.id);
        QVERIFY(back);
        QVERIFY(*back == m);
        // Lists are JSON text; a blob holding JSON (older rows) reads the same.
        QCOMPARE(count(*db, QStringLiteral("SELECT typeof(tags) = 'text' FROM email_messages")), 1);
        // Changes the storage type of the list and leaves its bytes alone. The reader has to
        // accept both types.
        db->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("UPDATE email_messages SET tags = CAST(tags AS BLOB)"));
        });
        QCOMPARE(loadMessage(*db, m.id)->tags, m.tags);
        // Writing again updates in place: the label link survives (no REPLACE).
        db->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('L', 'l', 0)"));
            c.execute(QStringLiteral("INSERT INTO email_message_labels VALUES (?, 'L')"), {uuid::toText(m.id)});
        });
        // Storing the message again must update its row. An INSERT OR REPLACE would delete the row
        // first, and the cascade would take the label link with it.
        m.subject = QStringLiteral("changed");
        storeMessage(*db, m);
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_message_labels")), 1);
        QCOMPARE(loadMessage(*db, m.id)->subject, QStringLiteral("changed"));
    }

    // The batch upsert writes several rows per statement; sizes around its chunk widths, a
    // repeated id (the last copy wins) and a stored row updated in place (its label link kept).
    void batchUpsertMatchesSingleRows_data()
    {
        QTest::addColumn<int>("rows");
        // With 0 rows the batch holds just the two copies of the stored message. The other sizes
        // leave statements that are full, partly full, or followed by a short rest.
        for (int n : {0, 1, 5, 64, 70, 150})
            QTest::addRow("%d rows", n) << n;
    }
    void batchUpsertMatchesSingleRows()
    {
        QFETCH(int, rows);
        auto db = openFreshDatabase(QStringLiteral("batch"));
        const QUuid account = insertAccount(*db);
        const QUuid folder = insertFolder(*db, account);
        // Stored beforehand with a label link, so the batch meets a row that it has to update
        // among rows that it has to insert.
        EmailMessage stored = makeMessage(account, folder, QStringLiteral("<stored@x>"), QStringLiteral("old"));
        storeMessage(*db, stored);
        db->write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('L', 'l', 0)"));
            c.execute(QStringLiteral("INSERT INTO email_message_labels VALUES (?, 'L')"), {uuid::toText(stored.id)});
        });
        QList<EmailMessage> batch;
        for (int i = 0; i < rows; ++i) {
            EmailMessage m = makeMessage(account, folder, QStringLiteral("<m%1@x>").arg(i), QStringLiteral("s%1").arg(i));
            m.uid = quint32(i + 1);
            m.to = {EmailContact(std::nullopt, QStringLiteral("to%1@x.org").arg(i))};
            // Alternates between an empty list and a list with a tag. Each row of a shared
            // statement needs its own values, and a slip of one place would hand a row its
            // neighbour's tags.
            m.tags = (i % 2) ? QStringList{QStringLiteral("t")} : QStringList{};
            batch << m;
        }
        // Two copies with the same id end the batch. Both have to be handled in their order, so
        // that "new" replaces "first copy" whether or not they fall into the same statement.
        stored.subject = QStringLiteral("first copy");
        batch << stored;
        stored.subject = QStringLiteral("new");
        stored.isStarred = true;
        batch << stored;
        db->write([&](SqliteConnection &c) { EmailMessageRow::upsert(c, batch); });

        // The batch has rows + 2 entries, but the two copies of the stored message share one row.
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), qint64(rows + 1));
        for (const EmailMessage &m : batch.mid(0, rows)) {
            const auto back = loadMessage(*db, m.id);
            QVERIFY(back);
            QVERIFY(*back == m);
        }
        const auto back = loadMessage(*db, stored.id);
        QVERIFY(back);
        QCOMPARE(back->subject, QStringLiteral("new"));
        QVERIFY(back->isStarred);
        // The link survived both copies, so the stored row was updated in place and not replaced.
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_message_labels")), 1);
    }

    void readStateRepair_data()
    {
        QTest::addColumn<QString>("readId");
        QTest::addColumn<QString>("unreadId");
        QTest::addColumn<bool>("sameAccount");
        QTest::addColumn<bool>("repaired");
        // Both ids come to "<abc@x>" once trimmed and lowered, so the two rows are copies of one
        // mail and the unread one has to become read.
        QTest::newRow("case and spaces") << "<ABC@x>" << "  <abc@X> " << true << true;
        QTest::newRow("other account") << "<abc@x>" << "<abc@x>" << false << false;
        // Blank ids say nothing about which mail this is. Treating them as equal would mark
        // unrelated messages of the account as read.
        QTest::newRow("blank id") << "  " << "  " << true << false;
        QTest::newRow("empty id") << "" << "" << true << false;
    }

    void readStateRepair()
    {
        QFETCH(QString, readId);
        QFETCH(QString, unreadId);
        QFETCH(bool, sameAccount);
        QFETCH(bool, repaired);
        const QString path = freshDatabasePath(QStringLiteral("repair"));
        EmailMessage unread;
        {
            // The block closes the database after storing the two copies. The repair belongs to
            // the opening, so it can be seen only by opening the file again.
            EmailDatabase db(path);
            const QUuid a1 = insertAccount(db);
            const QUuid a2 = sameAccount ? a1 : insertAccount(db);
            EmailMessage read = makeMessage(a1, std::nullopt, readId);
            read.isRead = true;
            unread = makeMessage(a2, std::nullopt, unreadId);
            storeMessage(db, read);
            storeMessage(db, unread);
        }
        const QDateTime opening = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        // With the clock held still, a repaired row carries exactly this time and can be compared
        // for equality. It is released right after the opening, so that later tests are not
        // affected.
        clock::setFixed(opening);
        EmailDatabase db(path);
        clock::reset();
        const auto back = loadMessage(db, unread.id);
        QCOMPARE(back->isRead, repaired);
        // A row that needed no repair must also keep its time of change. Touching it would make it
        // look freshly modified.
        QCOMPARE(back->updatedAt, repaired ? opening : unread.updatedAt);
    }

    // The repair runs at an opening only where a write since the last one may have left copies
    // that disagree (or once, on a file from before the notes); an ordinary opening runs none.
    void readStateRepairRunsOnlyWhenNeeded_data()
    {
        // For each history the row gives how many copies are read just before the opening under
        // test, which repair that opening runs ("" for none, "noted" for the noted keys, "whole"
        // for the full table), and whether the second copy ends up read.
        QTest::addColumn<QString>("history");
        QTest::addColumn<int>("readCopiesBefore");
        QTest::addColumn<QString>("repair");
        QTest::addColumn<bool>("secondEndsRead");
        QTest::newRow("nothing written since the last opening") << "reopened" << 0 << "" << false;
        QTest::newRow("copy of a read message stored unread") << "unread copy stored" << 1 << "noted" << true;
        QTest::newRow("one copy marked read") << "copy marked read" << 1 << "noted" << true;
        QTest::newRow("every copy marked read in one statement") << "all marked read" << 2 << "noted" << true;
        QTest::newRow("copy marked unread alone") << "copy marked unread" << 1 << "noted" << true;
        QTest::newRow("file from before the notes") << "old file" << 1 << "whole" << true;
        QTest::newRow("old file after its first opening") << "old file reopened" << 2 << "" << true;
    }

    void readStateRepairRunsOnlyWhenNeeded()
    {
        QFETCH(QString, history);
        QFETCH(int, readCopiesBefore);
        QFETCH(QString, repair);
        QFETCH(bool, secondEndsRead);
        const QString path = freshDatabasePath(QStringLiteral("repair-when"));
        EmailMessage second;
        SqliteValue firstId;
        SqliteValue secondId;
        {
            // Two unread copies of one message (ids differing in case and spaces), nothing noted.
            EmailDatabase db(path);
            const QUuid account = insertAccount(db);
            const EmailMessage first = makeMessage(account, std::nullopt, QStringLiteral("<same@x>"));
            second = makeMessage(account, std::nullopt, QStringLiteral(" <SAME@x>"));
            // The ids are written as upper-case text without braces, the form in which the file
            // holds them, because they are used in raw SQL below.
            firstId = first.id.toString(QUuid::WithoutBraces).toUpper();
            secondId = second.id.toString(QUuid::WithoutBraces).toUpper();
            storeMessage(db, first);
            // The first copy becomes read while it is still alone, so nothing is noted yet. The
            // note comes from storing the unread second copy beside it, which is the insert
            // trigger's case.
            if (history == QLatin1String("unread copy stored")) {
                db.write([&](SqliteConnection &c) {
                    c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"), {firstId});
                });
            }
            storeMessage(db, second);
            QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_read_state_pending")),
                     history == QLatin1String("unread copy stored") ? 1 : 0);
        }
        {
            // A plain connection fires the triggers, as they are part of the file, but runs no
            // setup and no repair. The state it leaves is what the next opening finds.
            SqliteConnection c(path);
            // Also sets updated_at to 0, so that a time written later by the repair stands out.
            const auto markRead = [&](const SqliteValue &id, int read) {
                c.execute(QStringLiteral("UPDATE email_messages SET is_read = ?, updated_at = 0 WHERE id = ?"),
                          {read, id});
            };
            // "reopened" and "unread copy stored" write nothing more here.
            if (history == QLatin1String("copy marked read")) {
                markRead(firstId, 1);
            } else if (history == QLatin1String("all marked read")) {
                // The trigger fires for each row. When the first copy turns read the second is
                // still unread, so a note is left although both are read when the statement ends;
                // the opening then repairs the noted key and finds nothing to change.
                c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1"));
            } else if (history == QLatin1String("copy marked unread")) {
                // Marking both as read leaves a note, as in the case above. It is deleted, so that
                // the note tested here can come only from marking the second copy unread.
                c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1"));
                c.execute(QStringLiteral("DELETE FROM email_read_state_pending"));
                markRead(secondId, 0);
            } else if (history.startsWith(QLatin1String("old file"))) {
                // Written by a build without the notes: a read copy beside an unread one, nothing noted.
                c.execute(QStringLiteral("DROP TRIGGER email_messages_read_state_insert"));
                c.execute(QStringLiteral("DROP TRIGGER email_messages_read_state_update"));
                markRead(firstId, 1);
                // Runs the setup on this connection, so the whole-table repair happens here and
                // both copies are read afterwards. The opening under test must then not repeat it.
                if (history == QLatin1String("old file reopened"))
                    EmailDatabase::createTables(c);
            }
            // Confirms that the history has really led to the state the row describes, before the
            // opening changes it.
            QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_read = 1")).toInteger(),
                     qint64(readCopiesBefore));
        }

        const QDateTime opening = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
        clock::setFixed(opening);
        QStringList whole;
        QStringList noted;
        {
            // Created before the database, because the statements of interest run inside its
            // constructor.
            StatementLog log;
            EmailDatabase db(path);
            QVERIFY(db.isOpen());
            const QStringList repairs = StatementLog::matching(QStringLiteral("UPDATE email_messages AS target"));
            // Both repairs start with the same UPDATE. The one for noted keys also names the table
            // of notes, and what is left after taking those out is the repair of the whole table.
            noted = repairs.filter(QStringLiteral("email_read_state_pending AS noted"));
            whole = repairs;
            for (const QString &n : noted)
                whole.removeAll(n);
        }
        clock::reset();
        QCOMPARE(whole.size(), repair == QLatin1String("whole") ? 1 : 0);
        QCOMPARE(noted.size(), repair == QLatin1String("noted") ? 1 : 0);

        // Opened once more to look at the result. The database under test has been closed at the
        // end of its block, and its statements have been counted.
        EmailDatabase db(path);
        const auto back = loadMessage(db, second.id);
        QVERIFY(back);
        QCOMPARE(back->isRead, secondEndsRead);
        // The repair settles a disagreement in favour of read, so the copy just marked unread is
        // read again and carries the time of the opening.
        if (history == QLatin1String("copy marked unread"))
            QCOMPARE(back->updatedAt, opening);
        // The notes are used up by the repair. A note left behind would make each later opening
        // repair the same key again.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_read_state_pending")), 0);
        // Both triggers are there at the end, also for the file that had lost them, so
        // disagreements will be noted from now on.
        QCOMPARE(count(db,
                       QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' "
                                      "AND name LIKE 'email_messages_read_state_%'")),
                 2);
    }

    // Each noted key's copies come from the index, never from a walk of the table.
    void notedReadStateRepairUsesTheIndex()
    {
        // EXPLAIN QUERY PLAN reports how SQLite would run a statement without running it, so an
        // empty database is enough. The join repeats that of the repair and has to change along
        // with it.
        auto db = openFreshDatabase(QStringLiteral("noted-plan"));
        const QString plan = db->read([](SqliteConnection &c) {
            QStringList out;
            // CROSS JOIN keeps SQLite from swapping the tables: the few notes are the outer loop,
            // and the copies are looked up for each. The stored key of a message with an id is
            // "mid:" followed by the trimmed, lower-case id, which is what the concatenation
            // builds.
            for (const SqliteRow &r :
                 c.query(QStringLiteral("EXPLAIN QUERY PLAN SELECT copy.rowid FROM email_read_state_pending AS noted "
                                        "CROSS JOIN email_messages AS copy ON copy.account_id = noted.account_id "
                                        "AND copy.badge_key = 'mid:' || noted.message_key")))
                out << r[QStringLiteral("detail")].toText();
            return out.join(QLatin1Char(';'));
        });
        QVERIFY2(plan.contains(QStringLiteral("idx_messages_badge_key")), qPrintable(plan));
        // Finding the index name is not enough, because a scan can also walk an index from end to
        // end. The word SCAN for the copies would mean just that.
        QVERIFY2(!plan.contains(QStringLiteral("SCAN copy")), qPrintable(plan));
    }

    void readStateRepairUsesTheIndex()
    {
        auto db = openFreshDatabase(QStringLiteral("plan"));
        // The bound values don't matter, since the statement is only planned. What counts is that
        // both account and key can be used to enter the index.
        const QString plan = db->read([](SqliteConnection &c) {
            QStringList out;
            for (const SqliteRow &r :
                 c.query(QStringLiteral(
                             "EXPLAIN QUERY PLAN SELECT 1 FROM email_messages AS source WHERE source.account_id = ? "
                             "AND source.is_read = 1 AND source.badge_key = 'mid:' || LOWER(TRIM(?))"),
                         {QStringLiteral("a"), QStringLiteral("b")}))
                out << r[QStringLiteral("detail")].toText();
            return out.join(QLatin1Char(';'));
        });
        QVERIFY2(plan.contains(QStringLiteral("idx_messages_badge_key")), qPrintable(plan));
    }

    // The statements of the window's lists and counts walk their own index: without it each would
    // visit or sort every row of the folder or account.
    void listAndCountStatementsUseTheirIndexes_data()
    {
        // Each row pairs a statement with a piece of the plan it must show. Where the piece
        // includes the parenthesis, it also fixes which columns are used to enter the index and
        // not merely that the index appears.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("index");
        // Only the SQL of the condition is used below. The random ids are there to satisfy the
        // parameters.
        const auto inbox =
            EmailMessageQueries::folderPredicate(QStringLiteral("inbox"), QUuid::createUuid(), QUuid::createUuid());
        QTest::newRow("folder page") << EmailMessageQueries::folderPageSql(inbox.sql)
                                     << QStringLiteral("idx_messages_folder_page");
        QTest::newRow("unread count") << EmailMessageQueries::virtualFolderCountSql(EmailVirtualFolderKind::unread)
                                      << QStringLiteral("idx_messages_virtual_key");
        QTest::newRow("virtual counts in one pass") << EmailMessageQueries::virtualFolderCountsSql()
                                                    << QStringLiteral("idx_messages_virtual_key");
        // The sidebar folds the runs of equal keys itself: the rows come in the index's order.
        QTest::newRow("virtual-folder keys in key order")
            << EmailMessageQueries::virtualFolderKeysSql() << QStringLiteral("idx_messages_virtual_key (account_id=?)");
        // COVERING means that the count is answered from the index alone, without a visit to the
        // message rows, which are large because they hold the bodies.
        QTest::newRow("folder count")
            << QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE ") + inbox.sql
            << QStringLiteral("COVERING INDEX idx_messages_folder_page (folder_id=? AND is_deleted=? AND is_spam=?)");
        // The count goes through the unread messages and checks for each whether its folder is an
        // inbox. That check is the one this index has to serve.
        QTest::newRow("badge count, inbox test per message")
            << MessageQueries::unreadInboxCountSql() << QStringLiteral("idx_folders_id_type");
        // The statements for the profile are picked by their place in the list: 0 for the totals
        // and 3 for the recent messages. Reordering that list means changing these rows too.
        QTest::newRow("sender profile totals")
            << MessageQueries::senderProfileStatements(false).at(0) << QStringLiteral("idx_messages_from_lower");
        QTest::newRow("sender profile in one account")
            << MessageQueries::senderProfileStatements(true).at(5) << QStringLiteral("idx_messages_from_lower");
        // The recent messages' order, equal dates included, is the walk of the index named.
        QTest::newRow("sender profile recent messages")
            << MessageQueries::senderProfileStatements(false).at(3) << QStringLiteral("idx_messages_date");
        QTest::newRow("sender profile recent messages in one account")
            << MessageQueries::senderProfileStatements(true).at(3) << QStringLiteral("idx_messages_account_date");
        QTest::newRow("sender profile recent messages of a sender only")
            << MessageQueries::senderProfileRecentFromSenderStatement(false)
            << QStringLiteral("idx_messages_from_lower");
        QTest::newRow("newest mail of an account for the rules")
            << MessageQueries::ruleScanSql() << QStringLiteral("idx_messages_account_date");
        // The statements on one account's folder walk the UID index's head.
        QTest::newRow("receive baseline of a folder")
            << MessageQueries::receiveBaselineSql()
            << QStringLiteral("idx_messages_uid (account_id=? AND folder_id=?)");
        // The parenthesis is left open on purpose, so the plan may add a further condition on the
        // UID after the folder.
        QTest::newRow("highest stored UID of a folder")
            << MessageQueries::highestStoredUidSql()
            << QStringLiteral("idx_messages_uid (account_id=? AND folder_id=?");
        // A thread is found by its message's id, or by its root where that is another message's.
        QTest::newRow("thread of a Message-ID, by its message")
            << EmailThreadService::threadOfMessageIdSql() << QStringLiteral("idx_threads_message_id (message_id=?)");
        // The same statement as in the row before. It looks a thread up in two ways, and each of
        // them needs an index of its own.
        QTest::newRow("thread of a Message-ID, by its root")
            << EmailThreadService::threadOfMessageIdSql()
            << QStringLiteral("idx_threads_root_message_id (root_message_id=?)");
        // The batch lookup consists of two statements, the first by message and the second by
        // root. The 3 is just a small batch to plan for.
        QTest::newRow("threads of a batch, by their messages")
            << EmailThreadService::batchLookupSql(3).at(0) << QStringLiteral("idx_threads_message_id (message_id=?)");
        QTest::newRow("threads of a batch, by their roots")
            << EmailThreadService::batchLookupSql(3).at(1)
            << QStringLiteral("idx_threads_root_message_id (root_message_id=?)");
        QTest::newRow("attachments of a message")
            << QStringLiteral("SELECT * FROM email_attachments WHERE message_id = ? ORDER BY rowid")
            << QStringLiteral("idx_attachments_message");
    }

    void listAndCountStatementsUseTheirIndexes()
    {
        QFETCH(QString, sql);
        QFETCH(QString, index);
        auto db = openFreshDatabase(QStringLiteral("plans"));
        const QString plan = db->read([&sql](SqliteConnection &c) {
            QStringList out;
            // The parameters stay unbound, which SQLite treats as NULL. That is no obstacle,
            // because the statement is not run.
            for (const SqliteRow &r : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
                out << r[QStringLiteral("detail")].toText();
            return out.join(QLatin1Char(';'));
        });
        QVERIFY2(plan.contains(index), qPrintable(plan));
        // A temporary B-tree means that SQLite sorts or groups the rows itself after reading them.
        // With the right index they already arrive in order, and a long folder shows its first
        // page without being read to its end.
        QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan));
    }

    // A file that still has the (account_id, folder_id) index gives it back on opening and keeps its
    // mail; the folder's statements then walk the UID index.
    void accountFolderIndexOfOlderFilesIsDropped()
    {
        const QString path = freshDatabasePath(QStringLiteral("account-folder"));
        QUuid account;
        {
            EmailDatabase db(path);
            account = insertAccount(db);
            for (int i = 0; i < 3; ++i)
                storeMessage(db,
                             makeMessage(account, std::nullopt, QStringLiteral("<m%1@x>").arg(i),
                                         QStringLiteral("Subject %1").arg(i)));
            // Puts the extra index into a current file by hand, so that the next opening finds one
            // it no longer wants.
            db.write([](SqliteConnection &c) {
                c.execute(QStringLiteral(
                    "CREATE INDEX IF NOT EXISTS idx_messages_account_folder ON email_messages(account_id, folder_id)"));
            });
        }
        EmailDatabase db(path);
        QVERIFY(!indexNames(db).contains(QStringLiteral("idx_messages_account_folder")));
        // The UID index starts with the same two columns, account and folder. It can serve the
        // same searches, so dropping the other one takes nothing from them.
        QVERIFY(indexNames(db).contains(QStringLiteral("idx_messages_uid")));
        const qint64 stored = db.read([&account](SqliteConnection &c) {
            return c
                .scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE account_id = ?"),
                        {uuid::toText(account)})
                .toInteger();
        });
        QCOMPARE(stored, qint64(3));
    }

    // A file from before the stored badge key (its index computed the key) keeps every row on
    // opening; each row gets the key the old index computed, and the badge counts the same.
    void fileWithoutStoredBadgeKeyKeepsItsMail()
    {
        const QString path = freshDatabasePath(QStringLiteral("badge-key"));
        // The three kinds of key: " <M3@X> " gives "mid:<m3@x>", a message without an id gives
        // "uid:" with its folder and UID, and one with neither gives "row:" with its own id. Mails
        // count as copies when their keys are equal.
        const QString computedKey = QStringLiteral(
            "(CASE WHEN message_id IS NOT NULL AND TRIM(message_id) != '' THEN 'mid:' || LOWER(TRIM(message_id)) "
            "WHEN uid IS NOT NULL THEN 'uid:' || folder_id || ':' || CAST(uid AS TEXT) ELSE 'row:' || id END)");
        // The badge count with the key computed per row.
        const QString computedCount = QStringLiteral("SELECT COUNT(*) FROM (SELECT m.account_id, ") +
            QString(computedKey)
                .replace(QStringLiteral("message_id"), QStringLiteral("m.message_id"))
                .replace(QStringLiteral(" uid"), QStringLiteral(" m.uid"))
                .replace(QStringLiteral("(uid"), QStringLiteral("(m.uid"))
                .replace(QStringLiteral("folder_id"), QStringLiteral("m.folder_id"))
                .replace(QStringLiteral(" id END"), QStringLiteral(" m.id END")) +
            QStringLiteral(" AS logical_key FROM email_messages AS m JOIN email_folders AS f ON m.folder_id = f.id "
                           "WHERE m.is_deleted = 0 AND m.is_spam = 0 AND m.is_draft = 0 AND f.type = 'inbox' "
                           "GROUP BY m.account_id, logical_key HAVING MAX(m.is_read) = 0)");
        constexpr int rows = 40;
        qint64 before = 0;
        {
            EmailDatabase db(path);
            const QUuid account = insertAccount(db);
            const QUuid inbox = insertFolder(db, account);
            for (int i = 0; i < rows; ++i) {
                // The remainders mix the cases. Message 0 has neither id nor UID and gets a row
                // key, 4 has a blank id and UID 4 and gets a UID key, and 1 gets "mid:<m1@x>",
                // which it shares with 8 and others.
                const QString id = i % 4 == 0 ? QStringLiteral("  ") : QStringLiteral(" <M%1@X> ").arg(i % 7);
                EmailMessage m = makeMessage(account, inbox, i % 5 == 0 ? std::nullopt : std::optional<QString>(id),
                                             QStringLiteral("Subject %1").arg(i));
                m.uid = i % 3 ? std::optional<quint32>(quint32(i)) : std::nullopt;
                m.isRead = i % 6 == 0;
                storeMessage(db, m);
            }
            db.write([&](SqliteConnection &c) {
                // SQLite refuses to drop a column that an index or a trigger still uses, so the
                // triggers and both badge indexes have to go before the ALTER TABLE.
                c.execute(QStringLiteral("DROP TRIGGER email_messages_badge_key_insert"));
                c.execute(QStringLiteral("DROP TRIGGER email_messages_badge_key_update"));
                // The present read-state triggers look copies up by badge_key. They are replaced
                // by the older ones for the same reason.
                useReadStateTriggersOfOlderFiles(c);
                c.execute(QStringLiteral("DROP INDEX idx_messages_badge_key"));
                c.execute(QStringLiteral("DROP INDEX idx_messages_badge_unread"));
                c.execute(QStringLiteral("ALTER TABLE email_messages DROP COLUMN badge_key"));
                // The index here computes the key from the other columns for each row, so the file
                // holds the key nowhere as a column.
                c.execute(QStringLiteral("CREATE INDEX idx_messages_badge_key ON email_messages(account_id, ") +
                          computedKey +
                          QStringLiteral(", folder_id, is_read, message_id, uid, id) "
                                         "WHERE is_deleted = 0 AND is_spam = 0 AND is_draft = 0"));
            });
            // Counted while the column is gone, with the computed key, so it is independent of
            // what the migration will fill in.
            before = count(db, computedCount);
            QVERIFY(before > 0);
        }
        EmailDatabase db(path);
        QVERIFY2(db.isOpen(), qPrintable(db.openError()));
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), qint64(rows));
        // IS NOT also treats NULL as a value, so a row whose key was left NULL counts as different
        // here, where != would skip it.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE badge_key IS NOT ") + computedKey),
                 qint64(0));
        // The count through the stored key and the count through the computed one must both equal
        // the number from before the migration.
        QCOMPARE(count(db, MessageQueries::unreadInboxCountSql()), before);
        QCOMPARE(count(db, computedCount), before);
        const QString index = db.read([](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'idx_messages_badge_key'"))
                .toText();
        });
        // The whole column list is checked, including the descending order, because an index of
        // the same name but with the old definition would otherwise go unnoticed.
        QVERIFY2(index.endsWith(QStringLiteral("(account_id, badge_key DESC, is_read)")), qPrintable(index));
        // The key is stored, so something has to keep it right when a message is added or changed:
        // the two triggers must be there again.
        QCOMPARE(count(db,
                       QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' "
                                      "AND name LIKE 'email_messages_badge_key_%'")),
                 qint64(2));
    }

    // A file whose copies were found through the expression index of LOWER(TRIM(message_id)) and
    // whose badge index held live rows only: it opens with every row, the badge index over every
    // row, no expression index, read-state triggers that look copies up by their badge key, and the
    // keys its old triggers noted repaired (not the whole table again).
    void messageKeyIndexOfOlderFilesGivesWayToTheBadgeIndex()
    {
        const QString path = freshDatabasePath(QStringLiteral("message-key-index"));
        QUuid account;
        QUuid readCopy;
        QUuid unreadCopy;
        QUuid untouched;
        {
            EmailDatabase db(path);
            account = insertAccount(db);
            const QUuid inbox = insertFolder(db, account);
            const QUuid archive = insertFolder(db, account, QStringLiteral("Archive"));
            // Twelve messages share four ids, three copies each: 0, 4 and 8 are copies of
            // "<m0@x>", and 1, 5 and 9 of "<m1@x>". Number 3 is deleted and number 5 is spam, so
            // an index of live rows alone misses two.
            for (int i = 0; i < 12; ++i) {
                EmailMessage m = makeMessage(account, i % 2 ? inbox : archive, QStringLiteral(" <M%1@X> ").arg(i % 4),
                                             QStringLiteral("Subject %1").arg(i));
                m.isDeleted = i == 3;
                m.isSpam = i == 5;
                storeMessage(db, m);
                if (i == 0)
                    readCopy = m.id;
                if (i == 4)
                    unreadCopy = m.id;
                if (i == 1)
                    untouched = m.id;
            }
            db.write([&](SqliteConnection &c) {
                c.execute(QStringLiteral("DROP INDEX idx_messages_badge_key"));
                // The same name as the present index, but restricted to live rows. Setup must look
                // at the definition, since a CREATE INDEX IF NOT EXISTS would keep this one.
                c.execute(QStringLiteral("CREATE INDEX idx_messages_badge_key ON email_messages(account_id, badge_key, "
                                         "folder_id, is_read, is_deleted, is_spam, is_draft) WHERE is_deleted = 0 "
                                         "AND is_spam = 0 AND is_draft = 0"));
                c.execute(QStringLiteral("CREATE INDEX idx_messages_account_message_key "
                                         "ON email_messages(account_id, LOWER(TRIM(message_id)))"));
                // Must come before the update below, because it is the older trigger that has to
                // leave the note.
                useReadStateTriggersOfOlderFiles(c);
                // Noted by the old trigger: the copies of <m0@x> are to be read at the next opening.
                c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"),
                          {uuid::toText(readCopy)});
                // Not noted (the notes are the file's only record of what changed since).
                c.execute(QStringLiteral("DELETE FROM email_read_state_pending WHERE message_key != '<m0@x>'"));
            });
            QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_read_state_pending")), qint64(1));
        }
        // Started after the old state has been prepared and before the opening, so it holds the
        // statements of that opening and none of the others.
        StatementLog log;
        EmailDatabase db(path);
        QVERIFY2(db.isOpen(), qPrintable(db.openError()));
        QVERIFY(!indexNames(db).contains(QStringLiteral("idx_messages_account_message_key")));
        const QString index = db.read([](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'idx_messages_badge_key'"))
                .toText();
        });
        QVERIFY2(!index.contains(QStringLiteral("WHERE")), qPrintable(index));
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), qint64(12));
        // INDEXED BY makes SQLite use this index or fail. A count of 12 therefore shows that the
        // deleted and the spam message are in it as well.
        QCOMPARE(count(db,
                       QStringLiteral("SELECT COUNT(*) FROM email_messages INDEXED BY idx_messages_badge_key "
                                      "WHERE account_id = ?"),
                       {uuid::toText(account)}),
                 qint64(12));
        QCOMPARE(count(db,
                       QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                      "'email_messages_read_state_%' AND sql LIKE '%copy.badge_key%'")),
                 qint64(2));
        // The noted keys' repair only.
        const QStringList repairs = StatementLog::matching(QStringLiteral("UPDATE email_messages AS target"));
        // Having the triggers replaced must not make the file look like one from before the notes,
        // which would set off the repair of the whole table.
        QCOMPARE(repairs.size(), 1);
        QVERIFY(repairs.first().contains(QStringLiteral("email_read_state_pending AS noted")));
        QVERIFY(loadMessage(db, unreadCopy)->isRead);
        // Its copies are unread like itself and no note names them, so the repair of "<m0@x>" has
        // to leave it alone.
        QVERIFY(!loadMessage(db, untouched)->isRead);
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_read_state_pending")), qint64(0));
        // From now on a read copy is noted through the new triggers.
        db.write([&](SqliteConnection &c) {
            // Copies 5 and 9 of the same mail are still unread, so marking this one read makes
            // them disagree and a note must follow.
            c.execute(QStringLiteral("UPDATE email_messages SET is_read = 1 WHERE id = ?"), {uuid::toText(untouched)});
        });
        QCOMPARE(
            count(db, QStringLiteral("SELECT COUNT(*) FROM email_read_state_pending WHERE message_key = '<m1@x>'")),
            qint64(1));
    }

    // A file from before the narrow duplicate-key index gets it on opening, and its counts stay.
    void wideDuplicateKeyIndexIsNarrowed()
    {
        const QString path = freshDatabasePath(QStringLiteral("narrow"));
        QUuid account;
        {
            EmailDatabase db(path);
            account = insertAccount(db);
            // Numbers 1, 2, 4 and 5 share an id, and since 2 and 4 are read the group counts as
            // read. Of the two without an id, number 0 is read and number 3 is not, so one unread
            // mail remains.
            for (int i = 0; i < 6; ++i) {
                // Two without Message-ID (keyed by subject), four copies of one mail; one unread group.
                EmailMessage m = makeMessage(account, std::nullopt, i % 3 ? QStringLiteral("<same@x>") : QString(),
                                             QStringLiteral("Subject %1").arg(i));
                m.isRead = i % 2 == 0;
                storeMessage(db, m);
            }
            db.write([](SqliteConnection &c) {
                // The wide form carries the subject, sender and date in each entry, although the
                // key already covers them. Setup has to replace it despite the equal name.
                c.execute(QStringLiteral("DROP INDEX idx_messages_virtual_key"));
                c.execute(QStringLiteral(
                    "CREATE INDEX idx_messages_virtual_key ON email_messages(account_id, "
                    "(CASE WHEN message_id IS NOT NULL AND TRIM(message_id) != '' THEN TRIM(message_id) "
                    "ELSE COALESCE(subject, '') || '|' || COALESCE(from_email, '') || '|' || CAST(date AS TEXT) END), "
                    "is_read, has_attachments, is_starred, message_id, subject, from_email, date, is_deleted, is_spam, "
                    "is_draft) WHERE is_deleted = 0 AND is_spam = 0 AND is_draft = 0"));
            });
        }
        // Asks for the unread count with the statement the sidebar uses, so the new index is
        // tested through its real reader.
        const auto unread = [&account](EmailDatabase &db) {
            return db.read([&account](SqliteConnection &c) {
                return c
                    .scalar(EmailMessageQueries::virtualFolderCountSql(EmailVirtualFolderKind::unread),
                            {uuid::toText(account)})
                    .toInteger();
            });
        };
        qint64 before = 0;
        {
            // A plain connection, because the count has to be taken while the wide index is still
            // in place. Opening an EmailDatabase would already narrow it.
            SqliteConnection raw(path, SqliteOpenMode::readWrite);
            before = raw.scalar(EmailMessageQueries::virtualFolderCountSql(EmailVirtualFolderKind::unread),
                                {uuid::toText(account)})
                         .toInteger();
        }
        EmailDatabase db(path);
        const QString sql = db.read([](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'idx_messages_virtual_key'"))
                .toText();
        });
        // The narrow form ends after is_starred and no longer lists the subject and sender on
        // their own. Both checks are needed to tell it from the wide one.
        QVERIFY2(!sql.contains(QStringLiteral("subject, from_email")), qPrintable(sql));
        QVERIFY2(sql.contains(QStringLiteral("is_starred)")), qPrintable(sql));
        QCOMPARE(unread(db), before);
        QCOMPARE(before, qint64(1));
    }

    // A first sync saves a folder newest first, in batches, and many senders' Message-IDs begin with
    // a time or a counter. After such a sync the indexes keyed by Message-ID and the thread rows
    // keep their pages full, and the thread indexes hold nothing another lookup already finds.
    void newestFirstSyncLeavesFullPages()
    {
        // SQLite fills pages well when keys arrive in rising order. Keys that arrive in falling
        // order split pages and can leave them half empty, and a first sync delivers them just so.
        auto db = openFreshDatabase(QStringLiteral("pages"));
        const QUuid account = insertAccount(*db);
        const QUuid inbox = insertFolder(*db, account);
        constexpr int kMessages = 3000;
        constexpr int kBatch = 50;
        // The first batch holds numbers 2999 down to 2950, the next 2949 down to 2900, and so on:
        // 60 transactions, each starting below the one before.
        for (int top = kMessages; top > 0; top -= kBatch) {
            db->write([&](SqliteConnection &c) {
                QList<EmailMessage> batch;
                for (int n = top - 1; n >= std::max(0, top - kBatch); --n) {
                    EmailMessage m =
                        makeMessage(account, inbox,
                                    QStringLiteral("<gen.%1.%2@example.com>")
                                        .arg(100000 + n)
                                        .arg(quint64(n) * 2654435761u % 1000000007u, 10, 16, QLatin1Char('0')),
                                    QStringLiteral("Subject %1").arg(n % 97));
                    m.uid = quint32(n + 1);
                    m.date = QDateTime::fromSecsSinceEpoch(1700000000 + n * 60, Qt::UTC);
                    // One in three answers a mail a little older, which a later batch brings.
                    if (n % 3 == 0 && n >= 60)
                        m.inReplyTo = QStringLiteral("<gen.%1.%2@example.com>")
                                          .arg(100000 + n - 60)
                                          .arg(quint64(n - 60) * 2654435761u % 1000000007u, 10, 16, QLatin1Char('0'));
                    batch << m;
                }
                // The threads are assigned first, because that fills in the messages' thread
                // before they are written.
                EmailThreadService::assignThreadsIn(c, batch, clock::now());
                MessageQueries::writeNewMessages(c, batch, inbox);
            });
        }
        // The dbstat table of SQLite lists each page with its size and unused bytes. Summed by
        // name, it gives the space taken by each table and index.
        const auto pages = db->read([](SqliteConnection &c) {
            QHash<QString, QPair<qint64, qint64>> out;
            for (const SqliteRow &r :
                 c.query(QStringLiteral("SELECT name, SUM(pgsize), SUM(unused) FROM dbstat GROUP BY name")))
                out.insert(r[0].toText(), {r[1].toInteger(), r[2].toInteger()});
            return out;
        });
        QCOMPARE(count(*db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), qint64(kMessages));
        for (const char *name : {"idx_messages_badge_key", "idx_messages_badge_unread", "idx_messages_virtual_key",
                                 "idx_threads_message_id", "email_threads"}) {
            // A name that is not there gives two zeros, so an index that was dropped or renamed
            // fails the check for a size above 0.
            const auto [size, unused] = pages.value(QString::fromLatin1(name));
            QVERIFY2(size > 0, name);
            // Less than a fifth of the space may lie unused. Pages split in half by falling keys
            // would be well above that.
            QVERIFY2(
                unused * 5 < size,
                qPrintable(
                    QStringLiteral("%1: %2 of %3 bytes unused").arg(QString::fromLatin1(name)).arg(unused).arg(size)));
        }
        // The root index holds only the threads whose root is another message's (a third here).
        const auto roots = pages.value(QStringLiteral("idx_threads_root_message_id")).first;
        const auto ids = pages.value(QStringLiteral("idx_threads_message_id")).first;
        QVERIFY2(roots * 2 < ids, qPrintable(QStringLiteral("%1 against %2").arg(roots).arg(ids)));
        QVERIFY(!pages.contains(QStringLiteral("idx_threads_account")));
    }

    // The launcher badge reads unread live copies only, so only those carry their folder and flags
    // in an index: with most mail read, the two badge indexes together take well under what one
    // index of every row's key, folder and flags took, and the unread one holds exactly the rows
    // the badge can count.
    void badgeIndexesKeepTheFolderOfUnreadLiveMailOnly()
    {
        auto db = openFreshDatabase(QStringLiteral("badge-pages"));
        const QUuid account = insertAccount(*db);
        const QUuid inbox = insertFolder(*db, account);
        constexpr int kMessages = 2000;
        db->write([&](SqliteConnection &c) {
            QList<EmailMessage> batch;
            for (int n = 0; n < kMessages; ++n) {
                EmailMessage m = makeMessage(account, inbox, QStringLiteral("<gen.%1@example.com>").arg(n),
                                             QStringLiteral("Subject %1").arg(n % 97));
                m.uid = quint32(n + 1);
                // Every tenth message is unread, which makes 200. The deleted ones are 10, 60, 110
                // and so on, 40 in all, and each of them is also a tenth one, so 160 unread live
                // messages remain.
                m.isRead = n % 10 != 0;
                m.isDeleted = n % 50 == 10;
                batch << m;
            }
            MessageQueries::writeNewMessages(c, batch, inbox);
            // What one index of every row's key, folder and flags takes, for comparison; all three
            // built whole, so that the order of saving leaves none of them emptier.
            c.execute(QStringLiteral("CREATE INDEX whole_badge ON email_messages(account_id, badge_key DESC, "
                                     "folder_id, is_read, is_deleted, is_spam, is_draft)"));
            // Building an index whole packs its pages, while the order of inserting can leave
            // gaps. Without this the comparison would measure how the mails were saved and not
            // what the entries hold.
            c.execute(QStringLiteral("REINDEX idx_messages_badge_key"));
            // REINDEX fails for a name that does not exist, so the index is looked up first.
            // Without it the test goes on to the checks below, which name it.
            if (c.queryOne(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'idx_messages_badge_unread'")))
                c.execute(QStringLiteral("REINDEX idx_messages_badge_unread"));
        });
        const auto bytes = [&db](const char *name) {
            return count(*db, QStringLiteral("SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name = ?"),
                         {QString::fromLatin1(name)});
        };
        const qint64 whole = bytes("whole_badge");
        const qint64 both = bytes("idx_messages_badge_key") + bytes("idx_messages_badge_unread");
        // The two together must stay under three quarters of the single index, even though each
        // unread message is in both.
        QVERIFY2(both * 4 < whole * 3, qPrintable(QStringLiteral("%1 against %2").arg(both).arg(whole)));
        // A partial index can be used only if the query repeats its conditions, hence the four
        // flags. INDEXED BY turns a failure to use it into an error.
        QCOMPARE(count(*db,
                       QStringLiteral("SELECT COUNT(*) FROM email_messages INDEXED BY idx_messages_badge_unread "
                                      "WHERE is_read = 0 AND is_deleted = 0 AND is_spam = 0 AND is_draft = 0")),
                 count(*db,
                       QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_read = 0 AND "
                                      "is_deleted = 0 AND is_spam = 0 AND is_draft = 0")));
        // Gives the figure itself, 200 - 40 = 160, so the check above can't pass with two equally
        // wrong counts.
        QCOMPARE(count(*db,
                       QStringLiteral("SELECT COUNT(*) FROM email_messages INDEXED BY idx_messages_badge_unread "
                                      "WHERE is_read = 0 AND is_deleted = 0 AND is_spam = 0 AND is_draft = 0")),
                 qint64(kMessages / 10 - kMessages / 50));
    }

    // A file with the account index of the threads, the root index over every thread and the badge
    // index holding every row's folder and flags gets the narrow forms at opening, keeps every row,
    // and finds the same messages and threads through them.
    void threadIndexesOfOlderFilesAreNarrowedKeepingEveryRow()
    {
        const QString path = freshDatabasePath(QStringLiteral("narrow-threads"));
        QUuid account;
        QUuid inbox;
        {
            EmailDatabase db(path);
            account = insertAccount(db);
            inbox = insertFolder(db, account);
            db.write([&](SqliteConnection &c) {
                QList<EmailMessage> batch;
                // Forty mails in ten groups of four, where the second of each group answers the
                // first. That makes ten threads whose root is another message's id.
                for (int i = 0; i < 40; ++i) {
                    EmailMessage m = makeMessage(account, inbox, QStringLiteral("<m%1@x>").arg(i),
                                                 QStringLiteral("Subject %1").arg(i % 10));
                    m.uid = quint32(100 + i);
                    // Every fourth answers the one before it. Saved newest first, as a first sync
                    // saves, each answer opens its thread before the mail it answers is seen.
                    if (i % 4 == 1)
                        m.inReplyTo = QStringLiteral("<m%1@x>").arg(i - 1);
                    batch.prepend(m);
                }
                // Works on the batch in its order, newest first, and sets the threads that the
                // rows below are stored with.
                EmailThreadService::assignThreadsIn(c, batch, clock::now());
                for (const EmailMessage &m : std::as_const(batch))
                    EmailMessageRow::upsert(c, m);
                // The ascending badge index of earlier files, with the folder and every flag.
                c.execute(QStringLiteral("DROP INDEX idx_messages_badge_key"));
                c.execute(QStringLiteral("CREATE INDEX idx_messages_badge_key ON email_messages(account_id, "
                                         "badge_key, folder_id, is_read, is_deleted, is_spam, is_draft)"));
                c.execute(QStringLiteral("DROP INDEX idx_threads_root_message_id"));
                c.execute(QStringLiteral("CREATE INDEX idx_threads_root_message_id ON email_threads(root_message_id)"));
                c.execute(QStringLiteral("CREATE INDEX idx_threads_account ON email_threads(account_id)"));
            });
        }
        // Writes out the messages and threads with the columns that tie them together, in a fixed
        // order, so that any changed, lost or added row makes the two lists differ.
        const auto contents = [](SqliteConnection &c) {
            QStringList out;
            for (const char *sql : {"SELECT id, uid, thread_id FROM email_messages ORDER BY id",
                                    "SELECT id, message_id, root_message_id, message_count FROM email_threads "
                                    "ORDER BY id"})
                for (const SqliteRow &r : c.query(QString::fromLatin1(sql))) {
                    QStringList fields;
                    for (int i = 0; i < r.columnCount(); ++i)
                        fields << r[i].toText();
                    out << fields.join(QLatin1Char('|'));
                }
            return out;
        };
        QStringList before;
        {
            SqliteConnection raw(path, SqliteOpenMode::readWrite);
            before = contents(raw);
            // Makes sure that the file has threads the narrow root index must hold. With none of
            // them, an empty index would pass the lookups by root.
            QCOMPARE(raw.scalar(QStringLiteral("SELECT COUNT(*) FROM email_threads WHERE root_message_id IS NOT "
                                               "message_id"))
                         .toInteger(),
                     qint64(10));
        }
        EmailDatabase db(path);
        const QStringList indexes = indexNames(db);
        QVERIFY(!indexes.contains(QStringLiteral("idx_threads_account")));
        const auto sqlOf = [&db](const char *name) {
            return db.read([name](SqliteConnection &c) {
                return c
                    .scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {QString::fromLatin1(name)})
                    .toText();
            });
        };
        // The end of the definition shows that folder and flags are gone from the entries. The
        // unread index checked next has to carry them instead.
        QVERIFY2(sqlOf("idx_messages_badge_key").endsWith(QStringLiteral("(account_id, badge_key DESC, is_read)")),
                 qPrintable(sqlOf("idx_messages_badge_key")));
        QVERIFY(indexes.contains(QStringLiteral("idx_messages_badge_unread")));
        QVERIFY2(sqlOf("idx_threads_root_message_id").contains(QStringLiteral("WHERE")),
                 qPrintable(sqlOf("idx_threads_root_message_id")));
        db.read([&](SqliteConnection &c) {
            QCOMPARE(contents(c), before);
            // The UIDs run from 100 to 139, so the highest is that of the last mail.
            QCOMPARE(c.scalar(MessageQueries::highestStoredUidSql(), {uuid::toText(account), uuid::toText(inbox)})
                         .toInteger(),
                     qint64(139));
            // The answer's thread by the answer, by the mail it answers (the root) and by a mail
            // that opened its own thread.
            for (const QString &id : {QStringLiteral("<m1@x>"), QStringLiteral("<m0@x>"), QStringLiteral("<m3@x>")}) {
                const auto found = c.query(EmailThreadService::threadOfMessageIdSql(), {uuid::toText(account), id, id});
                // Exactly one thread may come back. A mail found under its own id and again as a
                // root would mean that the answer and the mail it answers had been put into
                // different threads.
                QCOMPARE(found.size(), 1);
                const QString expected =
                    c.scalar(QStringLiteral("SELECT thread_id FROM email_messages WHERE message_id = ?"), {id})
                        .toText();
                QCOMPARE(found.first()[QStringLiteral("id")].toText(), expected);
            }
        });
    }

    void twoProcessesWriteTheSameFile()
    {
        const QString path = freshDatabasePath(QStringLiteral("processes"));
        EmailDatabase db(path);
        QList<QProcess *> writers;
        for (const char *tag : {"p1", "p2"}) {
            auto *p = new QProcess(this);
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Starts a separate program that opens the same file and writes its own rows, marked
            // with the tag, 150 of them. Real processes are needed because locks between
            // connections of one process would not show the same conflicts.
            p->start(QStringLiteral(ORVELLE_DATABASE_WRITER), {path, QString::fromLatin1(tag), QStringLiteral("150")});
            QVERIFY(p->waitForStarted());
            writers << p;
        }
        // This process writes in small transactions while the other two are at work, so the three
        // keep meeting at the write lock and have to wait for one another.
        for (int i = 0; i < 150; ++i) {
            db.write([i](SqliteConnection &c) {
                c.execute(QStringLiteral("INSERT INTO contacts (id, email, last_used) VALUES (?, ?, 0)"),
                          {QStringLiteral("main-%1").arg(i), QStringLiteral("main-%1@example.org").arg(i)});
            });
        }
        for (QProcess *p : writers) {
            // The exit code is checked as well as the end: a writer that gave up on a busy file
            // must be reported as such, and not just as a wrong count.
            QVERIFY(p->waitForFinished(60000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        // Three writers of 150 rows each. A lower number would mean that one of them lost a write
        // it believed to be stored.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM contacts")), 450);
    }

    void busyDatabaseWaits()
    {
        const QString path = freshDatabasePath(QStringLiteral("busy"));
        EmailDatabase db(path);
        SqliteConnection other(path);
        // Takes the write lock at once, so the job started below is sure to meet it if it runs
        // before the COMMIT.
        other.execute(QStringLiteral("BEGIN IMMEDIATE"));
        other.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('o', 'o', 0)"));
        // The write waits for the other writer instead of failing at once.
        auto pending = db.writeAsync([](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_labels (id, name, created_at) VALUES ('m', 'm', 0)"));
        });
        other.execute(QStringLiteral("COMMIT"));
        test::await(std::move(pending));
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_labels")), 2);
    }
};

// Registers the class with the test program. The include after it brings in the code moc generates
// for the Q_OBJECT above, which has no header of its own.
ORVELLE_TEST(TestEmailDatabase)
#include "test_email_database.moc"
