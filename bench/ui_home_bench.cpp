// Home view and dashboard benchmark: the derivations over a loaded page of 10 000 messages, the
// first paint of each screen, and one scroll frame of the home view: a jump to the middle right
// after the first paint (cards drawn in that frame) and the same jump once the view has been idle
// (cards drawn beforehand, the frame copies them). The messages are stored in a real database
// file and loaded by the store as the window loads its page; every SQL statement any connection
// of the process starts while the screens are opened, painted and scrolled is counted (once the
// database's worker has written the search documents of the seeded mail, which it does by itself
// after a quiet moment). The screens read only the loaded messages, so the count must be 0: a
// missed count fails the run, and the statements are shown.
// Usage: ui_home_bench [loaded messages] [runs]   (QT_QPA_PLATFORM=offscreen)
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"
#include "ui/onboarding/email_dashboard_view.h"
#include "ui/onboarding/email_home_view.h"
#include "viewmodel/home_dashboard.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QMutex>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>

using namespace orvelle;

namespace {
std::atomic<qint64> statements{0};
std::atomic<bool> keeping{false};
QMutex keptMutex;
QStringList kept;

// Processor time of the calling thread, ms: the GUI thread's own work, whatever else the machine runs.
double threadMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int countStatement(unsigned, void *, void *statement, void *)
{
    statements.fetch_add(1, std::memory_order_relaxed);
    if (keeping.load(std::memory_order_relaxed)) {
        const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(statement));
        const QMutexLocker lock(&keptMutex);
        if (kept.size() < 20)
            kept << QString::fromUtf8(sql ? sql : "").simplified().left(160);
    }
    return 0;
}

// Runs for every connection opened after it is registered, on any thread.
int traceConnection(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, countStatement, nullptr);
    return SQLITE_OK;
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int count = argc > 1 ? atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    const QTimeZone zone("Asia/Shanghai");
    const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(15, 0), zone).toUTC();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    QTemporaryDir dir;
    EmailDatabase db(dir.path() + QStringLiteral("/bench.db"));
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    FolderMessageCountCache cache(defaults);
    EmailStore store(db, cache);
    const EmailAccount account({.emailAddress = QStringLiteral("me@example.org"),
                                .imapHost = QStringLiteral("imap.example.org"),
                                .smtpHost = QStringLiteral("smtp.example.org"),
                                .isDefault = true,
                                .applyPreset = false});
    const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                            QStringLiteral("INBOX"), 0, 0);
    QList<EmailMessage> made;
    made.reserve(count);
    for (int i = 0; i < count; ++i) {
        EmailMessage m;
        m.id = uuid::create();
        m.accountId = account.id;
        m.folderId = inbox.id;
        m.uid = quint32(i + 1);
        m.messageId = QStringLiteral("<home%1@example.org>").arg(i);
        m.from.email = QStringLiteral("s%1@example.org").arg(i % 300);
        m.subject = QStringLiteral("Subject %1").arg(i);
        m.date = now.addSecs(-60LL * 7 * i);
        m.isRead = i % 3 != 0;
        m.isStarred = i % 11 == 0;
        if (i % 2 == 0)
            m.aiSummary = QStringLiteral("A summary of message %1 that runs over a couple of lines of text.").arg(i);
        m.aiTags = {QStringLiteral("work"), QStringLiteral("q%1").arg(i % 4)};
        m.aiPriority = EmailPriority(i % 4);
        m.updatedAt = m.date;
        made.append(m);
    }
    db.write([&](SqliteConnection &c) {
        EmailAccountRow::upsert(c, account);
        EmailFolderRow::upsert(c, inbox);
        EmailMessageRow::upsert(c, made);
    });
    made.clear();
    QCoro::waitFor(store.loadAccounts());
    QCoro::waitFor(store.loadFolders());
    QCoro::waitFor(store.loadMessages(inbox.id, false));
    const QList<EmailMessage> messages = store.messages().value(inbox.id);
    std::printf("%lld of %d messages loaded from the database by the store\n", qlonglong(messages.size()), count);
    if (messages.isEmpty())
        return 1;
    // Let the store's own follow-up reads finish, and the worker write the seeded mail's search
    // documents (it starts after a quiet moment), before counting.
    const qint64 beforeIndexing = statements.load();
    QElapsedTimer indexing;
    indexing.start();
    for (;;) {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 pending = db.read([](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages_fts_pending")).toInteger();
        });
        if (pending == 0 || indexing.elapsed() > 120000)
            break;
    }
    // Then until no connection has run a statement for three seconds: the worker's last look for
    // more, and its idle release 2 s after its last job (two pragmas that unmap the file).
    for (qint64 seen = -1; seen != statements.load() && indexing.elapsed() < 120000;) {
        seen = statements.load();
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::printf("search documents of the seeded mail written in the background: %lld ms, %lld statements\n",
                indexing.elapsed(), statements.load() - beforeIndexing);
    keeping = true;
    const qint64 statementsBefore = statements.load();
    HomeDashboardModel::Environment env{[now] { return now; }, [zone] { return zone; }, [] { return QLocale(); }};

    double best = 1e9;
    for (int r = 0; r < runs * 4; ++r) {
        QElapsedTimer t;
        t.start();
        const auto lists = home::dashboardLists(messages, now, zone);
        const auto groups = home::dayGroups(home::recentSummaries(home::recentMessages(messages)), now, zone, QLocale());
        best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        if (lists.summarizedCount == 0 || groups.isEmpty())
            return 1;
    }
    std::printf("derivations over %d messages: %.2f ms (best of %d)\n", count, best, runs * 4);
    {
        QElapsedTimer t;
        t.start();
        const auto lists = home::dashboardLists(messages, now, zone);
        const double dash = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        const auto groups = home::dayGroups(home::recentSummaries(home::recentMessages(messages)), now, zone, QLocale());
        std::printf("  of which dashboard lists %.2f ms, home lists %.2f ms\n", dash, double(t.nsecsElapsed()) / 1e6);
    }

    QList<double> homePaints;
    QList<double> scrollWall;
    QList<double> scrollCpu;
    for (int r = 0; r < runs; ++r) {
        HomeDashboardModel model(env);
        model.setMessages(messages);
        QElapsedTimer t;
        t.start();
        ui::EmailHomeView home(model);
        home.resize(760, 1000);
        QPixmap first = home.grab();
        const double homeMs = double(t.nsecsElapsed()) / 1e6;
        homePaints << homeMs;
        auto *scroll = home.findChild<QScrollArea *>();
        t.restart();
        const double scrollCpuStart = threadMs();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
        QPixmap frame = home.grab();
        const double scrollMs = double(t.nsecsElapsed()) / 1e6;
        scrollCpu << threadMs() - scrollCpuStart;
        scrollWall << scrollMs;
        // The same jump after the view was idle: the cards are drawn while nothing else happens.
        ui::EmailHomeView warm(model);
        warm.resize(760, 1000);
        warm.show();
        QPixmap warmFirst = warm.grab();
        QElapsedTimer idle;
        idle.start();
        auto unprepared = [&warm] {
            const QList<ui::HomeCard *> cards = warm.cards();
            return std::any_of(cards.cbegin(), cards.cend(), [](ui::HomeCard *c) { return !c->isPrepared(); });
        };
        while (unprepared() && idle.elapsed() < 2000)
            QCoreApplication::processEvents();
        const double idleMs = double(idle.nsecsElapsed()) / 1e6;
        auto *warmScroll = warm.findChild<QScrollArea *>();
        t.restart();
        warmScroll->verticalScrollBar()->setValue(warmScroll->verticalScrollBar()->maximum() / 2);
        QPixmap warmFrame = warm.grab();
        const double warmMs = double(t.nsecsElapsed()) / 1e6;
        warm.hide();
        t.restart();
        ui::EmailDashboardView dashboard(model);
        dashboard.resize(900, 1100);
        QPixmap dash = dashboard.grab();
        const double dashMs = double(t.nsecsElapsed()) / 1e6;
        std::printf("home built and painted %.1f ms (%lld cards), scroll frame %.1f ms right after opening, %.1f ms "
                    "after %.0f ms idle, dashboard %.1f ms\n",
                    homeMs, qlonglong(home.cards().size()), scrollMs, warmMs, idleMs, dashMs);
    }
    const qint64 ran = statements.load() - statementsBefore;
    std::sort(homePaints.begin(), homePaints.end());
    std::printf("home paint: median %.1f ms over %d runs (target < 100)\n", homePaints.at(homePaints.size() / 2), runs);
    std::sort(scrollWall.begin(), scrollWall.end());
    std::sort(scrollCpu.begin(), scrollCpu.end());
    std::printf("first scroll frame: max %.1f ms over %d runs (target < 16); GUI thread processor time median %.1f ms, "
                "max %.1f ms\n",
                scrollWall.last(), runs, scrollCpu.at(scrollCpu.size() / 2), scrollCpu.last());
    std::printf("SQL statements while the home view and the dashboard were built, painted and scrolled %d times: "
                "%lld (target at most 0)\n",
                runs, ran);
    keeping = false;
    for (const QString &sql : kept)
        std::printf("  ran: %s\n", qPrintable(sql));
    return ran == 0 ? 0 : 1;
}
