// Store benchmark: 100 000 messages in one folder. Times the first page load and the count
// queries, and prints SQLite's plan for each statement, without and with the schema's folder page
// index; then saves fetched batches of 200 and 5 000 new messages into that database (msg/s).
// Usage: store_bench [message count]   (database under $XDG_CACHE_HOME/orvelle-bench)
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_queries.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <cstdio>

using namespace orvelle;

namespace {

// Must be the name under which the schema creates the index: main uses it both to read the index's
// SQL and to drop it.
const char kPageIndex[] = "idx_messages_folder_page";

// Takes the same SQL and arguments as a real query, puts EXPLAIN QUERY PLAN in front and prints
// one line per plan step, without running the query itself.
void printPlan(EmailDatabase &db, const char *label, const QString &sql, const SqliteArguments &args)
{
    std::printf("  plan of %s:\n", label);
    db.read([&](SqliteConnection &c) {
        for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, args))
            std::printf("    %s\n", qPrintable(row[QStringLiteral("detail")].toText()));
    });
}

// Returns the fastest run, not the mean or median, so a slow first run on cold caches or a
// disturbance by other processes does not count: 5.2, 3.1 and 3.4 ms give 3.1. Whatever fn returns
// is dropped.
template<typename Fn>
double timeMs(Fn &&fn, int runs = 5)
{
    // A start value above any real time, so the first run always replaces it.
    double best = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

// The ids come from the caller, because main and runRound later query by the same account and
// folder.
void seed(EmailDatabase &db, const QUuid &account, const QUuid &folder, int count)
{
    const EmailAccount a({.id = account, .emailAddress = QStringLiteral("bench@example.org"),
                          .imapHost = QStringLiteral("imap.example.org"), .smtpHost = QStringLiteral("smtp.example.org"),
                          .applyPreset = false});
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, a);
        EmailFolderRow::upsert(c,
                               EmailFolder(folder, account, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                           QStringLiteral("INBOX"), 0, 0));
    });
    const QString preview = QString(180, QLatin1Char('p'));
    // Up to 5000 rows per write call; std::min cuts the last group at count.
    for (int start = 0; start < count; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                // The flags come from the index, so every run has the same mix. With 100000
                // messages, 33334 are unread (every third, from 0), 2000 starred and 5000 have
                // attachments. UIDs are i + 1 because IMAP UIDs start at 1, and the dates lie one
                // minute apart, so a higher index is a newer message.
                EmailMessage m({.accountId = account, .folderId = folder, .uid = quint32(i + 1),
                                .messageId = QStringLiteral("<m%1@bench>").arg(i),
                                .subject = QStringLiteral("Subject number %1").arg(i),
                                .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
                                .to = {EmailContact(std::nullopt, QStringLiteral("bench@example.org"))},
                                .preview = preview, .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                                .isRead = (i % 3) != 0, .isStarred = (i % 50) == 0, .hasAttachments = (i % 20) == 0});
                EmailMessageRow::upsert(c, m);
            }
        });
    }
}

// Main calls this twice on the same rows, once without the page index and once with it, so the two
// printouts can be compared line by line. The timings come first, then the plans that explain
// them.
void runRound(EmailDatabase &db, FolderMessageCountCache &cache, const QUuid &account, const QUuid &folder,
              const char *title)
{
    std::printf("\n== %s ==\n", title);
    // First page: a fresh store each run, so the skip rule never answers from memory.
    const double firstPage = timeMs([&] {
        // The store is built inside the timed function, so its construction is part of the figure.
        // The database and count cache are shared by all runs. waitFor blocks until the load has
        // finished, so the time covers the whole load and not just its start.
        EmailStore store(db, cache);
        QCoro::waitFor(store.loadMessages(folder));
    });
    std::printf("  first page (100 messages, count included): %.2f ms\n", firstPage);
    EmailStore store(db, cache);
    std::printf("  getTotalMessageCount(folder): %.2f ms\n", timeMs([&] { store.getTotalMessageCount(folder); }));
    // The account-wide queries from here on get three runs instead of the default five.
    std::printf("  getAccountMessageCount: %.2f ms\n", timeMs([&] { store.getAccountMessageCount(account); }, 3));
    for (auto kind : {EmailVirtualFolderKind::unread, EmailVirtualFolderKind::starred, EmailVirtualFolderKind::attachments})
        std::printf("  getVirtualFolderMessageCount(%s): %.2f ms\n", qPrintable(rawValue(kind)),
                    timeMs([&] { store.getVirtualFolderMessageCount(account, kind); }, 3));
    std::printf("  fetchAggregateMessagesFromDatabase(1000): %.2f ms\n",
                timeMs([&] { QCoro::waitFor(store.fetchAggregateMessagesFromDatabase(account, 1000)); }, 3));

    const auto predicate = EmailMessageQueries::folderPredicate(QStringLiteral("inbox"), account, folder);
    // A copy, since the predicate's own arguments are needed unchanged for the count's plan below.
    // The 100 and 0 are appended because positional arguments bind in order and these two come
    // after the predicate's.
    QList<SqliteValue> pageArgs = predicate.arguments.positional;
    pageArgs << 100 << 0;
    printPlan(db, "first page", EmailMessageQueries::folderPageSql(predicate.sql), SqliteArguments(pageArgs));
    printPlan(db, "folder count", QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE ") + predicate.sql,
              predicate.arguments);
    printPlan(db, "account count", EmailMessageQueries::accountCountSql(), {uuid::toText(account)});
    printPlan(db, "unread count", EmailMessageQueries::virtualFolderCountSql(EmailVirtualFolderKind::unread),
              {uuid::toText(account)});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // toInt gives 0 for text that is no number, and seed then writes the account and folder but no
    // messages.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QString cacheBase = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString dir = cacheBase + QStringLiteral("/orvelle-bench");
    QDir().mkpath(dir);
    // Restricts the directory to its owner; the execute bit is needed to enter it and open the
    // files inside.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = dir + QStringLiteral("/store_bench.db");
    // The empty suffix is the database file itself; its write-ahead log and shared-memory file are
    // removed with it, so the seeding starts from nothing.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));

    EmailDatabase db(path);
    // Without a database nothing can be measured, so the program stops here with exit code 1 and
    // the reason on stderr.
    if (!db.isOpen()) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(db.openError()));
        return 1;
    }
    UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    const QUuid account = uuid::create(), folder = uuid::create();
    QElapsedTimer t;
    t.start();
    seed(db, account, folder, count);
    std::printf("seeded %d messages in one folder in %.1f s\n", count, double(t.elapsed()) / 1000.0);
    // The schema creates the page index; take it away for the comparison round, then put it back
    // exactly as the schema setup writes it.
    QString indexSql;
    db.write([&](SqliteConnection &c) {
        // Must be read before the drop, because dropping the index also removes its row from
        // sqlite_master.
        indexSql = c.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {QString::fromLatin1(kPageIndex)})
                       .toText();
        // The name is joined into the text because SQLite binds parameters only for values, not
        // for the names of indexes or tables.
        c.execute(QStringLiteral("DROP INDEX IF EXISTS ") + QString::fromLatin1(kPageIndex));
        // Refreshes the statistics the query planner works from, so that the first round's plans
        // are chosen for the tables as they now stand.
        c.execute(QStringLiteral("ANALYZE"));
    });
    runRound(db, cache, account, folder, "without idx_messages_folder_page");
    db.write([&](SqliteConnection &c) {
        // Runs the saved CREATE INDEX text, which builds the index from the rows already stored.
        // The ANALYZE after it is needed for the planner to have statistics on the new index too.
        c.execute(indexSql);
        c.execute(QStringLiteral("ANALYZE"));
    });
    runRound(db, cache, account, folder,
             "schema indexes (idx_messages_folder_page: folder_id, is_deleted, is_spam, date)");

    std::printf("\n== saving fetched batches of new messages into %d stored ==\n", count);
    // One store serves all the batches. Accounts, folders and the folder's messages are loaded
    // before the timers start, so the loading is not counted as saving.
    EmailStore store(db, cache);
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());
    QCoro::waitFor(store.loadMessages(folder));
    // Carries on where seed stopped (indexes 0 to count - 1) and is not reset between sizes, so no
    // batch repeats an earlier Message-ID or UID. With 100000 stored, the batch of 200 takes
    // 100000 to 100199 and the batch of 5000 takes 100200 to 105199.
    int next = count;
    for (int size : {200, 5000}) {
        QList<EmailMessage> batch;
        for (int i = 0; i < size; ++i, ++next)
            batch.append(EmailMessage({.accountId = account, .folderId = folder, .uid = quint32(next + 1),
                                       .messageId = QStringLiteral("<m%1@bench>").arg(next),
                                       .subject = QStringLiteral("Subject number %1").arg(next),
                                       .from = EmailContact(QStringLiteral("Sender"),
                                                            QStringLiteral("s%1@example.org").arg(next % 300)),
                                       .to = {EmailContact(std::nullopt, QStringLiteral("bench@example.org"))},
                                       .preview = QString(180, QLatin1Char('p')),
                                       .date = clock::fromSeconds(1'600'000'000.0 + next * 60.0)}));
        // Started after the batch is built, so creating the messages does not count.
        QElapsedTimer timer;
        timer.start();
        // The folder is looked up again for each save, inside the timed span, so the save gets the
        // folder as the store holds it at that moment.
        const auto saved = QCoro::waitFor(store.saveFetchedMessages(batch, store.folder(folder).value()));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        // A failed save prints -1 as the number saved. The rate divides the batch size, not the
        // number saved, by the time: 200 messages in 50 ms are 4000 msg/s.
        std::printf("  batch of %d: %lld new saved in %.1f ms = %.0f msg/s\n", size,
                    saved ? qint64(saved.value().size()) : -1LL, ms, size / (ms / 1000.0));
        // The same batch again: every message is a stored copy now.
        timer.restart();
        // The result is dropped, as only the time is of interest here.
        QCoro::waitFor(store.saveFetchedMessages(batch, store.folder(folder).value()));
        const double again = double(timer.nsecsElapsed()) / 1e6;
        std::printf("  same %d again (all stored): %.1f ms = %.0f msg/s\n", size, again, size / (again / 1000.0));
    }
    // The arguments follow the order of the placeholders: account, Message-ID, folder. The id is
    // one that seed writes for index 5, given in lower case and without spaces, because it is
    // compared with LOWER(TRIM(message_id)).
    printPlan(db, "stored-copy lookup by Message-ID",
              QStringLiteral("SELECT id FROM email_messages WHERE account_id = ? AND LOWER(TRIM(message_id)) = ? "
                             "AND message_id IS NOT NULL AND folder_id = ? LIMIT 1"),
              {uuid::toText(account), QStringLiteral("<m5@bench>"), uuid::toText(folder)});
    return 0;
}
