// The real binary against this process, which plays the running instance on the session bus: a
// second launch hands its link over and exits, xdg-open reaches it through the desktop entry, the
// command line picks the mode, and MCP mode needs no display.
#include "app_test_support.h"
#include "database/email_database.h"
#include "mail_seed.h"
#include "model/email_deep_link.h"
#include "preferences/app_version_manager.h"
#include "test_env.h"
#include "test_registry.h"
#include "ui/app/app_delegate.h"
#include "ui/app/app_launch_service.h"
#include "ui/app/application_bus.h"
#include "ui/app/status_bar_manager.h"
#include "ui/common/app_notifications.h"
#include "ui/common/window_mode.h"
#include "ui_test_fixture.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMultiHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

Q_DECLARE_METATYPE(orvelle::EmailDeepLink)

namespace {

const QString kMessageLink = QStringLiteral("orvelle://message/6B1F3A6E-1D2C-4C3B-9A8E-0123456789AB");

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Runs the program to its end while this thread keeps answering the bus.
struct Run {
    int exitCode = -1;
    qint64 ms = 0;
    QByteArray err;
};
// The command lines of a process's descendants, read from /proc.
QStringList descendantCommandLines(qint64 pid)
{
    // Each process's parent, from its stat line (the command name in parentheses may hold spaces).
    QMultiHash<qint64, qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 id = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), id);
    }
    QStringList lines;
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        for (const qint64 child : children.values(parents.takeFirst())) {
            parents << child;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(child));
            if (cmdline.open(QIODevice::ReadOnly))
                lines << QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' '));
        }
    }
    return lines;
}

Run runToEnd(QProcess &p, const QString &program, const QStringList &arguments, int timeoutMs = 20000)
{
    QSignalSpy finished(&p, &QProcess::finished);
    QElapsedTimer timer;
    timer.start();
    p.start(program, arguments);
    if (!finished.wait(timeoutMs * slowdown())) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, timer.elapsed(), p.readAllStandardError()};
}

bool nameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(ApplicationBus::busName));
}

// Starts the program and reads its standard error until a line holds `marker`, the program
// ends, or `timeoutMs` (scaled by the run's slowdown) passes; what it wrote so far.
QByteArray startAndReadUntil(QProcess &p, const QByteArray &marker, int timeoutMs)
{
    p.start(QStringLiteral(ORVELLE_BINARY), {});
    if (!p.waitForStarted(10000 * slowdown()))
        return {};
    QByteArray err;
    QElapsedTimer timer;
    timer.start();
    while (!err.contains(marker) && timer.elapsed() < timeoutMs * slowdown() && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    return err;
}

} // namespace

class TestAppProcess : public QObject
{
    Q_OBJECT

    std::unique_ptr<UiTestFixture> m_fixture;
    std::unique_ptr<StatusBarManager> m_statusBar;
    std::unique_ptr<AppNotifications> m_notifications;
    std::unique_ptr<ApplicationBus> m_bus;
    std::unique_ptr<AppDelegate> m_delegate;

    // This process becomes the running instance.
    void becomeRunningInstance()
    {
        m_bus = std::make_unique<ApplicationBus>(QDBusConnection::sessionBus());
        QCOMPARE(m_bus->claim(), ApplicationBus::Claim::owned);
        m_delegate = std::make_unique<AppDelegate>(AppDelegate::Dependencies{
            m_fixture->preferences(), m_fixture->defaults(), *m_statusBar, *m_notifications, {}});
        m_delegate->attachApplicationBus(m_bus.get());
        m_delegate->applicationDidFinishLaunching();
    }

private Q_SLOTS:
    void initTestCase()
    {
        qRegisterMetaType<EmailDeepLink>();
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("needs a session bus (dbus-run-session)");
        QVERIFY(!nameOwned());
    }

    void init()
    {
        m_fixture = std::make_unique<UiTestFixture>();
        m_statusBar = std::make_unique<StatusBarManager>([] {
            auto *window = new QMainWindow;
            window->setCentralWidget(new QWidget(window));
            return window;
        });
        m_notifications = std::make_unique<AppNotifications>();
    }

    void cleanup()
    {
        m_delegate.reset();
        m_bus.reset();
        deleteTopLevelWidgets();
        m_notifications.reset();
        m_statusBar.reset();
        m_fixture.reset();
        QTRY_VERIFY(!nameOwned());
    }

    void secondLaunchHandsOver()
    {
        becomeRunningInstance();
        QSignalSpy opened(m_notifications.get(), &AppNotifications::emailDeepLinkOpened);
        QSignalSpy shown(m_statusBar.get(), &StatusBarManager::mainWindowShown);
        LogCapture log;

        QProcess second;
        second.setProcessEnvironment(childEnvironment());
        const Run run = runToEnd(second, QStringLiteral(ORVELLE_BINARY), {kMessageLink});
        QCOMPARE(run.exitCode, 0);
        qInfo("second launch with a link exited after %lld ms", run.ms);
        // The sanitizer build starts and ends every process that much slower.
        QVERIFY2(run.ms < 1000 * slowdown(), qPrintable(QString::number(run.ms)));
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().value<EmailDeepLink>(), EmailDeepLink::fromUrl(kMessageLink).value());
        QVERIFY(log.lines().contains(QStringLiteral("🔗 [AppDelegate] 深链打开: ") + kMessageLink));
        QTRY_COMPARE(shown.count(), 1);

        // A link of no kind: the warning only.
        QProcess third;
        third.setProcessEnvironment(childEnvironment());
        QCOMPARE(runToEnd(third, QStringLiteral(ORVELLE_BINARY), {QStringLiteral("orvelle://folder/x")}).exitCode, 0);
        QTRY_VERIFY(
            log.lines().contains(QStringLiteral("⚠️ [AppDelegate] 无法解析深链: orvelle://folder/x")));
        QTest::qWait(300);
        QCOMPARE(opened.count(), 1);

        // A plain relaunch shows the main window again.
        QProcess fourth;
        QProcessEnvironment env = childEnvironment();
        env.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("token-42"));
        fourth.setProcessEnvironment(env);
        QSignalSpy activated(m_bus.get(), &ApplicationBus::activateRequested);
        QCOMPARE(runToEnd(fourth, QStringLiteral(ORVELLE_BINARY), {}).exitCode, 0);
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.first().first().toString(), QStringLiteral("token-42"));
        QTRY_COMPARE(shown.count(), 2);
    }

    void mainWindowShowsTheMailView()
    {
        // A private home whose database holds a seeded INBOX.
        QTemporaryDir home;
        const QString data = home.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/pellor/Email")));
        int inbox = 0;
        {
            EmailDatabase db(data + QStringLiteral("/pellor/Email/email.db"));
            QVERIFY2(db.isOpen(), qPrintable(db.openError()));
            inbox = MailSeed().seed(db, 30).inboxCount;
        }
        QVERIFY(inbox > 0);
        QProcessEnvironment env = childEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));

        QProcess p;
        p.setProcessEnvironment(env);
        // The list of the real main window is painted with the mail of the database.
        QByteArray err = startAndReadUntil(p, "[StartupProbe] messageList painted with", 30000);
        QVERIFY2(err.contains("[StartupProbe] messageList painted with"), err.constData());
        QVERIFY(err.contains("[StartupProbe] main window painted after"));
        p.terminate();
        QVERIFY(p.waitForFinished(15000 * slowdown()));
        err += p.readAllStandardError();
        // A failed end names the last log lines (a sanitizer report ends the log).
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, err.right(4000).constData());
        QVERIFY2(p.exitCode() == 0, err.right(4000).constData());
        QVERIFY(err.contains("🧹 [AppDelegate] 应用即将退出，清理资源"));
    }

    // The start probe's short session, which the memory figures rest on, reads what it claims:
    // each row clicked shows its own body (pages for the newsletters), the search types into the
    // field and changes the list, and nothing is missed.
    void startProbeSessionOpensEveryBody()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs a display (xvfb-run)");
        QTemporaryDir home;
        const QString data = home.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/pellor/Email")));
        {
            EmailDatabase db(data + QStringLiteral("/pellor/Email/email.db"));
            QVERIFY2(db.isOpen(), qPrintable(db.openError()));
            MailSeed().withReadingMix(40).seed(db, 40);
        }
        QProcessEnvironment env = childEnvironment();
        // The web engine draws on a real screen.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("ORVELLE_STARTUP_PROBE_SESSION"), QStringLiteral("0"));
        if (::geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

        QProcess p;
        p.setProcessEnvironment(env);
        QByteArray err = startAndReadUntil(p, "[StartupProbe] session done", 120000);
        // The pages were drawn by a renderer, and the engine keeps no idle zygote for helpers
        // outside the sandbox (its GPU work and network service run in the application).
        const QStringList engine = descendantCommandLines(p.processId());
        p.terminate();
        p.waitForFinished(15000 * slowdown());
        err += p.readAllStandardError();
        const QString log = QString::fromUtf8(err);
        static const QRegularExpression done(QStringLiteral(
            R"(session done after \d+ ms: (\d+) bodies painted \((\d+) web pages, (\d+) texts\), (\d+) missed; search listed (\d+) rows)"));
        const QRegularExpressionMatch m = done.match(log);
        QVERIFY2(m.hasMatch(), qPrintable(log.right(4000)));
        QCOMPARE(m.captured(1).toInt(), 18);
        QCOMPARE(m.captured(4).toInt(), 0);
        QVERIFY(!log.contains(QStringLiteral("body missed")));
        QVERIFY(!log.contains(QStringLiteral("search missed")));
        // Of the 18 newest, three of the inbox are letters; the account's sent and draft mail,
        // plain text too, is listed among them.
        QVERIFY2(m.captured(2).toInt() >= 12, qPrintable(m.captured(0)));
        QVERIFY2(m.captured(3).toInt() >= 3, qPrintable(m.captured(0)));
        // One line per body, each for the row clicked, in order.
        for (int row = 0; row < 18; ++row)
            QVERIFY2(log.contains(QStringLiteral("body painted: row %1 (").arg(row)), qPrintable(QString::number(row)));
        // The search typed "invoice": five of the 40 subjects.
        QVERIFY2(m.captured(5).toInt() < 40, qPrintable(m.captured(0)));
        const QString processes = engine.join(u'\n');
        QVERIFY2(processes.contains(QLatin1String("--type=renderer")), qPrintable(processes));
        QVERIFY2(!processes.contains(QLatin1String("--no-zygote-sandbox")), qPrintable(processes));
        // The renderers offer the reader the collector.
        QVERIFY2(processes.contains(QLatin1String("--js-flags=--expose-gc")), qPrintable(processes));
    }

    void webEngineFlags_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("flags");
        QTest::newRow("none") << QByteArray() << QByteArray("--no-unsandboxed-zygote --js-flags=--expose-gc");
        QTest::newRow("spaces only") << QByteArray("  ")
                                     << QByteArray("--no-unsandboxed-zygote --js-flags=--expose-gc");
        QTest::newRow("others kept") << QByteArray("--disable-gpu ")
                                     << QByteArray("--disable-gpu --no-unsandboxed-zygote --js-flags=--expose-gc");
        QTest::newRow("already there") << QByteArray("--js-flags=--expose-gc --no-unsandboxed-zygote")
                                       << QByteArray("--js-flags=--expose-gc --no-unsandboxed-zygote");
        // The engine reads only the last --js-flags: the user's own stays the only one.
        QTest::newRow("own engine flags")
            << QByteArray("--js-flags=--jitless") << QByteArray("--js-flags=--jitless --no-unsandboxed-zygote");
    }

    void webEngineFlags()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, flags);
        QCOMPARE(withWebEngineFlags(user), flags);
        QCOMPARE(withWebEngineFlags(withWebEngineFlags(user)), flags);
    }

    void desktopEntryIsValid()
    {
        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validate.isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/orvelle.desktop");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(AppLaunchService::desktopEntry());
        file.close();
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(validate, {path});
        QVERIFY(p.waitForFinished(10000 * slowdown()));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAll(), QByteArray());
    }

    void xdgOpenReachesTheInstance()
    {
        const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (xdgOpen.isEmpty())
            QSKIP("xdg-open is not installed");
        becomeRunningInstance();
        QSignalSpy opened(m_notifications.get(), &AppNotifications::emailDeepLinkOpened);

        // The desktop entry, pointing at this build, in a private data folder, and the scheme's
        // default application in a private config folder.
        QTemporaryDir data;
        QTemporaryDir config;
        QDir().mkpath(data.path() + QStringLiteral("/applications"));
        QByteArray entry = AppLaunchService::desktopEntry();
        entry.replace(QByteArray("Exec=orvelle %u"), QByteArray("Exec=" ORVELLE_BINARY " %u"));
        QFile desktop(data.path() + QStringLiteral("/applications/orvelle.desktop"));
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        desktop.write(entry);
        desktop.close();
        QFile mimeApps(config.path() + QStringLiteral("/mimeapps.list"));
        QVERIFY(mimeApps.open(QIODevice::WriteOnly));
        mimeApps.write("[Default Applications]\nx-scheme-handler/orvelle=orvelle.desktop\n");
        mimeApps.close();

        QProcessEnvironment env = childEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("DESKTOP_SESSION"));
        env.remove(QStringLiteral("BROWSER"));
        // xdg-open takes the desktop's own handlers only with a display in the environment.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":9999"));
        QProcess p;
        p.setProcessEnvironment(env);
        const Run run = runToEnd(p, xdgOpen, {QStringLiteral("orvelle://drafts")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 10000 * slowdown());
        QCOMPARE(opened.first().first().value<EmailDeepLink>(), EmailDeepLink::drafts());
    }

    void modes_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("mcp");
        QTest::newRow("flag anywhere") << "orvelle" << QStringList{"orvelle://drafts", "--mcp-stdio"} << true;
        QTest::newRow("link orvelle-mcp") << "orvelle-mcp" << QStringList() << true;
        QTest::newRow("upper-case name") << "ORVELLE-MCP" << QStringList() << false;
        QTest::newRow("name with suffix") << "orvelle-mcpx" << QStringList() << false;
        QTest::newRow("flag with value") << "orvelle" << QStringList{"--mcp-stdio=x"} << false;
    }
    void modes()
    {
        QFETCH(QString, linkName);
        QFETCH(QStringList, arguments);
        QFETCH(bool, mcp);
        QTemporaryDir dir;
        const QString link = dir.path() + QLatin1Char('/') + linkName;
        QVERIFY(QFile::link(QStringLiteral(ORVELLE_BINARY), link));
        QProcess p;
        p.setProcessEnvironment(childEnvironment());
        p.start(link, arguments);
        QVERIFY(p.waitForStarted(10000 * slowdown()));
        if (mcp) {
            p.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
            QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 15000 * slowdown());
            QVERIFY(p.readLine().contains("\"serverInfo\""));
            QVERIFY(!nameOwned());
            p.closeWriteChannel();
            QVERIFY(p.waitForFinished(15000 * slowdown()));
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().right(4000).constData());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(nameOwned(), 15000 * slowdown());
            // SIGTERM ends the application through its stop sequence.
            p.terminate();
            QVERIFY(p.waitForFinished(15000 * slowdown()));
            const QByteArray log = p.readAllStandardError();
            // A crash names its last log lines, so a rare one can be traced.
            QVERIFY2(p.exitStatus() == QProcess::NormalExit, log.right(4000).constData());
            QVERIFY2(p.exitCode() == 0, log.right(4000).constData());
            QVERIFY(log.contains("🧹 [AppDelegate] 应用即将退出，清理资源"));
        }
    }

    void mcpNeedsNoDisplay()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVELLE_BINARY), {QStringLiteral("--mcp-stdio")});
        QVERIFY(p.waitForStarted(10000 * slowdown()));
        p.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n");
        QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 15000 * slowdown());
        const QJsonObject reply = QJsonDocument::fromJson(p.readLine()).object();
        QCOMPARE(reply.value("result").toObject().value("serverInfo").toObject().value("version").toString(),
                 AppVersionManager::fullVersionString());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(15000 * slowdown()));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().right(4000).constData());
    }
};

ORVELLE_TEST(TestAppProcess)
#include "test_app_process.moc"
