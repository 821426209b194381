// View-model benchmark over 100 000 header-only messages held by the store in one folder:
//   - a filter or sort change until the new list is published (wall time and main-thread CPU time);
//   - conversation grouping against a stable sort of the same rows, in the same run;
//   - resident memory per loaded row, and its growth over repeated republishing;
//   - SQLite's plans of the All Mail and virtual-folder statements;
//   - the reader's text conversions over a 5 MB body and over 10 000 unclosed style tags;
//   - a keystroke to published search results over loaded messages (local path).
// Usage: viewmodel_bench [message count | text | markall]   (database under $XDG_CACHE_HOME/orvelle-bench)
//   markall: only what the statistics and mark-all-read sections need, over 100 000 rows.
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_queries.h"
#include "database/email_message_row.h"
#include "database/email_stats_service.h"
#include "database/email_thread_service.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"
#include "viewmodel/email_message_list_model.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/message_list_job.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <unistd.h>

using namespace orvelle;

namespace {

// Refuses each request at once and gives no error detail. The lock service needs an authenticator
// to be built, and this one can never put up a prompt that would stall a measurement.
struct NoAuthenticator : DeviceOwnerAuthenticator {
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

// Blocks the caller until the task has finished, but spins a nested event loop meanwhile. Timers,
// queued signals and other main-thread work therefore go on during the wait, and the stall
// measurement around mark all read depends on that.
template<typename T> T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// The second field of statm is the resident size in pages, so 25 600 pages of 4 096 bytes give 100
// MiB. An unreadable or short file gives 0, which callers print like a real figure.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Counts the CPU time of the calling thread alone, so it must be called on the main thread for a
// difference to mean main-thread cost. Work done on pool threads and time spent waiting do not
// appear in it.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Joins the two parts in milliseconds: 2 s and 500 000 000 ns become 2000 + 500 = 2500.
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Fills the database with one account, one inbox and count messages without bodies. The content
// depends on the row number alone, so two runs with the same count differ only in the two ids
// passed in.
void seed(EmailDatabase &db, const QUuid &account, const QUuid &folder, int count)
{
    const EmailAccount a({.id = account,
                          .emailAddress = QStringLiteral("bench@example.org"),
                          .imapHost = QStringLiteral("imap.example.org"),
                          .smtpHost = QStringLiteral("smtp.example.org"),
                          .isDefault = true,
                          .applyPreset = false});
    // The account goes in before the folder that names it, and both before the messages that name
    // the two of them.
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, a);
        EmailFolderRow::upsert(c,
                               EmailFolder(folder, account, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                           QStringLiteral("INBOX"), 0, 0));
    });
    const QString preview = QString(180, QLatin1Char('p'));
    // Writes 5 000 rows per db.write call, and std::min trims the last batch: a count of 12 000
    // gives batches of 5 000, 5 000 and 2 000.
    for (int start = 0; start < count; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                // Row 7, for example, gets UID 8, thread T2, subject number 2, the read state, and
                // a date 420 s after row 0. Three rows in a row share a thread, and the dates rise
                // with i, so the last row is the newest. Of 100 000 rows, 33 334 are unread, 2 000
                // starred and 5 000 have attachments; the filter timings below depend on these
                // shares.
                EmailMessage m(
                    {.accountId = account,
                     .folderId = folder,
                     .uid = quint32(i + 1),
                     .messageId = QStringLiteral("<m%1@bench>").arg(i),
                     .threadId = QStringLiteral("T%1").arg(i / 3),
                     .subject = QStringLiteral("Re: Subject number %1").arg(i / 3),
                     .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
                     .to = {EmailContact(std::nullopt, QStringLiteral("bench@example.org"))},
                     .preview = preview,
                     .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                     .isRead = (i % 3) != 0,
                     .isStarred = (i % 50) == 0,
                     .hasAttachments = (i % 20) == 0});
                EmailMessageRow::upsert(c, m);
            }
        });
    }
}

// Prints the steps SQLite would take for the statement and a verdict on them. EXPLAIN QUERY PLAN
// describes the statement without running it, so the arguments only have to bind.
void printPlan(EmailDatabase &db, const char *label, const QString &sql, const SqliteArguments &args)
{
    bool fullScan = false;
    std::printf("  plan of %s:\n", label);
    db.read([&](SqliteConnection &c) {
        for (const SqliteRow &row : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, args)) {
            const QString detail = row[QStringLiteral("detail")].toText();
            std::printf("    %s\n", qPrintable(detail));
            // A SCAN of a stored table (not of a materialised subquery) without an index reads every row.
            static const QStringList tables = {QStringLiteral("em"), QStringLiteral("m"), QStringLiteral("f"),
                                               QStringLiteral("email_messages"), QStringLiteral("email_folders")};
            // The second word of the detail is the table or its alias. "SCAN em" counts as a full
            // scan, while "SCAN em USING COVERING INDEX ..." does not, nor does a line starting
            // with "SEARCH". The list has to hold the aliases the statements use, since a scan
            // under a name outside it is not counted.
            if (detail.startsWith(QLatin1String("SCAN ")) && tables.contains(detail.section(QLatin1Char(' '), 1, 1)) &&
                !detail.contains(QLatin1String("INDEX")))
                fullScan = true;
        }
    });
    std::printf("  %s: %s\n", label, fullScan ? "FULL TABLE SCAN" : "no full table scan");
}

// One measurement seen two ways: wallMs includes waiting for other threads, mainCpuMs holds just
// what the measuring thread computed itself. A large wallMs beside a small mainCpuMs means the
// window stayed free.
struct Timing {
    double wallMs = 0;
    double mainCpuMs = 0;
};

// Lets the account count that every rebuild starts finish first, so that it does not compete
// with the next measurement.
void drain(EmailViewModel &vm)
{
    // Waits for a time, not for a condition: 50 slices of 20 ms, so a call costs at least one
    // second. processEvents returns early when nothing is pending, so the inner loop keeps polling
    // until its slice is over. It serves the whole thread's events, which is why the view model
    // itself is not needed.
    QEventLoop loop;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20)
            loop.processEvents(QEventLoop::AllEvents, 5);
    }
    Q_UNUSED(vm);
}

// Times one complete rebuild of the list, from the call until its task has finished.
Timing rebuild(EmailViewModel &vm)
{
    // Comes before both clocks start, so work left over from the setters or from an earlier
    // rebuild is not charged to this one.
    drain(vm);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuMs();
    // The nested loop inside run also handles other main-thread events that arrive meanwhile, and
    // their cost is part of both figures.
    run(vm.processMessagesInBackground(false));
    return Timing{double(wall.nsecsElapsed()) / 1e6, threadCpuMs() - cpu0};
}

} // namespace

double timedMs(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

void textConversions()
{
    std::printf("== text conversions ==\n");
    QString body;
    const QString block = QStringLiteral("<div class=\"row\" data-id='7'><p>Hello &amp; welcome, &#x4F60;&#22909; "
                                         "<a href=\"https://x.example/a?b=1&amp;c=2\">link</a></p><br>\n"
                                         "<!-- note --><style>p{color:red}</style></div>\n");
    // size() counts UTF-16 units, so the loop stops at the first whole block past 5 000 000
    // characters.
    while (body.size() < 5 * 1000 * 1000)
        body += block;
    // 90 000 characters holding 10 000 tag starts and not one '>'. A converter that looked for the
    // end from each start would scan the rest of the text 10 000 times, so quadratic behaviour
    // shows up here as a very long time.
    QString unclosed;
    for (int i = 0; i < 10000; ++i)
        unclosed += QStringLiteral("<style x ");
    // The same length, but here each tag is complete and the closing </style> is absent, which
    // exercises the search for the end of the element instead of the end of the tag.
    QString unclosedTags;
    for (int i = 0; i < 10000; ++i)
        unclosedTags += QStringLiteral("<style>a ");
    // Made ahead of the table, so that the plainTextToHTML row times its own conversion and not
    // the one that produced its input.
    QString plain = EmailViewModel::htmlToPlainText(body);
    // The lambdas hold references to the strings above, so they may run only inside this function,
    // as the loop below does.
    const struct {
        const char *label;
        std::function<void()> work;
    } rows[] = {
        {"htmlToPlainText, 5 MB body", [&] { (void)EmailViewModel::htmlToPlainText(body); }},
        {"cleanHTMLForAI, 5 MB body", [&] { (void)EmailViewModel::cleanHTMLForAI(body); }},
        {"plainTextToHTML, its text", [&] { (void)EmailViewModel::plainTextToHTML(plain); }},
        {"htmlToPlainText, 10 000 '<style' without '>'", [&] { (void)EmailViewModel::htmlToPlainText(unclosed); }},
        {"htmlToPlainText, 10 000 unclosed '<style>'", [&] { (void)EmailViewModel::htmlToPlainText(unclosedTags); }},
        {"cleanHTMLForAI, 10 000 unclosed '<style>'", [&] { (void)EmailViewModel::cleanHTMLForAI(unclosedTags); }},
    };
    // Each conversion runs once and without a warm-up, so first-call costs are part of its figure.
    for (const auto &row : rows)
        std::printf("  %s: %.1f ms (target < 200)\n", row.label, timedMs(row.work));
}

// Runs the sections in a fixed order over one database, store and view model, so later sections
// start from the state that earlier ones leave: the loaded folder, the filter and sort modes, the
// disconnected subscriptions. "markall" skips several sections, but the folder switch, statistics,
// mark-all-read and reply draft sections still run.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool markAllOnly = argc > 1 && std::strcmp(argv[1], "markall") == 0;
    if (!markAllOnly)
        textConversions();
    // Leaves before any file is created or removed, so the text mode does not touch an existing
    // benchmark database.
    if (argc > 1 && std::strcmp(argv[1], "text") == 0)
        return 0;
    // atoi gives 0 for text that is not a number, and std::max raises that, like any small count,
    // to 1 000 rows.
    const int count = argc > 1 && !markAllOnly ? std::max(1000, atoi(argv[1])) : 100000;
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-bench");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/viewmodel-bench.db");
    // Starts from nothing on each run. The -wal and -shm files go together with the database,
    // because SQLite keeps them beside it and a leftover log does not belong to a new file. The
    // JSON file goes too, so that settings and counts of an earlier run do not carry over.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QFile::remove(dir + QStringLiteral("/viewmodel-bench.json"));

    // Declaration order matters from here on: later objects take references to earlier ones, and
    // locals are destroyed in reverse, so the database outlives the store that uses it.
    EmailDatabase db(path);
    UserDefaults defaults(dir + QStringLiteral("/viewmodel-bench.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    const QUuid account = QUuid::createUuid();
    const QUuid folder = QUuid::createUuid();
    std::printf("seeding %d header-only messages...\n", count);
    seed(db, account, folder, count);

    if (!markAllOnly) {
        std::printf("\n== plans ==\n");
        printPlan(db, "All Mail", EmailMessageQueries::aggregateMessagesSql(), {uuid::toText(account), qint64(1000)});
        // The temporary behind qPrintable lives until the whole call has returned, so the label
        // stays valid throughout printPlan.
        for (EmailVirtualFolderKind kind : allEmailVirtualFolderKinds())
            printPlan(db, qPrintable(QStringLiteral("virtual folder ") + rawValue(kind)),
                      EmailMessageQueries::virtualFolderMessagesSql(kind), {uuid::toText(account), qint64(1000)});
    }

    run(store.loadAccounts());
    run(store.loadFolders());
    // Both baselines are taken after accounts and folders are loaded, so the differences below
    // cover the loading of messages. Resident size counts pages held by the process, whereas the
    // heap figure counts bytes handed out by malloc.
    const double rssBefore = residentMiB();
    const double heapBefore = double(mallinfo2().uordblks);
    run(store.loadMessages(folder, false));
    // The first load passes false and the following ones true, each adding to the folder's list
    // until it holds count rows.
    while (store.messages().value(folder).size() < count) {
        const qsizetype before = store.messages().value(folder).size();
        run(store.loadMessages(folder, true));
        // Ends the loop when a load added nothing; otherwise a folder that stays short of count
        // would keep it running for ever.
        if (store.messages().value(folder).size() == before)
            break;
    }
    const qsizetype loaded = store.messages().value(folder).size();
    const double rssLoaded = residentMiB();
    const double heapLoaded = double(mallinfo2().uordblks);
    // A growth of 150 MiB over 100 000 rows prints as 1573 bytes per row. The std::max keeps the
    // division defined when no row was loaded.
    std::printf("\n== memory ==\n  loaded %lld rows: %.1f MiB -> %.1f MiB, %.0f bytes per row\n",
                static_cast<long long>(loaded), rssBefore, rssLoaded,
                (rssLoaded - rssBefore) * 1024.0 * 1024.0 / double(std::max<qsizetype>(1, loaded)));
    std::printf("  heap in use: %.0f bytes per row (target <= 2048)\n",
                (heapLoaded - heapBefore) / double(std::max<qsizetype>(1, loaded)));

    auto secrets = std::make_shared<MemorySecretStore>();
    UserPreferences preferences(defaults, secrets);
    EmailImageDisplayPreferences images(defaults);
    // The lookup keeps a reference to the store, which is declared earlier and so outlives the
    // lock service.
    EmailPrivacyLockService lock(std::make_shared<NoAuthenticator>(), std::make_shared<QtRelockTimer>(),
                                 [&store](const QUuid &id) { return store.account(id); });
    EmailThreadService threads(db, nullptr);
    EmailService::Options options;
    // Answers with a successful result that holds no password, not with an error.
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    EmailService mail(options);
    // No push loops in a measurement: the accounts are not on any server.
    struct NoPush : IdlePushService {
        void startIdle(const EmailAccount &) override {}
    } noPush;
    // Carries plain addresses and owns nothing. Each service has to be declared before vm, so that
    // it is still alive when vm is destroyed.
    EmailViewModel::Services services;
    services.idle = &noPush;
    services.store = &store;
    services.mailService = &mail;
    services.preferences = &preferences;
    services.privacyLock = &lock;
    services.imageDisplayPreferences = &images;
    services.threadService = &threads;
    EmailViewModel vm(services);
    vm.setSelectedAccountId(account);
    vm.setSelectedFolderId(folder);
    rebuild(vm); // warm up

    using F = EmailViewModel::EmailFilterMode;
    using S = EmailViewModel::EmailSortMode;
    if (!markAllOnly) {
        std::printf("\n== filter or sort change to published list ==\n");
        // Each entry after the first differs from the one before it in filter, sort or both, so no
        // step repeats the previous list. The last entry leaves the view model on all messages,
        // newest first.
        const QList<QPair<F, S>> changes = {{F::unread, S::dateDesc}, {F::unread, S::unreadFirst},
                                            {F::starred, S::dateAsc}, {F::hasAttachments, S::dateDesc},
                                            {F::all, S::unreadFirst}, {F::all, S::dateDesc}};
        double worstWall = 0;
        double worstMain = 0;
        for (const auto &[filter, sort] : changes) {
            // The setters run before rebuild, whose drain gives anything they start time to finish
            // before the clock does.
            vm.setFilterMode(filter);
            vm.setSortMode(sort);
            const Timing t = rebuild(vm);
            // The two maxima are kept apart, so the worst wall time and the worst CPU time may
            // come from different steps.
            worstWall = std::max(worstWall, t.wallMs);
            worstMain = std::max(worstMain, t.mainCpuMs);
            std::printf("  %-15s %-12s %8.2f ms wall, %6.2f ms main-thread CPU, %lld rows\n",
                        qPrintable(EmailViewModel::rawValue(filter)), qPrintable(EmailViewModel::rawValue(sort)),
                        t.wallMs, t.mainCpuMs, static_cast<long long>(vm.messages().size()));
        }
        std::printf("  filter or sort change, worst wall time: %.2f ms (target < 50 ms)\n", worstWall);
        std::printf("  filter or sort change, worst main-thread CPU: %.2f ms (target < 5 ms)\n", worstMain);
        {
            // Calls the list job directly, without a view model or a change of thread. Comparing
            // it with the wall times above shows how much of a rebuild is spent outside the job.
            listjob::FolderJob job;
            job.source = store.messages().value(folder);
            job.folderId = folder;
            job.folder = store.folder(folder);
            job.logStart = false;
            QElapsedTimer t;
            t.start();
            const listjob::PageResult page = listjob::runFolderJob(job);
            std::printf("  the list job alone on this thread: %.2f ms (%lld rows)\n", double(t.nsecsElapsed()) / 1e6,
                        static_cast<long long>(page.page.size()));
        }

        std::printf("\n== grouping against a stable sort of the same rows ==\n");
        const QList<EmailMessage> rows = store.messages().value(folder);
        // Starts far above any real time, so the first round always replaces it. The smallest of
        // three rounds is kept for each side, which discards rounds disturbed by other load; the
        // ratio may therefore pair different rounds.
        double groupMs = 1e18;
        double sortMs = 1e18;
        qsizetype groupCount = 0;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer t;
            t.start();
            const QList<ConversationGroup> groups = EmailViewModel::groupConversations(rows, clock::now());
            groupMs = std::min(groupMs, double(t.nsecsElapsed()) / 1e6);
            groupCount = groups.size();
            QList<EmailMessage> copy = rows;
            // QList shares its data until a write. Detaching here makes the deep copy before the
            // clock restarts; otherwise the first non-const begin() would make it inside the timed
            // sort and flatter the ratio.
            copy.detach();
            t.restart();
            std::stable_sort(copy.begin(), copy.end(),
                             [](const EmailMessage &a, const EmailMessage &b) { return a.date > b.date; });
            sortMs = std::min(sortMs, double(t.nsecsElapsed()) / 1e6);
        }
        std::printf(
            "  grouping %lld rows into %lld conversations: %.2f ms; stable sort: %.2f ms; ratio %.2f (target <= 3)\n",
            static_cast<long long>(rows.size()), static_cast<long long>(groupCount), groupMs, sortMs, groupMs / sortMs);
    }

    std::printf("\n== folder switch to model rows ==\n");
    {
        // Two more folders of 5 000 messages each, not loaded: one for the switch, one to time the
        // store's page query alone.
        const QUuid missFolder = QUuid::createUuid();
        // Holds as many rows as missFolder. The page query is timed on this folder because loading
        // missFolder itself would turn the cache miss measured afterwards into a hit.
        const QUuid probeFolder = QUuid::createUuid();
        db.write([&](SqliteConnection &c) {
            EmailFolderRow::upsert(c,
                                   EmailFolder(missFolder, account, QStringLiteral("Archive"), EmailFolderType::archive,
                                               QStringLiteral("Archive"), 0, 0));
            EmailFolderRow::upsert(c,
                                   EmailFolder(probeFolder, account, QStringLiteral("Other"), EmailFolderType::custom,
                                               QStringLiteral("Other"), 0, 0));
            for (const QUuid &target : {missFolder, probeFolder})
                for (int i = 0; i < 5000; ++i) {
                    // The two folders use the same UIDs, and the folder id inside the message id
                    // keeps the messages distinct.
                    EmailMessage m({.accountId = account,
                                    .folderId = target,
                                    .uid = quint32(i + 1),
                                    .messageId = QStringLiteral("<x%1.%2@bench>").arg(i).arg(target.toString()),
                                    .subject = QStringLiteral("Other %1").arg(i),
                                    .from = EmailContact(std::nullopt, QStringLiteral("o@example.org")),
                                    .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0)});
                    EmailMessageRow::upsert(c, m);
                }
        });
        // The new folders were written straight to the database, so the store has to read them
        // before store.folder is dereferenced below.
        run(store.loadFolders());
        EmailMessageListModel model(&vm);
        // Set again because markall mode skips the section that ends on these two modes.
        vm.setFilterMode(F::all);
        vm.setSortMode(S::dateDesc);
        const EmailFolder inbox = *store.folder(folder);
        const EmailFolder miss = *store.folder(missFolder);
        const EmailFolder probe = *store.folder(probeFolder);
        QElapsedTimer t;
        t.start();
        // No event loop runs before the time is read, so the figure covers what selectFolder does
        // before it returns; the row count printed with it shows what the model holds by then.
        vm.selectFolder(inbox);
        const double hitMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("  cache hit (100 000 loaded), to %d model rows: %.2f ms (target < 20 ms)\n", model.rowCount(),
                    hitMs);
        // Lets the work that follows the switch finish, so it does not slow the page query timed
        // next.
        drain(vm);
        QElapsedTimer q;
        q.start();
        run(store.loadMessages(probe.id, false));
        const double pageMs = double(q.nsecsElapsed()) / 1e6;
        QElapsedTimer m;
        m.start();
        vm.selectFolder(miss);
        QEventLoop loop;
        // Right after the switch the model may be empty or still show inbox rows, so the first
        // row's folder decides when the new list has arrived. The empty check must come first, as
        // row 0 does not exist in an empty model.
        while (model.rowCount() == 0 || model.messageAt(0)->folderId != miss.id)
            loop.processEvents(QEventLoop::AllEvents, 1);
        const double missMs = double(m.nsecsElapsed()) / 1e6;
        // The page query is subtracted to leave the view model's own share: 30 ms for the switch
        // less 18 ms for the query gives 12 ms.
        std::printf("  cache miss, to %d model rows: %.2f ms; the store's page query alone %.2f ms; on top of it "
                    "%.2f ms (target < 20 ms)\n",
                    model.rowCount(), missMs, pageMs, missMs - pageMs);
    }

    if (!markAllOnly) {
        std::printf("\n== republishing ==\n");
        const double rssRepublish0 = residentMiB();
        // Filter and page together repeat after ten rounds, so each of the ten combinations is
        // built three times. Content seen before needs no new memory, so steady growth points to
        // lists that are not released. With the drain in each rebuild the loop takes at least 30
        // s.
        for (int i = 0; i < 30; ++i) {
            vm.setFilterMode(i % 2 ? F::unread : F::all);
            vm.setCurrentPage(i % 5);
            rebuild(vm);
        }
        const double rssRepublish1 = residentMiB();
        // 200 MiB growing to 206 MiB prints as 3 %.
        std::printf("  30 rebuilds: %.1f MiB -> %.1f MiB, growth %.2f %% (target < 5)\n", rssRepublish0, rssRepublish1,
                    (rssRepublish1 - rssRepublish0) * 100.0 / rssRepublish0);
    }

    // Measured alone from here: with the window's subscriptions ended, no list rebuild publishes meanwhile.
    for (const QMetaObject::Connection &c : vm.cancellables())
        QObject::disconnect(c);
    vm.setCancellables({});
    if (!markAllOnly) {
        std::printf("\n== keystroke to published search results (local path) ==\n");
        // Each search runs over the given list, after the rebuilds and counts still pending have run.
        auto searchOnce = [&vm](const QList<EmailMessage> &list, const QString &query) {
            // The drain and both setters stay outside the timed part, which starts just before
            // performSearch.
            drain(vm);
            vm.setMessages(list);
            vm.setSearchText(query); // as typed: the derived lists then follow the results
            QEventLoop loop;
            QElapsedTimer wall;
            wall.start();
            // A search whose hops off the main thread end before it awaits them publishes within
            // performSearch, before the loop runs.
            bool published = false;
            // Connected before the search starts, so a result published inside performSearch is
            // caught too. The loop is the context object, so the connection cannot outlive it.
            const auto connection =
                QObject::connect(&vm, &EmailViewModel::searchResultsChanged, &loop, [&loop, &published] {
                    published = true;
                    loop.quit();
                });
            vm.performSearch(query);
            // quit() has no effect on a loop that is not running yet, so after an early
            // publication exec() would wait for a second signal. The flag avoids that.
            if (!published)
                loop.exec();
            QObject::disconnect(connection);
            return double(wall.nsecsElapsed()) / 1e6;
        };
        {
            // 2 200 loaded messages with 50 KB bodies; a query found nowhere reads every field of each.
            QList<EmailMessage> bodies;
            bodies.reserve(2200);
            const QString paragraph =
                QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. 会议纪要 "
                               "Résumé of the quarterly figures follows. ");
            QString body;
            while (body.size() < 50 * 1024)
                body += paragraph;
            for (int i = 0; i < 2200; ++i) {
                EmailMessage m;
                m.accountId = account;
                m.folderId = folder;
                m.subject = QStringLiteral("Subject %1").arg(i);
                m.from = EmailContact(QStringLiteral("Sender %1").arg(i), QStringLiteral("s%1@example.org").arg(i));
                // Appending the number gives each message its own buffer instead of a shared one.
                // It also makes the bodies end in "follows. 0" up to "follows. 2199", so the query
                // "follows. 2199" occurs in the last body alone.
                m.textBody = body + QString::number(i);
                m.preview = body.left(200);
                bodies.append(m);
            }
            searchOnce(bodies, QStringLiteral("warm")); // warm up
            double worst = 0;
            // "ipsum lorem" is found nowhere though each pair of its letters is in every body: it
            // reads each body in full.
            const QStringList queries{QStringLiteral("zqxj"), QStringLiteral("ZQXJ"), QStringLiteral("follows. 2199"),
                                      QStringLiteral("ipsum lorem"), QStringLiteral("tag:work")};
            for (const QString &query : queries) {
                const double ms = searchOnce(bodies, query);
                worst = std::max(worst, ms);
                QElapsedTimer direct;
                direct.start();
                // Runs the same matching on this thread without publishing. The difference in time
                // is the cost of the path around it, and the two hit counts printed side by side
                // should agree.
                const qsizetype hits = EmailViewModel::matchSearchLocally(bodies, query).size();
                std::printf("  %-14s %8.2f ms, %lld hits (the matching alone %.2f ms, %lld hits)\n", qPrintable(query),
                            ms, static_cast<long long>(vm.searchResults().size()), double(direct.nsecsElapsed()) / 1e6,
                            static_cast<long long>(hits));
            }
            std::printf("  worst over 2 200 messages with 50 KB bodies: %.2f ms (target < 50 ms)\n", worst);
        }
        {
            const QList<EmailMessage> all = store.messages().value(folder);
            searchOnce(all, QStringLiteral("warm"));
            const double ms = searchOnce(all, QStringLiteral("zqxj"));
            std::printf("  %lld header-only rows: %.2f ms\n", static_cast<long long>(all.size()), ms);
        }

        std::printf("\n== holding \"j\" (one step per auto-repeat) ==\n");
        {
            // mid() returns fewer rows when the folder holds fewer, so a run with 1 000 messages
            // steps through 1 000.
            const QList<EmailMessage> rows = store.messages().value(folder).mid(0, 10000);
            vm.setSearchText(QString());
            vm.setMessages(rows);
            vm.setDisplayedMessages(rows);
            // With nothing selected, each run starts stepping from the same point.
            vm.setSelectedMessageId(std::nullopt);
            drain(vm);
            double worst = 0;
            double total = 0;
            // The message count is at least 1 000, so sixty steps do not reach the end of the
            // list, where a step would have nothing to do.
            const int steps = 60; // two seconds of auto-repeat at 30 a second
            for (int i = 0; i < steps; ++i) {
                QElapsedTimer t;
                t.start();
                vm.selectNextMessage();
                // Handles the events a step has queued within the same measurement, so deferred
                // updates count towards that step.
                QCoreApplication::processEvents();
                const double ms = double(t.nsecsElapsed()) / 1e6;
                worst = std::max(worst, ms);
                total += ms;
            }
            std::printf("  %lld rows: %.2f ms a step on average, worst %.2f ms (target < 16)\n",
                        static_cast<long long>(rows.size()), total / steps, worst);
        }
    }

    std::printf("\n== statistics and tags ==\n");
    {
        EmailStatsService stats(db);
        run(stats.loadStats()); // warm up
        QElapsedTimer t;
        t.start();
        const EmailStats figures = run(stats.loadStats());
        std::printf("  loadStats over %lld rows: %.2f ms (target < 300)\n", static_cast<long long>(figures.totalEmails),
                    double(t.nsecsElapsed()) / 1e6);
        QList<EmailMessage> tagged = store.messages().value(folder).mid(0, 10000);
        // Writing through tagged[i] detaches the list, so the store's own rows keep their tags as
        // they were. Forty numbered tags and "common" make 41 distinct tags over 10 000 messages.
        for (qsizetype i = 0; i < tagged.size(); ++i)
            tagged[i].aiTags = QStringList{QStringLiteral("tag%1").arg(i % 40), QStringLiteral("common")};
        vm.setMessages(tagged);
        // Marks the figures as out of date, so that the call below computes them instead of
        // answering from what is cached.
        vm.setTagStatsDirty(true);
        t.restart();
        vm.tagStatistics();
        std::printf("  tagStatistics over %lld messages: %.2f ms (target < 10), %lld tags\n",
                    static_cast<long long>(tagged.size()), double(t.nsecsElapsed()) / 1e6,
                    static_cast<long long>(vm.cachedTagStats().size()));
    }

    std::printf("\n== mark all read ==\n");
    {
        // Puts the store's own rows back in place of the tagged copies from the section before.
        vm.setMessages(store.messages().value(folder));
        drain(vm);
        // Counts over the whole table, not just the inbox, and before anything is marked, because
        // the figure per 10 000 messages is scaled by it.
        const qint64 unread = db.read([&](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_read = 0")).toInteger();
        });
        {
            QElapsedTimer f;
            f.start();
            const QList<EmailMessage> list =
                run(store.fetchVirtualFolderMessagesFromDatabase(account, EmailVirtualFolderKind::unread, 100000));
            std::printf("  reading the %lld unread from the database: %.0f ms\n", static_cast<long long>(list.size()),
                        double(f.nsecsElapsed()) / 1e6);
            f.restart();
            // Writes the state false, which these rows already have, so the 500 stay unread and
            // the count taken above still fits the run below.
            run(store.setReadStateForMessageCopies(list.mid(0, 500), false));
            std::printf("  one chunk of 500 through the store: %.0f ms\n", double(f.nsecsElapsed()) / 1e6);
        }
        // The longest gap between ticks of a 5 ms timer while it runs: the event loop's worst stall,
        // and the most main-thread CPU time any gap held (on a busy machine a gap also counts the
        // time the thread waited for a CPU).
        QElapsedTimer gap;
        gap.start();
        qint64 worstGap = 0;
        double worstBusy = 0;
        double cpuAtTick = threadCpuMs();
        timing::Timer tick;
        tick.setInterval(std::chrono::milliseconds(5));
        QObject::connect(&tick, &timing::Timer::timeout, [&] {
            // restart() returns the time since the last tick and begins the next gap in one call.
            // An idle loop gives gaps of about 5 ms, while a handler that blocks for 40 ms delays
            // the tick and shows up as 40 or more.
            worstGap = std::max(worstGap, gap.restart());
            const double cpu = threadCpuMs();
            worstBusy = std::max(worstBusy, cpu - cpuAtTick);
            cpuAtTick = cpu;
        });
        tick.start();
        QElapsedTimer t;
        t.start();
        // The ticks arrive during this call because run spins an event loop on the same thread.
        run(vm.markAllMessagesAsRead(account));
        const double ms = double(t.nsecsElapsed()) / 1e6;
        tick.stop();
        // 33 334 unread marked in 5 000 ms print as 1 500 ms per 10 000. The std::max keeps the
        // division defined when nothing was unread.
        std::printf("  %lld unread marked read in %.0f ms, per 10 000 messages: %.0f ms (target < 3000 ms)\n",
                    static_cast<long long>(unread), ms, ms * 10000.0 / double(std::max<qint64>(1, unread)));
        std::printf("  worst event-loop stall while marking: %lld ms (target < 50 ms)\n",
                    static_cast<long long>(worstGap));
        std::printf("  most main-thread CPU in one gap: %.1f ms\n", worstBusy);
    }

    std::printf("\n== reply draft ==\n");
    {
        // Works on a copy, so the large body set below does not reach the view model's list. The
        // empty check is needed because constFirst() must not be called on an empty list.
        EmailMessage big = vm.messages().isEmpty() ? EmailMessage() : vm.messages().constFirst();
        QString text;
        text.reserve(2 * 1024 * 1024);
        // Appends whole lines, so the text may end up to one line past 2 097 152 characters.
        while (text.size() < 2 * 1024 * 1024)
            text += QStringLiteral("A line of quoted text, quite ordinary in length.\n");
        big.textBody = text;
        vm.makeReplyDraft(big, ReplyDraft::ReplyType::reply); // warm the date formatter
        double worst = 0;
        for (int i = 0; i < 10; ++i) {
            QElapsedTimer t;
            t.start();
            // The draft is discarded, since only the time to build it matters. The worst of ten is
            // reported because a user notices the slowest reply, not the average.
            vm.makeReplyDraft(big, ReplyDraft::ReplyType::reply);
            worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("  reply to a 2 MB text body: worst of 10 %.2f ms (target < 30)\n", worst);
    }
    return 0;
}
