// Timings of the database layer over 100 000 messages: saving them (with the read-state notes
// triggers), an ordinary opening and the one opening that repairs a file from before the notes, the
// duplicate clean-up, and the Message-ID lookup of 1 000 incoming messages (with its query plan);
// then the virtual folders' counts and the size of the message indexes, with the narrow duplicate-
// key index and with the wide form older files carried.
// Usage: bench_database [folder] (default: a new folder under the current directory).
#include "database/email_database.h"
#include "database/email_deduplication_service.h"
#include "database/email_message_queries.h"
#include "platform/uuid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

// The steps depend on their order, because each one works on the file the previous one left: fill,
// reopen, reopen without the triggers, look up, remove duplicates, then compare the two indexes.
// The lookup has to come before the clean-up to see the duplicates, and the index figures are
// divided by the rows that remain after it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + QStringLiteral("/bench-db");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/email.db");
    // The empty suffix stands for the database file itself. SQLite's write-ahead log and
    // shared-memory files go with it, since a log left from an earlier run does not belong to the
    // new file.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    constexpr int kMessages = 100000;
    const QString account = uuid::toText(uuid::create());
    const QString folder = uuid::toText(uuid::create());
    QElapsedTimer t;
    {
        // Opening the new file happens before the timer starts, so creating the schema is not
        // counted as part of the save. The enclosing block closes this database before the next
        // opening is timed.
        EmailDatabase db(path);
        t.start();
        db.write([&](SqliteConnection &c) {
            c.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                                     "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) "
                                     "VALUES (?, 'a@x', 'x', 'h', 1, 'ssl', 'h', 1, 'ssl', 0, 0)"),
                      {account});
            // The account row comes first because the folder row refers to it, and the messages
            // below refer to both.
            c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, 'INBOX', 'inbox', 'INBOX')"),
                      {folder, account});
            // One statement is fetched here and executed for every row, so the loop does not look
            // up or parse the SQL text 100000 times.
            auto &insert = c.cached(QStringLiteral(
                "INSERT INTO email_messages (id, account_id, folder_id, uid, message_id, subject, from_email, preview, "
                "date, is_read, synced_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)"));
            for (int i = 0; i < kMessages; ++i) {
                // 30 % unread; every 20th message has a second copy with the same Message-ID (a duplicate).
                const int n = i % 20 == 19 ? i - 1 : i;
                // For i = 19, n is 18, so UID 20 repeats the Message-ID, subject, sender, preview
                // and date of UID 19 under an id of its own. That gives 5000 duplicates in 100000
                // rows. Both copies are unread here, as 18 % 10 and 19 % 10 are not below 7.
                insert.execute(SqliteArguments(QList<SqliteValue>{
                    uuid::toText(uuid::create()), account, folder, qint64(i + 1), QStringLiteral("<m%1@example.org>").arg(n),
                    QStringLiteral("Subject %1").arg(n), QStringLiteral("s%1@example.org").arg(n % 2000),
                    QStringLiteral("Preview %1").arg(n), 1.7e9 + n, i % 10 < 7 ? 1 : 0}));
            }
        });
        std::printf("save of %d messages in one write: %lld ms\n", kMessages, t.elapsed());
    }

    t.restart();
    auto db = std::make_unique<EmailDatabase>(path);
    std::printf("ordinary open with schema setup, nothing noted for the read-state repair (%d messages): %lld ms\n",
                kMessages, t.elapsed());
    // The database is closed first, so that the bare connection below has the file to itself when
    // it drops the triggers.
    db.reset();
    {
        // A bare connection drops the triggers without going through EmailDatabase. It is closed
        // at the end of the block, before the timed opening.
        SqliteConnection c(path);
        c.execute(QStringLiteral("DROP TRIGGER email_messages_read_state_insert"));
        c.execute(QStringLiteral("DROP TRIGGER email_messages_read_state_update"));
    }
    t.restart();
    db = std::make_unique<EmailDatabase>(path);
    std::printf("first open of a file from before the read-state notes, whole repair (%d messages): %lld ms\n",
                kMessages, t.elapsed());

    // The plan belongs to the SQL text written here. If the lookup in the deduplication service
    // changes, this text has to be changed with it for the printed plan to stay meaningful.
    const QString plan = db->read([&](SqliteConnection &c) {
        QStringList out;
        for (const SqliteRow &r : c.query(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM email_messages WHERE account_id = ? "
                                                         "AND LOWER(TRIM(message_id)) = ? AND message_id IS NOT NULL "
                                                         "AND folder_id = ? LIMIT 1"),
                                          {account, QStringLiteral("<m1@example.org>"), folder}))
            out << r[QStringLiteral("detail")].toText();
        return out.join(QStringLiteral("; "));
    });
    std::printf("Message-ID lookup plan: %s\n", qPrintable(plan));

    t.restart();
    const int found = db->read([&](SqliteConnection &c) {
        int hits = 0;
        for (int i = 0; i < 1000; ++i) {
            // The leading space and the capital M differ from the stored IDs, so a match needs the
            // trimmed, lower-case comparison. The numbers run from 0 to 96903 and stay inside the
            // stored range. Fifty of them have no stored ID: i = 7 gives 679, but that row was
            // saved with the ID of 678.
            EmailMessage m({.accountId = *uuid::parse(account), .folderId = *uuid::parse(folder),
                            .messageId = QStringLiteral(" <M%1@example.org>").arg(i * 97)});
            if (EmailDeduplicationService::findExisting(m, c))
                ++hits;
        }
        return hits;
    });
    std::printf("Message-ID lookup of 1000 incoming messages: %lld ms (%d found)\n", t.elapsed(), found);

    t.restart();
    // The number of removed rows is kept, because the sizes below are given per thousand remaining
    // messages.
    const int removed = db->write([](SqliteConnection &c) {
        return EmailDeduplicationService::performCleanup(c, std::nullopt, std::nullopt);
    });
    std::printf("duplicate clean-up over %d messages: %lld ms (%d removed)\n", kMessages, t.elapsed(), removed);

    // The virtual folders' three counts, and what the message indexes take, with the narrow
    // duplicate-key index and with the wide one older files carried.
    const auto timeCounts = [&] {
        // The start value is larger than any plausible time in milliseconds, so the first pass
        // replaces it. The best of five is kept, which leaves out passes slowed by a cold cache or
        // other load.
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer c;
            c.start();
            db->read([&](SqliteConnection &conn) {
                return conn.queryOne(EmailMessageQueries::virtualFolderCountsSql(), {account}).has_value();
            });
            best = std::min(best, double(c.nsecsElapsed()) / 1e6);
        }
        return best;
    };
    // dbstat has a row for each page of a table or index, so the sum counts whole pages, including
    // their unused space. COALESCE turns the NULL sum of an unknown name into 0.
    const auto indexBytes = [&](const QString &name) {
        return db->read([&](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT COALESCE(SUM(pgsize), 0) FROM dbstat WHERE name = ?"), {name})
                .toInteger();
        });
    };
    const int remaining = kMessages - removed;
    // Megabytes are 10^6 bytes here. With 95000 messages remaining, an index of 19000000 bytes
    // gives 19 / 95 = 0.2 MB per thousand.
    const auto perThousand = [&](qint64 bytes) { return double(bytes) / 1e6 / (remaining / 1000.0); };
    db->read([&](SqliteConnection &c) {
        for (const SqliteRow &r : c.query(QStringLiteral("SELECT name, SUM(pgsize) FROM dbstat WHERE name LIKE "
                                                         "'idx_messages_%' OR name = 'email_messages' GROUP BY name "
                                                         "ORDER BY 2 DESC")))
            std::printf("  %-36s %.3f MB per 1000 messages\n", qPrintable(r.value(0).toText()),
                        perThousand(r.value(1).toInteger()));
        return 0;
    });
    // The narrow index has to be measured now, because the next write replaces it under the same
    // name.
    const double narrowMs = timeCounts();
    const qint64 narrowBytes = indexBytes(QStringLiteral("idx_messages_virtual_key"));
    db->write([](SqliteConnection &c) {
        // The old index is dropped first, as SQLite refuses to create a second one with the same
        // name. The new one also holds only rows that are not deleted, spam or drafts, so the two
        // differ in the columns they carry for such rows.
        c.execute(QStringLiteral("DROP INDEX idx_messages_virtual_key"));
        c.execute(QStringLiteral(
            "CREATE INDEX idx_messages_virtual_key ON email_messages(account_id, "
            "(CASE WHEN message_id IS NOT NULL AND TRIM(message_id) != '' THEN TRIM(message_id) "
            "ELSE COALESCE(subject, '') || '|' || COALESCE(from_email, '') || '|' || CAST(date AS TEXT) END), "
            "is_read, has_attachments, is_starred, message_id, subject, from_email, date, is_deleted, is_spam, "
            "is_draft) WHERE is_deleted = 0 AND is_spam = 0 AND is_draft = 0"));
    });
    // The same query and the same index name are used again, so the two pairs of figures can be
    // compared directly. The file keeps the wide index afterwards; the next run in this folder
    // starts by deleting it.
    const double wideMs = timeCounts();
    const qint64 wideBytes = indexBytes(QStringLiteral("idx_messages_virtual_key"));
    std::printf("virtual-folder counts over %d messages: %.1f ms with the narrow duplicate-key index (%.3f MB per "
                "1000), %.1f ms with the wide one (%.3f MB per 1000)\n",
                remaining, narrowMs, perThousand(narrowBytes), wideMs, perThousand(wideBytes));
    return 0;
}
