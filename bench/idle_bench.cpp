// Idle cost of the window's view model: a store over 10 000 stored messages, the inbox selected and
// settled, then 60 s with nothing happening. Prints the process CPU time over that minute as a
// share of one core (target < 1 %) and the list rebuilds and folder recounts it ran (target 0).
// Usage: idle_bench [seconds]   (database under $XDG_CACHE_HOME/orvelle-bench)
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "database/email_thread_service.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/memory_secret_store.h"
#include "platform/timing.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"
#include "viewmodel/email_view_model.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace orvelle;

namespace {

constexpr int messageCount = 10000;

// Atomic because the sink adds to them from whichever thread writes the log line, while the main
// thread resets and reads them.
std::atomic<int> rebuilds{0};
std::atomic<int> recounts{0};

// Recognises the two events by their log text: the first phrase says the debounced mail list
// update is running, the second that something was refreshed from the database. If the wording of
// those log lines changes, the counts stay at 0 and the targets look met. Lines that match neither
// are dropped.
void countingSink(const QString &line)
{
    if (line.contains(QStringLiteral("执行防抖后的邮件列表更新")))
        ++rebuilds;
    if (line.contains(QStringLiteral("已从数据库刷新")))
        ++recounts;
}

// Answers each request with a failure that carries no detail, so the lock service can be built
// without a prompt to the device owner.
struct NoAuthenticator : DeviceOwnerAuthenticator {
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

// User plus system time of the whole process, so work on the database thread counts as well as
// work on the main thread.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits by running an event loop, not by sleeping, so timers and queued calls go on firing. Their
// cost is what the benchmark is after.
void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The caller chooses the ids, because main later selects this account and folder by them. Messages
// with i divisible by 3 are unread, which makes 3 334 of the 10 000.
void seed(EmailDatabase &db, const QUuid &account, const QUuid &folder)
{
    const EmailAccount a({.id = account,
                          .emailAddress = QStringLiteral("idle@example.org"),
                          .imapHost = QStringLiteral("imap.example.org"),
                          .smtpHost = QStringLiteral("smtp.example.org"),
                          .isDefault = true,
                          .applyPreset = false});
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, a);
        EmailFolderRow::upsert(c,
                               EmailFolder(folder, account, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                           QStringLiteral("INBOX"), 0, 0));
        for (int i = 0; i < messageCount; ++i) {
            EmailMessage m(
                {.accountId = account,
                 .folderId = folder,
                 .uid = quint32(i + 1),
                 .messageId = QStringLiteral("<idle%1@bench>").arg(i),
                 .subject = QStringLiteral("Subject %1").arg(i),
                 .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 200)),
                 .preview = QStringLiteral("Preview of message %1").arg(i),
                 .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                 .isRead = (i % 3) != 0});
            EmailMessageRow::upsert(c, m);
        }
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A minute by default and 5 s at least; text that is not a number counts as 0 and so gives 5
    // s.
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-bench");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/idle-bench.db");
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    // The settings file goes too, so that cached folder counts or preferences from an earlier run
    // do not change what is measured.
    QFile::remove(dir + QStringLiteral("/idle-bench.json"));

    EmailDatabase db(path);
    UserDefaults defaults(dir + QStringLiteral("/idle-bench.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    const QUuid account = QUuid::createUuid();
    const QUuid folder = QUuid::createUuid();
    std::printf("seeding %d messages...\n", messageCount);
    seed(db, account, folder);
    // Both loads must be complete before the view model is set up: store.folder() below finds the
    // inbox only once the folders are in the store.
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());

    auto secrets = std::make_shared<MemorySecretStore>();
    UserPreferences preferences(defaults, secrets);
    EmailImageDisplayPreferences images(defaults);
    EmailPrivacyLockService lock(std::make_shared<NoAuthenticator>(), std::make_shared<QtRelockTimer>(),
                                 [&store](const QUuid &id) { return store.account(id); });
    EmailThreadService threads(db, nullptr);
    EmailService::Options options;
    // Reports success with no password in it, so a lookup is not an error but yields nothing to
    // log in with.
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    EmailService mail(options);
    // No server: the account's loads fail at once, as offline; idle is what is measured.
    struct NoPush : IdlePushService {
        // Does nothing, so no push connection is opened that could wake the process during the
        // measured time.
        void startIdle(const EmailAccount &) override {}
    } noPush;
    EmailViewModel::Services services;
    services.idle = &noPush;
    services.store = &store;
    services.mailService = &mail;
    services.preferences = &preferences;
    services.privacyLock = &lock;
    services.imageDisplayPreferences = &images;
    services.threadService = &threads;
    // Built after the services it points to, so it is destroyed before them.
    EmailViewModel vm(services);
    vm.setSelectedAccountId(account);
    if (const auto inbox = store.folder(folder))
        vm.selectFolder(*inbox);

    // From here on log lines go to the counter. What the settling phase adds is wiped by the two
    // resets below, so the totals cover the idle time alone.
    log::setSink(&countingSink);
    std::printf("settling for 5 s...\n");
    // Gives the debounced list update and the failing loads time to finish; they would otherwise
    // be charged to the idle time.
    runEventsFor(5000);
    rebuilds = 0;
    recounts = 0;
    std::printf("idle for %d s...\n", seconds);
    const double before = processCpuSeconds();
    runEventsFor(seconds * 1000);
    const double cpu = processCpuSeconds() - before;
    log::setSink(nullptr);

    // Share of a single core: 0.3 s of CPU time over 60 s is 0.50 %. Several busy threads could
    // take it above 100.
    const double share = 100.0 * cpu / double(seconds);
    std::printf("\n== idle ==\n  listed %lld messages\n", static_cast<long long>(vm.messages().size()));
    std::printf("  CPU: %.3f s over %d s = %.2f %% of a core (target < 1 %%)\n", cpu, seconds, share);
    // Nothing changed meanwhile: neither may run once.
    std::printf("  list rebuilds: %d (target at most 0)\n", rebuilds.load());
    std::printf("  folder recounts: %d (target at most 0)\n", recounts.load());
    // The exit status depends on the CPU share alone, and exactly 1 % already fails. The rebuild
    // and recount figures are printed for the reader.
    return share < 1.0 ? 0 : 1;
}
