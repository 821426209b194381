// Start-up benchmark of the application window: runs the real orvelle over a seeded database of
// 100 000 INBOX messages, five times, and prints the median time from exec to the StartupProbe
// line (the "messageList" painted with rows). Then, in one more run, the PSS of the process tree
// 30 s after the start and after one message was opened, and whether a web engine process ran
// before the first body; and in a last run the PSS after a short session (18 bodies, a search
// and a scroll). The newest messages carry a reading mix (mostly HTML newsletters with remote
// images held back, some plain text), so the bodies opened are the web pages a real inbox shows; a
// body the probe did not see painted makes the figure invalid and the bench fail.
// Needs a display: xvfb-run -a bench/ui_start_bench [--messages N] [--runs N] [--hold S] [--orvelle PATH]
#include "database/email_database.h"
#include "mail_seed.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace orvelle;

namespace {

// The probe's line for the list; the window's own first paint comes earlier under the same tag.
constexpr char listPainted[] = "[StartupProbe] messageList painted";
// The newest messages with realistic bodies; the session opens the first 18.
constexpr int readingMix = 200;
constexpr int sessionBodies = 18;

// The web engine's library: tens of MiB of its pages are resident in each engine process, and
// PSS splits a shared page among every process that maps it, so a web engine running elsewhere on
// the machine (another program, a test) lowers the tree's PSS by as much.
constexpr char engineLibrary[] = "libQt6WebEngineCore";

struct Tree {
    qint64 pssKiB = 0;
    // The PSS with the engine library's pages counted as the tree's alone (each resident page
    // once), the rest as PSS: the figure on a machine where nothing else runs the web engine. -1
    // without access to the page frames (root only).
    qint64 ownKiB = -1;
    // Processes outside the tree that map the web engine's library.
    int outsideEngineUsers = 0;
    QStringList names;
};

// The frames of the resident pages of the web engine's library in a process, from
// /proc/<pid>/pagemap, and the library's PSS there; false when the frame numbers are hidden.
bool addEngineFrames(qint64 pid, QSet<quint64> &frames, qint64 &enginePssKiB)
{
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 page = sysconf(_SC_PAGESIZE);
    bool inEngine = false;
    bool hidden = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> range = line.split(' ').value(0).split('-');
        bool isRange = range.size() == 2;
        if (isRange)
            range.at(1).toULongLong(&isRange, 16);
        if (isRange) {
            inEngine = line.contains(engineLibrary);
            if (!inEngine)
                continue;
            const quint64 from = range.at(0).toULongLong(nullptr, 16), to = range.at(1).toULongLong(nullptr, 16);
            if (!pagemap.seek(qint64(from / page) * 8))
                continue;
            const QByteArray entries = pagemap.read(qint64((to - from) / page) * 8);
            const auto *e = reinterpret_cast<const quint64 *>(entries.constData());
            for (qsizetype i = 0; i < entries.size() / 8; ++i) {
                if (!(e[i] >> 63)) // not resident
                    continue;
                const quint64 frame = e[i] & ((1ULL << 55) - 1);
                if (!frame)
                    hidden = true;
                frames.insert(frame);
            }
        } else if (inEngine && line.startsWith("Pss:")) {
            enginePssKiB += line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return !hidden;
}

// The process and all its descendants, from /proc.
Tree processTree(qint64 root)
{
    QHash<qint64, qint64> parentOf;
    QHash<qint64, QString> nameOf;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        nameOf.insert(pid, QString::fromUtf8(line.mid(open + 1, close - open - 1)));
        parentOf.insert(pid, line.mid(close + 2).split(' ').value(1).toLongLong());
    }
    QList<qint64> members{root};
    for (qsizetype i = 0; i < members.size(); ++i)
        for (auto it = parentOf.constBegin(); it != parentOf.constEnd(); ++it)
            if (it.value() == members.at(i))
                members.append(it.key());
    Tree tree;
    QSet<quint64> frames;
    qint64 enginePssKiB = 0;
    bool framesKnown = true;
    for (qint64 pid : members) {
        framesKnown = addEngineFrames(pid, frames, enginePssKiB) && framesKnown;
        tree.names << nameOf.value(pid);
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!rollup.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &l : rollup.readAll().split('\n'))
            if (l.startsWith("Pss:"))
                tree.pssKiB += l.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    if (framesKnown)
        tree.ownKiB = tree.pssKiB - enginePssKiB + qint64(frames.size()) * sysconf(_SC_PAGESIZE) / 1024;
    for (auto it = nameOf.constBegin(); it != nameOf.constEnd(); ++it) {
        if (members.contains(it.key()))
            continue;
        QFile maps(QStringLiteral("/proc/%1/maps").arg(it.key()));
        if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains(engineLibrary))
            ++tree.outsideEngineUsers;
    }
    return tree;
}

// "; 301.2 MiB with the engine library its own (4 processes elsewhere map it)".
QString alone(const Tree &tree)
{
    if (tree.ownKiB < 0)
        return QStringLiteral("; the engine library's share unknown (not root)");
    return QStringLiteral("; %1 MiB with the engine library its own (%2 processes elsewhere map it)")
        .arg(QString::number(tree.ownKiB / 1024.0, 'f', 1), QString::number(tree.outsideEngineUsers));
}

bool treeHasWebEngine(const Tree &tree)
{
    return std::any_of(tree.names.begin(), tree.names.end(),
                       [](const QString &n) { return n.startsWith(QLatin1String("QtWebEngine")); });
}

class Run
{
public:
    Run(const QString &binary, const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProgram(binary);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardError);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_clock.start();
        m_process.start();
    }
    ~Run()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Milliseconds from exec until a stderr line containing `marker`; -1 on timeout or exit.
    double waitForLine(const QByteArray &marker, int timeoutMs)
    {
        while (m_clock.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine();
                m_log += line;
                if (line.contains(marker))
                    return double(m_clock.nsecsElapsed()) / 1e6;
            }
            if (m_process.state() == QProcess::NotRunning)
                return -1;
            m_process.waitForReadyRead(100);
        }
        return -1;
    }
    void waitUntil(qint64 ms)
    {
        while (m_clock.elapsed() < ms) {
            m_process.waitForReadyRead(int(std::min<qint64>(500, ms - m_clock.elapsed() + 1)));
            m_log += m_process.readAllStandardError();
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QByteArray log() const { return m_log + const_cast<QProcess &>(m_process).readAllStandardError(); }

private:
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_log;
};

// The last line of the log holding `marker`, without its end of line.
QString lastLineWith(const QByteArray &log, const char *marker)
{
    const qsizetype at = log.lastIndexOf(marker);
    if (at < 0)
        return QStringLiteral("no \"%1\" line").arg(QString::fromUtf8(marker));
    const qsizetype start = log.lastIndexOf('\n', at) + 1;
    const qsizetype end = log.indexOf('\n', at);
    return QString::fromUtf8(log.mid(start, end < 0 ? -1 : end - start)).trimmed();
}

// The probe's session line: "... N bodies painted (W web pages, T texts), M missed; search listed R rows".
struct Session {
    int painted = -1;
    int webPages = -1;
    int missed = -1;
    int searchRows = -1;
};
Session parseSession(const QString &line)
{
    static const QRegularExpression shape(QStringLiteral(
        R"((\d+) bodies painted \((\d+) web pages, \d+ texts\), (\d+) missed; search listed (-?\d+) rows)"));
    const QRegularExpressionMatch m = shape.match(line);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption messages(QStringLiteral("messages"), QStringLiteral("INBOX messages"), QStringLiteral("n"),
                                      QStringLiteral("100000"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("timed starts"), QStringLiteral("n"),
                                  QStringLiteral("5"));
    const QCommandLineOption hold(QStringLiteral("hold"), QStringLiteral("seconds before the memory reading"),
                                  QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption binary(QStringLiteral("orvelle"), QStringLiteral("the program"), QStringLiteral("path"),
                                    QStringLiteral(ORVELLE_BINARY_PATH));
    parser.addOptions({messages, runs, hold, binary});
    parser.addHelpOption();
    parser.process(app);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no display: run it as  xvfb-run -a %s\n", argv[0]);
        return 2;
    }

    // A private home for the program: its database, settings and caches.
    const QString root =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-ui-bench");
    QDir(root).removeRecursively();
    const QString home = root + QStringLiteral("/home");
    for (const char *sub : {"", "/.local/share/pellor/Email", "/.cache", "/.config", "/runtime"}) {
        const QString dir = home + QLatin1String(sub);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        QElapsedTimer t;
        t.start();
        EmailDatabase db(home + QStringLiteral("/.local/share/pellor/Email/email.db"));
        if (!db.isOpen()) {
            std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(db.openError()));
            return 1;
        }
        test::MailSeed().withReadingMix(readingMix).seed(db, parser.value(messages).toInt());
        std::printf("seeded %d INBOX messages in %.1f s\n", parser.value(messages).toInt(), t.elapsed() / 1000.0);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // The engine's sandbox refuses to start as root (containers, CI machines).
    if (geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    const QString program = parser.value(binary);

    // A first start that is not counted: it creates the settings and warms the file cache, as
    // every start after the first finds them.
    {
        Run warm(program, env);
        if (warm.waitForLine(listPainted, 60000) < 0) {
            std::fprintf(stderr, "no StartupProbe line; the program wrote:\n%s\n", warm.log().constData());
            return 1;
        }
    }
    QList<double> times;
    for (int i = 0; i < parser.value(runs).toInt(); ++i) {
        Run run(program, env);
        const double ms = run.waitForLine(listPainted, 60000);
        if (ms < 0) {
            std::fprintf(stderr, "run %d: no StartupProbe line\n%s\n", i + 1, run.log().constData());
            return 1;
        }
        std::printf("  start %d: %.0f ms\n", i + 1, ms);
        times << ms;
    }
    std::printf("start to messageList painted with rows: median %.0f ms of %lld (goal <= 900 ms)\n", median(times),
                qint64(times.size()));

    const qint64 holdMs = parser.value(hold).toLongLong() * 1000;
    env.insert(QStringLiteral("ORVELLE_STARTUP_PROBE_OPEN"), QString::number(holdMs + 500));
    // Ended before the session's start: a second start while it runs only hands over to it.
    auto run = std::make_unique<Run>(program, env);
    if (run->waitForLine(listPainted, 60000) < 0) {
        std::fprintf(stderr, "memory run: no StartupProbe line\n");
        return 1;
    }
    run->waitUntil(holdMs);
    const Tree idle = processTree(run->pid());
    std::printf("PSS of the process tree %lld s after start: %.1f MiB (%lld processes; web engine running: %s; goal "
                "<= 290 MiB)%s\n",
                holdMs / 1000, idle.pssKiB / 1024.0, qint64(idle.names.size()), treeHasWebEngine(idle) ? "yes" : "no",
                qPrintable(alone(idle)));
    std::printf("PSS %lld s after start, engine library its own: %.1f MiB (target <= 250)\n", holdMs / 1000,
                (idle.ownKiB >= 0 ? idle.ownKiB : idle.pssKiB) / 1024.0);
    const double shown = run->waitForLine("body shown", int(holdMs + 60000));
    bool valid = true;
    if (shown < 0) {
        valid = false;
        std::printf("MISSED: the first message's body was not painted after its click, no figure (%s)\n",
                    qPrintable(lastLineWith(run->log(), "body missed")));
        std::fprintf(stderr, "the program wrote (last 4000 bytes):\n%s\n", run->log().right(4000).constData());
    } else {
        // Let the renderer settle before reading.
        run->waitUntil(qint64(shown) + 3000);
        const Tree opened = processTree(run->pid());
        std::printf("PSS of the process tree after opening one message: %.1f MiB (%lld processes: %s)%s\n",
                    opened.pssKiB / 1024.0, qint64(opened.names.size()),
                    qPrintable(opened.names.join(QStringLiteral(", "))), qPrintable(alone(opened)));
    }

    const bool idleHadWebEngine = treeHasWebEngine(idle);
    run.reset();

    // A short session: 18 bodies read one after another, a search and a scroll down the list.
    env.remove(QStringLiteral("ORVELLE_STARTUP_PROBE_OPEN"));
    env.insert(QStringLiteral("ORVELLE_STARTUP_PROBE_SESSION"), QStringLiteral("3000"));
    Run session(program, env);
    const double done = session.waitForLine("session done", 300000);
    if (done < 0) {
        std::printf("the short session did not finish\n");
        std::fprintf(stderr, "the program wrote (last 4000 bytes):\n%s\n", session.log().right(4000).constData());
        return 1;
    }
    session.waitUntil(qint64(done) + 3000);
    const Tree read = processTree(session.pid());
    // What the probe saw: every body painted, most of them web pages, and a search that changed
    // the list.
    const QByteArray log = session.log();
    const Session seen = parseSession(lastLineWith(log, "session done"));
    // The list is the account's whole mail (a few plain sent and draft messages among the
    // newest): most bodies, not all of the seed's share, are pages.
    const int leastPages = sessionBodies * 2 / 3;
    QStringList faults;
    if (seen.painted != sessionBodies)
        faults << QStringLiteral("%1 of %2 bodies painted")
                      .arg(QString::number(seen.painted), QString::number(sessionBodies));
    if (seen.webPages < leastPages)
        faults << QStringLiteral("%1 web pages, fewer than %2")
                      .arg(QString::number(seen.webPages), QString::number(leastPages));
    if (seen.missed != 0 || log.contains("body missed"))
        faults << QStringLiteral("%1 missed (%2)").arg(QString::number(seen.missed), lastLineWith(log, "body missed"));
    if (seen.searchRows < 0 || log.contains("search missed"))
        faults << QStringLiteral("the search did not change the list");
    std::printf("session: %d bodies painted (%d web pages, %d texts), %d missed; search listed %d rows\n", seen.painted,
                seen.webPages, seen.painted - seen.webPages, seen.missed, seen.searchRows);
    if (!faults.isEmpty()) {
        valid = false;
        std::printf("MISSED: the session is not what it claims, no figure: %s\n",
                    qPrintable(faults.join(QStringLiteral("; "))));
        std::fprintf(stderr, "the program wrote (last 4000 bytes):\n%s\n", log.right(4000).constData());
    } else {
        std::printf("PSS of the process tree after 18 bodies, a search and a scroll: %.1f MiB%s; %lld processes, web "
                    "engine running: %s\n",
                    read.pssKiB / 1024.0, qPrintable(alone(read)), qint64(read.names.size()),
                    treeHasWebEngine(read) ? "yes" : "no");
        // The figure judged: the PSS with the engine library the tree's own where that is known
        // (what PSS reads where no other web engine runs), else the PSS.
        std::printf("PSS after 18 bodies, a search and a scroll, engine library its own: %.1f MiB (target <= 320)\n",
                    (read.ownKiB >= 0 ? read.ownKiB : read.pssKiB) / 1024.0);
    }
    // Once the idle process has given back what it freed (the database's page cache and the heap
    // after 2 s without a database job; a figure, not judged).
    session.waitUntil(qint64(done) + 10000);
    const Tree settled = processTree(session.pid());
    std::printf("PSS of the process tree 10 s after the session: %.1f MiB%s\n", settled.pssKiB / 1024.0,
                qPrintable(alone(settled)));
    for (const QByteArray &line : log.split('\n'))
        if (line.contains("[StartupProbe] body painted"))
            std::printf("  %s\n", line.mid(line.indexOf("row")).constData());
    return idleHadWebEngine || !valid ? 1 : 0;
}
