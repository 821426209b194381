// First sync of a large folder from the rig's Dovecot through the store's own sync step
// (EmailStore::syncFolder: headers fetched by the mail service, merged and saved by
// saveFetchedMessages into a real database part by part while the next part is fetched, the
// remainder saved by the service in the background through the same path), next to a bare libetpan
// client that only runs one UID FETCH 1:* of the service's own items (UID ENVELOPE FLAGS
// INTERNALDATE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE REFERENCES)]) and discards the result: what the
// server and libetpan cost for them in one command, in the same server state. The headline ratio divides by that fetch; a second line gives the ratio
// against a bare fetch of the raw headers (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER]),
// which the server answers from its files without building envelopes.
// Run under scripts/test-env:  sync_bench [count...]   (default 10000)
// SYNC_BENCH_SHAPES (comma list, default "foreground,unthrottled,defaults") picks the shapes and
// SYNC_BENCH_STATES ("cold,steady") the server states.
//
// Two server states per count:
//   cold    a fresh mailbox per run: Dovecot builds (and caches) each ENVELOPE on the first
//           request for it, which the bare client's header fetch never pays for. The bare fetch of
//           the same items runs on fresh twins of the mailbox (one before, one after the run), so
//           that it pays for the envelopes as the service does.
//   steady  a mailbox whose envelopes one earlier client already asked for, as on a server in use.
// and three shapes of the service:
//   foreground   the whole folder as the first slice (one fetch on one connection, one save).
//   unthrottled  the service's first-sync shape: the newest initialLoadLimit (1000) as the slice,
//                the rest by the background remainder in batches of 1000 UIDs without pause.
//   defaults     the service's own defaults: 1000 first, then 50 UIDs per batch, 100 ms pause and a
//                session per batch, into a folder the user has open (its list loaded), as a user's
//                first sync runs. Its wall time is judged against a bare client in the same shape
//                (the same batches, sessions and pauses, one after the other) on a twin in the same
//                state, plus one bare fetch of the same items for the service's own work. The older
//                budget (pauses + 2x the bare header fetch + one login and SELECT per batch, measured
//                after the run) is printed beside it: a cold server charges each new session more
//                while it fills its caches than it does once they are full.
// The target (>= 0.5 of the bare fetch of the same items) is the unthrottled shape's; the other
// shapes print their ratio for comparison. Each run saves into a fresh database file. The bare clients run before and after each service
// run; the better of the two rates is used. CPU is the process's user + system time of the run.
#include "database/email_database.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <libetpan/libetpan.h>
#include <memory>
#include <sys/resource.h>
#include <thread>

using namespace orvelle;

namespace {

QString env(const char *name) { return qEnvironmentVariable(name); }

bool generate(int count, const QString &mailbox)
{
    return QProcess::execute(env("ORVELLE_RIG_FIXTURE"), {QStringLiteral("generate"), QString::number(count),
                                                          QStringLiteral("--mailbox"), mailbox, QStringLiteral("--index")})
        == 0;
}

enum class FetchItems { header, service };

mailimap *selectedSession(const QString &mailbox)
{
    mailimap *imap = mailimap_new(0, nullptr);
    mailimap_socket_connect(imap, env("ORVELLE_RIG_IMAP_HOST").toUtf8().constData(),
                            uint16_t(env("ORVELLE_RIG_IMAP_PLAIN_PORT").toUInt()));
    mailimap_login(imap, env("ORVELLE_RIG_USER1").toUtf8().constData(), env("ORVELLE_RIG_PASS1").toUtf8().constData());
    mailimap_select(imap, mailbox.toUtf8().constData());
    return imap;
}

void endSession(mailimap *imap)
{
    mailimap_logout(imap);
    mailimap_free(imap);
}

// One UID FETCH of the items for a set of UIDs on a selected session; how many came back.
int fetchItems(mailimap *imap, mailimap_set *set, FetchItems items)
{
    mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    if (items == FetchItems::service)
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_envelope());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
    if (items == FetchItems::service) {
        clist *fields = clist_new();
        clist_append(fields, ::strdup("CONTENT-TYPE"));
        clist_append(fields, ::strdup("REFERENCES"));
        mailimap_fetch_type_new_fetch_att_list_add(
            type,
            mailimap_fetch_att_new_body_peek_section(
                mailimap_section_new_header_fields(mailimap_header_list_new(fields))));
    }
    if (items == FetchItems::header) {
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
        mailimap_fetch_type_new_fetch_att_list_add(type,
                                                   mailimap_fetch_att_new_body_peek_section(mailimap_section_new_header()));
    }
    clist *result = nullptr;
    mailimap_uid_fetch(imap, set, type, &result);
    const int fetched = result ? clist_count(result) : 0;
    if (result)
        mailimap_fetch_list_free(result);
    mailimap_fetch_type_free(type);
    return fetched;
}

double bareFetch(const QString &mailbox, int *fetched, FetchItems items = FetchItems::header)
{
    QElapsedTimer t;
    t.start();
    mailimap *imap = selectedSession(mailbox);
    mailimap_set *set = mailimap_set_new_interval(1, 0);
    *fetched = fetchItems(imap, set, items);
    mailimap_set_free(set);
    endSession(imap);
    return *fetched / (double(t.elapsed()) / 1000.0);
}

// A bare libetpan client in the defaults' shape, one step after the other: the newest `first` UIDs
// in one session, then batches of `batch` UIDs, each in a session of its own, with `pause` after
// each batch but the last. What the server charges for that shape in its state, sessions included.
struct ShapeOutcome {
    double seconds = 0;
    int fetched = 0;
};

ShapeOutcome bareShapedSync(const QString &mailbox, int first, int batch, std::chrono::milliseconds pause)
{
    ShapeOutcome out;
    QElapsedTimer t;
    t.start();
    mailimap *imap = selectedSession(mailbox);
    QList<quint32> uids;
    {
        mailimap_set *all = mailimap_set_new_interval(1, 0);
        mailimap_fetch_type *type = mailimap_fetch_type_new_fetch_att_list_empty();
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
        clist *result = nullptr;
        mailimap_uid_fetch(imap, all, type, &result);
        for (clistiter *it = result ? clist_begin(result) : nullptr; it; it = clist_next(it)) {
            auto *msg = static_cast<mailimap_msg_att *>(clist_content(it));
            for (clistiter *a = clist_begin(msg->att_list); a; a = clist_next(a)) {
                auto *item = static_cast<mailimap_msg_att_item *>(clist_content(a));
                if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
                    item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
                    uids.append(item->att_data.att_static->att_data.att_uid);
            }
        }
        if (result)
            mailimap_fetch_list_free(result);
        mailimap_fetch_type_free(type);
        mailimap_set_free(all);
    }
    std::sort(uids.begin(), uids.end(), std::greater<>());
    const auto setOf = [](const QList<quint32> &part) {
        mailimap_set *set = mailimap_set_new_empty();
        for (quint32 uid : part)
            mailimap_set_add_single(set, uid);
        return set;
    };
    mailimap_set *newest = setOf(uids.mid(0, first));
    out.fetched += fetchItems(imap, newest, FetchItems::service);
    mailimap_set_free(newest);
    endSession(imap);
    for (qsizetype start = first; start < uids.size(); start += batch) {
        mailimap *session = selectedSession(mailbox);
        mailimap_set *set = setOf(uids.mid(start, batch));
        out.fetched += fetchItems(session, set, FetchItems::service);
        mailimap_set_free(set);
        endSession(session);
        if (start + batch < uids.size())
            std::this_thread::sleep_for(pause);
    }
    out.seconds = double(t.nsecsElapsed()) / 1e9;
    return out;
}

// On its own thread at the given niceness (the service's session threads run at 5).
double bareRate(const QString &mailbox, int *fetched, FetchItems items = FetchItems::header, int nice = 0)
{
    double rate = 0;
    std::thread worker([&] {
        ::setpriority(PRIO_PROCESS, 0, nice);
        rate = bareFetch(mailbox, fetched, items);
    });
    worker.join();
    return rate;
}

struct Run {
    QString mailbox;
    EmailAccount account;
    EmailFolder folder;
};

QString freshMailbox(int count, const QString &tag)
{
    const QString mailbox = QStringLiteral("Bench-%1-%2-").arg(count).arg(tag) + uuid::toText(uuid::create()).left(6);
    if (!generate(count, mailbox)) {
        std::fprintf(stderr, "sync_bench: fixture failed\n");
        std::exit(1);
    }
    return mailbox;
}

// The account and folder rows of a run.
Run prepare(EmailDatabase &db, const QString &mailbox)
{
    EmailAccount account({.emailAddress = env("ORVELLE_RIG_USER1"), .imapHost = env("ORVELLE_RIG_IMAP_HOST"),
                          .imapPort = env("ORVELLE_RIG_IMAP_PLAIN_PORT").toInt(),
                          .imapEncryption = EmailEncryption::none, .smtpHost = env("ORVELLE_RIG_IMAP_HOST"),
                          .applyPreset = false});
    const EmailFolder folder(uuid::create(), account.id, mailbox, EmailFolderType::custom, mailbox, 0, 0);
    db.write([&](SqliteConnection &c) {
        c.execute(QStringLiteral("INSERT INTO email_accounts (id, email_address, service_type, imap_host, imap_port, "
                                 "imap_encryption, smtp_host, smtp_port, smtp_encryption, created_at, updated_at) "
                                 "VALUES (?, ?, 'custom', ?, ?, 'none', ?, 25, 'none', 0, 0)"),
                  {uuid::toText(account.id), account.emailAddress, account.imapHost, account.imapPort, account.imapHost});
        c.execute(QStringLiteral("INSERT INTO email_folders (id, account_id, name, type, path) VALUES (?, ?, ?, 'custom', ?)"),
                  {uuid::toText(folder.id), uuid::toText(account.id), mailbox, mailbox});
    });
    return {mailbox, account, folder};
}

qlonglong storedRows(EmailDatabase &db, const QUuid &folderId)
{
    return db.read([&](SqliteConnection &c) {
        const auto row = c.queryOne(QStringLiteral("SELECT COUNT(*) AS n FROM email_messages WHERE folder_id = ?"),
                                    {uuid::toText(folderId)});
        return row ? (*row)[QStringLiteral("n")].integer().value_or(0) : 0;
    });
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Seconds of one connect, login and SELECT (what each background batch's session costs).
double sessionSetUpSeconds(const QString &mailbox)
{
    QElapsedTimer t;
    t.start();
    mailimap *imap = selectedSession(mailbox);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    endSession(imap);
    return seconds;
}

enum class Shape { foreground, unthrottled, defaults };

const char *shapeName(Shape shape)
{
    switch (shape) {
    case Shape::foreground:
        return "foreground";
    case Shape::unthrottled:
        return "unthrottled";
    case Shape::defaults:
        return "defaults";
    }
    return "";
}

struct Outcome {
    double seconds = -1; // from the first server contact until every message is stored
    double cpu = 0;
    double cpuIndexed = 0; // also the search documents written after the sync, as every sync ends
    int batches = 0; // background batches
};

// SYNC_BENCH_RECEIVE=1: after the first sync, the receive of the same folder unchanged (the
// window's and the timer's receive: the store's sync step with the default slice), run after run.
void receiveUnchanged(EmailStore &store, EmailService &service, const Run &run)
{
    QList<double> seconds;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        auto synced = QCoro::waitFor(store.syncFolder(run.account, run.folder, std::nullopt, &service));
        seconds.append(double(t.nsecsElapsed()) / 1e9);
        if (!synced) {
            std::fprintf(stderr, "receive failed: %s\n", qPrintable(synced.error().localizedDescription()));
            return;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("  receive of the unchanged folder: median %.3f s (min %.3f, max %.3f) over %lld runs\n",
                seconds.at(seconds.size() / 2), seconds.first(), seconds.last(), qlonglong(seconds.size()));
}

Outcome runService(const QString &path, const QString &mailbox, int count, Shape shape)
{
    Outcome out;
    auto db = std::make_unique<EmailDatabase>(path);
    const Run run = prepare(*db, mailbox);
    UserDefaults defaults(path + QStringLiteral(".settings"));
    FolderMessageCountCache counts(defaults);
    EmailStore store(*db, counts);
    store.installAsShared();
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());
    if (shape == Shape::defaults)
        QCoro::waitFor(store.loadMessages(run.folder.id)); // the folder is open (empty so far)

    EmailService::Options options;
    const QString password = env("ORVELLE_RIG_PASS1");
    options.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>(password);
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    if (shape == Shape::foreground)
        options.initialLoadLimit = count;
    if (shape == Shape::unthrottled) {
        options.remainderBatchSize = 1000;
        options.remainderPause = std::chrono::milliseconds(0);
    }
    EmailService service(options);
    const int remainder = qMax(0, count - service.initialLoadLimit());
    out.batches = (remainder + options.remainderBatchSize - 1) / options.remainderBatchSize;
    bool remainderDone = remainder == 0;
    QObject::connect(&service, &EmailService::backgroundSyncFinished, &service,
                     [&](QUuid, QUuid, int, QList<quint32> failed, bool) {
                         if (!failed.isEmpty())
                             std::fprintf(stderr, "sync_bench: %lld UIDs not saved\n", qlonglong(failed.size()));
                         remainderDone = true;
                     });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer t;
    t.start();
    auto synced = QCoro::waitFor(store.syncFolder(run.account, run.folder, count, &service));
    const double syncSeconds = double(t.elapsed()) / 1000.0;
    if (!synced) {
        std::fprintf(stderr, "sync failed: %s\n", qPrintable(synced.error().localizedDescription()));
        return out;
    }
    if (!remainderDone) {
        QEventLoop loop;
        QObject::connect(&service, &EmailService::backgroundSyncFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    out.seconds = double(t.elapsed()) / 1000.0;
    out.cpu = cpuSeconds() - cpuBefore;
    // The search documents of the saved rows are written when the database is idle; how long that
    // takes once everything is stored (not part of the rate).
    QElapsedTimer indexing;
    indexing.start();
    db->catchUpSearchIndex();
    out.cpuIndexed = cpuSeconds() - cpuBefore;
    std::printf("  first slice saved after %.2f s; listed in memory %lld; search index caught up %.2f s later\n",
                syncSeconds, qlonglong(store.messages().value(run.folder.id).size()),
                double(indexing.elapsed()) / 1000.0);
    const qlonglong stored = storedRows(*db, run.folder.id);
    if (stored != count) {
        std::fprintf(stderr, "sync_bench: %lld of %d messages stored\n", stored, count);
        out.seconds = -1;
    }
    if (!env("SYNC_BENCH_RECEIVE").isEmpty())
        receiveUnchanged(store, service, run);
    return out;
}

// SYNC_BENCH_LOG=1: the log lines with the milliseconds since start, to see where a run waits.
QElapsedTimer sinceStart;
void timedLogLine(const QString &line)
{
    std::fprintf(stderr, "%8lld %s\n", qlonglong(sinceStart.elapsed()), qPrintable(line));
}

QList<QString> listFromEnv(const char *name, const QString &fallback)
{
    const QString v = env(name);
    return (v.isEmpty() ? fallback : v).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (env("ORVELLE_RIG_IMAP_HOST").isEmpty()) {
        std::fprintf(stderr, "sync_bench: run under scripts/test-env\n");
        return 2;
    }
    sinceStart.start();
    if (!env("SYNC_BENCH_LOG").isEmpty())
        log::setSink(&timedLogLine);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(QString::fromLatin1(argv[i]).toInt());
    if (counts.isEmpty())
        counts = {10000};
    QList<Shape> shapes;
    for (const QString &name : listFromEnv("SYNC_BENCH_SHAPES", QStringLiteral("foreground,unthrottled,defaults"))) {
        for (const Shape s : {Shape::foreground, Shape::unthrottled, Shape::defaults})
            if (name == QLatin1String(shapeName(s)))
                shapes.append(s);
    }
    const QList<QString> states = listFromEnv("SYNC_BENCH_STATES", QStringLiteral("cold,steady"));
    // The fixture dates its mail over the last two years and a sync without a date keeps the last
    // 30 days of what it fetched: the bench's clock stands two years back, so every message counts.
    clock::setFixed(QDateTime::currentDateTimeUtc().addDays(-2 * 365 - 2));
    QTemporaryDir dir;
    int runs = 0;
    for (int count : counts) {
        QString steadyMailbox;
        for (const QString &state : states) {
            const bool steady = state == QLatin1String("steady");
            if (steady) {
                // One earlier client asked for the headers and the envelopes.
                steadyMailbox = freshMailbox(count, QStringLiteral("S"));
                int warmed = 0;
                bareRate(steadyMailbox, &warmed);
                bareRate(steadyMailbox, &warmed, FetchItems::service);
            }
            for (const Shape shape : shapes) {
                const QString mailbox = steady ? steadyMailbox : freshMailbox(count, QStringLiteral("C"));
                const QString path = dir.filePath(QStringLiteral("email-%1.db").arg(++runs));
                // The same items in the same state: the steady mailbox itself, else a fresh twin.
                auto sameItemsRate = [&](int *fetched) {
                    const QString twin = steady ? mailbox : freshMailbox(count, QStringLiteral("T"));
                    return bareRate(twin, fetched, FetchItems::service);
                };
                int same = 0;
                int bare = 0;
                const double sameBefore = sameItemsRate(&same);
                const double bareBefore = bareRate(mailbox, &bare);
                const Outcome o = runService(path, mailbox, count, shape);
                for (const QString suffix :
                     {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral(".settings")})
                    QFile::remove(path + suffix);
                if (o.seconds < 0)
                    return 1;
                const double bareAfter = bareRate(mailbox, &bare);
                const double sameAfter = sameItemsRate(&same);
                const double bareMps = qMax(bareBefore, bareAfter);
                const double sameMps = qMax(sameBefore, sameAfter);
                const double serviceRate = count / o.seconds;
                // The defaults' rate is set by their pauses: that shape is judged against its budget below.
                std::printf(
                    "%d messages, %s server, %s: service (store path) %.0f msg/s (%.2f s, CPU %.2f s, %.2f s with "
                    "the search index); bare UID FETCH of the same items %.0f msg/s (before %.0f, after %.0f; %d "
                    "fetched); header sync / bare fetch of the same items %.2f%s\n",
                    count, steady ? "steady" : "cold", shapeName(shape), serviceRate, o.seconds, o.cpu, o.cpuIndexed,
                    sameMps, sameBefore, sameAfter, same, serviceRate / sameMps,
                    shape == Shape::unthrottled ? " (target >= 0.5)" : "");
                std::printf("  against the bare header fetch: %.0f msg/s (before %.0f, after %.0f; %d fetched); "
                            "header sync / bare header fetch %.2f\n",
                            bareMps, bareBefore, bareAfter, bare, serviceRate / bareMps);
                if (shape == Shape::defaults && o.batches > 0) {
                    const double pauses = 0.1 * (o.batches - 1);
                    const double setUp = sessionSetUpSeconds(mailbox);
                    const double budget = pauses + 2.0 * count / bareMps + o.batches * setUp;
                    std::printf(
                        "%d messages, %s server, defaults against the warm set-up: %d batches; %.2f s = "
                        "pauses %.2f s + 2x bare %.2f s + %d x set-up %.4f s measured after the run; wall %.2f s\n",
                        count, steady ? "steady" : "cold", o.batches, budget, pauses, 2.0 * count / bareMps, o.batches,
                        setUp, o.seconds);
                    // The sessions cost what the server charges while the mailbox fills its caches, which
                    // a set-up measured afterwards misses: the same shape run bare, in the same state.
                    const QString shapeBox = steady ? mailbox : freshMailbox(count, QStringLiteral("B"));
                    const ShapeOutcome shaped = bareShapedSync(shapeBox, 1000, 50, std::chrono::milliseconds(100));
                    const double shapedBudget = shaped.seconds + count / sameMps;
                    std::printf("%d messages, %s server, defaults against the same shape run bare: bare %.2f s (%d "
                                "fetched) + bare fetch %.2f s = budget %.2f s; wall %.2f s (target <= %.2f s)\n",
                                count, steady ? "steady" : "cold", shaped.seconds, shaped.fetched, count / sameMps,
                                shapedBudget, o.seconds, shapedBudget);
                }
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
