// Start-up of the desktop shell over a seeded database of 100 000 INBOX messages: the median time
// from exec to the main window's first paint, and to the INBOX list painted with rows, over several
// runs; the PSS of the process tree 30 s after the start; the time a second launch with a link
// takes to hand it to the running instance and end; a launch after the main window was closed
// (the program stays in the tray) until the window is on screen again; and the MCP initialize
// latency of the full binary against the core-only server (mcp_core_server).
// Needs a display and a session bus:
//   dbus-run-session -- xvfb-run -a bench/app_startup_bench [--messages N] [--runs N] [--hold S]
#include "database/email_database.h"
#include "mail_seed.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <xcb/xcb.h>

using namespace orvelle;

namespace {

// For an even count this is the upper of the two middle values: index 2 of 4. Callers enter -1 for
// a failed run, which sorts first, so with three failures in five runs the median itself is -1. An
// empty list also gives -1.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

// Collects the process and its descendants by their parent ids and adds up their PSS. PSS splits a
// shared page among the processes that map it, so the sum does not count shared libraries once per
// process.
qint64 pssKiB(qint64 root)
{
    QList<qint64> members{root};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    // The list grows while it is walked: children found for one member are appended and later
    // searched for children of their own. This needs an index and a fresh size() each turn, as
    // appending would invalidate iterators.
    for (qsizetype i = 0; i < members.size(); ++i) {
        for (const QString &entry : entries) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // The process name stands in parentheses and may itself hold spaces or a ')', so the
            // last one is the end of it. In "12 (a b) S 7 ..." the text from close + 2 is "S 7
            // ...", whose second field, 7, is the parent.
            const qsizetype close = line.lastIndexOf(')');
            if (close > 0 && line.mid(close + 2).split(' ').value(1).toLongLong() == members.at(i))
                members.append(entry.toLongLong());
        }
    }
    qint64 total = 0;
    for (qint64 pid : members) {
        // A process that ended since the listing has no such file and is left out.
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        // The line reads like "Pss:   1234 kB". The colon in the prefix keeps out the more
        // detailed lines such as Pss_Anon.
        for (const QByteArray &l : rollup.readAll().split('\n'))
            if (l.startsWith("Pss:"))
                total += l.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return total;
}

// Milliseconds from exec to the first stderr line holding each marker (-1: not seen).
QList<double> waitForLines(QProcess &p, const QElapsedTimer &clock, const QList<QByteArray> &markers, int timeoutMs)
{
    QList<double> seen(markers.size(), -1);
    // Runs until no -1 is left, the time is up or the program has ended. The clock was started by
    // the caller before the launch, so the timeout counts from there too.
    while (clock.elapsed() < timeoutMs && std::count(seen.begin(), seen.end(), -1) > 0) {
        while (p.canReadLine()) {
            const QByteArray line = p.readLine();
            // A line is tested against all markers, and just the first match of each sets its
            // time.
            for (qsizetype i = 0; i < markers.size(); ++i)
                if (seen[i] < 0 && line.contains(markers[i]))
                    seen[i] = double(clock.nsecsElapsed()) / 1e6;
        }
        // Tested after the buffered lines are read, so what the program logged right before its
        // end still counts.
        if (p.state() == QProcess::NotRunning)
            break;
        // Returns as soon as output arrives, so the 50 ms limit how long the loop sleeps and do
        // not round the times.
        p.waitForReadyRead(50);
    }
    return seen;
}

// Starts the program with its log on the read channel and waits for the log lines; their times
// since the start.
QList<double> startAndWaitFor(QProcess &p, const QString &program, const QProcessEnvironment &env,
                              const QList<QByteArray> &markers)
{
    p.setProcessEnvironment(env);
    // waitForLines reads from the current channel, so it must be set to standard error first.
    // Standard output is thrown away, as nobody reads it.
    p.setReadChannel(QProcess::StandardError);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // Started before the process, so creating and loading it is part of each time.
    clock.start();
    p.start(program, {});
    return waitForLines(p, clock, markers, 30000);
}

// Asks the program to end and kills it only after 10 s. The caller must not start the next timed
// run earlier, since a launch beside a running instance would just hand over to it and exit.
void stop(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Measures from process start to the first complete line on standard output, so loading the binary
// is part of the latency. Gives -1 if no line comes within 30 s or the process ends without one.
double initializeLatency(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setReadChannel(QProcess::StandardOutput);
    QElapsedTimer clock;
    clock.start();
    p.start(program, arguments);
    // QProcess keeps the request until the process is up, so it can be written without waiting for
    // the start.
    p.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n");
    double ms = -1;
    while (clock.elapsed() < 30000) {
        // Asked before waiting, so a line that is already buffered is timed at once; part of a
        // line does not count.
        if (p.canReadLine()) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        if (!p.waitForReadyRead(50) && p.state() == QProcess::NotRunning)
            break;
    }
    // Closing its input tells a server on standard input that no more requests come. It then has
    // 15 s to end by itself before it is killed.
    p.closeWriteChannel();
    if (!p.waitForFinished(15000))
        p.kill();
    return ms;
}

// The X screen, to close the program's window the way a window manager does (WM_DELETE_WINDOW)
// and to see when it is mapped again.
class Screen
{
public:
    // Connects to the display named in the environment. If that fails, m_root stays 0 and usable()
    // is false, and the other methods must not be called. Atom numbers belong to one X server, so
    // they are asked for by name.
    Screen()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_pid = atom("_NET_WM_PID");
        m_protocols = atom("WM_PROTOCOLS");
        m_delete = atom("WM_DELETE_WINDOW");
    }
    // xcb_connect returns an object even on failure, and it has to be released in that case too.
    ~Screen() { xcb_disconnect(m_connection); }
    bool usable() const { return m_root != 0; }

    // The process's top-level windows that are on screen.
    QList<xcb_window_t> shownWindows(qint64 pid)
    {
        QList<xcb_window_t> shown;
        // Looks at the root's direct children only. A window manager that puts windows into frames
        // of its own would make them grandchildren, so this fits a bare X server such as Xvfb.
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return shown;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_property_reply_t *owner = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, children[i], m_pid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            // The property must be exactly one 32-bit number before it is read as a process id; a
            // window without it has a value length of 0.
            const bool ours = owner && xcb_get_property_value_length(owner) == 4 &&
                *static_cast<const quint32 *>(xcb_get_property_value(owner)) == quint32(pid);
            // xcb hands each reply over as malloc'ed memory, so it is freed on each path, also
            // before the continue. Freeing a null reply is harmless.
            free(owner);
            if (!ours)
                continue;
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            // Viewable means that the window and its ancestors are mapped. The reply is null if
            // the window vanished since the tree was read.
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                shown << children[i];
            free(attributes);
        }
        free(tree);
        return shown;
    }

    // Sends a request the program can answer in its own way, such as hiding in the tray.
    // Destroying the window from outside would skip that handling.
    void askToClose(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        // The type names the protocol family and the first data word the protocol in it, which is
        // how toolkits recognise a close request.
        event.type = m_protocols;
        event.data.data32[0] = m_delete;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the X server delivers the event to the client that created the
        // window.
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        // xcb collects requests in a buffer, so without the flush the message could wait there.
        xcb_flush(m_connection);
    }

private:
    // Has the X server create the name if it does not know it yet. Gives 0 when no reply comes.
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, quint16(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : 0;
        free(reply);
        return a;
    }

    xcb_connection_t *m_connection = nullptr;
    // Stays 0 without a connection, which is what usable() tests.
    xcb_window_t m_root = 0;
    xcb_atom_t m_pid = 0, m_protocols = 0, m_delete = 0;
};

// Polls until `done` holds or `timeoutMs` passed, reading the program's log meanwhile so that it
// never waits on a full pipe; false on timeout.
template<typename F> bool pollUntil(QProcess &program, F done, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the first wait, so one that already holds costs no time.
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        // This wait is also the pause between two tests, so a change is noticed within about 2 ms.
        if (program.waitForReadyRead(2))
            program.readAllStandardError();
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("INBOX messages."),
                                      QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Timed starts."), QStringLiteral("n"),
                                  QStringLiteral("5"));
    const QCommandLineOption hold(QStringLiteral("hold"), QStringLiteral("Seconds before the PSS reading."),
                                  QStringLiteral("s"), QStringLiteral("30"));
    // The path set at build time is the default; the option allows timing another binary.
    const QCommandLineOption binary(QStringLiteral("orvelle"), QStringLiteral("The program."), QStringLiteral("path"),
                                    QStringLiteral(ORVELLE_BINARY_PATH));
    parser.addOptions({messages, runs, hold, binary});
    parser.addHelpOption();
    parser.process(app);
    const QString program = parser.value(binary);

    // Home, data, config and cache directories all point into this temporary directory, so the
    // launched program does not touch the user's own mail or settings. It is removed when main
    // returns.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    env.remove(QStringLiteral("ORVELLE_TEST_RUN"));
    // A platform set by the user is kept. Otherwise xcb is chosen, as Screen can only find X
    // windows.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")));
    {
        const QString dataDir = home.path() + QStringLiteral("/.local/share/pellor/Email");
        QDir().mkpath(dataDir);
        // Lives in this inner block so that it is closed again before the first launch.
        EmailDatabase database(dataDir + QStringLiteral("/email.db"));
        QElapsedTimer seeding;
        seeding.start();
        test::MailSeed().seed(database, parser.value(messages).toInt());
        std::printf("seeded %d messages in %.1f s\n", parser.value(messages).toInt(), seeding.elapsed() / 1000.0);
    }
    // The first run marks the onboarding done, so no sheet covers the later windows.
    QFile defaults(home.path() + QStringLiteral("/.config/com.tarnwick.orvelle/defaults.json"));
    // Opening a file for writing does not create its directory.
    QDir().mkpath(QFileInfo(defaults).path());
    if (defaults.open(QIODevice::WriteOnly))
        defaults.write("{\"hasCompletedOnboarding\": true, \"hasShownWelcome\": true}\n");
    // Closing writes the buffered text out, which must happen before the first start reads it.
    defaults.close();

    QList<double> painted, listed;
    for (int i = 0; i < parser.value(runs).toInt(); ++i) {
        QProcess p;
        // The times come back in the order of the markers: the window at index 0, the list at
        // index 1.
        const QList<double> seen = startAndWaitFor(p, program, env, {"main window painted", "messageList painted"});
        painted << seen[0];
        listed << seen[1];
        stop(p);
    }
    std::printf("exec -> main window painted, over %lld runs: median %.0f ms (target <= 300)\n",
                qlonglong(painted.size()), median(painted));
    std::printf("exec -> INBOX list painted:  median %.0f ms (target <= 900)\n", median(listed));

    {
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        startAndWaitFor(p, program, env, {"messageList painted"});
        // The hold counts from the launch and not from the painted list: if the list takes 1 s, 29
        // of the 30 s remain.
        const qint64 holdMs = parser.value(hold).toLongLong() * 1000;
        while (clock.elapsed() < holdMs) {
            p.waitForReadyRead(500);
            // Reading and dropping the log keeps the program from blocking on a full pipe while it
            // sits idle.
            p.readAllStandardError();
        }
        // Read while the program still runs, since the process tree is found from its live process
        // id.
        std::printf("PSS after %lld s: %.1f MiB (target <= 250)\n", holdMs / 1000, pssKiB(p.processId()) / 1024.0);
        stop(p);
    }

    // A second launch while the first runs: it hands its link over and ends (goal < 1 s).
    {
        QProcess first;
        startAndWaitFor(first, program, env, {"main window painted"});
        QList<double> handover;
        // The id is freshly made, so no seeded message has it, and the time is that of the
        // hand-over.
        const QString link =
            QStringLiteral("orvelle://message/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        for (int i = 0; i < parser.value(runs).toInt(); ++i) {
            QProcess second;
            second.setProcessEnvironment(env);
            second.setStandardOutputFile(QProcess::nullDevice());
            second.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer launch;
            launch.start();
            second.start(program, {link});
            const bool ended = second.waitForFinished(30000);
            // A launch that does not end in 30 s or reports an error is entered as -1 and not as a
            // fast run.
            handover << (ended && second.exitCode() == 0 ? double(launch.nsecsElapsed()) / 1e6 : -1);
            first.readAllStandardError();
        }
        std::printf("second launch with a link -> exit, over %lld runs: median %.0f ms (target <= 300)\n",
                    qlonglong(handover.size()), median(handover));
        stop(first);
    }

    // A launch after the window was closed: the running program shows its window again.
    {
        Screen screen;
        QProcess first;
        startAndWaitFor(first, program, env, {"messageList painted"});
        QList<double> reshown;
        int unclosed = 0;
        // Without a usable display the loop is skipped, and the summary shows 0 runs and a median
        // of -1.
        for (int i = 0; screen.usable() && i < parser.value(runs).toInt(); ++i) {
            const QList<xcb_window_t> windows = screen.shownWindows(first.processId());
            // With no window on screen there is nothing to close, so the remaining rounds are
            // given up.
            if (windows.isEmpty())
                break;
            // All top-level windows have to go, since one left open would make the check for the
            // window's return succeed at once.
            for (xcb_window_t w : windows)
                screen.askToClose(w);
            if (!pollUntil(
                    first, [&] { return screen.shownWindows(first.processId()).isEmpty(); }, 10000)) {
                // A window still open after 10 s gives no sample; the round is counted apart so
                // that it does not distort the median.
                ++unclosed;
                continue;
            }
            // Settled in the tray, as a user comes back later.
            pollUntil(
                first, [] { return false; }, 1000);
            QProcess again;
            again.setProcessEnvironment(env);
            again.setStandardOutputFile(QProcess::nullDevice());
            again.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer launch;
            launch.start();
            again.start(program, {});
            // The end is read from the X server and not from the log: the time stops when a window
            // of the first process is viewable, though it was the second process that was started.
            const bool back = pollUntil(
                first, [&] { return !screen.shownWindows(first.processId()).isEmpty(); }, 30000);
            reshown << (back ? double(launch.nsecsElapsed()) / 1e6 : -1);
            // The second process must be gone before the next round starts another one.
            again.waitForFinished(30000);
            // A condition that never holds makes this a pause of half a second in which the log is
            // still read.
            pollUntil(
                first, [] { return false; }, 500);
        }
        if (unclosed > 0)
            std::printf("the window did not close in %d of the runs\n", unclosed);
        std::printf("launch after closing the window -> window on screen, over %lld runs: median %.0f ms "
                    "(target <= 500)\n",
                    qlonglong(reshown.size()), median(reshown));
        stop(first);
    }

    // The two programs take turns, so a change in the machine's load hits both alike and the ratio
    // of their medians stays meaningful: 36 ms against 30 ms gives 1.2.
    QList<double> full, core;
    for (int i = 0; i < parser.value(runs).toInt(); ++i) {
        full << initializeLatency(program, {QStringLiteral("--mcp-stdio")}, env);
        core << initializeLatency(QStringLiteral(MCP_CORE_SERVER_PATH), {}, env);
    }
    std::printf("MCP initialize: full binary median %.1f ms, core-only %.1f ms, ratio %.2f (target <= 1.2)\n",
                median(full), median(core), median(full) / median(core));
    // Results are judged by the printed targets; the exit code does not reflect them.
    return 0;
}
