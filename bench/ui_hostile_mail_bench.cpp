// Hostile mail through the reader, in the build that users run: an ordinary message, a header of a
// megabyte (50 000 Cc addresses) and a body that is one line of 200 MB, each appended to the rig's
// Dovecot, received, stored, listed and opened in the detail column with its web view. For each it
// prints the longest stall of the main thread (the stall meter of the tests: what the machine's
// own pauses added is left out) against one frame, 16 ms; the time from the receive's start to the
// message listed; and, for the long line, the peak resident memory of the process while it is
// received and opened. Then one session opens three such messages and an ordinary one, and the
// resident memory after it is held against what it was before, within one and a half of the long
// body as the reader holds it.
// Usage (the rig and a screen): scripts/bench ui_hostile_mail_bench, or
//   scripts/test-env xvfb-run -a build/bench/bench/ui_hostile_mail_bench [rounds [copies|line|memory]]
// ORVELLE_BENCH_VERBOSE=1 adds, for each opening, the longest gap of the loop, the processor time
// the main thread used in one gap, and when the opening began and ended on the monotonic clock (to
// cut a trace taken on that clock, perf record -k CLOCK_MONOTONIC, to the opening); a gap much
// longer than its processor time is the thread waiting (a lock, the X server, the thread pool).
// ORVELLE_BENCH_TURNS=1 prints, for each turn of the loop over 8 ms while a message opens, the
// deliveries before it with the wall and processor time of each and of those nested inside it.
#include "../tests/core/transport/rig_user.h"
#include "database/email_account_row.h"
#include "main_thread_stall_meter.h"
#include "test_await.h"
#include "test_env.h"
#include "ui_test_fixture.h"

#include "database/email_database.h"
#include "platform/heap.h"
#include "platform/sqlite_connection.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "transport/email_store_access.h"
#include "ui/common/window_mode.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/email_detail_pane.h"
#include "viewmodel/email_view_model.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orvelle;
using namespace orvelle::ui;
using namespace orvelle::test;

namespace {

constexpr int kCopies = 50000;
constexpr qsizetype kLine = 200 * 1000 * 1000;
constexpr double kFrameMs = 16;

QByteArray manyCopies(int round)
{
    QByteArray cc;
    cc.reserve(kCopies * 26);
    for (int i = 0; i < kCopies; ++i) {
        if (i)
            cc += ",\r\n ";
        cc += "copy" + QByteArray::number(i) + "@many.example";
    }
    return "From: Ines <ines@example.org>\r\nTo: reader@example.org\r\nCc: " + cc +
        "\r\nSubject: Everyone in copy\r\nMessage-ID: <copies" + QByteArray::number(round) +
        "@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n\r\nA word to all of you.\r\n";
}

QByteArray plainMessage(int round)
{
    return "From: Ann <ann@example.org>\r\nTo: reader@example.org\r\nCc: bob@example.org\r\n"
           "Subject: The message before\r\nMessage-ID: <before" +
        QByteArray::number(round) +
        "@example.org>\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n\r\nRead first.\r\n";
}

QByteArray oneLongLine(int round)
{
    QByteArray m = "From: Ines <ines@example.org>\r\nTo: reader@example.org\r\nSubject: One endless line\r\n"
                   "Message-ID: <line" +
        QByteArray::number(round) +
        "@example.org>\r\nDate: Mon, 14 Dec 2026 11:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "START OF THE LINE ";
    m.reserve(kLine + 2);
    m.append(kLine - m.size(), 'x');
    return m + "\r\n";
}

// Resident set size now and its peak since the last reset, in bytes (/proc/self/status).
qint64 statusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    }
    return 0;
}

// Sets the peak back to what is resident now (clear_refs "5").
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double loadAverage()
{
    double one = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = 0;
        std::fclose(f);
    }
    return one;
}

// Runs the event loop until done() holds; never sleeps outside it, which the meter would count.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// With ORVELLE_BENCH_TURNS=1, every gap of over 8 ms between two deliveries of the loop (the meter's
// own timer delivers every 5 ms) is printed with the deliveries before it, each with its wall time
// and the processor time the main thread used in it, a delivery made inside another (a child's
// paint inside its window's) indented under it. What is not inside any delivery is the loop's own
// work (timers, posted calls, the window system).
class TurnTracer
{
public:
    TurnTracer()
    {
        m_clock.start();
        active = this;
    }
    ~TurnTracer() { active = nullptr; }

    static inline TurnTracer *active = nullptr;

    void begin(QObject *watched, QEvent *event)
    {
        begin(QByteArray(watched->metaObject()->className()) + ' ' + watched->objectName().toUtf8() + " #" +
              QByteArray::number(int(event->type())));
    }
    // The bench's own calls (the selection) count as deliveries too.
    void begin(const QByteArray &what)
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_depth == 0 && m_lastStart >= 0 && now - m_lastStart > 8000000 && !m_recent.empty())
            print(now, what);
        if (m_depth == 0)
            m_lastStart = now;
        if (m_depth == 0 && m_recent.size() >= 24)
            m_recent.erase(m_recent.begin(), m_recent.begin() + 8);
        m_open.push_back(m_recent.size());
        m_recent.push_back({now, threadCpuNs(), 0, 0, m_depth, what});
        ++m_depth;
    }
    void end()
    {
        --m_depth;
        Delivery &d = m_recent[m_open.back()];
        m_open.pop_back();
        d.wall = m_clock.nsecsElapsed() - d.start;
        d.cpu = threadCpuNs() - d.startCpu;
        if (m_depth == 0)
            m_lastEnd = d.start + d.wall;
    }

private:
    struct Delivery {
        qint64 start;
        qint64 startCpu;
        qint64 wall;
        qint64 cpu;
        int depth;
        QByteArray what;
    };
    void print(qint64 now, const QByteArray &next)
    {
        // Only the outer deliveries of the last turns, and inside them those over a millisecond.
        std::printf("  turn of %.1f ms (%.1f ms of it outside any delivery) before %s; the deliveries before it, "
                    "wall and processor ms:\n",
                    double(now - m_lastStart) / 1e6, double(now - m_lastEnd) / 1e6, next.constData());
        for (const Delivery &d : m_recent)
            if (d.depth == 0 || d.wall > 1000000)
                std::printf("    %6.1f %6.1f  %*s%s\n", double(d.wall) / 1e6, double(d.cpu) / 1e6,
                            2 * std::min(d.depth, 10), "", d.what.constData());
    }
    QElapsedTimer m_clock;
    std::vector<Delivery> m_recent;
    std::vector<size_t> m_open;
    qint64 m_lastEnd = -1;
    qint64 m_lastStart = -1;
    int m_depth = 0;
};

class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // Other threads deliver their own events through here too; the tracer is the main thread's.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        TurnTracer *tracer = TurnTracer::active;
        if (!tracer)
            return QApplication::notify(receiver, event);
        tracer->begin(receiver, event);
        const bool handled = QApplication::notify(receiver, event);
        tracer->end();
        return handled;
    }
};

struct InstalledStore {
    explicit InstalledStore(EmailStore &store) { store.installAsShared(); }
    ~InstalledStore() { EmailStoreAccess::install(nullptr); }
};

// A reader of the rig user's INBOX as a window has one: the store with the account and its folder,
// the view model and a shown detail column.
struct ReaderSession {
    explicit ReaderSession(const RigUser &user)
        : mail(rigOptions(user)), account(rigAccount(user)),
          inbox(serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox))
    {
        fixture.database().write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
        await(fixture.store().loadAccounts());
        if (!await(fixture.store().saveFolder(inbox)))
            return;
        fixture.preferences().set<Setting::emailMarkAsReadDelaySeconds>(-1);
        EmailViewModel::Services s;
        s.store = &fixture.store();
        s.mailService = &mail;
        s.preferences = &fixture.preferences();
        s.testHost = true;
        vm = std::make_unique<EmailViewModel>(s);
        vm->setSelectedAccountId(account.id);
        vm->setFolders({inbox});
        vm->setSelectedFolderId(inbox.id);
        column = std::make_unique<EmailDetailColumn>(*vm, fixture.preferences());
        column->resize(900, 700);
        column->show();
        ready = true;
    }

    UiTestFixture fixture;
    InstalledStore installed{fixture.store()};
    EmailService mail;
    EmailAccount account;
    EmailFolder inbox;
    std::unique_ptr<EmailViewModel> vm;
    std::unique_ptr<EmailDetailColumn> column;
    bool ready = false;
};

struct Figures {
    bool ok = false;
    double receive = 0;  // longest stall, receive to listed
    qint64 listedMs = 0; // receive started to the two messages listed
    double ordinary = 0; // longest stall opening the plain message
    double open = 0;     // longest stall opening the hostile one
    qint64 shownMs = 0;  // select to the body rendered
    qint64 peakBytes = 0;
    qint64 baseBytes = 0;
};

const char *verdict(double ms)
{
    return ms < kFrameMs ? "met" : "missed";
}

Figures run(bool copies, int round)
{
    Figures f;
    const RigUser user = newRigUser(QStringLiteral("hostilebench"));
    if (user.address.isEmpty()) {
        std::printf("  the rig gave no user\n");
        return f;
    }
    if (!appendMessage(user, QStringLiteral("INBOX"), plainMessage(round)) ||
        !appendMessage(user, QStringLiteral("INBOX"), copies ? manyCopies(round) : oneLongLine(round))) {
        std::printf("  the rig refused a message\n");
        return f;
    }
    ReaderSession session(user);
    if (!session.ready)
        return f;
    UiTestFixture &fixture = session.fixture;
    EmailService &mail = session.mail;
    const EmailAccount &account = session.account;
    const EmailFolder &inbox = session.inbox;
    EmailViewModel &vm = *session.vm;
    EmailDetailColumn &column = *session.column;
    pause(200);

    f.baseBytes = statusBytes("VmRSS");
    resetPeak();
    MainThreadStallMeter receiving;
    receiving.start();
    pause(30);
    QElapsedTimer listing;
    listing.start();
    const auto synced = await(mail.syncMessages(account, inbox, std::nullopt, 10));
    if (!synced || synced->size() != 2) {
        std::printf("  the receive failed\n");
        return f;
    }
    if (!await(fixture.store().saveFetchedMessages(*synced, inbox)))
        return f;
    await(fixture.store().loadMessages(inbox.id, false));
    const QList<EmailMessage> stored = fixture.store().messages().value(inbox.id);
    vm.setMessages(stored);
    if (!waitFor([&] { return vm.displayedMessages().size() == 2; }, 30000))
        return f;
    f.listedMs = listing.elapsed();
    pause(100);
    receiving.stop();
    f.receive = receiving.worstStallMs();
    const auto bySubject = [&](const QString &subject) {
        return *std::find_if(stored.cbegin(), stored.cend(),
                             [&](const EmailMessage &m) { return m.subject == subject; });
    };
    const EmailMessage before = bySubject(QStringLiteral("The message before"));
    const EmailMessage message =
        bySubject(copies ? QStringLiteral("Everyone in copy") : QStringLiteral("One endless line"));

    auto *body = column.pane()->findChild<EmailBodyWebView *>();
    if (!body)
        return f;
    int rendered = 0;
    QObject::connect(body, &EmailBodyWebView::renderFinished, body, [&] { ++rendered; });
    const auto open = [&](const EmailMessage &m, double &stall, qint64 *shown) {
        std::optional<TurnTracer> tracer;
        if (qEnvironmentVariableIsSet("ORVELLE_BENCH_TURNS"))
            tracer.emplace();
        MainThreadStallMeter meter;
        meter.start();
        const double from = monotonicSeconds();
        pause(30);
        rendered = 0;
        QElapsedTimer t;
        t.start();
        if (tracer)
            tracer->begin(QByteArrayLiteral("the bench selects the message"));
        vm.selectMessage(m);
        if (tracer)
            tracer->end();
        const bool done =
            waitFor([&] { return vm.selectedMessage() && vm.selectedMessage()->isBodyLoaded && rendered > 0; }, 120000);
        if (shown)
            *shown = t.elapsed();
        pause(300);
        meter.stop();
        stall = meter.worstStallMs();
        if (qEnvironmentVariableIsSet("ORVELLE_BENCH_VERBOSE"))
            std::printf("  opened %s: stall %.1f ms, gap %.1f ms, busy %.1f ms (monotonic %.6f to %.6f s)\n",
                        qPrintable(m.subject), stall, meter.worstGapMs(), meter.worstBusyMs(), from,
                        monotonicSeconds());
        return done;
    };
    if (!open(before, f.ordinary, nullptr) || !open(message, f.open, &f.shownMs)) {
        std::printf("  a body never showed\n");
        return f;
    }
    f.peakBytes = statusBytes("VmHWM");
    f.ok = !vm.bodyLoadFailures().contains(message.id);
    if (!f.ok)
        std::printf("  the hostile body failed to load\n");
    return f;
}

// One session opens the long line's message three times over (three copies), then an ordinary
// one: what the process holds afterwards, against what it held before the first, shows whether
// each big body opened stays in memory for the rest of the session.
struct SessionMemory {
    bool ok = false;
    qint64 beforeBytes = 0;
    qint64 afterBytes = 0;
    qint64 decodedBytes = 0; // one long body as the reader holds it (UTF-16)
};

SessionMemory sessionMemory()
{
    SessionMemory f;
    constexpr int kLong = 3;
    const RigUser user = newRigUser(QStringLiteral("hostilememory"));
    if (user.address.isEmpty())
        return f;
    if (!appendMessage(user, QStringLiteral("INBOX"), plainMessage(0)))
        return f;
    for (int i = 0; i < kLong; ++i)
        if (!appendMessage(user, QStringLiteral("INBOX"), oneLongLine(100 + i)))
            return f;
    ReaderSession session(user);
    if (!session.ready)
        return f;
    UiTestFixture &fixture = session.fixture;
    EmailService &mail = session.mail;
    const EmailAccount &account = session.account;
    const EmailFolder &inbox = session.inbox;
    EmailViewModel &vm = *session.vm;
    EmailDetailColumn &column = *session.column;
    const auto synced = await(mail.syncMessages(account, inbox, std::nullopt, 10));
    if (!synced || synced->size() != kLong + 1 || !await(fixture.store().saveFetchedMessages(*synced, inbox)))
        return f;
    await(fixture.store().loadMessages(inbox.id, false));
    const QList<EmailMessage> stored = fixture.store().messages().value(inbox.id);
    vm.setMessages(stored);
    if (!waitFor([&] { return vm.displayedMessages().size() == kLong + 1; }, 30000))
        return f;
    auto *body = column.pane()->findChild<EmailBodyWebView *>();
    if (!body)
        return f;
    int rendered = 0;
    QObject::connect(body, &EmailBodyWebView::renderFinished, body, [&] { ++rendered; });
    const auto open = [&](const EmailMessage &m) {
        rendered = 0;
        vm.selectMessage(m);
        return waitFor([&] { return vm.selectedMessage() && vm.selectedMessage()->isBodyLoaded && rendered > 0; },
                       120000);
    };
    const auto plain = std::find_if(stored.cbegin(), stored.cend(), [](const EmailMessage &m) {
        return m.subject == QStringLiteral("The message before");
    });
    if (plain == stored.cend() || !open(*plain))
        return f;
    // What the engine and the page collect a second after a render is left to go.
    pause(1500);
    f.beforeBytes = statusBytes("VmRSS");
    for (const EmailMessage &m : stored) {
        if (m.id == plain->id)
            continue;
        if (!open(m))
            return f;
        if (vm.selectedMessage() && vm.selectedMessage()->textBody)
            f.decodedBytes = std::max(f.decodedBytes, vm.selectedMessage()->textBody->size() * qint64(sizeof(QChar)));
        pause(300);
    }
    if (!open(*plain))
        return f;
    pause(1500);
    f.afterBytes = statusBytes("VmRSS");
    f.ok = f.decodedBytes > 0;
    return f;
}

// Held after the session within one and a half long bodies of what was held before it.
void printSessionMemory()
{
    const SessionMemory m = sessionMemory();
    if (!m.ok) {
        std::printf("200 MB line three times, then an ordinary message: the session failed\n");
        return;
    }
    const double grown = double(m.afterBytes - m.beforeBytes);
    const double bound = 1.5 * double(m.decodedBytes);
    std::printf("200 MB line three times, then an ordinary message: resident %.0f MB after, %.0f MB before, "
                "%+.0f MB (target within 1.5 x the %.0f MB decoded body, %.0f MB) %s\n",
                double(m.afterBytes) / 1e6, double(m.beforeBytes) / 1e6, grown / 1e6, double(m.decodedBytes) / 1e6,
                bound / 1e6, grown <= bound ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv)
{
    // As the program's own main() does.
    heap::returnLargeBuffersToTheSystem();
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    setUpIsolatedEnvironment();
    qputenv("ORVELLE_TEST_RUN", "1");
    qputenv("TZ", "UTC");
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    tzset();
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    prepareWindowMode();
    BenchApplication app(argc, argv);
    if (!rigAvailable()) {
        std::printf("hostile mail: skipped (run under scripts/test-env for the mail rig)\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // A second argument runs one message only, "copies" or "line", or "memory": the session of
    // three long lines only.
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    {
        // The web engine's own start is not what is measured.
        UiTestFixture fixture;
        EmailBodyWebView warm(fixture.preferences());
        warm.resize(400, 300);
        warm.show();
        QEventLoop loop;
        QObject::connect(&warm, &EmailBodyWebView::renderFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        warm.setContent(QStringLiteral("<p>warm</p>"), std::nullopt, false);
        loop.exec();
    }
    std::printf("load average at the start: %.2f on %ld processors\n", loadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    if (only == "memory") {
        printSessionMemory();
        return 0;
    }
    double ordinary = 0, copiesReceive = 0, copiesOpen = 0, lineReceive = 0, lineOpen = 0;
    qint64 copiesListed = 0, lineShown = 0, linePeak = 0, lineBase = 0;
    for (int round = 0; round < rounds; ++round) {
        const Figures c = only == "line" ? Figures() : run(true, round);
        std::printf("round %d, 50 000 Cc: listed after %lld ms; longest stall: receive and list %.1f ms, open "
                    "%.1f ms, the ordinary message before %.1f ms%s\n",
                    round + 1, c.listedMs, c.receive, c.open, c.ordinary, c.ok ? "" : " (failed)");
        const Figures l = only == "copies" ? Figures() : run(false, round);
        std::printf("round %d, 200 MB line: listed after %lld ms, shown after %lld ms; longest stall: receive and "
                    "list %.1f ms, open %.1f ms, the ordinary message before %.1f ms; peak resident %.0f MB "
                    "(%.0f MB before the receive)%s\n",
                    round + 1, l.listedMs, l.shownMs, l.receive, l.open, l.ordinary, double(l.peakBytes) / 1e6,
                    double(l.baseBytes) / 1e6, l.ok ? "" : " (failed)");
        ordinary = std::max({ordinary, c.ordinary, l.ordinary});
        copiesReceive = std::max(copiesReceive, c.receive);
        copiesOpen = std::max(copiesOpen, c.open);
        copiesListed = std::max(copiesListed, c.listedMs);
        lineReceive = std::max(lineReceive, l.receive);
        lineOpen = std::max(lineOpen, l.open);
        lineShown = std::max(lineShown, l.shownMs);
        linePeak = std::max(linePeak, l.peakBytes);
        lineBase = std::max(lineBase, l.baseBytes);
    }
    // After the rounds, so that their first opening is a fresh process's; "memory" runs it alone.
    if (only.isEmpty())
        printSessionMemory();
    std::printf("load average at the end: %.2f\n", loadAverage());
    std::printf("ordinary message, opening: worst of %d longest main-thread stall %.1f ms (target < 16 ms) %s\n",
                rounds * 2, ordinary, verdict(ordinary));
    std::printf("50 000 Cc, receive to listed: worst longest main-thread stall %.1f ms (target < 16 ms) %s\n",
                copiesReceive, verdict(copiesReceive));
    std::printf("50 000 Cc, receive to listed: worst %lld ms from the receive's start\n", copiesListed);
    std::printf("50 000 Cc, opening: worst longest main-thread stall %.1f ms (target < 16 ms) %s\n", copiesOpen,
                verdict(copiesOpen));
    std::printf("200 MB line, receive to listed: worst longest main-thread stall %.1f ms (target < 16 ms) %s\n",
                lineReceive, verdict(lineReceive));
    std::printf("200 MB line, opening: worst longest main-thread stall %.1f ms (target < 16 ms) %s\n", lineOpen,
                verdict(lineOpen));
    std::printf("200 MB line, select to shown: worst %lld ms\n", lineShown);
    std::printf("200 MB line, receive and open: peak resident %.0f MB, %.0f MB over the %.0f MB before\n",
                double(linePeak) / 1e6, double(linePeak - lineBase) / 1e6, double(lineBase) / 1e6);
    return 0;
}
