// Idle cost of the application window: the real orvelle on an account of the loopback rig's
// Dovecot, push (IDLE) connected, nothing happening. After the start has settled, the CPU time of
// the program's main thread (the GUI thread, where the window paints) over 60 s as a share of one
// core (target < 1 %), beside the whole process's. The push badge's halo is the only thing on the
// screen that moves.
// Needs the rig and a display: scripts/bench ui_idle_window_bench, or
//   scripts/test-env xvfb-run -a build/bench/bench/ui_idle_window_bench [--seconds N] [--orvelle PATH]
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "platform/secret_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>
#include <optional>
#include <unistd.h>

using namespace orvelle;

namespace {

// Builds a throwaway home holding one mail account, runs the real program in it, and works out its
// idle CPU share from the kernel's tick counters. The account, password and settings must all be
// in place before the program starts. From then on main gathers the program's output into one log,
// and that log decides when push is up and whether it failed during the measurement. The exit code
// reflects setup and push, not the CPU target, which is just printed.
constexpr char pushConnected[] = "进入 IDLE 状态";

// utime + stime of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat, in clock ticks; -1 when gone.
qint64 cpuTicks(const QString &statPath)
{
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // The command name may hold spaces; the fields after it start past its closing parenthesis.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong(); // fields 14 and 15 of the line
}

// An unset variable and an empty one both fall back to the script in the source tree.
QString rigFixture()
{
    const QString given = qEnvironmentVariable("ORVELLE_RIG_FIXTURE");
    return given.isEmpty() ? QStringLiteral(ORVELLE_SOURCE_DIR "/scripts/rig/fixture") : given;
}

// Blocks until the script ends. A script that cannot start, one still running after 300 000 ms and
// one with a non-zero exit code all give nullopt, so empty output still counts as success.
std::optional<QByteArray> runFixture(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{rigFixture(), QStringLiteral("--rig"), qEnvironmentVariable("ORVELLE_RIG_DIR")} + args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "rig fixture %s failed: %s\n", qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("measured idle time"),
                                     QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption settle(QStringLiteral("settle"), QStringLiteral("seconds after push connected"),
                                    QStringLiteral("s"), QStringLiteral("15"));
    const QCommandLineOption binary(QStringLiteral("orvelle"), QStringLiteral("the program"), QStringLiteral("path"),
                                    QStringLiteral(ORVELLE_BINARY_PATH));
    parser.addOptions({seconds, settle, binary});
    parser.addHelpOption();
    parser.process(app);
    // Comes after the option parsing, so --help works without a rig. Exit code 2 tells a missing
    // environment from a failed run, which gives 1.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("ORVELLE_RIG_DIR")) {
        std::fprintf(stderr, "needs the mail rig and a display: scripts/test-env xvfb-run -a %s\n", argv[0]);
        return 2;
    }

    // A rig user with some mail, stored as the application stores an account.
    const QList<QByteArray> credentials =
        runFixture({QStringLiteral("new-user"), QStringLiteral("--prefix"), QStringLiteral("idlebench")})
            .value_or(QByteArray())
            .trimmed()
            .split(' ');
    // A failed fixture becomes an empty array, which splits into one empty part and so ends here
    // too. The trim before the split keeps the output's newline out of the password.
    if (credentials.size() != 2)
        return 1;
    const QString address = QString::fromUtf8(credentials.at(0));
    const QString password = QString::fromUtf8(credentials.at(1));
    if (!runFixture({QStringLiteral("generate"), QStringLiteral("300"), QStringLiteral("--user"), address,
                     QStringLiteral("--mailbox"), QStringLiteral("INBOX")}))
        return 1;

    const QString root =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/orvelle-idle-bench");
    // Leftovers of an earlier run would bring a second account and an old mailbox state into the
    // measurement.
    QDir(root).removeRecursively();
    const QString home = root + QStringLiteral("/home");
    // The empty entry stands for the home directory itself. mkpath also creates the parents, but
    // the owner-only mode is set just on the paths listed; the XDG rules ask for that mode on the
    // runtime directory.
    for (const char *sub : {"", "/.local/share/pellor/Email", "/.cache", "/.config/com.tarnwick.orvelle", "/runtime"}) {
        const QString dir = home + QLatin1String(sub);
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EmailAccount::Fields fields;
    fields.emailAddress = address;
    fields.displayName = QStringLiteral("Idle");
    fields.imapHost = qEnvironmentVariable("ORVELLE_RIG_IMAP_HOST");
    fields.imapPort = qEnvironmentVariable("ORVELLE_RIG_IMAP_TLS_PORT").toLongLong();
    fields.imapEncryption = EmailEncryption::ssl;
    fields.smtpHost = qEnvironmentVariable("ORVELLE_RIG_SMTP_HOST");
    fields.smtpPort = qEnvironmentVariable("ORVELLE_RIG_SMTP_TLS_PORT").toLongLong();
    fields.smtpEncryption = EmailEncryption::ssl;
    fields.isDefault = true;
    fields.applyPreset = false;
    const EmailAccount account(fields);
    {
        // The block destroys this database object before the program starts on the same file.
        EmailDatabase db(home + QStringLiteral("/.local/share/pellor/Email/email.db"));
        if (!db.isOpen()) {
            std::fprintf(stderr, "cannot open the database: %s\n", qPrintable(db.openError()));
            return 1;
        }
        db.write([&](SqliteConnection &c) { EmailAccountRow::upsert(c, account); });
    }
    // The key is the account id in upper case without braces. The removal at the end must build
    // the same service and key, or the entry stays behind.
    const SecretStatus stored = SecretStore::shared()->store(QStringLiteral("com.pellor.email"),
                                                             account.id.toString(QUuid::WithoutBraces).toUpper(),
                                                             password, QStringLiteral("Orvelle idle bench"));
    if (!stored.ok()) {
        std::fprintf(stderr, "cannot store the password: %s\n", qPrintable(stored.error));
        return 1;
    }
    QFile settings(home + QStringLiteral("/.config/com.tarnwick.orvelle/defaults.json"));
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write(R"({"hasCompletedOnboarding": true, "hasShownWelcome": true})") < 0)
        return 1;
    // Flushes the file, so that the program finds the whole JSON when it starts.
    settings.close();

    // These changes reach the child alone; the bench keeps its own environment, and with it its
    // own cache path and secret store.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    // Overrides an inherited offscreen setting: the window has to paint on the X display checked
    // for above.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("ORVELLE_TEST_RUN"));
    // Chromium, inside Qt WebEngine, refuses to run as root with its sandbox on.
    if (geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    QProcess program;
    program.setProcessEnvironment(env);
    // Both output streams land in one log, so the searches below need not know which of them a
    // message was written to.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(parser.value(binary), {});
    if (!program.waitForStarted(30000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(parser.value(binary)));
        return 1;
    }
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    // Reads output for the given time, or until the program ends. No event loop runs here, so
    // these calls are what empties the pipe; a program left unread could block on a full one. Each
    // wait lasts at most 500 ms, and the added 1 keeps the timeout from being 0 when the time is
    // just up.
    const auto readFor = [&](qint64 ms) {
        const qint64 until = clock.elapsed() + ms;
        while (clock.elapsed() < until && program.state() == QProcess::Running) {
            program.waitForReadyRead(int(std::min<qint64>(500, until - clock.elapsed() + 1)));
            log += program.readAll();
        }
    };
    // The log is searched after each 500 ms slice, so the connect time printed below can be up to
    // about half a second late.
    while (!log.contains(pushConnected) && clock.elapsed() < 120000 && program.state() == QProcess::Running)
        readFor(500);
    if (!log.contains(pushConnected)) {
        std::fprintf(stderr, "push did not connect; the program wrote (last 4000 bytes):\n%s\n",
                     log.right(4000).constData());
        return 1;
    }
    std::printf("push connected %.1f s after the start\n", clock.elapsed() / 1000.0);
    readFor(parser.value(settle).toLongLong() * 1000);

    const qint64 pid = program.processId();
    // On Linux the main thread's id equals the process id, hence the same number twice. The
    // process file sums all threads, but not child processes.
    const QString mainStat = QStringLiteral("/proc/%1/task/%1/stat").arg(pid);
    const QString processStat = QStringLiteral("/proc/%1/stat").arg(pid);
    const qint64 idleMs = parser.value(seconds).toLongLong() * 1000;
    const qint64 mainBefore = cpuTicks(mainStat), processBefore = cpuTicks(processStat);
    // The log up to here is left out of the failure search, so a push error during the settling
    // time does not count.
    const qint64 logBefore = log.size();
    QElapsedTimer measured;
    measured.start();
    readFor(idleMs);
    const qint64 mainAfter = cpuTicks(mainStat), processAfter = cpuTicks(processStat);
    // The time really spent, not the time asked for, since readFor can overrun a little.
    const double wall = measured.elapsed() / 1000.0;
    if (mainBefore < 0 || mainAfter < 0 || program.state() != QProcess::Running) {
        std::fprintf(stderr, "the program ended while idle:\n%s\n", log.right(4000).constData());
        return 1;
    }
    // With 100 ticks a second, 30 ticks over 60 s are 0.3 s of CPU, so 0.5 %. The process figure
    // can pass 100 % when several threads are busy at once.
    const double tick = double(sysconf(_SC_CLK_TCK));
    const double mainShare = 100.0 * (mainAfter - mainBefore) / tick / wall;
    const double processShare = 100.0 * (processAfter - processBefore) / tick / wall;
    const bool stillPushing = !log.mid(logBefore).contains("IDLE 失败");
    std::printf("process CPU over %.0f s idle: %.2f %% of a core (all threads)\n", wall, processShare);
    std::printf("main-thread CPU over %.0f s idle, push connected%s: %.2f %% of a core (target < 1)\n", wall,
                stillPushing ? "" : " (push dropped meanwhile)", mainShare);
    // Asks the program to quit and forces it after 20 s. The password is removed after that, so
    // the program does not lose it while still running.
    program.terminate();
    if (!program.waitForFinished(20000))
        program.kill();
    SecretStore::shared()->remove(QStringLiteral("com.pellor.email"),
                                  account.id.toString(QUuid::WithoutBraces).toUpper());
    return stillPushing ? 0 : 1;
}
