// List benchmarks of the main window's building blocks. Mode "sidebar": 3 accounts × 30 folders
// over N messages (default 100 000): the time of one count refresh (off the main thread, until it
// is published), and of a full repaint of the expanded tree with the SQL statements run meanwhile
// (the goal is none). Offscreen; database under $XDG_CACHE_HOME/orvelle-bench.
// Usage: ui_sidebar_bench sidebar [message count]
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "database/email_thread_service.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "rules/relock_timer.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"
#include "ui/mainwindow/sidebar_row_delegate.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/sidebar_tree_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTreeView>
#include <atomic>
#include <cstdio>
#include <sqlite3.h>

using namespace orvelle;

namespace {

// Builds a fresh database, puts the store, services, view model and tree model on top of it, and
// times them from the main thread. The seeding step writes accounts, folders and mail; the sidebar
// step loads them, waits until the background work has gone quiet, measures, and turns the figures
// into the exit code. The SQLite trace hook and the measuring code share one statement counter,
// which is zeroed just before a stretch that is to be judged. Seeding, indexing, loading and
// settling must stay ahead of the timing, or their cost leaks into the figures.
struct NoAuthenticator : DeviceOwnerAuthenticator {
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString) override
    {
        co_return DeviceOwnerAuthentication::failure(std::nullopt);
    }
};

// Atomic because SQLite calls the hook on whichever thread runs the statement, while the main
// thread resets and reads the count.
std::atomic<int> statements{0};

int countStatement(unsigned, void *, void *, void *)
{
    ++statements;
    return 0;
}

void seed(EmailDatabase &db, int count)
{
    // Filled account by account with the inbox first, so the inbox of account a sits at index a *
    // 30.
    QList<QPair<QUuid, QUuid>> folders; // account, folder
    for (int a = 0; a < 3; ++a) {
        const EmailAccount account({.emailAddress = QStringLiteral("bench%1@example.org").arg(a),
                                    .displayName = QStringLiteral("Bench %1").arg(a),
                                    .imapHost = QStringLiteral("imap.example.org"),
                                    .smtpHost = QStringLiteral("smtp.example.org"),
                                    .isDefault = a == 0,
                                    .applyPreset = false});
        // The lambda fills a local list by reference that the message loop reads next, so it has
        // to have run by the time write returns.
        db.write([&](SqliteConnection &c) {
            EmailAccountRow::upsert(c, account);
            for (int f = 0; f < 30; ++f) {
                const QString path = f == 0 ? QStringLiteral("INBOX") : QStringLiteral("Projects/Folder %1").arg(f);
                const EmailFolder folder(QUuid::createUuid(), account.id, path,
                                         f == 0 ? EmailFolderType::inbox : EmailFolderType::custom, path, 0, 0);
                EmailFolderRow::upsert(c, folder);
                folders.append({account.id, folder.id});
            }
        });
    }
    // With 12000 messages the batches start at 0, 5000 and 10000, and the upper bound inside cuts
    // the last one to 2000.
    for (int start = 0; start < count; start += 5000) {
        db.write([&](SqliteConnection &c) {
            for (int i = start; i < std::min(count, start + 5000); ++i) {
                // Half of the mail in the inboxes, the rest spread over the other folders.
                const auto &target = folders.at(i % 2 == 0 ? (i % 3) * 30 : (i / 2) % folders.size());
                // Message 4 is even and goes to index (4 % 3) * 30 = 30, the second account's
                // inbox; message 7 is odd and goes to 7 / 2 = 3. The odd ones cycle through all 90
                // folders, inboxes included. The UID is i + 1 because IMAP has no UID 0.
                EmailMessage m(
                    {.accountId = target.first,
                     .folderId = target.second,
                     .uid = quint32(i + 1),
                     .messageId = QStringLiteral("<s%1@bench>").arg(i),
                     .subject = QStringLiteral("Subject %1").arg(i),
                     .from = EmailContact(QStringLiteral("Sender"), QStringLiteral("s%1@example.org").arg(i % 300)),
                     .date = clock::fromSeconds(1'600'000'000.0 + i * 60.0),
                     .isRead = (i % 3) != 0,
                     .isStarred = (i % 50) == 0,
                     .hasAttachments = (i % 20) == 0});
                EmailMessageRow::upsert(c, m);
            }
        });
    }
}

int sidebar(int count)
{
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-bench");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/sidebar-bench.db");
    // A write-ahead log left by an earlier run belongs to the deleted database, so it must not
    // stay beside the new one.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    QFile::remove(dir + QStringLiteral("/sidebar-bench.json"));
    // Locals are destroyed in reverse order, so the database and the settings outlive the objects
    // below that refer to them.
    EmailDatabase db(path);
    UserDefaults defaults(dir + QStringLiteral("/sidebar-bench.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    std::printf("seeding 3 accounts x 30 folders, %d messages...\n", count);
    seed(db, count);
    // The seeded mail's search index first: its slices would otherwise hold the database thread
    // during the timed refreshes.
    db.catchUpSearchIndex();
    // Each waitFor runs a nested event loop until its task ends, so the store is loaded before the
    // view model is built.
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());

    EmailService::Options options;
    options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
        return std::optional<QString>();
    };
    options.proxyProvider = [] { return MailProxySettings{}; };
    options.store = [] { return EmailStoreAccess::installed(); };
    EmailService mail(std::move(options));
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    EmailImageDisplayPreferences images(defaults);
    EmailPrivacyLockService lock(std::make_shared<NoAuthenticator>(), std::make_shared<QtRelockTimer>(),
                                 [&store](const QUuid &id) { return store.account(id); });
    EmailThreadService threads(db, nullptr);
    EmailViewModel::Services services;
    services.store = &store;
    services.mailService = &mail;
    services.preferences = &preferences;
    services.privacyLock = &lock;
    services.imageDisplayPreferences = &images;
    services.threadService = &threads;
    services.testHost = true;
    EmailViewModel vm(services);
    // Only the selection and the account list are needed: end the view model's own loading.
    for (const QMetaObject::Connection &c : vm.cancellables())
        QObject::disconnect(c);
    vm.setCancellables({});
    QCoreApplication::processEvents();
    vm.setAccounts(store.accounts());

    SidebarTreeModel model(vm);
    QTreeView view;
    view.setHeaderHidden(true);
    view.setUniformRowHeights(false);
    view.setModel(&model);
    ui::SidebarRowDelegate delegate(vm);
    view.setItemDelegate(&delegate);
    // Expands the rows present now, so it has to follow setModel.
    view.expandAll();
    // For 93 rows this leaves about 36 pixels each; rows outside the viewport would not be painted
    // and would flatter the repaint time.
    view.resize(260, 3400);
    // A hidden widget ignores repaint(), so the view must be shown first.
    view.show();

    // Let the start-up work of the view model and the first refreshes finish.
    db.read([](SqliteConnection &c) {
        // A trace hook belongs to a single connection, so this counts what runs on the one handed
        // to the lambda.
        sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, countStatement, nullptr);
        return 0;
    });
    // Five quiet windows of 100 ms in a row are needed; one statement or a refresh still running
    // sets the streak back to 0. After 300 rounds, about 30 s, the measuring goes ahead anyway.
    for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 300; ++rounds) {
        statements = 0;
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        quiet = statements.load() == 0 && !model.isRefreshingCounts() ? quiet + 1 : 0;
    }

    // Count refresh: from the request until the cache is published on the main thread.
    double refreshMs = 0;
    const int refreshRuns = 5;
    for (int run = 0; run < refreshRuns; ++run) {
        QEventLoop loop;
        // The signal has to arrive while exec() runs, since a quit before it has no effect and the
        // loop would then wait on.
        QObject::connect(&model, &SidebarTreeModel::countsRefreshed, &loop, &QEventLoop::quit);
        QElapsedTimer t;
        t.start();
        model.refreshCounts();
        loop.exec();
        refreshMs += double(t.nsecsElapsed()) / 1e6;
    }
    // Handles events left by the last refresh before the counter is zeroed, so their statements
    // are not charged to the painting.
    QCoreApplication::processEvents();
    statements = 0;
    const int paints = 20;
    QElapsedTimer t;
    t.start();
    // repaint() paints at once, whereas update() would merge the 20 requests into fewer paints.
    for (int i = 0; i < paints; ++i)
        view.viewport()->repaint();
    const double paintMs = double(t.nsecsElapsed()) / 1e6 / paints;
    // A total over all 20 paints, not a mean, so a single statement in one of them fails the goal.
    const int during = statements.load();
    db.read([](SqliteConnection &c) {
        sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
        return 0;
    });

    int rows = 0;
    // One row for the account plus its direct children: 3 * (1 + 30) = 93.
    for (int a = 0; a < model.rowCount(); ++a)
        rows += 1 + model.rowCount(model.index(a, 0));
    std::printf("sidebar: %d rows\n", rows);
    std::printf("  count refresh: %.1f ms (target < 100 ms, mean of %d)\n", refreshMs / refreshRuns, refreshRuns);
    std::printf("  full repaint: %.2f ms (target < 16 ms, mean of %d)\n", paintMs, paints);
    std::printf("  SQL statements while painting: %d (target at most 0)\n", during);
    // The time limits are strict, so a mean of exactly 100 ms fails.
    return (refreshMs / refreshRuns < 100 && paintMs < 16 && during == 0) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // QApplication picks its platform plugin when constructed, so this must come before it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sidebar");
    // atoi gives 0 for text that is not a number, which the lower bound turns into 1000.
    const int count = argc > 2 ? std::max(1000, atoi(argv[2])) : 100000;
    if (mode == QLatin1String("sidebar"))
        return sidebar(count);
    std::fprintf(stderr, "usage: ui_sidebar_bench sidebar [message count]\n");
    // Sets wrong usage apart from 1, a missed goal.
    return 2;
}
