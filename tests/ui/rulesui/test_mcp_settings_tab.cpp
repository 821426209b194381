// The MCP settings page offscreen: the command link in a temporary HOME, the exposure level over
// a real settings file (and a spawned MCP server reading it), the snippet and the documents.
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "../../core/automation/webhook_test_support.h"
#include "mcp/mcp_cli_installer.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui/common/ui_text.h"
#include "ui/rulesui/mcp_settings_tab.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// HOME points at a fresh folder for one test.
class TemporaryHome
{
public:
    // The old HOME is kept by the initialiser before the body replaces it. The folder is one level
    // below the temporary directory so that a test can choose its name, including characters that
    // need escaping.
    TemporaryHome(const QString &name = QStringLiteral("home"))
        : m_previous(qgetenv("HOME")), m_path(m_dir.path() + u'/' + name)
    {
        QDir().mkpath(m_path);
        qputenv("HOME", QFile::encodeName(m_path));
    }
    // One test takes the write permission from .local/bin. It is given back here because m_dir is
    // removed after this body has run and could not delete entries in a read-only folder. Where
    // the folder does not exist, the chmod fails and nothing depends on it.
    ~TemporaryHome()
    {
        ::chmod(QFile::encodeName(m_path + QStringLiteral("/.local/bin")).constData(), 0700);
        qputenv("HOME", m_previous);
    }
    QString path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    QString m_path;
};

// Gives an empty array when the path cannot be opened, as with a missing file or a directory.
QByteArray sha256(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The match is exact, so a slightly different red in the page's palette makes this false.
bool isRed(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText) == QColor(255, 59, 48);
}

// Records the URLs QDesktopServices was asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls its handler by name through the meta-object system, so this has to
    // stay a slot that takes one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

struct Page {
    UiTestFixture fixture;
    WebhookFixture hooks;
    // Declared last and so destroyed first, while the preferences, the service and the store it
    // points to still exist.
    std::unique_ptr<MCPSettingsTab> tab;
    Page() { tab = std::make_unique<MCPSettingsTab>(&fixture.preferences(), hooks.service.get(), &fixture.store()); }
};

} // namespace

class TestMCPSettingsTab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot with its table by name: the one ending in _data runs first and supplies
    // the rows.
    void linkStates_data();
    void linkStates();
    void copyPutsTheSnippet_data();
    void copyPutsTheSnippet();
    void unknownStoredLevelShowsReadonly();
    void raisingToFullAsks();
    void levelSegmentsPadTheirText();
    void spawnedServerFollowsTheLevel();
    void documents();
};

void TestMCPSettingsTab::linkStates_data()
{
    // setup picks the branch in linkStates(). The next two columns are the state before the click,
    // action is the button pressed, and the last two are the outcome.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("canUninstall");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("actionFails");
    QTest::addColumn<bool>("installedAfter");
    QTest::newRow("nothing") << "none" << false << false << "install" << false << true;
    QTest::newRow("our link") << "link" << true << true << "uninstall" << false << false;
    // A link whose target is gone does not count as installed, but it still takes up the path, so
    // removing it must be possible.
    QTest::newRow("dangling link") << "dangling" << false << true << "uninstall" << false << false;
    // In this row and the next, something other than a link stands at the path. Installing must
    // report an error instead of replacing it.
    QTest::newRow("regular file") << "file" << false << false << "install" << true << false;
    QTest::newRow("directory") << "directory" << false << false << "install" << true << false;
    QTest::newRow("read-only bin") << "readonly" << false << false << "install" << true << false;
}

void TestMCPSettingsTab::linkStates()
{
    QFETCH(QString, setup);
    QFETCH(bool, installed);
    QFETCH(bool, canUninstall);
    QFETCH(QString, action);
    QFETCH(bool, actionFails);
    QFETCH(bool, installedAfter);
    TemporaryHome home;
    const QString bin = home.path() + QStringLiteral("/.local/bin");
    const QString link = MCPCLIInstaller::linkPath();
    // Stops the test before anything is created or removed if the installer does not follow the
    // temporary HOME, since it would then be working on the user's own link.
    QVERIFY(link.startsWith(home.path()));
    // The folder is made for all the rows, so the first row begins with an empty bin rather than
    // without one.
    QDir().mkpath(bin);
    if (setup == "link")
        QVERIFY(QFile::link(MCPCLIInstaller::executablePath(), link));
    else if (setup == "dangling")
        QVERIFY(QFile::link(home.path() + QStringLiteral("/gone/orvelle"), link));
    else if (setup == "file") {
        QFile f(link);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content is recognisably not ours; its hash is compared after the click.
        f.write("#!/bin/sh\necho mine\n");
    } else if (setup == "directory")
        QVERIFY(QDir().mkpath(link));
    else if (setup == "readonly") {
        // Mode 0500 lets the owner list and enter the folder but not create a link in it.
        QVERIFY(::chmod(QFile::encodeName(bin).constData(), 0500) == 0);
        // Root writes into a read-only folder anyway; a file where the folder should be fails for anyone.
        if (::geteuid() == 0) {
            // The folder gives way to a file of the same name, created by opening it for writing.
            // The link's parent is then no directory, so no link can be made below it.
            QVERIFY(QDir(bin).removeRecursively());
            QFile blocker(bin);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
    }
    const QByteArray before = sha256(link);

    // The page is built after the disk has been set up, so the checks up to the click are about
    // the state it finds at construction.
    Page page;
    MCPSettingsTab &tab = *page.tab;
    QCOMPARE(tab.isInstalled(), installed);
    QCOMPARE(tab.installStateLabel()->text(),
             installed ? ui::text(QStringLiteral("settings.mcp.status.installed"))
                       : ui::text(QStringLiteral("settings.mcp.status.notInstalled")));
    QCOMPARE(tab.installStateLabel()->property("symbol").toString(),
             installed ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("exclamationmark.circle"));
    // The state is drawn with its symbol, so it does not read as a dimmed control.
    QVERIFY(!tab.installSymbol()->pixmap().isNull());
    // The tab is never shown here, so isVisible() would be false; isVisibleTo() tells whether the
    // symbol would appear along with the tab.
    QVERIFY(tab.installSymbol()->isVisibleTo(&tab));
    // Installing stays on offer in all the rows, even where it is bound to fail; the failure is
    // reported after the click.
    QVERIFY(tab.installButton()->isEnabled());
    QCOMPARE(tab.uninstallButton()->isEnabled(), canUninstall);

    (action == "install" ? tab.installButton() : tab.uninstallButton())->click();
    QCOMPARE(tab.statusIsError(), actionFails);
    QVERIFY(tab.statusLabel()->isVisible() || !tab.isVisible());
    // The colour must agree with the error flag both ways: red after a failure and not red after a
    // success.
    QCOMPARE(isRed(tab.statusLabel()), actionFails);
    // Plain text keeps characters such as < in a message from being read as markup.
    QCOMPARE(tab.statusLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(tab.isInstalled(), installedAfter);
    // The tab's own view was checked just above; this asks the installer again, so a page that
    // shows a stale state is noticed.
    QCOMPARE(MCPCLIInstaller::isInstalled() && MCPCLIInstaller::linkPresent(), installedAfter);
    if (setup == "file")
        QCOMPARE(sha256(link), before);
    // Being not installed was already true before the click, so only the missing link proves that
    // something was removed.
    if (setup == "dangling")
        QVERIFY(!MCPCLIInstaller::linkPresent());
    // The button follows the presence of a link, not the installed state; the two differ for a
    // dangling link.
    QCOMPARE(tab.uninstallButton()->isEnabled(), MCPCLIInstaller::linkPresent());
}

void TestMCPSettingsTab::copyPutsTheSnippet_data()
{
    QTest::addColumn<QString>("homeName");
    QTest::newRow("plain") << QStringLiteral("home");
    // The folder is really named we"ird\home. Both special characters must be escaped in JSON, so
    // a snippet pasted together without escaping would fail to parse or give another path.
    QTest::newRow("quote and backslash") << QStringLiteral("we\"ird\\home");
}

void TestMCPSettingsTab::copyPutsTheSnippet()
{
    QFETCH(QString, homeName);
    // HOME has to be switched before the page is built, because the link path in the snippet lies
    // below it.
    TemporaryHome home(homeName);
    Page page;
    // Known other text goes in first, so that a click which copies nothing cannot pass on an
    // earlier clipboard content.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    page.tab->copyButton()->click();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, MCPCLIInstaller::configurationSnippet());
    // The text shown and the text copied must be the same, since a user may select it by hand.
    QCOMPARE(page.tab->snippetLabel()->text(), copied);
    QVERIFY(!page.tab->statusIsError());
    // A JSON reader (jq when present, else Qt's) finds the link path as the command.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(copied.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc[QStringLiteral("mcpServers")][QStringLiteral("orvelle")][QStringLiteral("command")].toString(),
             MCPCLIInstaller::linkPath());
    // jq serves as a second, independent reader; without it the check by Qt above has to do.
    const QString jq = QStandardPaths::findExecutable(QStringLiteral("jq"));
    if (!jq.isEmpty()) {
        QProcess p;
        // With -r jq prints the bare string, unescaped and without quotes, so it can be compared
        // with the path directly.
        p.start(jq, {QStringLiteral("-r"), QStringLiteral(".mcpServers.orvelle.command")});
        QVERIFY(p.waitForStarted());
        p.write(copied.toUtf8());
        // jq reads until its input ends; if the channel stayed open it would not finish and the
        // wait below would time out.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), MCPCLIInstaller::linkPath());
    }
}

void TestMCPSettingsTab::unknownStoredLevelShowsReadonly()
{
    Page page;
    page.fixture.preferences().setText(Setting::mcpExposureLevel, QString());
    // The first tab was built before the stored value changed, so a new one is made to see what a
    // page does with that value at construction. The old tab is destroyed after the new one is
    // ready.
    page.tab =
        std::make_unique<MCPSettingsTab>(&page.fixture.preferences(), page.hooks.service.get(), &page.fixture.store());
    QCOMPARE(page.tab->shownLevel(), MCPExposureLevel::readonly);
    QVERIFY(page.tab->levelButton(MCPExposureLevel::readonly)->isChecked());
    QVERIFY(!page.tab->levelButton(MCPExposureLevel::trainable)->isChecked());
    QCOMPARE(page.tab->summaryLabel()->text(), summary(MCPExposureLevel::readonly));
    // Falling back to readonly is a matter of display and must not overwrite what is stored.
    QCOMPARE(page.fixture.preferences().textValue(Setting::mcpExposureLevel), QString());
    // Clicking the level already shown writes nothing either.
    page.tab->levelButton(MCPExposureLevel::readonly)->click();
    QCOMPARE(page.fixture.preferences().textValue(Setting::mcpExposureLevel), QString());
    // Choosing a level other than the one shown is what finally writes a value.
    page.tab->levelButton(MCPExposureLevel::trainable)->click();
    QCOMPARE(page.fixture.preferences().textValue(Setting::mcpExposureLevel), QStringLiteral("trainable"));
}

void TestMCPSettingsTab::levelSegmentsPadTheirText()
{
    Page page;
    page.tab->resize(760, 900);
    page.tab->show();
    // Widths are final only after the layout has run, so the page must be on screen before they
    // are measured.
    QVERIFY(QTest::qWaitForWindowExposed(page.tab.get()));
    for (const MCPExposureLevel level : allMCPExposureLevels()) {
        QAbstractButton *segment = page.tab->levelButton(level);
        const int textWidth = segment->fontMetrics().horizontalAdvance(segment->text());
        // The padding is needed on both sides, hence twice the constant below. A segment 100 px
        // wide with 70 px of text leaves 30, enough for a padding of up to 15.
        const int room = segment->width() - textWidth;
        QVERIFY2(room >= 2 * MCPSettingsTab::segmentTextPadding,
                 qPrintable(segment->text() + QStringLiteral(": %1 px beside the text").arg(room)));
    }
}

void TestMCPSettingsTab::raisingToFullAsks()
{
    Page page;
    QStringList asked;
    bool answer = false;
    // The handler replies at once, so the outcome can be checked right after the click. It holds
    // answer by reference, so changing the variable later changes the next reply.
    page.tab->setConfirmationHandler([&](QWidget *, QString message, std::function<void(bool)> reply) {
        asked << message;
        reply(answer);
    });
    // The starting level differs from both full and readonly, so a refused change that wrote
    // either of them would show.
    page.fixture.preferences().setText(Setting::mcpExposureLevel, QStringLiteral("trainable"));
    page.tab->levelButton(MCPExposureLevel::full)->click();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first(), summary(MCPExposureLevel::full));
    QCOMPARE(page.fixture.preferences().textValue(Setting::mcpExposureLevel), QStringLiteral("trainable"));
    // Clicking a checkable button checks it by itself, so after a refusal the page has to take the
    // mark back.
    QVERIFY(!page.tab->levelButton(MCPExposureLevel::full)->isChecked());
    answer = true;
    page.tab->levelButton(MCPExposureLevel::full)->click();
    QCOMPARE(page.fixture.preferences().textValue(Setting::mcpExposureLevel), QStringLiteral("full"));
    QVERIFY(page.tab->levelButton(MCPExposureLevel::full)->isChecked());
    QCOMPARE(page.tab->summaryLabel()->text(), summary(MCPExposureLevel::full));
    // Lowering does not ask.
    page.tab->levelButton(MCPExposureLevel::readonly)->click();
    // Two clicks on full asked once each, and the click on readonly added nothing.
    QCOMPARE(asked.size(), 2);
    QCOMPARE(page.fixture.preferences().textValue(Setting::mcpExposureLevel), QStringLiteral("readonly"));
}

void TestMCPSettingsTab::spawnedServerFollowsTheLevel()
{
    const QString binary = qEnvironmentVariable("ORVELLE_BINARY_DIR") + QStringLiteral("/src/orvelle");
    if (!QFileInfo::exists(binary))
        QSKIP("needs the orvelle executable (build the orvelle target)");
    // HOME changes before the settings path is asked for and before the server starts. The child
    // process inherits the environment, so both sides work with the same HOME.
    TemporaryHome home;
    // install() returns an error text, and an empty one means that the link was made.
    QVERIFY(MCPCLIInstaller::install(binary).isEmpty());
    // The settings file both processes read.
    UserDefaults defaults(UserDefaults::standardFilePath());
    // The tab gets these preferences over the real file instead of the fixture's, which the server
    // could not see; the fixture supplies just the store.
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    UiTestFixture fixture;
    WebhookFixture hooks;
    MCPSettingsTab tab(&preferences, hooks.service.get(), &fixture.store());
    // Agreeing to each question lets the test raise the level without a dialog that nobody would
    // answer.
    tab.setConfirmationHandler([](QWidget *, QString, std::function<void(bool)> reply) { reply(true); });
    tab.levelButton(MCPExposureLevel::readonly)->click();
    QCOMPARE(preferences.textValue(Setting::mcpExposureLevel), QStringLiteral("readonly"));

    QProcess server;
    // The server is started through the installed link, as a client following the snippet would do
    // it.
    server.setProgram(MCPCLIInstaller::linkPath());
    server.start();
    QVERIFY(server.waitForStarted());
    int nextId = 0;
    // Sends one JSON-RPC request on a line of its own and reads lines until the answer with the
    // same id arrives. Other lines are dropped.
    auto call = [&](const QString &method) -> QJsonObject {
        // Ids begin at 1 because a line without an id reads as 0 below and so can never be taken
        // for an answer.
        const int id = ++nextId;
        QJsonObject request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (method == QLatin1String("initialize"))
            request.insert(QStringLiteral("params"),
                           QJsonObject{{"protocolVersion", "2024-11-05"},
                                       {"capabilities", QJsonObject{}},
                                       {"clientInfo", QJsonObject{{"name", "test"}, {"version", "1"}}}});
        server.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        // Lines may already be buffered when no new data comes, hence the second condition. The 20
        // seconds start again with each wait, so they limit silence and not the whole call.
        while (server.waitForReadyRead(20000) || server.canReadLine()) {
            while (server.canReadLine()) {
                const QJsonObject answer = QJsonDocument::fromJson(server.readLine()).object();
                if (answer.value(QStringLiteral("id")).toInt() == id)
                    return answer;
            }
        }
        // Reached when the server stays silent or has ended; callers see an empty object, and
        // toolNames() then gives an empty list.
        return {};
    };
    auto toolNames = [&] {
        QStringList names;
        for (const QJsonValue &t :
             call(QStringLiteral("tools/list"))[QStringLiteral("result")][QStringLiteral("tools")].toArray())
            names << t[QStringLiteral("name")].toString();
        return names;
    };
    // MCP starts with this handshake, so it has to come before the first tools/list.
    QVERIFY(!call(QStringLiteral("initialize")).isEmpty());
    const QStringList readonly = toolNames();
    QVERIFY(readonly.contains(QStringLiteral("list_messages")));
    QVERIFY(!readonly.contains(QStringLiteral("add_tag")));
    QVERIFY(!readonly.contains(QStringLiteral("send_message")));
    tab.levelButton(MCPExposureLevel::full)->click();
    QCOMPARE(preferences.textValue(Setting::mcpExposureLevel), QStringLiteral("full"));
    // The same process is asked again without a restart, so the longer list proves that the
    // running server picks up the changed level.
    const QStringList full = toolNames();
    QVERIFY(full.contains(QStringLiteral("send_message")));
    QVERIFY(full.contains(QStringLiteral("add_tag")));
    QVERIFY(full.size() > readonly.size());
    // The end of its input tells the server to stop; the test then waits for it to exit by itself.
    server.closeWriteChannel();
    QVERIFY(server.waitForFinished(20000));
}

void TestMCPSettingsTab::documents()
{
    QTemporaryDir data;
    const QByteArray previous = qgetenv("XDG_DATA_DIRS");
    // The data folder is still empty, so the first attempt has to fail to find a document.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data.path()));
    UrlRecorder recorder;
    // File URLs now go to the recorder, so no viewer is opened on the machine that runs the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    // A failed check leaves no handler or folder list behind for the next test.
    const auto restore = qScopeGuard([&previous] {
        // The guard is declared after recorder and previous and so runs before they are destroyed;
        // the handler never points to a dead object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qputenv("XDG_DATA_DIRS", previous);
    });
    Page page;
    page.tab->openDocumentation();
    QVERIFY(page.tab->statusIsError());
    QCOMPARE(page.tab->statusMessage(), QStringLiteral("未找到 MCP 文档。"));
    QVERIFY(isRed(page.tab->statusLabel()));
    QVERIFY(recorder.opened.isEmpty());

    QDir().mkpath(data.path() + QStringLiteral("/orvelle/docs"));
    for (const char *name : {"mcp.md", "webhook.md"})
        QVERIFY(QFile::copy(qEnvironmentVariable("ORVELLE_SOURCE_DIR") + QStringLiteral("/resources/docs/") + name,
                            data.path() + QStringLiteral("/orvelle/docs/") + name));
    // The same page is used again, so the documents must be looked up at each click and not once
    // at construction.
    page.tab->openDocumentation();
    page.tab->findChild<QPushButton *>(QStringLiteral("webhookDocumentation"))->click();
    // Two URLs in click order; the failed attempt before has added none.
    QCOMPARE(recorder.opened.size(), 2);
    QVERIFY(recorder.opened.at(0).toLocalFile().endsWith(QStringLiteral("/orvelle/docs/mcp.md")));
    QVERIFY(recorder.opened.at(1).toLocalFile().endsWith(QStringLiteral("/orvelle/docs/webhook.md")));
}

ORVELLE_TEST(TestMCPSettingsTab)
#include "test_mcp_settings_tab.moc"
