// The real binary over pipes: the JSON-RPC envelope, mode selection and end of input.
#include "mcp_test_client.h"
#include "test_registry.h"

#include "test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvelle::test;

// Runs the built program as a child process and checks what it writes in answer to lines on
// standard input. Every table row and every plain test starts its own process, so only the fixture
// seeded by initTestCase is shared. A test sends lines, reads the replies, closes standard input
// and, in server mode, expects exit code 0; collected output and error text are examined after
// that exit. The last table starts the program under different names and arguments to see whether
// it acts as a server or as the application.
class TestMcpProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { seedMcpFixture(); setExposureLevel(std::nullopt); }

    void replies_data()
    {
        // The line is sent unchanged. The expected text need only occur somewhere in the reply, so
        // a row can give a whole reply or just the part that matters.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("expected"); // compact reply, empty for none
        QTest::newRow("initialize ignores the offered version")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2099-01-01\"}}")
            << QByteArray("protocolVersion\":\"2024-11-05\"");
        // QJsonObject keeps its keys sorted, so the expected texts list error, id, jsonrpc, result
        // in that order whatever order the server used.
        QTest::newRow("ping") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":\"p\",\"method\":\"ping\"}")
                              << QByteArray("{\"id\":\"p\",\"jsonrpc\":\"2.0\",\"result\":{}}");
        QTest::newRow("unknown method, numeric id") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"foo/bar\"}")
            << QByteArray("{\"error\":{\"code\":-32601,\"message\":\"Method not found: foo/bar\"},\"id\":7,\"jsonrpc\":\"2.0\"}");
        // An id that is present but null still makes this a request and gets an answer; the row
        // without any id further down gets none.
        QTest::newRow("null id echoed") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"nope\"}")
            << QByteArray("{\"error\":{\"code\":-32601,\"message\":\"Method not found: nope\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
        QTest::newRow("tools/call without params") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\"}")
            << QByteArray("{\"error\":{\"code\":-32000,\"message\":\"Unknown tool: \"},\"id\":3,\"jsonrpc\":\"2.0\"}");
        QTest::newRow("name differing in case") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"List_Accounts\"}}")
            << QByteArray("{\"error\":{\"code\":-32000,\"message\":\"Unknown tool: List_Accounts\"},\"id\":4,\"jsonrpc\":\"2.0\"}");
        // Lines that are no request still get exactly one error reply, id null when unknowable.
        QTest::newRow("malformed") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":")
                                   << QByteArray("{\"error\":{\"code\":-32700,");
        QTest::newRow("garbage") << QByteArray("\x01\xff not json") << QByteArray("\"code\":-32700");
        QTest::newRow("empty line") << QByteArray() << QByteArray();
        QTest::newRow("blank line") << QByteArray("  \t ") << QByteArray();
        QTest::newRow("empty batch") << QByteArray("[]") << QByteArray("{\"error\":{\"code\":-32600,");
        // Both elements would be valid on their own, yet the array as a whole is refused with an
        // error instead of two ping results.
        QTest::newRow("batch of requests") << QByteArray("[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},{"
                                                         "\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}]")
                                           << QByteArray("\"code\":-32600");
        // The 5000 brackets are balanced, so the text is well-formed JSON. The row therefore
        // expects the invalid request code -32600, where the cut-off line above gets the parse
        // error -32700.
        QTest::newRow("nested too deeply")
            << (QByteArray("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\",\"params\":") + QByteArray(5000, '[') +
                QByteArray(5000, ']') + "}")
            << QByteArray("{\"error\":{\"code\":-32600,");
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray();
        // The fragment runs from the code across the end of the error object to the id, so it also
        // proves that the readable id 9 is echoed. The request has no jsonrpc member and is
        // answered all the same.
        QTest::newRow("method not a string")
            << QByteArray("{\"id\":9,\"method\":5}")
            << QByteArray("\"code\":-32600,\"message\":\"Invalid Request: method must be a string\"},\"id\":9");
        QTest::newRow("a response is not answered")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}") << QByteArray();
        QTest::newRow("notification initialized") << QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}") << QByteArray();
        QTest::newRow("other notification") << QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{}}") << QByteArray();
        QTest::newRow("unknown method without id") << QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"foo\"}") << QByteArray();
    }
    void replies()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, expected);
        MCPClient client;
        QVERIFY(client.started());
        client.sendLine(line);
        // A ping after the line: its reply must be the next line when the line got none.
        client.sendLine("{\"jsonrpc\":\"2.0\",\"id\":\"after\",\"method\":\"ping\"}");
        const auto first = client.readMessage();
        QVERIFY(first);
        // Writing the parsed reply out again in compact form removes any dependence on the
        // server's own spacing.
        const QByteArray text = QJsonDocument(*first).toJson(QJsonDocument::Compact);
        if (expected.isEmpty()) {
            QCOMPARE(text, QByteArray("{\"id\":\"after\",\"jsonrpc\":\"2.0\",\"result\":{}}"));
        } else {
            QVERIFY2(text.contains(expected), text.constData());
            // The line used up the first reply, so the ping sent after it must still produce
            // another one: a bad line must not end the session.
            QVERIFY(client.readMessage());
        }
        QCOMPARE(client.closeAndWait(), 0);
    }

    void stdoutCarriesProtocolOnly()
    {
        MCPClient client;
        QVERIFY(client.started());
        client.request("initialize");
        QString error;
        client.callTool("create_draft", {{"subject", "Logged"}, {"body", "b"}}, &error); // logs a line
        QCOMPARE(error, QString());
        client.callTool("get_message", {{"messageId", "missing"}}, &error); // logs a failure
        QCOMPARE(error, QString("Message not found"));
        QCOMPARE(client.closeAndWait(), 0);
        const QList<QByteArray> lines = client.stdoutLines();
        // One line for each of the three requests: initialize, create_draft and get_message. A log
        // line that strayed onto standard output would raise the count or fail the parsing below.
        QCOMPARE(lines.size(), 3);
        for (const QByteArray &line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QCOMPARE(o.value("jsonrpc").toString(), QString("2.0"));
            // Comparing the two flags with != is an exclusive or: a reply carries a result or an
            // error, not both and not neither.
            QVERIFY(o.contains("result") != o.contains("error"));
        }
        // The failed tool is a result marked isError, with the tool's text once.
        const QJsonObject failed = QJsonDocument::fromJson(lines.at(2)).object().value("result").toObject();
        QCOMPARE(failed.value("isError").toBool(), true);
        QCOMPARE(failed.value("content").toArray().at(0).toObject().value("text").toString(),
                 QString("Message not found"));
        // The log lines must exist, only on the other stream; without this check a server that
        // logged nothing would pass as well.
        const QByteArray err = client.standardError();
        QVERIFY2(err.contains("[MCP] MCP stdio server started"), err.constData());
        QVERIFY2(err.contains("draft saved"), err.constData());
    }

    // No request is sent at all, so closing standard input is the only thing that can end the
    // process. The limit of 10000 ms is on the whole wait for the exit.
    void endOfInputExitsAtOnce()
    {
        MCPClient client;
        QVERIFY(client.started());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(client.closeAndWait(), 0);
        QVERIFY(timer.elapsed() < 10000);
        QVERIFY(client.stdoutLines().isEmpty());
    }

    // Uses QProcess directly to control the exact bytes: the request ends at end of input instead
    // of at a line feed. The raw output is compared whole, so the reply must be compact and end
    // with its own line feed.
    void lastLineWithoutLineFeed()
    {
        QProcess p;
        p.start(orvelleBinary(), {"--mcp-stdio"});
        QVERIFY(p.waitForStarted());
        p.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}");
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput(), QByteArray("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"));
    }

    // Server mode needs either the exact program name orvelle-mcp or the exact argument
    // --mcp-stdio at any position. The last three rows are near misses that must start the
    // application.
    void modeSelection_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("serverMode");
        QTest::newRow("link orvelle-mcp, no arguments") << "orvelle-mcp" << QStringList() << true;
        QTest::newRow("flag after other arguments") << "orvelle" << QStringList{"--verbose", "--mcp-stdio"} << true;
        QTest::newRow("name in other case") << "Orvelle-MCP" << QStringList() << false;
        QTest::newRow("name with suffix") << "orvelle-mcp2" << QStringList() << false;
        QTest::newRow("flag with value glued") << "orvelle" << QStringList{"--mcp-stdio=1"} << false;
    }
    void modeSelection()
    {
        QFETCH(QString, linkName);
        QFETCH(QStringList, arguments);
        QFETCH(bool, serverMode);
        const QString dir = root() + "/links";
        QDir().mkpath(dir);
        const QString link = dir + "/" + linkName;
        // QFile::link does not replace an existing entry, and two rows use the name orvelle, so a
        // link left by an earlier row has to go first.
        QFile::remove(link);
        QVERIFY(QFile::link(orvelleBinary(), link));
        MCPClient client(link, arguments);
        QVERIFY(client.started());
        if (serverMode) {
            const QJsonObject reply = client.request("initialize");
            QCOMPARE(reply.value("result").toObject().value("protocolVersion").toString(), QString("2024-11-05"));
            QCOMPARE(reply.value("result").toObject().value("serverInfo").toObject().value("name").toString(), QString("orvelle"));
            client.sendLine("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}");
            const QJsonObject list = client.request("tools/list", {}, 2);
            QCOMPARE(list.value("id").toInt(), 2); // the notification got no reply
            // A lower bound, so that adding tools does not break this test.
            QVERIFY(list.value("result").toObject().value("tools").toArray().size() >= 5);
            QCOMPARE(client.closeAndWait(), 0);
        } else {
            // The application branch opens its window: closing standard input does not end it, and
            // nothing is written on standard output.
            QCOMPARE(client.closeAndWait(3000), -1);
            QVERIFY(client.stdoutLines().isEmpty());
        }
    }
};

ORVELLE_TEST(TestMcpProtocol)
#include "test_mcp_protocol.moc"
