// The scripting commands: their inputs to tool calls (through a probe family that echoes what it
// receives), their result texts and errors, and the same over the session bus with gdbus.
#include "automation_test_support.h"

#include "automation/mcp_tag_tools.h"
#include "automation/orvelle_scripting.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_tool_catalogue.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// QTest::addColumn and QFETCH store and check column values through Qt's meta-type system, so the
// command enum is made known to it here. The macro has to stand outside every namespace, hence the
// qualified name.
Q_DECLARE_METATYPE(orvelle::ScriptingCommand)

namespace {

// Answers every tool name but "nope" with {"tool": name, "arguments": arguments}.
class EchoFamily : public MCPStdioServer::ToolFamily
{
public:
    QJsonArray definitions() const override { return {}; }
    // Refusing one name gives the failure rows a way to reach the unknown-tool error.
    bool handles(const QString &name) const override { return name != QLatin1String("nope"); }
    QJsonValue call(const QString &name, const QJsonObject &arguments) override
    {
        // One tool answers with a bare string instead of an object, so resultTexts() can check
        // that a string result comes out without JSON quotes.
        if (name == QLatin1String("text_tool"))
            return QStringLiteral("plain / text");
        return QJsonObject{{QStringLiteral("tool"), name}, {QStringLiteral("arguments"), arguments}};
    }
};

// Parsing the text back makes the comparison independent of spacing and key order. Text that is
// not a JSON object yields an empty object, which cannot equal an expected echo.
QJsonObject echoed(const ScriptingOutcome &outcome)
{
    return QJsonDocument::fromJson(outcome.text.toUtf8()).object();
}

const QString kMissing = QStringLiteral("Missing or invalid parameters");

// The defaults are also the answer when gdbus() gives up waiting: -1 is never equal to a success
// code, and the empty texts fail each search for an expected message.
struct GdbusResult {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// The row-driven tests call runScriptingCommand() against the echo family, while readonlyLevel()
// and overTheSessionBus() first install the real tools. The installed families and the exposure
// level are shared process state, so init() sets both before each test or row and cleanup() puts
// the real families back.
class TestAutomationScripting : public QObject
{
    Q_OBJECT

    std::unique_ptr<OrvelleScripting> m_scripting;

    // Runs gdbus without blocking this thread, which must answer the call.
    GdbusResult gdbus(const QString &method, const QStringList &parameters)
    {
        // If the wait below times out, leaving the function destroys this object, and QProcess
        // then kills a child that is still running.
        QProcess p;
        // The destination is this connection's own unique bus name, so the call comes back to this
        // very process and not to another program on the same bus.
        QStringList arguments{
            QStringLiteral("call"),          QStringLiteral("--session"),
            QStringLiteral("--dest"),        QDBusConnection::sessionBus().baseService(),
            QStringLiteral("--object-path"), QLatin1String(OrvelleScripting::objectPath),
            QStringLiteral("--method"),      QStringLiteral("com.tarnwick.orvelle.Scripting.") + method};
        // Each parameter is one argument in GVariant text form and passes through no shell. For
        // example <'nope'> is a variant holding a string, and {} is an empty dictionary.
        arguments += parameters;
        // The spy is attached before the start, so even a process that ends at once is noticed.
        QSignalSpy finished(&p, &QProcess::finished);
        p.start(QStringLiteral("gdbus"), arguments);
        // The spy waits in an event loop, which lets this thread serve the incoming D-Bus call
        // meanwhile; QProcess::waitForFinished() would block it. A program that cannot be started
        // emits no finished signal, so a missing gdbus ends here after the full 60 seconds.
        if (!finished.wait(60000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private Q_SLOTS:
    // QtTest runs this before each data row too. The full level keeps exposure checks from
    // refusing a tool that a row expects to see echoed.
    void init()
    {
        setLevel(QStringLiteral("full"));
        MCPStdioServer::installToolFamily(MCPStdioServer::ExtensionFamily::write, std::make_shared<EchoFamily>());
    }
    // This also runs after a failed test, so the echo family does not stay installed for later
    // tests.
    void cleanup() { installAutomationToolFamilies(); }

    // The columns are the command, its direct parameter, its named parameters, and then the tool
    // name and arguments the family must receive. An invalid QVariant() stands for a command given
    // no direct parameter.
    void commands_data()
    {
        QTest::addColumn<ScriptingCommand>("command");
        QTest::addColumn<QVariant>("direct");
        QTest::addColumn<QVariantMap>("named");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        using C = ScriptingCommand;
        QTest::newRow("call without parameters")
            << C::callTool << QVariant(" echo ") << QVariantMap{} << "echo" << QJsonObject{};
        // Blank text counts as no parameters at all, while other text that is not a JSON object is
        // an error in failures_data().
        QTest::newRow("call blank parameters")
            << C::callTool << QVariant("echo") << QVariantMap{{"parameters", "   "}} << "echo" << QJsonObject{};
        QTest::newRow("call parameters") << C::callTool << QVariant("echo")
                                         << QVariantMap{{"parameters", "{\"a\":[1,\"x\"]}"}} << "echo"
                                         << QJsonObject{{"a", QJsonArray{1, "x"}}};
        QTest::newRow("accounts") << C::listAccounts << QVariant() << QVariantMap{} << "list_accounts" << QJsonObject{};
        QTest::newRow("search") << C::searchMails << QVariant("invoice") << QVariantMap{} << "search_messages"
                                << QJsonObject{{"query", "invoice"}};
        // A fractional limit is cut, not rounded: 7.9 becomes 7, not 8.
        QTest::newRow("search limit cut") << C::searchMails << QVariant("invoice") << QVariantMap{{"limit", 7.9}}
                                          << "search_messages" << QJsonObject{{"query", "invoice"}, {"limit", 7}};
        // A limit given as text is dropped rather than converted or refused, so the search still
        // runs without one.
        QTest::newRow("search limit text") << C::searchMails << QVariant("invoice") << QVariantMap{{"limit", "7"}}
                                           << "search_messages" << QJsonObject{{"query", "invoice"}};
        QTest::newRow("get") << C::getMail << QVariant("m1") << QVariantMap{} << "get_message"
                             << QJsonObject{{"messageId", "m1"}};
        // Leaving out the read parameter means true, and the tool still gets an explicit isRead.
        QTest::newRow("mark default") << C::markRead << QVariant("m1") << QVariantMap{} << "mark_message_read"
                                      << QJsonObject{{"messageId", "m1"}, {"isRead", true}};
        QTest::newRow("mark false") << C::markRead << QVariant("m1") << QVariantMap{{"read", false}}
                                    << "mark_message_read" << QJsonObject{{"messageId", "m1"}, {"isRead", false}};
        // A number is accepted in place of a boolean here, with 0 meaning false.
        QTest::newRow("mark zero") << C::markRead << QVariant("m1") << QVariantMap{{"read", 0}} << "mark_message_read"
                                   << QJsonObject{{"messageId", "m1"}, {"isRead", false}};
        QTest::newRow("tag trimmed") << C::addTag << QVariant("m1") << QVariantMap{{"tag", "  Work \n"}} << "add_tag"
                                     << QJsonObject{{"messageId", "m1"}, {"tag", "Work"}};
        QTest::newRow("untag") << C::removeTag << QVariant("m1") << QVariantMap{{"tag", "Work"}} << "remove_tag"
                               << QJsonObject{{"messageId", "m1"}, {"tag", "Work"}};
        QTest::newRow("move") << C::moveMail << QVariant("m1") << QVariantMap{{"toFolder", " f1 "}} << "move_message"
                              << QJsonObject{{"messageId", "m1"}, {"targetFolderId", "f1"}};
        QTest::newRow("delete") << C::deleteMail << QVariant("m1") << QVariantMap{} << "delete_message"
                                << QJsonObject{{"messageId", "m1"}};
        // Recipients are split at commas, trimmed, and dropped when blank: the "to" text has four
        // pieces, two of them blank, which leaves two addresses. The "cc" text leaves nothing, so
        // the key is omitted entirely. An empty body still counts as given.
        QTest::newRow("draft")
            << C::createDraft << QVariant()
            << QVariantMap{{"subject", "Hi"}, {"body", ""}, {"to", " a@x.org , ,b@y.org,"}, {"cc", " , "}}
            << "create_draft" << QJsonObject{{"subject", "Hi"}, {"body", ""}, {"to", QJsonArray{"a@x.org", "b@y.org"}}};
    }
    void commands()
    {
        QFETCH(ScriptingCommand, command);
        QFETCH(QVariant, direct);
        QFETCH(QVariantMap, named);
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        const ScriptingOutcome outcome = runScriptingCommand(command, direct, named);
        QCOMPARE(int(outcome.status), int(ScriptingOutcome::Status::ok));
        // Comparing whole objects also catches an extra argument, such as an empty cc list or a
        // limit that should have been dropped.
        QCOMPARE(echoed(outcome), (QJsonObject{{"tool", tool}, {"arguments", arguments}}));
    }

    void failures_data()
    {
        QTest::addColumn<ScriptingCommand>("command");
        QTest::addColumn<QVariant>("direct");
        QTest::addColumn<QVariantMap>("named");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        using C = ScriptingCommand;
        const int missing = int(ScriptingOutcome::Status::missingArguments);
        const int failed = int(ScriptingOutcome::Status::failed);
        const QString notObject = QStringLiteral("`with parameters` must be a JSON object string");
        QTest::newRow("blank direct") << C::callTool << QVariant("   ") << QVariantMap{} << missing << kMissing;
        // A number is not turned into the tool name "12"; only text is accepted as the direct
        // parameter.
        QTest::newRow("number direct") << C::callTool << QVariant(12) << QVariantMap{} << missing << kMissing;
        QTest::newRow("no direct") << C::getMail << QVariant() << QVariantMap{} << missing << kMissing;
        // This row and the next two share one message: JSON of the wrong kind and text that does
        // not parse are reported alike, with status failed rather than missingArguments.
        QTest::newRow("parameters list") << C::callTool << QVariant("echo") << QVariantMap{{"parameters", "[1]"}}
                                         << failed << notObject;
        QTest::newRow("parameters number")
            << C::callTool << QVariant("echo") << QVariantMap{{"parameters", "3"}} << failed << notObject;
        QTest::newRow("parameters not json")
            << C::callTool << QVariant("echo") << QVariantMap{{"parameters", "{a"}} << failed << notObject;
        // The command's own checks pass here, so the error comes from the tool lookup, where
        // EchoFamily declines the name.
        QTest::newRow("unknown tool") << C::callTool << QVariant("nope") << QVariantMap{} << failed
                                      << "Unknown tool: nope";
        // The tag is trimmed before it is tested for emptiness, so three spaces count as no tag.
        QTest::newRow("blank tag") << C::addTag << QVariant("m1") << QVariantMap{{"tag", "   "}} << missing << kMissing;
        QTest::newRow("tag not text") << C::removeTag << QVariant("m1") << QVariantMap{{"tag", 5}} << missing
                                      << kMissing;
        QTest::newRow("no folder") << C::moveMail << QVariant("m1") << QVariantMap{} << missing << kMissing;
        QTest::newRow("draft no subject")
            << C::createDraft << QVariant() << QVariantMap{{"body", "b"}} << missing << kMissing;
        // An absent body is an error, whereas the "draft" row in commands_data() shows that an
        // empty one is accepted.
        QTest::newRow("draft no body") << C::createDraft << QVariant() << QVariantMap{{"subject", "s"}} << missing
                                       << kMissing;
    }
    void failures()
    {
        QFETCH(ScriptingCommand, command);
        QFETCH(QVariant, direct);
        QFETCH(QVariantMap, named);
        QFETCH(int, status);
        QFETCH(QString, text);
        const ScriptingOutcome outcome = runScriptingCommand(command, direct, named);
        QCOMPARE(int(outcome.status), status);
        QCOMPARE(outcome.text, text);
    }

    void resultTexts()
    {
        QCOMPARE(runScriptingCommand(ScriptingCommand::callTool, QVariant("text_tool"), {}).text,
                 QStringLiteral("plain / text"));
        // QJsonObject keeps its keys sorted, so "a" is printed first although "b" is inserted
        // first. The expected text also fixes the four-space indent, the slash written as \/ and
        // the lack of a final newline.
        const QString pretty = scriptingResultText(QJsonObject{{"b", "x/y"}, {"a", 1}});
        QCOMPARE(pretty, QStringLiteral("{\n    \"a\": 1,\n    \"b\": \"x\\/y\"\n}"));
        // The escaped slash is still ordinary JSON: reading the text back gives x/y.
        QCOMPARE(QJsonDocument::fromJson(pretty.toUtf8()).object().value("b").toString(), QStringLiteral("x/y"));
    }

    void readonlyLevel()
    {
        // The real tools must replace the echo family, which would answer the calls below itself.
        installAutomationToolFamilies();
        setLevel(QStringLiteral("readonly"));
        // The random ids name no stored message, so getting the level text shows that exposure is
        // checked before any lookup. A move without toFolder would stop earlier with
        // missingArguments; a delete is given one too and still reaches the level check.
        for (const ScriptingCommand command : {ScriptingCommand::moveMail, ScriptingCommand::deleteMail}) {
            const ScriptingOutcome outcome = runScriptingCommand(command, QVariant(uuid::toText(uuid::create())),
                                                                 {{"toFolder", uuid::toText(uuid::create())}});
            QCOMPARE(int(outcome.status), int(ScriptingOutcome::Status::failed));
            QCOMPARE(outcome.text, QStringLiteral("Tool not exposed at current MCP level"));
        }
        const ScriptingOutcome tools = runScriptingCommand(ScriptingCommand::listTools, {}, {});
        QCOMPARE(int(tools.status), int(ScriptingOutcome::Status::ok));
        const QJsonArray list = QJsonDocument::fromJson(tools.text.toUtf8()).array();
        QStringList names;
        for (const QJsonValue &v : list) {
            // QJsonObject::keys() is sorted, so this demands exactly these two keys in each entry,
            // with no schema or other field beside them.
            QCOMPARE(v.toObject().keys(), (QStringList{"description", "name"}));
            names.append(v.toObject().value("name").toString());
        }
        // This check also covers a result that was not a JSON array: the list would then be empty
        // and the loop above would have checked nothing.
        QVERIFY(names.contains("list_tags"));
        QVERIFY(!names.contains("move_message"));
        QVERIFY(!names.contains("delete_message"));
        QVERIFY(!names.contains("mark_message_read"));
    }

    void overTheSessionBus()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        installAutomationToolFamilies();
        // The object is held in a member, so it lives on if a failed check leaves this function
        // early.
        m_scripting = std::make_unique<OrvelleScripting>();
        QVERIFY(m_scripting->exportOn(QDBusConnection::sessionBus()));

        // The first parameter is a variant holding two spaces. Over the bus, the outcome's status
        // becomes the last part of the D-Bus error name, and its text becomes the message.
        GdbusResult r = gdbus(QStringLiteral("CallTool"), {QStringLiteral("<'  '>"), QStringLiteral("{}")});
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.contains(
                     QStringLiteral("com.tarnwick.orvelle.Scripting.MissingArguments: Missing or invalid parameters")),
                 qPrintable(r.err));
        r = gdbus(QStringLiteral("CallTool"), {QStringLiteral("<7>"), QStringLiteral("{}")});
        QVERIFY2(r.err.contains(QStringLiteral("Scripting.MissingArguments")), qPrintable(r.err));
        r = gdbus(QStringLiteral("CallTool"), {QStringLiteral("<'nope'>"), QStringLiteral("{}")});
        QVERIFY2(r.err.contains(QStringLiteral("com.tarnwick.orvelle.Scripting.Failed: Unknown tool: nope")),
                 qPrintable(r.err));
        // Three layers are nested here: a dictionary, a variant holding a string, and the JSON
        // object inside that string which becomes the tool's arguments.
        r = gdbus(QStringLiteral("CallTool"),
                  {QStringLiteral("<'get_deep_link'>"), QStringLiteral("{'parameters': <'{\"type\": \"drafts\"}'>}")});
        QCOMPARE(r.exitCode, 0);
        // The slash is escaped twice: the result text writes it as \/ and gdbus doubles the
        // backslash when printing the string, so the output holds two backslashes before each
        // slash.
        QVERIFY2(r.out.contains(QStringLiteral("orvelle:\\\\/\\\\/drafts")), qPrintable(r.out));

        // The object stays exported while the level changes, so the calls below show that the
        // level is read for each call and not kept from the export.
        setLevel(QStringLiteral("readonly"));
        r = gdbus(QStringLiteral("ListTools"), {});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains(QStringLiteral("list_tags")));
        QVERIFY(!r.out.contains(QStringLiteral("move_message")));
        QVERIFY(!r.out.contains(QStringLiteral("delete_message")));
        r = gdbus(QStringLiteral("DeleteMail"), {QStringLiteral("<'%1'>").arg(uuid::toText(uuid::create()))});
        QVERIFY2(r.err.contains(QStringLiteral("Scripting.Failed: Tool not exposed at current MCP level")),
                 qPrintable(r.err));
        r = gdbus(QStringLiteral("MarkRead"),
                  {QStringLiteral("<'%1'>").arg(uuid::toText(uuid::create())), QStringLiteral("{}")});
        QVERIFY2(r.err.contains(QStringLiteral("Scripting.Failed: Tool not exposed at current MCP level")),
                 qPrintable(r.err));
        // CreateDraft takes no direct parameter, only the dictionary. The level is still readonly,
        // yet the missing subject is what gets reported.
        r = gdbus(QStringLiteral("CreateDraft"), {QStringLiteral("{'body': <'x'>}")});
        QVERIFY2(r.err.contains(QStringLiteral("Scripting.MissingArguments")), qPrintable(r.err));
        m_scripting.reset();
    }
};

ORVELLE_TEST(TestAutomationScripting)

#include "test_automation_scripting.moc"
