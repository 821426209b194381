// Snooze benchmark: the wake-up check over 100 000 messages of which 10 are snoozed (5 due).
// Prints SQLite's plan of the wake statement and the median of the runs, for the statement alone
// and for SnoozeService::checkExpiredSnoozes (the due rows are not loaded in the store, so the
// check reads and skips them, as it does for mail the user has not opened).
// Usage: snooze_bench [message count] [runs]   (database under $XDG_CACHE_HOME/orvelle-bench)
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/message_queries_for_receive.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "receive/recording_notification_center.h"
#include "receive/snooze_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {

// Needs a count of at least 10, because count / 10 is used as a divisor; main clamps its argument
// to that. The account and folder are written first, since each message carries both ids.
void seed(EmailDatabase &db, int count)
{
    const EmailAccount account({.emailAddress = QStringLiteral("bench@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
    const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
    });
    // Read once, so that the snooze times of every batch are offsets from the same instant,
    // however long the seeding takes.
    const double now = clock::nowSeconds();
    const QString preview = QString(120, QLatin1Char('p'));
    // Each pass of the loop is one write call of up to 5000 rows, and std::min trims the last:
    // 12000 messages go in as 0-4999, 5000-9999 and 10000-11999.
    for (int start = 0; start < count; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                std::optional<QDateTime> snoozed;
                // With 100000 messages the step is 10000, so rows 0, 10000 up to 90000 are
                // snoozed. Their quotients run from 0 to 9: the even ones get a time 60 s in the
                // past, the odd ones a time a day ahead, which stays out of reach during the run.
                if (i % (count / 10) == 0) // ten snoozed, every other one due
                    snoozed = clock::fromSeconds(now + ((i / (count / 10)) % 2 ? 86400.0 : -60.0));
                EmailMessage m(
                    {.accountId = account.id,
                     .folderId = inbox.id,
                     .uid = quint32(i + 1),
                     .messageId = QStringLiteral("<S%1@bench.example>").arg(i),
                     .subject = QStringLiteral("Subject number %1").arg(i),
                     .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
                     .preview = preview,
                     .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                     .snoozedUntil = snoozed});
                EmailMessageRow::upsert(c, m);
            }
        });
    }
}

// Takes the list by value because it sorts it, which leaves the caller's order alone. The list
// must not be empty. An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Needs at least one value, as min_element and max_element are dereferenced directly.
void report(const char *label, const QList<double> &ms)
{
    std::printf("  %s: median %.3f ms, min %.3f ms, max %.3f ms over %lld runs (target median < 2 ms)\n", label,
                median(ms), *std::min_element(ms.cbegin(), ms.cend()), *std::max_element(ms.cbegin(), ms.cend()),
                (long long)ms.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, which the lower bound turns into 10; that also
    // keeps the divisor in seed above zero.
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100'000;
    // At least one run, so that median and report get a non-empty list.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/orvelle-bench/snooze");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/email.db");
    // The -wal and -shm files belong to the database file and go with it, so that no log of an
    // earlier run is paired with the newly created one.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));

    EmailDatabase db(path);
    QElapsedTimer seeding;
    seeding.start();
    seed(db, count);
    std::printf("seeded %d messages (10 snoozed) in %.1f s\n", count, seeding.elapsed() / 1000.0);
    db.performMaintenance(false);

    // One fixed time serves the plan and every timed run, so each run selects the same rows.
    const SqliteArguments args{clock::nowSeconds()};
    std::printf("\n== wake check ==\n  plan:\n");
    db.read([&](SqliteConnection &c) {
        // With this prefix SQLite describes how it would run the statement instead of running it;
        // the text of each step is in the detail column.
        for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + MessageQueries::expiredSnoozesSql(), args))
            std::printf("    %s\n", qPrintable(row[QStringLiteral("detail")].toText()));
    });

    QList<double> statement;
    qsizetype due = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // The timed span covers the whole db.read call, with the fetching of the rows, and not
        // just SQLite's own work. Dividing nanoseconds by 1e6 gives milliseconds.
        due = db.read([&](SqliteConnection &c) { return c.query(MessageQueries::expiredSnoozesSql(), args).size(); });
        statement << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf("  due rows: %lld\n", (long long)due);
    report("statement", statement);

    UserDefaults defaults(folder + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    RecordingNotificationCenter center;
    // Declared last because it is given the addresses of the store, database and center: locals
    // are destroyed in reverse order, so the service goes first.
    SnoozeService service({&store, &db, &center});
    QList<double> check;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QEventLoop loop;
        bool finished = false;
        // Connected before the check starts, so that a signal emitted during the call itself is
        // not missed.
        const auto connection = QObject::connect(&service, &SnoozeService::checkFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        auto running = service.checkExpiredSnoozes();
        // If the signal has already come, quit() was called on a loop that was not running and had
        // no effect; exec() would then wait for a signal that is past.
        if (!finished)
            loop.exec();
        // The lambda refers to locals of this iteration, so the connection must not outlive it.
        QObject::disconnect(connection);
        check << double(t.nsecsElapsed()) / 1e6;
    }
    report("checkExpiredSnoozes", check);
    return 0;
}
