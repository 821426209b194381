// The five webhook tools through the real tool catalogue (tier, dispatch, async bridge) against
// the webhook service on a real database, a memory secret store and a loopback receiver.
#include "webhook_test_support.h"

#include "composition/email_webhook_tool_backend.h"
#include "loopback_http_server.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_stdio_server.h"
#include "mcp/mcp_tool_catalogue.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Text that is not valid JSON gives an empty object and no exception, so a typing error in an
// expected value appears as a failed comparison.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The tools reach the service through a backend installed globally, and their exposure depends on
// a global user default. init and cleanup therefore set up and undo both the fixture and the
// backend around each row, and every tool result passes through call or failure so that its text
// is kept.
class TestWebhookTools : public QObject
{
    Q_OBJECT

    std::unique_ptr<WebhookFixture> f;
    QStringList resultTexts; // every result and error text of the current test

    // Runs a tool by name through the catalogue and keeps the text form of its result. When the
    // tool throws, nothing is recorded here and the exception goes on to the caller.
    QJsonValue call(const QString &name, const QJsonObject &arguments)
    {
        const QJsonValue v = MCPStdioServer::callTool(name, arguments);
        resultTexts.append(QString::fromUtf8(MCPStdioServer::toolResultText(v)));
        return v;
    }
    // Returns the error text of a tool call, or an empty text when the call succeeded. It goes
    // through call, so a success is recorded as well and each use adds exactly one entry to
    // resultTexts.
    QString failure(const QString &name, const QJsonObject &arguments)
    {
        try {
            call(name, arguments);
        } catch (...) {
            // std::current_exception gives the exception only while it is being handled, so the
            // text has to be made inside the catch block.
            const QString text = MCPStdioServer::describeError(std::current_exception());
            resultTexts.append(text);
            return text;
        }
        return QString();
    }
    QJsonObject create(const QJsonObject &arguments) { return call(QStringLiteral("create_webhook"), arguments).toObject(); }

private Q_SLOTS:
    void init()
    {
        // The fixture comes first because the backend is given a plain pointer to its service.
        f = std::make_unique<WebhookFixture>();
        installEmailWebhookTools(f->service.get());
        // Set before every row, since the tools are refused below this level and exposedOnlyAtFull
        // leaves a lower one behind.
        UserDefaults::standard().setString(QStringLiteral("mcpExposureLevel"), QStringLiteral("full"));
        resultTexts.clear();
    }
    void cleanup()
    {
        // Has to come before the reset. In the other order an installed backend would for a moment
        // point to a service that is already destroyed.
        MCPStdioServer::MCPWebhookBackend::install(nullptr);
        f.reset();
    }

    void exposedOnlyAtFull()
    {
        // Asks the catalogue anew on each call, so the same lambda shows the list before and after
        // the level changes.
        auto listed = [] {
            QStringList names;
            for (const QJsonValue &d : MCPStdioServer::toolDefinitions())
                names.append(d.toObject().value("name").toString());
            return names;
        };
        for (const QString &name : MCPStdioServer::webhookToolNames())
            QVERIFY2(listed().contains(name), qPrintable(name));
        // The new level takes effect at once, without installing the tools again.
        UserDefaults::standard().setString(QStringLiteral("mcpExposureLevel"), QStringLiteral("trainable"));
        for (const QString &name : MCPStdioServer::webhookToolNames())
            QVERIFY(!listed().contains(name));
        // Leaving a tool out of the list is not enough: a client that knows the name must be
        // refused too, and by the level check, not by an error of the tool itself.
        QCOMPARE(failure(QStringLiteral("list_webhooks"), {}), QStringLiteral("Tool not exposed at current MCP level"));
    }

    void unknownName()
    {
        QString text;
        try {
            // Calls the webhook dispatcher directly and not through callTool, so the expected
            // error is the dispatcher's own answer to a name it does not have. The failure helper
            // cannot be used for that, because it goes through the catalogue.
            await(MCPStdioServer::callWebhookTool(QStringLiteral("rename_webhook"), {}));
        } catch (...) {
            text = MCPStdioServer::describeError(std::current_exception());
        }
        QCOMPARE(text, QStringLiteral("Unknown webhook tool"));
    }

    void createDefaultsAndList()
    {
        QCOMPARE(call("list_webhooks", {}), QJsonValue(QJsonArray()));
        // The name is padded to show trimming. The webhookId "x" is no UUID and would be refused
        // by the update tool, yet creating goes through, so that argument plays no part here.
        const QJsonObject o = create({{"name", " Hook "}, {"url", "https://hooks.example.com/in"}, {"webhookId", "x"},
                                      {"id", uuid::toText(uuid::create())}});
        // Ten fields are compared below and the id makes eleven. The count comes first, so a field
        // added to the output is reported plainly.
        QCOMPARE(o.keys().size(), 11);
        QVERIFY(uuid::parse(o.value("id").toString()));
        QCOMPARE(o.value("id").toString(), o.value("id").toString().toUpper());
        // The id is new in every run. It is checked for its form, a UUID in capitals, and then
        // taken out so that the rest can be compared as a whole.
        QJsonObject rest = o;
        rest.remove("id");
        QCOMPARE(rest, parse(R"({"name":"Hook","url":"https://hooks.example.com/in","event":"email.received",
            "accountId":"","isEnabled":true,"includeBody":false,"hasSecret":false,"lastDeliveryAt":"",
            "lastStatusCode":null,"lastError":""})"));
        // Creating and listing give the same object, so a client can use either result in the same
        // way.
        QCOMPARE(call("list_webhooks", {}), QJsonValue(QJsonArray{o}));
    }

    void createRefusals_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("error"); // empty: created
        const QString https = QStringLiteral("Webhook 必须使用 HTTPS；仅本机地址允许 HTTP");
        // A missing argument counts as an empty one. Both are missing here and the name is
        // reported, the same order as in the service.
        QTest::newRow("no arguments") << "{}" << "Webhook 名称不能为空";
        QTest::newRow("name only") << R"({"name":"n"})" << "Webhook URL 无效";
        // A number is not turned into text: 5 counts as no URL at all.
        QTest::newRow("url not a string") << R"({"name":"n","url":5})" << "Webhook URL 无效";
        QTest::newRow("http localhost") << R"({"name":"n","url":"http://localhost:1/h"})" << "";
        QTest::newRow("http 127.0.0.1") << R"({"name":"n","url":"http://127.0.0.1:1/h"})" << "";
        QTest::newRow("http ::1") << R"({"name":"n","url":"http://[::1]:1/h"})" << "";
        QTest::newRow("http elsewhere") << R"({"name":"n","url":"http://example.com/h"})" << https;
        QTest::newRow("ftp") << R"({"name":"n","url":"ftp://example.com/h"})" << https;
        QTest::newRow("user info") << R"({"name":"n","url":"https://u:p@example.com/h"})"
                                   << "Webhook URL 不能包含用户名或密码";
    }
    void createRefusals()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, error);
        QCOMPARE(failure("create_webhook", QJsonDocument::fromJson(arguments.toUtf8()).object()), error);
        // A refused call must leave nothing behind, and an accepted one exactly one webhook.
        // Reading the list through the tool checks this from the client's side.
        QCOMPARE(call("list_webhooks", {}).toArray().size(), error.isEmpty() ? 1 : 0);
    }

    void updateMergesOverStored_data()
    {
        QTest::addColumn<QString>("change");   // arguments besides webhookId
        // Holds only the differences; the test lays them over the stored webhook, so every field
        // not named here is also checked for staying the same.
        QTest::addColumn<QString>("expected"); // the fields that differ from the stored webhook
        QTest::newRow("nothing") << "{}" << "{}";
        QTest::newRow("name and url") << R"({"name":" b ","url":"https://b.example/"})"
                                      << R"({"name":"b","url":"https://b.example/"})";
        QTest::newRow("flags") << R"({"isEnabled":false,"includeBody":true})" << R"({"isEnabled":false,"includeBody":true})";
        // Values that are not JSON booleans are ignored, not converted. The stored flags are true
        // and false, so reading "false" as false or 1 as true would change both.
        QTest::newRow("flag as string") << R"({"isEnabled":"false","includeBody":1})" << "{}";
        // For the account, a key that is present but null or not a UUID clears the value, while an
        // absent key keeps it, as the "nothing" row shows.
        QTest::newRow("account null") << R"({"accountId":null})" << R"({"accountId":""})";
        QTest::newRow("account not uuid") << R"({"accountId":"everyone"})" << R"({"accountId":""})";
        QTest::newRow("secret empty") << R"({"secret":""})" << R"({"hasSecret":false})";
        QTest::newRow("secret blank") << R"({"secret":"  \n"})" << R"({"hasSecret":false})";
        // A secret key that is present without usable text removes the secret: null and the number
        // 42 act like "", and 42 is not stored as "42". Only leaving the key out keeps the old
        // secret.
        QTest::newRow("secret null") << R"({"secret":null})" << R"({"hasSecret":false})";
        QTest::newRow("secret number") << R"({"secret":42})" << R"({"hasSecret":false})";
        // No difference is expected because the output tells only whether a secret exists, and
        // that stays true. The new value is checked in the secret store.
        QTest::newRow("secret replaced") << R"({"secret":"other"})" << "{}";
    }
    void updateMergesOverStored()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        const EmailAccount account = f->addAccount();
        // The account is sent in lower case and comes back in the form of uuid::toText. All the
        // optional values are set so that the rows have something to clear.
        const QJsonObject stored = create({{"name", "a"},
                                           {"url", "https://a.example/"},
                                           {"accountId", uuid::toText(account.id).toLower()},
                                           {"secret", "first-secret"}});
        QCOMPARE(stored.value("accountId").toString(), uuid::toText(account.id));
        QCOMPARE(stored.value("hasSecret").toBool(), true);
        QJsonObject arguments = QJsonDocument::fromJson(change.toUtf8()).object();
        // The id is sent in lower case too, so the webhook has to be found by the parsed UUID and
        // not by comparing texts.
        arguments.insert("webhookId", stored.value("id").toString().toLower());
        const QJsonObject updated = call("update_webhook", arguments).toObject();
        QJsonObject want = stored;
        const QJsonObject diff = QJsonDocument::fromJson(expected.toUtf8()).object();
        for (auto it = diff.begin(); it != diff.end(); ++it)
            want.insert(it.key(), it.value());
        QCOMPARE(updated, want);
        const SecretReadResult item =
            f->secrets->read(QStringLiteral("com.pellor.email.webhook"), stored.value("id").toString());
        QCOMPARE(item.found(), updated.value("hasSecret").toBool());
        // Only the row that replaces the secret has "other" in its arguments. In the remaining
        // rows an item that still exists must hold the first secret unchanged.
        if (change.contains("other"))
            QCOMPARE(item.text(), QStringLiteral("other"));
        else if (item.found())
            QCOMPARE(item.text(), QStringLiteral("first-secret"));
    }

    void identifierErrors_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonValue>("webhookId");
        QTest::addColumn<QString>("error");
        const QString invalid = QStringLiteral("无效或缺少参数: webhookId");
        for (const char *tool : {"update_webhook", "delete_webhook", "test_webhook"}) {
            // Undefined stands for a key that is left out, because the column needs some value in
            // every row.
            QTest::addRow("%s missing", tool) << tool << QJsonValue(QJsonValue::Undefined) << invalid;
            QTest::addRow("%s not uuid", tool) << tool << QJsonValue("1234") << invalid;
            QTest::addRow("%s number", tool) << tool << QJsonValue(7) << invalid;
        }
        // There is no such row for delete_webhook, since deleting an unknown id succeeds;
        // deleteReportsRequestedId covers that.
        QTest::newRow("update unknown") << "update_webhook" << QJsonValue(uuid::toText(uuid::create())) << "Webhook 不存在";
        QTest::newRow("test unknown") << "test_webhook" << QJsonValue(uuid::toText(uuid::create())) << "Webhook 不存在";
    }
    void identifierErrors()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonValue, webhookId);
        QFETCH(QString, error);
        // Name and URL are valid, so the id is the only thing left to refuse. The empty table at
        // the end shows that an update with an unknown id does not create a webhook.
        QJsonObject arguments{{"name", "n"}, {"url", "https://a.example/"}};
        if (!webhookId.isUndefined())
            arguments.insert("webhookId", webhookId);
        QCOMPARE(failure(tool, arguments), error);
        QCOMPARE(f->count(QStringLiteral("SELECT COUNT(*) FROM email_webhooks")), 0);
    }

    void deleteReportsRequestedId()
    {
        const QUuid unknown = uuid::create();
        // Nothing is stored under this id and the answer is still "deleted", so repeating a
        // deletion does no harm. The id comes back in capitals although it was sent in lower case.
        QCOMPARE(call("delete_webhook", {{"webhookId", uuid::toText(unknown).toLower()}}),
                 QJsonValue(QJsonObject{{"status", "deleted"}, {"webhookId", uuid::toText(unknown)}}));
        const QJsonObject hook = create({{"name", "n"}, {"url", "https://a.example/"}, {"secret", "s"}});
        call("delete_webhook", {{"webhookId", hook.value("id")}});
        QCOMPARE(call("list_webhooks", {}), QJsonValue(QJsonArray()));
        QCOMPARE(f->secrets->itemCount(), 0);
    }

    void testResults()
    {
        LoopbackHttpServer receiver([](const HttpRequest &) { return HttpResponse::text("no", 500); });
        QVERIFY(receiver.listen());
        // The receiver is reached by plain HTTP, which the URL rule accepts for the local host.
        const QJsonObject failing = create({{"name", "n"}, {"url", QString(receiver.baseUrl() + "/h")}});
        // An answer of 500 is a normal result of the tool with success false, not a thrown error.
        QCOMPARE(call("test_webhook", {{"webhookId", failing.value("id")}}),
                 QJsonValue(QJsonObject{{"webhookId", failing.value("id")},
                                        {"success", false},
                                        {"statusCode", 500},
                                        {"error", "HTTP 500"}}));

        const QJsonObject unreachable =
            create({{"name", "n"}, {"url", QStringLiteral("http://127.0.0.1:%1/h").arg(refusedPort())}});
        // No HTTP answer arrives, so the status is null rather than 0. The error text depends on
        // the network layer and is only required not to be empty.
        const QJsonObject r = call("test_webhook", {{"webhookId", unreachable.value("id")}}).toObject();
        QCOMPARE(r.value("success"), QJsonValue(false));
        QCOMPARE(r.value("statusCode"), QJsonValue(QJsonValue::Null));
        QVERIFY(!r.value("error").toString().isEmpty());

        // The same webhook now gets a 200. The list afterwards must show 200 and an empty error,
        // which proves that a success replaces the 500 recorded before.
        receiver.setHandler([](const HttpRequest &) { return HttpResponse::text("ok", 200); });
        const QJsonObject ok = call("test_webhook", {{"webhookId", failing.value("id")}}).toObject();
        QCOMPARE(ok, (QJsonObject{{"webhookId", failing.value("id")}, {"success", true}, {"statusCode", 200}, {"error", ""}}));
        QJsonObject listed;
        // Two webhooks exist, so the entry is picked by its id and not by position. If it were
        // missing, listed would stay empty and the comparisons below would fail.
        for (const QJsonValue &v : call("list_webhooks", {}).toArray()) {
            if (v.toObject().value("id") == failing.value("id"))
                listed = v.toObject();
        }
        QCOMPARE(listed.value("lastStatusCode"), QJsonValue(200));
        QCOMPARE(listed.value("lastError"), QJsonValue(""));
        QVERIFY(listed.value("lastDeliveryAt").toString().endsWith('Z'));
    }

    // The whole life of a webhook with a secret: the secret is in no result, error or log line.
    void secretNeverLeaves()
    {
        const QString secret = QStringLiteral("hunter2-very-secret");
        // Created before the first call, so the log lines of the whole run are covered.
        LogCapture logs;
        LoopbackHttpServer receiver([](const HttpRequest &) { return HttpResponse::text("", 204); });
        QVERIFY(receiver.listen());
        const QJsonObject hook = create({{"name", "n"}, {"url", receiver.baseUrl()}, {"secret", secret}});
        QCOMPARE(hook.value("hasSecret"), QJsonValue(true));
        call("update_webhook", {{"webhookId", hook.value("id")}, {"name", "renamed"}});
        call("test_webhook", {{"webhookId", hook.value("id")}});
        call("list_webhooks", {});
        // The URL is refused while the secret is among the arguments, so this error text is one
        // that could repeat it.
        failure("update_webhook", {{"webhookId", hook.value("id")}, {"url", "http://example.com"}, {"secret", secret}});
        f->secrets->setFailure(QStringLiteral("locked"));
        // The new value contains the old one, "hunter2-very-secret" plus "2", so the single search
        // for secret below finds either of them.
        failure("update_webhook", {{"webhookId", hook.value("id")}, {"secret", QString(secret + "2")}});
        // An empty text switches the failure off again, so the deletion works on a store that
        // answers normally.
        f->secrets->setFailure(QString());
        call("delete_webhook", {{"webhookId", hook.value("id")}});
        // Creating, updating, listing and deleting send nothing; the one request comes from
        // test_webhook.
        QCOMPARE(receiver.requests().size(), 1);
        QVERIFY(receiver.requests().first().headers.contains("x-velmora-signature"));
        // Seven calls above add one text each. The bound makes sure that the loop has texts to
        // look at and does not pass on an empty list.
        QVERIFY(resultTexts.size() >= 6);
        for (const QString &text : resultTexts)
            QVERIFY2(!text.contains(secret), qPrintable(text));
        QVERIFY(!logs.joined().contains(secret));
        QVERIFY(!f->webhookTablesText().contains(secret));
    }
};

ORVELLE_TEST(TestWebhookTools)
#include "test_webhook_tools.moc"
