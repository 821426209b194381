// Receive benchmark.
//   receive_bench [message count] [runs]: the unread badge count over 200 000 messages in 5 accounts
//     (inbox and archive copies, some without a Message-ID), as written and with one account left
//     out while locked; SQLite's plan and the median of the runs. Then a burst of 1 000 store
//     changes within 2 s against the badge service under virtual time, counting its recounts.
//   receive_bench baseline [runs]: the receive baseline read of 10 000 and 100 000 inbox rows
//     against a bare loop over the same SELECT on the same database.
//   receive_bench pass [message count] [runs]: under scripts/test-env, a rig inbox of that many
//     messages (100 000) stored whole: the database time of background receives that bring nothing
//     new (a poll and an IDLE receive; statements' own time, summed per receive) and of one that
//     brings one new message.
//   receive_bench push: under scripts/test-env, against the rig's Dovecot: delivery to newMessage
//     over 50 deliveries beside two bare IDLE clients on the same INBOX (Dovecot announces a change
//     about 500 ms after it, its own delay: the bare client that renews IDLE as ours does is the
//     floor, and the target is on ours minus the floor), delivery to notification request
//     (3 samples, each a first IDLE receive), and the CPU of 10 idle IDLE loops over 60 s.
// Databases go under $XDG_CACHE_HOME/orvelle-bench.
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/message_queries_for_receive.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/sqlite_statement.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "receive/badge_sink.h"
#include "receive/email_background_receive_service.h"
#include "receive/email_dock_badge_service.h"
#include "receive/email_idle_service.h"
#include "receive/email_new_mail_hooks.h"
#include "receive/email_notification_service.h"
#include "receive/private_account_gate.h"
#include "receive/recording_notification_center.h"
#include "scripted_imap_server.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <libetpan/libetpan.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orvelle;
using namespace std::chrono_literals;

namespace {

// Measures the receive side of the mail program in four separate runs that main() chooses between:
// the badge count with a burst of store changes, the baseline read, whole receive passes, and push
// delay with idle CPU. Each run removes its old database files, fills a new database and prints
// its figures beside the targets; a missed target does not change the exit code. The pass and push
// runs need the rig's environment variables and return 1 without them. The measuring code waits by
// pumping the Qt event loop, while BareIdleClient listens on a thread of its own.
constexpr int accountCount = 5;

struct Seeded {
    // In the order of creation, so that main() can pick one by index as the locked account.
    QList<QUuid> accounts;
};

// Every field that varies is derived from the row number i, apart from the generated ids, so two
// runs with the same count seed the same mix of rows and their figures can be compared.
Seeded seed(EmailDatabase &db, int count)
{
    Seeded s;
    // Parallel to s.accounts: the same index gives an account and its two folders.
    QList<QUuid> inboxes, archives;
    db.write([&](SqliteConnection &c) {
        for (int a = 0; a < accountCount; ++a) {
            const EmailAccount account({.emailAddress = QStringLiteral("bench%1@example.org").arg(a),
                                        .imapHost = QStringLiteral("imap.example.org"),
                                        .smtpHost = QStringLiteral("smtp.example.org"),
                                        .applyPreset = false});
            EmailAccountRow::upsert(c, account);
            const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                    QStringLiteral("INBOX"), 0, 0);
            const EmailFolder archive(uuid::create(), account.id, QStringLiteral("Archive"), EmailFolderType::archive,
                                      QStringLiteral("Archive"), 0, 0);
            EmailFolderRow::upsert(c, inbox);
            EmailFolderRow::upsert(c, archive);
            s.accounts << account.id;
            inboxes << inbox.id;
            archives << archive.id;
        }
    });
    const QString preview = QString(120, QLatin1Char('p'));
    // One write per 5000 rows keeps the cost of a transaction off each single row without holding
    // all rows in one. A count of 12 000 makes writes of 5000, 5000 and 2000.
    for (int start = 0; start < count; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                const int a = i % accountCount;
                // Four in five in the inbox; one in ten of those also has an archive copy below.
                const bool inInbox = (i % 5) != 0;
                // Rows 0, 25, 50 and so on get no Message-ID. For the others i / 2 gives two
                // neighbouring rows the same one: 6 and 7 both carry M3.
                std::optional<QString> messageId;
                if (i % 25 != 0)
                    messageId = QStringLiteral("<M%1@Bench.example>").arg(i / 2);
                // The UID is i + 1 because IMAP UIDs start at 1. One row in three is unread, and
                // the remainders by 97 and 89 scatter spam and deleted rows among read and unread
                // ones, so the count has each of these flags to filter on.
                EmailMessage m(
                    {.accountId = s.accounts[a],
                     .folderId = inInbox ? inboxes[a] : archives[a],
                     .uid = quint32(i + 1),
                     .messageId = messageId,
                     .subject = QStringLiteral("Subject number %1").arg(i),
                     .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
                     .preview = preview,
                     .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                     .isRead = (i % 3) != 0,
                     .isSpam = (i % 97) == 0,
                     .isDeleted = (i % 89) == 0});
                EmailMessageRow::upsert(c, m);
            }
        });
    }
    return s;
}

// Takes its own copy, since sorting would disturb the caller's order. An even number of values
// averages the middle two: 1, 3, 5, 9 gives 4. The list must not be empty.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints the query plan for the same SQL and arguments that are timed, so a slow figure can be
// read beside the index choice behind it. The first run is timed like the others, with no warm-up;
// the median keeps it from weighing much. runs must be at least 1.
void timeCount(EmailDatabase &db, const char *label, const QString &sql, const SqliteArguments &args, int runs)
{
    std::printf("\n== %s ==\n  plan:\n", label);
    db.read([&](SqliteConnection &c) {
        for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, args))
            std::printf("    %s\n", qPrintable(row[QStringLiteral("detail")].toText()));
    });
    QList<double> ms;
    qint64 count = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // The clock covers the whole read() call, not the statement alone.
        count = db.read([&](SqliteConnection &c) { return c.scalar(sql, args).toInteger(); });
        ms << double(t.nsecsElapsed()) / 1e6;
    }
    std::printf(
        "  %s: unread count %lld; median %.1f ms, min %.1f ms, max %.1f ms over %d runs (target median < 150 ms)\n",
        label, (long long)count, median(ms), *std::min_element(ms.cbegin(), ms.cend()),
        *std::max_element(ms.cbegin(), ms.cend()), runs);
}

// Drops the value it is given and only tallies the calls, so the burst can drive the badge service
// without a real badge.
class CountingSink final : public BadgeSink
{
public:
    void setBadgeCount(qint64) override { ++writes; }
    int writes = 0;
};

void burst(EmailDatabase &db, const QString &folder)
{
    // Declared first, so the scheduler exists before the badge service is built and is destroyed
    // after it.
    timing::VirtualScheduler time;
    UserDefaults defaults(folder + QStringLiteral("/defaults.json"));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    CountingSink sink;
    PrivateAccountGate gate;
    EmailDockBadgeService badge({&db, &store, &prefs, &sink, &gate});
    badge.start();
    // Read after start(), so that a recount begun by starting the service is not charged to the
    // burst.
    const int before = badge.recountsStarted();
    for (int i = 0; i < 1000; ++i) {
        Q_EMIT store.changed();
        // Virtual time moves only here and in the line after the loop, so the two seconds pass
        // without real waiting and the number of recounts does not depend on the machine's speed.
        time.advance(2ms); // 1 000 changes over 2 s
    }
    time.advance(1s); // let the last throttled delivery through
    const int recounts = badge.recountsStarted() - before;
    std::printf("\n== burst ==\n  1000 store changes in 2 s started %d recounts (target: at most 7)\n", recounts);
    badge.stop();
}

// ---- baseline ----

void seedInbox(EmailDatabase &db, const QUuid &account, const QUuid &inbox, int from, int to)
{
    // Stores rows from up to, but not including, to, under UIDs from + 1 to to. A second call can
    // therefore go on where the first ended: baseline() seeds 0 to 10 000 and then 10 000 to 100
    // 000. Every twentieth row has no Message-ID, and addresses and Message-IDs contain capitals.
    for (int start = from; start < to; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(to, start + 5000); ++i) {
                std::optional<QString> messageId;
                if (i % 20 != 0)
                    messageId = QStringLiteral("<Base%1@Bench.example>").arg(i);
                EmailMessage m(
                    {.accountId = account,
                     .folderId = inbox,
                     .uid = quint32(i + 1),
                     .messageId = messageId,
                     .subject = QStringLiteral("Subject number %1").arg(i),
                     .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("S%1@Example.org").arg(i % 300)),
                     .preview = QStringLiteral("preview"),
                     .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0)});
                EmailMessageRow::upsert(c, m);
            }
        });
    }
}

// Pumps the event loop until done() holds or the time is up. Queued signals arrive only while
// events are processed, so a plain sleep would never see them. done() is called over and over and
// should be cheap; it is asked once more at the end, so a condition met in the last round still
// counts. With a predicate that stays false this is a pause that keeps events flowing.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // processEvents() returns early when nothing is pending, so this loop spins instead of
    // sleeping: quick to notice a change, but it costs CPU.
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A background receive over one database, wired as the program wires it. Passes only: no IDLE
// loop is started and no inbox completed behind the pass being timed.
struct ReceiveRig {
    // The order of the members is the order of construction. Each one is given pointers or
    // references to members above it, and destruction runs the other way, so the service goes
    // first and what it points to goes after. A new member belongs below everything it uses.
    UserDefaults defaults;
    UserPreferences prefs;
    FolderMessageCountCache cache;
    EmailStore store;
    EmailService mail;
    RecordingNotificationCenter center;
    PrivateAccountGate gate;
    EmailNotificationService notifications;
    EmailIdleService idle;
    EmailNewMailHooks hooks;
    EmailBackgroundReceiveService service;

    // The parts hold addresses of one another inside this object, so a rig has to stay where it
    // was built; it must not be copied or moved. options is taken by value and moved into the mail
    // service.
    ReceiveRig(EmailDatabase &db, const QString &defaultsPath, EmailService::Options options, bool passesOnly)
        : defaults(defaultsPath), prefs(defaults, std::make_shared<MemorySecretStore>()), cache(defaults),
          store(db, cache), mail(std::move(options)),
          notifications({.center = &center, .preferences = &prefs, .store = &store, .gate = &gate}),
          idle({.mailService = &mail}), service(dependencies(db, passesOnly))
    {}

private:
    EmailBackgroundReceiveService::Dependencies dependencies(EmailDatabase &db, bool passesOnly)
    {
        EmailBackgroundReceiveService::Dependencies d{.store = &store,
                                                      .mailService = &mail,
                                                      .notificationService = &notifications,
                                                      .idleService = &idle,
                                                      .database = &db,
                                                      .preferences = &prefs,
                                                      .hooks = &hooks,
                                                      .refreshBadge = [] {}};
        // Empty functions take the place of the two follow-ups, so their work cannot run into the
        // timed receive. baseline() passes false: it only calls loadBaselineKeys() and starts no
        // receive.
        if (passesOnly) {
            d.startIdle = [](const EmailAccount &) {};
            d.completeInbox = [](const EmailAccount &, const EmailFolder &) {};
        }
        return d;
    }
};

// Sets the cost of loadBaselineKeys() against stepping the same SELECT with nothing built from the
// rows. Both are awaited the same way on the same database, so the ratio shows what making the
// keys adds to the plain read.
int baseline(const QString &folder, int runs)
{
    const QString path = folder + QStringLiteral("/baseline.db");
    // SQLite keeps the -wal and -shm files beside a database in WAL mode. They belong to the old
    // file and have to go with it, or the new database could meet leftovers of an earlier run.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    EmailDatabase db(path);
    const EmailAccount account({.emailAddress = QStringLiteral("base@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
    const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
    });
    EmailService::Options o;
    o.proxyProvider = [] { return MailProxySettings{}; };
    o.database = &db;
    ReceiveRig rig(db, folder + QStringLiteral("/baseline-defaults.json"), std::move(o), false);
    EmailStore &store = rig.store;
    EmailBackgroundReceiveService &service = rig.service;

    int seeded = 0;
    std::printf("\n== baseline read ==\n");
    for (const int rows : {10'000, 100'000}) {
        // The second round adds only the missing 90 000 rows to the 10 000 already there, under
        // the next UIDs.
        seedInbox(db, account.id, inbox.id, seeded, rows);
        seeded = rows;
        db.performMaintenance(false);
        const QString a = uuid::toText(account.id);
        const QString f = uuid::toText(inbox.id);
        QList<double> keysMs, bareMs;
        qsizetype keys = 0;
        qint64 touched = 0;
        // The two reads take turns within each run, so a slow spell of the machine touches both
        // lists and not just one side of the ratio.
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            keys = QCoro::waitFor(service.loadBaselineKeys(account.id, inbox.id)).size();
            keysMs << double(t.nsecsElapsed()) / 1e6;
            t.restart();
            // Holds its own copies of the two id texts, because the lambda is moved into the
            // asynchronous read and should not depend on locals of this loop.
            auto bare = [a, f](SqliteConnection &c) {
                qint64 n = 0;
                SqliteStatement &st = c.cached(MessageQueries::receiveBaselineSql());
                st.bindAll({a, f});
                while (st.step()) {
                    // Each of the five columns is fetched and tested, so the bare loop pays for
                    // reading the values as well as for stepping. The tally also gives the loop a
                    // result to print.
                    for (int i = 0; i < 5; ++i)
                        n += st.value(i).isNull() ? 0 : 1;
                }
                // The statement comes from the connection's cache and is used again in the next
                // run, so it is put back to its start here.
                st.reset();
                return n;
            };
            touched = QCoro::waitFor(db.readAsync(std::move(bare)));
            bareMs << double(t.nsecsElapsed()) / 1e6;
        }
        const double k = median(keysMs), b = median(bareMs);
        std::printf("  %d rows: baseline keys %.1f ms (%lld keys), bare loop %.1f ms (%lld values); ratio %.2f "
                    "(target: at most 2)\n",
                    rows, k, (long long)keys, b, (long long)touched, k / b);
    }
    return 0;
}

// ---- passes (rig) ----

struct StatementTime {
    // Guards the figures below: the database's statement callback adds to them while the receive
    // lambda in passes() clears and reads them.
    std::mutex lock;
    qint64 nanoseconds = 0;
    int statements = 0;
    qint64 slowest = 0;
    // Text of the statement that took longest since the last clearing, shortened for printing.
    QByteArray slowestSql;
};

// Declared early because passes() needs it; the definition stands with the push code, which shares
// it.
EmailAccount rigAccount();

// Runs the program named by ORVELLE_RIG_FIXTURE and returns what it printed. An empty result is
// the sign of failure, which is why a successful command that prints nothing yields "ok".
QByteArray runRigFixture(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(qEnvironmentVariable("ORVELLE_RIG_FIXTURE"), args);
    if (!p.waitForStarted(10000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    // Closing the channel gives the fixture its end of file; a command that reads the message from
    // standard input could not finish without it.
    p.closeWriteChannel();
    // The limit is 30 minutes, since generating a large mailbox goes through this call too.
    p.waitForFinished(1'800'000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::printf("pass: fixture %s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                    p.readAllStandardError().constData());
        return {};
    }
    const QByteArray out = p.readAllStandardOutput();
    return out.isEmpty() ? QByteArray("ok") : out;
}

// Makes a fresh user on the rig, fills its INBOX, brings the local database to the same content
// and only then times receives. Any step of the preparation that fails ends the run with 1, as the
// figures would describe some other state.
int passes(const QString &folder, int count, int runs)
{
    if (qEnvironmentVariableIsEmpty("ORVELLE_RIG_FIXTURE")) {
        std::printf("pass: run under scripts/test-env (the mail rig is not running)\n");
        return 1;
    }
    QProcess made;
    made.start(qEnvironmentVariable("ORVELLE_RIG_FIXTURE"),
               {QStringLiteral("new-user"), QStringLiteral("--prefix"), QStringLiteral("passbench")});
    made.waitForFinished(60000);
    // The fixture answers with address and password separated by one blank; any other number of
    // words is taken as failure.
    const QList<QByteArray> credentials = made.readAllStandardOutput().trimmed().split(' ');
    if (credentials.size() != 2) {
        std::printf("pass: no rig user\n");
        return 1;
    }
    const QString address = QString::fromUtf8(credentials[0]);
    const QString password = QString::fromUtf8(credentials[1]);
    QElapsedTimer t;
    t.start();
    if (runRigFixture({QStringLiteral("generate"), QString::number(count), QStringLiteral("--user"), address,
                       QStringLiteral("--mailbox"), QStringLiteral("INBOX"), QStringLiteral("--index")})
            .isEmpty())
        return 1;
    std::printf("generated %d messages on the rig in %.1f s\n", count, double(t.elapsed()) / 1000);

    const QString path = folder + QStringLiteral("/passes.db");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    QFile::remove(folder + QStringLiteral("/passes-defaults.json"));
    // Shared with the statement callback, which keeps its own reference, so the record lasts as
    // long as the database may still call it.
    auto timing = std::make_shared<StatementTime>();
    EmailDatabase::Options dbOptions;
    dbOptions.path = path;
    dbOptions.onStatement = [timing](const char *sql, qint64 ns) {
        std::lock_guard lock(timing->lock);
        timing->nanoseconds += ns;
        ++timing->statements;
        if (ns > timing->slowest) {
            timing->slowest = ns;
            // Runs of white space are collapsed before the cut, so the 90 characters show SQL and
            // not indentation.
            timing->slowestSql = QByteArray(sql).simplified().left(90);
        }
    };
    EmailDatabase db(std::move(dbOptions));
    EmailService::Options o;
    // The same password for every account id: this run has one account only.
    o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    o.imapTimeoutSeconds = 120;
    o.database = &db;
    ReceiveRig rig(db, folder + QStringLiteral("/passes-defaults.json"), std::move(o), true);
    EmailStore &store = rig.store;
    store.installAsShared();
    EmailBackgroundReceiveService &service = rig.service;
    // Host names and ports come from the rig's standard account; only the address is replaced by
    // that of the user just made, which the password above belongs to.
    EmailAccount account = rigAccount();
    account.emailAddress = address;
    if (!QCoro::waitFor(store.addAccount(account)).ok()) {
        std::printf("pass: the account could not be stored\n");
        return 1;
    }

    // The first receive lists the folders and stores the newest 200; the rest is stored here under
    // the server's UIDs (the generator gives them in order), as a finished first sync leaves it.
    QCoro::waitFor(service.receiveAccount(account, QStringLiteral("startup"), false));
    // Looked up by type in the store, because the seeded rows need the id under which the first
    // receive stored this folder.
    std::optional<EmailFolder> inbox;
    for (const EmailFolder &f : store.folders(account.id))
        if (f.type == EmailFolderType::inbox)
            inbox = f;
    if (!inbox) {
        std::printf("pass: no inbox\n");
        return 1;
    }
    t.restart();
    // Stops short of the newest messages, which the first receive has already stored. With 100 000
    // messages and a limit of 200 this writes UIDs 1 to 99 800 and leaves 99 801 to 100 000 alone.
    // main() asks for at least 1000 messages, so the upper bound stays positive.
    seedInbox(db, account.id, inbox->id, 0, count - EmailBackgroundReceiveService::receiveLimit);
    // The search index takes the seeded rows now, not on the database thread during the receives.
    db.catchUpSearchIndex();
    db.performMaintenance(false);
    // Counted from the table, so the headings below give what is really stored and not what was
    // asked for.
    const qint64 stored = db.read([&](SqliteConnection &c) {
        return c
            .scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE folder_id = ?"),
                    {uuid::toText(inbox->id)})
            .toInteger();
    });
    std::printf("stored %lld inbox rows in %.1f s\n", (long long)stored, double(t.elapsed()) / 1000);

    // The figures of one receive, copied out of the shared record so that the next receive can
    // clear it.
    struct Pass {
        double databaseMs = 0;
        int statements = 0;
        double wallMs = 0;
        double slowestMs = 0;
        QByteArray slowestSql;
    };
    // Clears the record, runs one receive to its end and copies the totals. Statements executed
    // between two receives are wiped by the next clearing and are charged to neither.
    const auto receive = [&](bool incremental) {
        {
            // The lock ends with this block. The statement callback takes the same mutex, so
            // holding it during the receive would leave the database waiting for the lock and the
            // receive waiting for the database.
            std::lock_guard lock(timing->lock);
            timing->nanoseconds = 0;
            timing->statements = 0;
            timing->slowest = 0;
            timing->slowestSql.clear();
        }
        QElapsedTimer wall;
        wall.start();
        QCoro::waitFor(service.receiveAccount(account, QStringLiteral("poll"), incremental));
        Pass p;
        p.wallMs = double(wall.nsecsElapsed()) / 1e6;
        std::lock_guard lock(timing->lock);
        p.databaseMs = double(timing->nanoseconds) / 1e6;
        p.statements = timing->statements;
        p.slowestMs = double(timing->slowest) / 1e6;
        p.slowestSql = timing->slowestSql;
        return p;
    };
    // Takes the medians of n receives, each figure on its own, so the three numbers printed need
    // not come from the same receive. n must be at least 1.
    const auto report = [&](const char *label, bool incremental, int n) {
        QList<double> database, wall, statements;
        Pass last;
        for (int i = 0; i < n; ++i) {
            last = receive(incremental);
            database << last.databaseMs;
            wall << last.wallMs;
            statements << last.statements;
        }
        std::printf("  %s: database %.0f ms per receive (%.0f statements; SQLite times them in whole ms), whole "
                    "receive %.0f ms; median of %d\n",
                    label, median(database), median(statements), median(wall), n);
        // With times in whole milliseconds, a receive whose statements are all quick can show 0 as
        // its slowest; there is nothing to name then.
        if (last.slowestMs > 0)
            std::printf("    slowest statement of the last: %.0f ms, %s\n", last.slowestMs,
                        last.slowestSql.constData());
    };
    // The receives right after the seeding compare the folder once more.
    receive(false);
    receive(true);
    std::printf("\n== background receive, %lld inbox rows, nothing new ==\n", (long long)stored);
    report("poll (the newest 200 listed and fetched)", false, runs);
    report("IDLE (above the highest stored UID)", true, runs);

    std::printf("\n== background receive, %lld inbox rows, one new message ==\n", (long long)stored);
    QList<double> database, wall;
    // Half as many rounds as above but at least three, since each one first appends a message: 7
    // runs give 3 rounds. Even rounds poll and odd ones take the IDLE path, so three rounds are
    // poll, IDLE, poll.
    for (int i = 0; i < std::max(3, runs / 2); ++i) {
        const QByteArray date = QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1();
        // Each message gets a new Message-ID, so no round delivers a copy of an earlier one.
        const QByteArray message = "From: bench@example.org\r\nTo: " + address.toUtf8() + "\r\nSubject: new " +
            QByteArray::number(i) + "\r\nDate: " + date + "\r\nMessage-ID: <" +
            QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@bench.example>\r\n\r\nNew mail.\r\n";
        // The last argument "-" goes with the message passed as input: the fixture gets it on
        // standard input.
        if (runRigFixture({QStringLiteral("append"), QStringLiteral("--user"), address, QStringLiteral("--mailbox"),
                           QStringLiteral("INBOX"), QStringLiteral("-")},
                          message)
                .isEmpty())
            return 1;
        const Pass p = receive(i % 2 == 1);
        database << p.databaseMs;
        wall << p.wallMs;
    }
    std::printf("  database %.0f ms per receive, whole receive %.0f ms; median of %lld (poll and IDLE in turn)\n",
                median(database), median(wall), (long long)database.size());
    return 0;
}

// ---- push (rig) ----

QByteArray deliveryMessage(int n, const QString &to)
{
    const QByteArray date = QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toLatin1();
    // The number shows up in the subject only; the Message-ID is new on each call, so two
    // deliveries never look like one message.
    return "From: bench@example.org\r\nTo: " + to.toUtf8() + "\r\nSubject: push " + QByteArray::number(n) +
        "\r\nDate: " + date + "\r\nMessage-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) +
        "@bench.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody\r\n";
}

// APPEND by a second client, as a delivery would arrive.
bool deliver(const QByteArray &message)
{
    // Opens a connection of its own for each message, so the change comes from a session other
    // than those that are idling. Each step runs only if the one before succeeded, while logout
    // and free run in every case.
    mailimap *imap = mailimap_new(0, nullptr);
    const QByteArray host = qgetenv("ORVELLE_RIG_IMAP_HOST");
    const int port = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_PLAIN_PORT");
    // The expected answer to connecting is "not authenticated yet"; any other, an already
    // authenticated session included, counts as failure.
    bool ok = mailimap_socket_connect(imap, host.constData(), uint16_t(port)) == MAILIMAP_NO_ERROR_NON_AUTHENTICATED &&
        mailimap_login(imap, qgetenv("ORVELLE_RIG_USER1").constData(), qgetenv("ORVELLE_RIG_PASS1").constData()) ==
            MAILIMAP_NO_ERROR;
    if (ok)
        ok = mailimap_append(imap, "INBOX", nullptr, nullptr, message.constData(), size_t(message.size())) ==
            MAILIMAP_NO_ERROR;
    mailimap_logout(imap);
    mailimap_free(imap);
    return ok;
}

// The floor of the push figure: the plainest IDLE client, on its own thread over a raw socket
// (no TLS, no library), idling on the same INBOX while the same deliveries land. What it sees is
// the server's own delay; the program's figure minus this one is what the program adds. A renewing
// client ends its IDLE with DONE at each announcement and starts it again, as the program's loop
// does (it fetches in between); a staying one idles on.
class BareIdleClient
{
public:
    using Clock = std::chrono::steady_clock;

    // The socket and the read buffer have one user at a time: the caller during start(), the
    // listener thread afterwards, and the caller again once stop() has joined it. While the
    // listener runs, other threads should call only announced() and initialCount().
    explicit BareIdleClient(bool renewing) : m_renewing(renewing) {}
    ~BareIdleClient() { stop(); }

    // Logs in, selects INBOX and enters IDLE; false with the reason printed when it could not.
    bool start(const QByteArray &host, int port, const QByteArray &user, const QByteArray &password)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        // inet_pton() does no name lookup, so the host has to be a numeric IPv4 address such as
        // 127.0.0.1.
        if (m_fd < 0 || ::inet_pton(AF_INET, host.constData(), &address.sin_addr) != 1 ||
            ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return fail("cannot connect");
        // Sends short lines at once instead of letting TCP hold them back to be merged; such a
        // wait would raise the floor.
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::optional<Line> greeting = nextLine(10000);
        if (!greeting || !greeting->text.startsWith("* OK"))
            return fail("no greeting");
        if (!command("a1 LOGIN " + quoted(user) + ' ' + quoted(password)))
            return fail("login refused");
        if (!command("a2 SELECT INBOX"))
            return fail("SELECT refused");
        if (!startIdle())
            return fail("IDLE refused");
        // Started last: up to here the replies are read on the calling thread, and two readers
        // would take lines from each other.
        m_thread = std::thread([this] { listen(); });
        return true;
    }

    // Messages in INBOX when IDLE began.
    qint64 initialCount() const { return m_initial; }

    // When the server first announced at least `count` messages; none before the deadline.
    std::optional<Clock::time_point> announced(qint64 count, Clock::time_point deadline)
    {
        // Goes through the announcements from the oldest, so the time returned is that of the
        // first one that reaches count. "At least" matters because one EXISTS can cover several
        // messages: after 12 and then 14, a wait for 13 gets the time of 14. A count announced
        // before the call is found at once, as the list is never shortened.
        std::unique_lock lock(m_mutex);
        std::optional<Clock::time_point> at;
        m_changed.wait_until(lock, deadline, [&] {
            for (const auto &[n, when] : m_announcements)
                if (n >= count) {
                    at = when;
                    return true;
                }
            return false;
        });
        return at;
    }

    // May be called twice, as happens when the destructor follows an explicit stop; the descriptor
    // is -1 the second time.
    void stop()
    {
        if (m_fd < 0)
            return;
        // The flag is set and the thread joined before anything is sent, so DONE cannot land in
        // the middle of a renewal. An idle listener looks at the flag about every 50 ms.
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        send("DONE");
        send("z LOGOUT");
        ::close(m_fd);
        m_fd = -1;
    }

private:
    struct Line {
        QByteArray text;
        Clock::time_point arrived; // when the bytes that ended it came in
    };

    // Closes the socket and marks it closed, which leaves stop() nothing to do. The constant false
    // lets start() report and return in one statement.
    bool fail(const char *why)
    {
        std::printf("push floor: %s\n", why);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }

    static QByteArray quoted(QByteArray text)
    {
        // Backslashes are doubled first; the other way round, those just added before the quotes
        // would be doubled too. The text a"b\c is sent as "a\"b\\c".
        text.replace('\\', "\\\\").replace('"', "\\\"");
        return '"' + text + '"';
    }

    bool send(const QByteArray &line)
    {
        const QByteArray data = line + "\r\n";
        // MSG_NOSIGNAL turns writing to a closed connection into an error return, where SIGPIPE
        // would end the benchmark. A partly sent line counts as failure.
        return ::send(m_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL) == data.size();
    }

    // The next line without its CRLF; none when nothing came within waitMs or the connection ended.
    std::optional<Line> nextLine(int waitMs)
    {
        for (;;) {
            // Lines already buffered are returned without touching the socket. Several that came
            // in one chunk therefore share the arrival time of that chunk.
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                Line line{m_buffer.left(end), m_arrived};
                m_buffer.remove(0, end + 2);
                return line;
            }
            pollfd p{m_fd, POLLIN, 0};
            // waitMs limits each wait for more bytes, not the whole call: a line arriving in
            // pieces starts the wait again with each piece.
            if (::poll(&p, 1, waitMs) <= 0)
                return std::nullopt;
            // Taken as soon as poll() reports data, before the bytes are copied or parsed, so that
            // the client's own work stays out of the floor.
            const Clock::time_point now = Clock::now();
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                // Ends the listener's loop. poll() reports a closed connection as readable
                // straight away, so without this flag the loop would spin.
                m_ended = true;
                return std::nullopt;
            }
            m_buffer.append(chunk, n);
            m_arrived = now;
        }
    }

    // Sends a tagged command and reads up to its tagged answer; true when that is OK.
    bool command(const QByteArray &line)
    {
        // The tag keeps its trailing blank, so that "a1 " does not match an answer to "a10". What
        // follows it in the answer must begin with OK.
        const QByteArray tag = line.left(line.indexOf(' ') + 1);
        if (!send(line))
            return false;
        for (;;) {
            const std::optional<Line> answer = nextLine(10000);
            if (!answer)
                return false;
            // SELECT reports the size of the mailbox in an untagged EXISTS ahead of its tagged
            // answer; this is where initialCount() gets its value.
            if (const std::optional<qint64> n = existsCount(answer->text))
                m_initial = *n;
            if (answer->text.startsWith(tag))
                return answer->text.mid(tag.size()).startsWith("OK");
        }
    }

    // Stays the same until startIdle() raises the number, so while an IDLE is being ended this is
    // still the tag its answer will carry.
    QByteArray idleTag() const { return "i" + QByteArray::number(m_idles); }

    bool startIdle()
    {
        // Raised before sending, so that each IDLE on this connection has a tag of its own.
        ++m_idles;
        if (!send(idleTag() + " IDLE"))
            return false;
        for (;;) {
            const std::optional<Line> answer = nextLine(10000);
            if (!answer)
                return false;
            // The server may announce a count before its "+"; unless recorded here, that
            // announcement would be lost to announced().
            note(*answer);
            if (answer->text.startsWith('+'))
                return true;
        }
    }

    static std::optional<qint64> existsCount(const QByteArray &line)
    {
        // "* 23 EXISTS" splits into three words and gives 23. "* 1 RECENT" has the same shape but
        // fails on the last word, and lines of any other length are ruled out by the size test.
        const QList<QByteArray> words = line.split(' ');
        bool ok = false;
        const qint64 n = words.size() == 3 && words[0] == "*" ? words[1].toLongLong(&ok) : 0;
        if (ok && words[2].toUpper() == "EXISTS")
            return n;
        return std::nullopt;
    }

    // Records a count and wakes whoever waits in announced(). The result tells listen() whether
    // the line was such an announcement, which is its cue to renew. Other lines leave no trace.
    bool note(const Line &line)
    {
        const std::optional<qint64> count = existsCount(line.text);
        if (count) {
            std::lock_guard lock(m_mutex);
            m_announcements.append({*count, line.arrived});
            m_changed.notify_all();
        }
        return bool(count);
    }

    void listen()
    {
        while (!m_stopping && !m_ended) {
            // The short wait is there for the stop flag, which is looked at between lines; running
            // out of time here is normal and not an error.
            const std::optional<Line> line = nextLine(50);
            if (!line || !note(*line) || !m_renewing)
                continue;
            // DONE, its tagged answer, and IDLE again.
            if (!send("DONE"))
                return;
            // Counts can still arrive between DONE and its tagged answer, so each line read on the
            // way is noted as well.
            for (;;) {
                const std::optional<Line> answer = nextLine(10000);
                if (!answer)
                    return;
                note(*answer);
                if (answer->text.startsWith(QByteArray(idleTag() + ' ')))
                    break;
            }
            if (!startIdle())
                return;
        }
    }

    const bool m_renewing;
    // -1 while there is no connection, both before start() and after stop() or a failure.
    int m_fd = -1;
    QByteArray m_buffer;
    // When the latest chunk was received; nextLine() copies it into the lines it cuts from the
    // buffer.
    Clock::time_point m_arrived;
    qint64 m_initial = 0;
    int m_idles = 0;
    // A plain bool is enough: it is set and read on whichever thread is reading the socket at the
    // time.
    bool m_ended = false;
    // Atomic because stop() sets it on one thread while the listener reads it on another.
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex. Entries are appended in the order they were read, which announced()
    // relies on to find the earliest.
    QList<std::pair<qint64, Clock::time_point>> m_announcements;
};

// Picks the nearest value without interpolating. For 50 values and p = 0.95 the position is 0.95 *
// 49 + 0.5 = 47.05, hence index 47, the third largest. The list must not be empty.
double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const qsizetype at = std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// Reads the rig's first user and its servers from the environment anew on each call. Callers
// change the copy they get: passes() replaces the address and timeIdleCpu() the id.
EmailAccount rigAccount()
{
    return EmailAccount({.emailAddress = qEnvironmentVariable("ORVELLE_RIG_USER1"),
                         .serviceType = EmailServiceType::custom,
                         .imapHost = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST"),
                         .imapPort = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_TLS_PORT"),
                         .imapEncryption = EmailEncryption::ssl,
                         .smtpHost = qEnvironmentVariable("ORVELLE_RIG_SMTP_HOST"),
                         .applyPreset = false});
}

double cpuSeconds()
{
    // User and system time of the whole process, all threads together, since it started. Only the
    // difference of two calls means anything to a benchmark.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes the mail server's own delay out of the picture: a scripted server on the loopback address
// writes EXISTS at a known moment, and the time to the newMessage signal is the client's share
// alone. newMessages is raised by the slot that push() has connected.
void timeScriptedPush(EmailIdleService &idle, int &newMessages)
{
    test::ScriptedImapServer server;
    std::mutex tagMutex;
    QByteArray idleTag;
    server.setHandler(
        [&](const QByteArray &tag, const QByteArray &body) -> std::optional<test::ScriptedImapServer::Reply> {
            std::lock_guard lock(tagMutex);
            if (body.toUpper() == "IDLE") {
                // DONE is sent without a tag, while the answer to it must carry the tag of the
                // IDLE it ends, so that one is remembered here.
                idleTag = tag;
                return test::ScriptedImapServer::Reply{"+ idling\r\n"};
            }
            if (body.toUpper() == "DONE")
                return test::ScriptedImapServer::Reply{idleTag + " OK done\r\n"};
            return std::nullopt;
        });
    EmailAccount local({.emailAddress = QStringLiteral("bench@example.org"),
                        .serviceType = EmailServiceType::custom,
                        .imapHost = QStringLiteral("127.0.0.1"),
                        .imapPort = server.port(),
                        .imapEncryption = EmailEncryption::none,
                        .smtpHost = QStringLiteral("127.0.0.1"),
                        .applyPreset = false});
    int idles = 0;
    // Queued, so the counter changes only while this thread processes events, and a plain int will
    // do. The slot refers to a local variable and is disconnected before the function returns.
    auto countIdle = QObject::connect(
        &idle, &EmailIdleService::statusChanged, &idle,
        [&idles](QUuid, QString s) {
            if (s == QLatin1StringView("idle"))
                ++idles;
        },
        Qt::QueuedConnection);
    idle.startIdle(local);
    QList<double> client;
    for (int i = 0; i < 50; ++i) {
        // Push number i needs the loop to have gone idle i + 1 times, so each push waits until the
        // loop is back from handling the one before.
        if (!waitUntil([&] { return idles > i; }, 10000))
            break;
        waitUntil([] { return false; }, 5); // the loop is inside its wait
        const int before = newMessages;
        QElapsedTimer t;
        t.start();
        // The count grows by one with each push, as it would if one message had arrived.
        server.sendToClient("* " + QByteArray::number(i + 1) + " EXISTS\r\n");
        if (!waitUntil([&] { return newMessages > before; }, 5000))
            break;
        client << double(t.nsecsElapsed()) / 1e6;
    }
    QObject::disconnect(countIdle);
    idle.stopIdle(local.id);
    // The server is a local object, so the loop connected to it is given time to end before the
    // function returns and the server is destroyed.
    waitUntil([&] { return idle.runningLoopCount() == 0; }, 5000);
    // Only a complete run prints figures. After an early stop the list may be empty, which
    // median() and percentile() cannot take.
    if (client.size() == 50)
        std::printf(
            "\n== server write to newMessage, scripted server (50 pushes) ==\n  median %.2f ms, p95 %.2f ms, "
            "max %.2f ms\n",
            median(client), percentile(client, 0.95), *std::max_element(client.cbegin(), client.cend()));
    else
        std::printf("\npush: the scripted server run stopped after %lld pushes\n", (long long)client.size());
}

void timeIdleCpu(EmailIdleService &idle)
{
    QList<EmailAccount> accounts;
    for (int i = 0; i < 10; ++i) {
        EmailAccount a = rigAccount();
        // All ten use the same mailbox; a new id for each makes them separate accounts to the IDLE
        // service, with a loop apiece.
        a.id = uuid::create();
        accounts << a;
        idle.startIdle(a);
    }
    waitUntil(
        [&] {
            for (const EmailAccount &a : accounts)
                if (idle.statuses().value(a.id, IdleStatus::stopped) != IdleStatus::idle)
                    return false;
            return true;
        },
        30000);
    // Read once the loops have been given time to get going, so that connecting and logging in
    // stay out of the figure.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // A real event loop sleeps between events. waitUntil() would spin for the whole minute, and
    // its own CPU time would drown that of the loops.
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("\n== 10 idle loops over %.0f s ==\n  CPU %.3f s = %.3f %% of one core (target: under 0.5 %%)\n",
                double(wall.elapsed()) / 1000, cpu, 100.0 * cpu / (double(wall.elapsed()) / 1000));
    idle.stopAll();
    waitUntil([&] { return idle.runningLoopCount() == 0; }, 5000);
}

// Times 50 deliveries three ways at once: through the program's IDLE loop, through a renewing bare
// client and through a staying one. Returns false, with a reason printed, as soon as any of them
// misses a delivery, because the lists are compared entry by entry.
bool timeDeliveries(EmailIdleService &idle, const EmailAccount &account, int &newMessages,
                    const QList<BareIdleClient::Clock::time_point> &newMessageTimes)
{
    using Clock = BareIdleClient::Clock;
    const QByteArray host = qgetenv("ORVELLE_RIG_IMAP_HOST"), user = qgetenv("ORVELLE_RIG_USER1"),
                     password = qgetenv("ORVELLE_RIG_PASS1");
    const int port = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_PLAIN_PORT");
    BareIdleClient renewing(true), staying(false);
    if (!renewing.start(host, port, user, password) || !staying.start(host, port, user, password))
        return false;
    idle.startIdle(account);
    if (!waitUntil([&] { return idle.statuses().value(account.id, IdleStatus::stopped) == IdleStatus::idle; }, 20000)) {
        std::printf("push: the IDLE loop did not reach idle\n");
        return false;
    }
    auto msSince = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    QList<double> ours, floor, stayed, added;
    for (int i = 0; i < 50; ++i) {
        // Also the index of the next entry in newMessageTimes, which gains one entry per
        // newMessage. Later announcements of the same delivery add entries but leave the one at
        // this index alone.
        const int before = newMessages;
        const bool ok = deliver(deliveryMessage(i, account.emailAddress));
        // Taken after deliver() has returned, logout included. A bare client stamps lines on its
        // own thread and may have seen the message by then, so its figure can fall below zero.
        const Clock::time_point landed = Clock::now();
        if (!ok || !waitUntil([&] { return newMessages > before; }, 10000)) {
            std::printf("push: delivery %d was not announced\n", i);
            return false;
        }
        // The target is worked out from the count at login: with 10 messages then, delivery 0
        // waits for 11 and delivery 1 for 12. This holds only while nothing else adds to or
        // removes from the mailbox.
        const std::optional<Clock::time_point> seen = renewing.announced(renewing.initialCount() + i + 1, landed + 10s);
        const std::optional<Clock::time_point> seenStaying =
            staying.announced(staying.initialCount() + i + 1, landed + 10s);
        if (!seen || !seenStaying) {
            std::printf("push floor: delivery %d was not announced to a bare client\n", i);
            return false;
        }
        ours << msSince(landed, newMessageTimes.at(before)); // the first announcement after it
        floor << msSince(landed, *seen);
        stayed << msSince(landed, *seenStaying);
        // Subtracted delivery by delivery, so the percentiles below are those of the difference
        // itself; subtracting two percentiles would mix different deliveries.
        added << ours.constLast() - floor.constLast();
        // The loop is back in IDLE before the next delivery.
        waitUntil([&] { return false; }, 50);
    }
    auto line = [](const char *what, const QList<double> &ms) {
        std::printf("  %s: median %.1f ms, p95 %.1f ms, max %.1f ms\n", what, median(ms), percentile(ms, 0.95),
                    *std::max_element(ms.cbegin(), ms.cend()));
    };
    std::printf("\n== delivery to newMessage (50 deliveries, timed from the end of each APPEND) ==\n");
    line("ours", ours);
    line("floor: a bare IDLE client that renews its IDLE at each announcement, as ours does", floor);
    line("a bare IDLE client that stays in IDLE (the server may announce early on its check timer)", stayed);
    std::printf(
        "  ours minus the floor, per delivery (what the program adds): median %.1f ms, p95 %.1f ms, max %.1f ms "
        "(target p95 < 500)\n",
        median(added), percentile(added, 0.95), *std::max_element(added.cbegin(), added.cend()));
    // The regular way out ends the loop and both clients here. On the early returns the
    // destructors of the two clients do their part.
    idle.stopIdle(account.id);
    waitUntil([&] { return idle.runningLoopCount() == 0; }, 5000);
    renewing.stop();
    staying.stop();
    return true;
}

// Runs the push measurements one after another over a single IDLE service, each part stopping its
// loops before the next begins, so that a part is not disturbed by connections left over from
// another.
int push(const QString &folder)
{
    if (qEnvironmentVariableIsEmpty("ORVELLE_RIG_IMAP_HOST")) {
        std::printf("push: run under scripts/test-env (the mail rig is not running)\n");
        return 1;
    }
    EmailService::Options o;
    const QString password = qEnvironmentVariable("ORVELLE_RIG_PASS1");
    o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    o.imapTimeoutSeconds = 30;

    const QString path = folder + QStringLiteral("/push.db");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    EmailDatabase db(path);
    o.database = &db;
    EmailService mail(o);
    UserDefaults defaults(folder + QStringLiteral("/push-defaults.json"));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    // Every account is told that its inbox is INBOX, so the loops can run for accounts that are
    // not in the store, such as the scripted one and the ten of the CPU part.
    EmailIdleService idle({.mailService = &mail,
                           .inboxName = [](const QUuid &) { return std::optional<QString>(QStringLiteral("INBOX")); }});
    int newMessages = 0;
    QList<BareIdleClient::Clock::time_point> newMessageTimes; // one per newMessage
    // Connected once for all parts. The queued slot runs on this thread while events are
    // processed, so the list and the counter stay in step and need no lock.
    QObject::connect(
        &idle, &EmailIdleService::newMessage, &idle,
        [&](QUuid) {
            newMessageTimes.append(BareIdleClient::Clock::now());
            ++newMessages;
        },
        Qt::QueuedConnection);

    // 0. The client's part alone: a scripted server writes EXISTS while the loop idles.
    timeScriptedPush(idle, newMessages);

    // 1. Delivery to newMessage.
    const EmailAccount account = rigAccount();
    if (!timeDeliveries(idle, account, newMessages, newMessageTimes))
        return 1;

    // 2. Delivery to notification request: each sample a first IDLE receive of a fresh service.
    if (!QCoro::waitFor(store.addAccount(account)).ok()) {
        std::printf("push: the account could not be stored\n");
        return 1;
    }
    RecordingNotificationCenter center;
    PrivateAccountGate gate;
    EmailNotificationService notifications({.center = &center, .preferences = &prefs, .store = &store, .gate = &gate});
    EmailNewMailHooks hooks;
    // Used for the first receive and again for each sample, so all of these services work on the
    // same store, database and notification center.
    EmailBackgroundReceiveService::Dependencies d{.store = &store,
                                                  .mailService = &mail,
                                                  .notificationService = &notifications,
                                                  .idleService = &idle,
                                                  .database = &db,
                                                  .preferences = &prefs,
                                                  .hooks = &hooks,
                                                  .refreshBadge = [] {}};
    {
        // A startup receive stores what the mailbox already holds, the 50 deliveries of the part
        // before included, so that the samples are about the newly delivered message. The block
        // ends this service before the first sample creates its own.
        EmailBackgroundReceiveService first(d);
        QCoro::waitFor(first.receiveAccount(account, QStringLiteral("startup"), false));
    }
    std::printf("\n== delivery to notification request (3 samples) ==\n");
    for (int i = 0; i < 3; ++i) {
        EmailBackgroundReceiveService service(d);
        service.start();
        idle.startIdle(account);
        waitUntil([&] { return idle.statuses().value(account.id, IdleStatus::stopped) == IdleStatus::idle; }, 20000);
        // Notifications pile up in the center across the samples, so each sample waits for the
        // number to rise above its own starting point.
        const qsizetype before = center.added().size();
        deliver(deliveryMessage(100 + i, account.emailAddress));
        // Started after the delivery has returned, so the time spent on connecting and APPEND is
        // not in the figure.
        QElapsedTimer t;
        t.start();
        const bool shown = waitUntil([&] { return center.added().size() > before; }, 30000);
        std::printf("  sample %d: %s %.0f ms (target: under 3000 ms)\n", i + 1, shown ? "" : "NOT NOTIFIED after",
                    double(t.nsecsElapsed()) / 1e6);
        // Service and loop are both ended before the next round, which is what makes each sample a
        // first receive again.
        service.stop();
        idle.stopIdle(account.id);
        waitUntil([&] { return idle.runningLoopCount() == 0; }, 5000);
    }

    // 3. CPU of 10 idle loops over 60 s.
    timeIdleCpu(idle);
    return 0;
}

} // namespace

// A first argument naming a run selects it; anything else is read as the message count of the
// badge run. atoi() gives 0 for text that is no number, and the lower bounds turn that into a
// usable value, so a mistyped name starts a badge run with one message.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString benchFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/orvelle-bench/receive");
    QDir().mkpath(benchFolder);
    if (argc > 1 && QByteArray(argv[1]) == "baseline")
        return baseline(benchFolder, argc > 2 ? std::max(1, atoi(argv[2])) : 9);
    if (argc > 1 && QByteArray(argv[1]) == "push")
        return push(benchFolder);
    // At least 1000 messages, because passes() subtracts the receive limit from the count and
    // needs rows left to seed.
    if (argc > 1 && QByteArray(argv[1]) == "pass")
        return passes(benchFolder, argc > 2 ? std::max(1000, atoi(argv[2])) : 100'000,
                      argc > 3 ? std::max(1, atoi(argv[3])) : 7);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200'000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
        QStringLiteral("/orvelle-bench/receive");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/badge.db");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    // Settings saved by an earlier run would otherwise carry over into this one.
    QFile::remove(folder + QStringLiteral("/defaults.json"));

    EmailDatabase db(path);
    QElapsedTimer t;
    t.start();
    const Seeded s = seed(db, count);
    std::printf("seeded %d messages in %d accounts in %.1f s\n", count, accountCount, double(t.elapsed()) / 1000);
    // Index and maintenance work left over from seeding is done now, so that it does not fall into
    // the timed queries.
    db.catchUpSearchIndex();
    db.performMaintenance(false);

    timeCount(db, "badge count", MessageQueries::unreadInboxCountSql(), {}, runs);
    // The argument 1 asks for SQL with one account left out, and the list supplies the id for it:
    // the third of the seeded accounts.
    timeCount(db, "badge count, one account locked", MessageQueries::unreadInboxCountSql(1), {uuid::toText(s.accounts[2])},
              runs);
    burst(db, folder);
    return 0;
}
