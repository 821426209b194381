// Background AI analysis of one loaded folder: 10 000 new messages enqueued at once, a loopback
// provider on its own thread answering each request after 20 ms, no pause between batches.
// Reports the time enqueue takes, the longest stall of the main thread while the queue is worked
// off (the gap between ticks of a 1 ms timer, as wall time and as the main thread's CPU time in
// that gap), messages analysed and written per second, and the
// growth of resident memory at its peak.
//   ai_background_bench [messages] [answer-delay-ms]   (database under $XDG_CACHE_HOME/orvelle-bench)
#include "ai/ai_network.h"
#include "ai/ai_service_adapter.h"
#include "ai/chat_ai_service.h"
#include "ai/email_ai_background_service.h"
#include "ai/email_ai_service.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "loopback_http_server.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

using namespace orvelle;

namespace {

// Counts only the CPU time of the thread that calls it, so a figure for the main thread must be
// taken on the main thread. The clock has no useful zero point here, and just the difference of
// two readings is used.
double threadCpuMs()
{
    // Seconds and nanoseconds are joined into milliseconds: 1 s and 500 000 000 ns give 1000 + 500
    // = 1500.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Reads the kernel's page counts for this process and turns the resident ones into MiB. The
// loopback server's memory is included, since it runs in the same process. Gives 0 when the file
// cannot be opened.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages, so 25 600 pages of 4096 bytes give
    // 100 MiB. On short content value(1) is an empty array, which converts to 0.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi turns text that is no number into 0.
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 20;

    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-bench");
    QDir().mkpath(dir);
    // mkpath leaves the mode to the umask, so owner-only access is set explicitly, also on a
    // directory left from an earlier run.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = dir + QStringLiteral("/ai_background_bench");
    // The final count covers the whole message table, so rows from an earlier run would be counted
    // as analysed now. The WAL and shared-memory files belong to the old database and go with it,
    // and the .json file would bring back old preferences.
    for (const char *suffix : {".db", ".db-wal", ".db-shm", ".json"})
        QFile::remove(path + QLatin1String(suffix));

    QThread serverThread;
    const QByteArray answer =
        R"({"choices":[{"message":{"role":"assistant","content":"{\"tags\":[\"工作\"],\"priority\":\"high\"}"}}]})";
    // The handler captures by value because it must not reach into main's variables from the
    // server thread. The server has no parent, since Qt refuses to move an object with a parent to
    // another thread.
    auto *server = new test::LoopbackHttpServer([answer, delayMs](const test::HttpRequest &) {
        test::HttpResponse r = test::HttpResponse::json(QByteArray());
        // The whole answer is one chunk, so the chunk delay applies once per request and stands
        // for the provider's thinking time.
        r.chunks = {answer};
        r.chunkDelayMs = delayMs;
        return r;
    });
    // The fake's own record of requests would be counted as the client's memory.
    QObject::connect(
        server, &test::LoopbackHttpServer::requestReceived, server, [server] { server->clearRequests(); },
        Qt::DirectConnection);
    // The move comes before listen(), which then runs through the server's own event loop, so its
    // sockets are created on the thread that serves them.
    server->moveToThread(&serverThread);
    serverThread.start();
    // The blocking call returns when listen() is done, so baseUrl() can be read further down. It
    // needs the server thread to be running already; a blocking call to the caller's own thread
    // would deadlock.
    QMetaObject::invokeMethod(
        server, [server] { server->listen(); }, Qt::BlockingQueuedConnection);

    EmailDatabase db(path + QStringLiteral(".db"));
    if (!db.isOpen()) {
        std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(db.openError()));
        return 1;
    }
    UserDefaults defaults(path + QStringLiteral(".json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    AIServiceProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("bench");
    profile.protocolType = AIProtocolType::openAI;
    // Built from the running server's address, so this must stay below the listen() call.
    profile.endpoint = server->baseUrl() + QStringLiteral("/v1");
    profile.defaultModel = QStringLiteral("bench");
    profile.timeout = 30;
    profile.isDefault = true;
    // The AI services are given the preferences and not this profile, so the loopback provider
    // reaches them through this list.
    preferences.setAIServiceProfiles({profile});

    const EmailAccount account({.emailAddress = QStringLiteral("bench@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .applyPreset = false});
    const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    QList<EmailMessage> messages;
    messages.reserve(count);
    const QString preview = QString(180, QLatin1Char('p'));
    // Each message has its own uid and message id, while the senders repeat after 300: messages 0
    // and 300 both come from s0. Dates are a minute apart, so 10 000 messages span just under
    // seven days.
    for (int i = 0; i < count; ++i)
        messages.append(EmailMessage(
            {.accountId = account.id,
             .folderId = inbox.id,
             .uid = quint32(i + 1),
             .messageId = QStringLiteral("<m%1@bench>").arg(i),
             .subject = QStringLiteral("Subject number %1").arg(i),
             .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
             .to = {EmailContact(std::nullopt, account.emailAddress)},
             .preview = preview,
             .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0)}));
    // Account and folder go in before the messages, which carry the ids of both.
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
        EmailMessageRow::upsert(c, messages);
    });
    // Each waitFor runs the event loop until its load is complete, so the folder's messages are in
    // the store before the service starts and before memory is first read.
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());
    QCoro::waitFor(store.loadMessages(inbox.id));

    QNetworkAccessManager network;
    ai::configureNetwork(network);
    AIServiceAdapter adapter(&network);
    ChatAIService chat(&adapter, &network);
    EmailAIService ai(&chat, &preferences);
    EmailAIBackgroundService service(&ai, &preferences, &store);
    // With no pause between batches, the rate shows the work and the provider's delay alone.
    service.setBatchDelay(std::chrono::milliseconds(0));
    service.start();

    // Taken after the messages are loaded and the services built, so the growth leaves their
    // memory out.
    const double rssBefore = residentMiB();
    double rssPeak = rssBefore;
    qint64 longestStallNs = 0;
    double longestBusyMs = 0;
    double cpuAtTick = 0;
    QElapsedTimer sinceTick;
    rusage switches{};
    QElapsedTimer wall;
    // Starts before enqueue, so the messages per second include the time enqueue takes.
    wall.start();
    QTimer ticker;
    // A coarse timer may shift its ticks, which would blur gaps measured against a 1 ms interval.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        // BENCH_TRACE: every long gap with the main thread's CPU in it and its voluntary ("waits")
        // and involuntary ("preempted") switches, which tell work on the thread from a busy machine.
        if (qEnvironmentVariableIsSet("BENCH_TRACE")) {
            rusage now{};
            getrusage(RUSAGE_THREAD, &now);
            // Either limit is enough: a 12 ms gap with 0.4 ms of CPU is printed for its length, a
            // 5 ms gap with 3 ms of CPU for its work.
            if (sinceTick.nsecsElapsed() > 8000000 || threadCpuMs() - cpuAtTick > 2.0)
                std::fprintf(stderr, "stall %.1f ms (cpu %.1f, waits %ld, preempted %ld) at %lld ms, rss %.1f\n",
                             double(sinceTick.nsecsElapsed()) / 1e6, threadCpuMs() - cpuAtTick,
                             now.ru_nvcsw - switches.ru_nvcsw, now.ru_nivcsw - switches.ru_nivcsw,
                             qlonglong(wall.elapsed()), residentMiB());
            switches = now;
        }
        // The gap must be read before the restart below sets it back to zero.
        longestStallNs = std::max(longestStallNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
        // Wall time also counts the time the thread waited for a CPU on a busy machine; this is
        // the time it really worked between two ticks.
        const double cpu = threadCpuMs();
        longestBusyMs = std::max(longestBusyMs, cpu - cpuAtTick);
        cpuAtTick = cpu;
        // Memory is sampled once per tick, so a rise and fall between two ticks does not show. The
        // CPU reading was taken above, so the cost of this one counts in the next interval.
        rssPeak = std::max(rssPeak, residentMiB());
        // Both tests are needed, since the last batch can still be in work when nothing is left
        // waiting.
        if (!service.isProcessing() && service.queuedCount() == 0)
            app.quit();
    });

    QElapsedTimer enqueueTime;
    enqueueTime.start();
    service.enqueue(messages);
    const double enqueueMs = double(enqueueTime.nsecsElapsed()) / 1e6;
    // The gap timer and the CPU mark are set after enqueue, so its time is reported on its own
    // line and does not count as the first stall.
    sinceTick.start();
    cpuAtTick = threadCpuMs();
    const double loopCpu0 = cpuAtTick;
    ticker.start();
    app.exec();
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
        std::fprintf(stderr, "main-thread CPU in the loop %.1f ms\n", threadCpuMs() - loopCpu0);

    // Counted in the database and not in the service, so a message counts when its result has been
    // written. 'high' is the priority in the canned answer.
    const qint64 analysed = db.read([&](SqliteConnection &c) {
        return c.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE ai_priority = 'high'")).toInteger();
    });
    std::printf("messages                 %d (answer delay %d ms, %d per batch, no pause)\n", count, delayMs,
                EmailAIBackgroundService::maxConcurrent);
    std::printf("enqueue:                 %.2f ms (target < 20 ms)\n", enqueueMs);
    std::printf("longest main-thread stall: %.2f ms wall (target < 16 ms), %.2f ms of main-thread CPU\n",
                double(longestStallNs) / 1e6, longestBusyMs);
    // For example, 10 000 messages in 25 000 ms give 400 messages/s.
    std::printf("analysed and written     %lld in %.0f ms = %.0f messages/s\n", qlonglong(analysed), wallMs,
                1000.0 * double(analysed) / wallMs);
    std::printf("resident memory          before %.1f MiB, peak %.1f MiB, growth %.1f MiB\n", rssBefore, rssPeak,
                rssPeak - rssBefore);

    // The server is deleted on its own thread, where its sockets live, and the blocking call makes
    // sure this is over before the event loop there is told to quit.
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    // A QThread must not be destroyed while it still runs, so main waits for its end.
    serverThread.wait();
    // Success means that each message was analysed and written; a missed time target does not
    // change the exit code.
    return analysed == count ? 0 : 1;
}
