/*
 * These tests drive the AI settings code from outside, comparing what it reports with what reached
 * a server or a store. The connection tests build a profile, run the tester against a loopback
 * server and check both the recorded request and the outcome's text. The list and mapping tests
 * work on preferences kept in a temporary directory with secrets in memory, and after each action
 * they read the stored profiles or bindings back. Texts are compared by localization key, so the
 * lookup set in init() has to be in place before code under test produces a text. Tests of delayed
 * saves and timeouts create a virtual scheduler first and advance it themselves instead of
 * sleeping.
 */
#include "ai/ai_network.h"
#include "aipanels/ai_connection_tester.h"
#include "aipanels/ai_service_list_state.h"
#include "aipanels/scenario_mapping_row.h"
#include "loopback_http_server.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// The default key of profile(). The header tests build their expected values from it, so tester
// and expectation cannot drift apart.
const QString kKey = QStringLiteral("sk-test-SECRET-0001");

// Runs the event loop until the task is finished and then hands back its result, which lets a
// plain test slot call coroutine code. The task is taken by value, so one held in a variable has
// to be moved in.
template<typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
void await(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// Texts as their keys, so the outcome tables read plainly.
void keysAsTexts()
{
    // The lookup is shared by everything in the process. A key without an entry is expected to
    // come back as its own text, which is why the tests compare with names such as
    // ai.service.test.success. Only the copy suffix gets a real text, because it becomes part of a
    // stored profile name.
    localized::setLookup([](const QString &key) -> std::optional<QString> {
        if (key == QStringLiteral("ai.service.copy.suffix"))
            return QStringLiteral(" (副本)");
        return std::nullopt;
    });
}

// Builds a profile that is not stored anywhere, for handing straight to the tester. The model name
// set here is the one requestPerProtocol() looks for in the request body.
AIServiceProfile profile(AIProtocolType type, const QString &endpoint, const QString &key = kKey)
{
    AIServiceProfile p = AIServiceProfile::make(uuid::create(), QStringLiteral("P"), type, endpoint, key,
                                                QStringLiteral("model-x"), 30.0, false, clock::now(), clock::now());
    return p;
}

// One set of preferences per test. The order of the members matters: the defaults file lies inside
// dir, and preferences is built from defaults and secrets. C++ destroys members in reverse, so
// preferences goes first and the directory is removed last.
struct Prefs {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    UserPreferences preferences{defaults, secrets};
    // Without the profile the start-up migration makes from the legacy settings.
    Prefs() { preferences.setAIServiceProfiles({}); }
    // Appends to the list as currently stored and writes the whole list back, so the order of
    // calls is the order of profiles. The model is derived from the name, "A" giving "m-A", which
    // the footer tests rely on. The key stays empty. The return value is the profile as built
    // here, not one read back from the preferences.
    AIServiceProfile add(const QString &name, AIProtocolType type = AIProtocolType::openAI,
                         const QString &endpoint = QStringLiteral("https://api.example.com/v1"), bool isDefault = false)
    {
        AIServiceProfile p =
            AIServiceProfile::make(uuid::create(), name, type, endpoint, QString(), QStringLiteral("m-") + name, 30.0,
                                   isDefault, clock::now(), clock::now());
        QList<AIServiceProfile> list = preferences.aiServiceProfiles();
        list.append(p);
        preferences.setAIServiceProfiles(list);
        return p;
    }
    // Returns the raw bytes of the defaults file, so that a test can notice any rewrite that
    // changes its content. A file that cannot be opened gives an empty array.
    QByteArray fileBytes()
    {
        QFile f(defaults.filePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test makes its own server and network manager, so recorded requests
// never carry over.
class TestConnectionTester : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before each test and before each data row, which undoes the lookup that
    // statuses() installs.
    void init() { keysAsTexts(); }

    // The base column is appended to the server's address to form the endpoint, and path is where
    // the request must arrive. The protocol travels as an int and is cast back in the test.
    void requestPerProtocol_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("keyHeader");
        QTest::addColumn<QByteArray>("keyValue");
        QTest::newRow("openAI") << int(AIProtocolType::openAI) << QStringLiteral("/v1")
                                << QStringLiteral("/v1/chat/completions") << QByteArray("authorization")
                                << (QByteArray("Bearer ") + kKey.toUtf8());
        // This protocol expects the bare key in a header of its own, without the Bearer prefix of
        // the other rows.
        QTest::newRow("claude") << int(AIProtocolType::claude) << QStringLiteral("/v1")
                                << QStringLiteral("/v1/messages") << QByteArray("x-api-key") << kKey.toUtf8();
        // A bare Ollama base with one user message goes to the server's generate path.
        QTest::newRow("ollama") << int(AIProtocolType::ollama) << QString() << QStringLiteral("/api/generate")
                                << QByteArray("authorization") << (QByteArray("Bearer ") + kKey.toUtf8());
        // With a custom endpoint that has no path, the tester fills in the whole
        // /v1/chat/completions path itself.
        QTest::newRow("custom") << int(AIProtocolType::custom) << QString() << QStringLiteral("/v1/chat/completions")
                                << QByteArray("authorization") << (QByteArray("Bearer ") + kKey.toUtf8());
    }
    void requestPerProtocol()
    {
        QFETCH(int, protocol);
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QByteArray, keyHeader);
        QFETCH(QByteArray, keyValue);
        // An empty JSON object is enough for success, so the server need not imitate a real
        // model's answer.
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::json("{}"); });
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        ai::configureNetwork(network);
        AiConnectionTester tester(nullptr, &network);
        const AIConnectionOutcome outcome =
            await(tester.test(profile(AIProtocolType(protocol), server.baseUrl() + base)));
        QCOMPARE(outcome, (AIConnectionOutcome{true, QStringLiteral("ai.service.test.success")}));
        // One test means exactly one request. QCOMPARE leaves the function on a mismatch, so
        // first() below is reached only when there is a request to read.
        QCOMPARE(server.requests().size(), 1);
        const HttpRequest &r = server.requests().first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, path);
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header(keyHeader), keyValue);
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("model-x"));
        // The generate path takes a single prompt string and no message list, so the checks below
        // do not apply to it.
        if (path == QStringLiteral("/api/generate")) {
            QCOMPARE(body.value(QStringLiteral("prompt")).toString(), QStringLiteral("test"));
            return;
        }
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().toObject().value(QStringLiteral("content")).toString(), QStringLiteral("test"));
    }

    // For this protocol the endpoint decides the shape of the message: under /api/v1 the content
    // is an array of parts, under /compatible-mode/v1 it is a plain string. testMessages() only
    // builds the messages, so the made-up host is never contacted.
    void dashScopeNativeSendsTextParts()
    {
        const QJsonArray native =
            AiConnectionTester::testMessages(profile(AIProtocolType::dashScope, QStringLiteral("https://x/api/v1")));
        QVERIFY(native.first().toObject().value(QStringLiteral("content")).isArray());
        const QJsonArray compatible = AiConnectionTester::testMessages(
            profile(AIProtocolType::dashScope, QStringLiteral("https://x/compatible-mode/v1")));
        QCOMPARE(compatible.first().toObject().value(QStringLiteral("content")).toString(), QStringLiteral("test"));
    }

    // With an empty key the header must be missing or empty. A lone "Bearer" with nothing behind
    // it would fail here.
    void noKeyNoKeyHeader()
    {
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::json("{}"); });
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        AiConnectionTester tester(nullptr, &network);
        await(tester.test(profile(AIProtocolType::openAI, server.baseUrl() + QStringLiteral("/v1"), QString())));
        QVERIFY(server.requests().first().header("authorization").isEmpty());
    }

    // The text column holds only the key of the expected text; values filled into it are checked
    // separately in statuses(). Of these statuses 200 alone counts as success.
    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("text");
        QTest::newRow("200") << 200 << QByteArray("{}") << true << QStringLiteral("ai.service.test.success");
        // A 2xx status other than 200 is reported as an unexpected status, even though the server
        // accepted the request.
        QTest::newRow("201") << 201 << QByteArray("{}") << false << QStringLiteral("ai.service.test.error.status");
        QTest::newRow("204") << 204 << QByteArray() << false << QStringLiteral("ai.service.test.error.status");
        // The detail of a 400 may sit in one of three places: a top-level message, a message
        // inside an error object, or error itself as a string.
        QTest::newRow("400 message") << 400 << QByteArray(R"({"message":"bad model"})") << false
                                     << QStringLiteral("ai.service.test.error.400.detail");
        QTest::newRow("400 error object") << 400 << QByteArray(R"({"error":{"message":"inner"}})") << false
                                          << QStringLiteral("ai.service.test.error.400.detail");
        QTest::newRow("400 error text") << 400 << QByteArray(R"({"error":"flat"})") << false
                                        << QStringLiteral("ai.service.test.error.400.detail");
        // An empty body still selects the text with a detail, while undecodable bytes and an
        // object without a known field fall back to the plain 400 text. The next two rows pin down
        // that difference.
        QTest::newRow("400 empty") << 400 << QByteArray() << false
                                   << QStringLiteral("ai.service.test.error.400.detail");
        QTest::newRow("400 not UTF-8") << 400 << QByteArray("\xff\xfe\xfd") << false
                                       << QStringLiteral("ai.service.test.error.400");
        QTest::newRow("400 object without detail")
            << 400 << QByteArray(R"({"code":7})") << false << QStringLiteral("ai.service.test.error.400");
        QTest::newRow("401") << 401 << QByteArray() << false << QStringLiteral("ai.service.test.error.401");
        QTest::newRow("403") << 403 << QByteArray() << false << QStringLiteral("ai.service.test.error.403");
        QTest::newRow("404") << 404 << QByteArray() << false << QStringLiteral("ai.service.test.error.404");
        // A 503 shares the text whose key ends in 500; the actual number is passed in as its
        // argument.
        QTest::newRow("503") << 503 << QByteArray() << false << QStringLiteral("ai.service.test.error.500");
    }
    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeded);
        QFETCH(QString, text);
        // Replaces the lookup from init() so that texts with an argument end in a colon and a
        // placeholder. A 400 with the message "bad model" then yields the key, a colon and "bad
        // model", which makes both the chosen text and its argument visible.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key.endsWith(QStringLiteral(".detail")) || key.endsWith(QStringLiteral(".500")) ||
                key.endsWith(QStringLiteral(".status")))
                return key + QStringLiteral(":%@");
            return std::nullopt;
        });
        // The handler refers to body and status by reference, which works because both are
        // declared before the server and outlive it.
        LoopbackHttpServer server([&](const HttpRequest &) {
            HttpResponse r = HttpResponse::json(body, status);
            return r;
        });
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        AiConnectionTester tester(nullptr, &network);
        const AIConnectionOutcome outcome =
            await(tester.test(profile(AIProtocolType::openAI, server.baseUrl() + QStringLiteral("/v1"))));
        QCOMPARE(outcome.succeeded, succeeded);
        // Takes the part before the first colon. Texts without an argument contain no colon and
        // are compared whole.
        QCOMPARE(outcome.text.section(QLatin1Char(':'), 0, 0), text);
        if (status == 400 && body.contains("bad model"))
            QCOMPARE(outcome.text, QStringLiteral("ai.service.test.error.400.detail:bad model"));
        if (status == 400 && body.contains("inner"))
            QCOMPARE(outcome.text, QStringLiteral("ai.service.test.error.400.detail:inner"));
        // Everything after the first colon is the argument, so status 201 must show up as "201"
        // here.
        if (status == 503 || status == 201)
            QCOMPARE(outcome.text.section(QLatin1Char(':'), 1), QString::number(status));
    }

    void stallTimesOut()
    {
        // Has to exist before the test starts, so that the idle timeout runs on virtual time and
        // the test need not wait for it.
        timing::VirtualScheduler scheduler;
        LoopbackHttpServer server([](const HttpRequest &) {
            HttpResponse r;
            r.stall = true;
            return r;
        });
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        AiConnectionTester tester(nullptr, &network);
        // The task is kept rather than awaited, because the server never answers and waiting here
        // would block before the clock could be moved. A QCoro task starts running at once,
        // without being awaited.
        auto testing = tester.test(profile(AIProtocolType::openAI, server.baseUrl() + QStringLiteral("/v1")));
        // Lets the event loop run until the request has arrived, so the timeout strikes a request
        // that is under way and not one still being sent.
        QTRY_COMPARE(server.requests().size(), 1);
        // One millisecond past the limit, so that the result does not hang on how the exact
        // boundary is treated.
        scheduler.advance(std::chrono::milliseconds(AiConnectionTester::idleTimeoutMs + 1));
        QCOMPARE(await(std::move(testing)).text, QStringLiteral("ai.service.test.error.timeout"));
    }

    void closedPortCannotConnect()
    {
        // Listening without a port number makes the system pick a free one. The number has to be
        // read before close(), since a closed server reports port 0. Afterwards nothing listens
        // there and the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QNetworkAccessManager network;
        AiConnectionTester tester(nullptr, &network);
        const auto outcome =
            await(tester.test(profile(AIProtocolType::openAI, QStringLiteral("http://127.0.0.1:%1/v1").arg(port))));
        QCOMPARE(outcome.text, QStringLiteral("ai.service.test.error.cannot_connect"));
    }

    void cutBodyIsALostConnection()
    {
        // The body is 4000 bytes long but the reply is cut at 100, so the connection ends in the
        // middle of an answer. That has to read differently from a server that was never reached,
        // as in closedPortCannotConnect().
        LoopbackHttpServer server([](const HttpRequest &) {
            HttpResponse r = HttpResponse::json(QByteArray(4000, 'x'));
            r.cutAfterBytes = 100;
            return r;
        });
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        AiConnectionTester tester(nullptr, &network);
        const auto outcome =
            await(tester.test(profile(AIProtocolType::openAI, server.baseUrl() + QStringLiteral("/v1"))));
        QCOMPARE(outcome.text, QStringLiteral("ai.service.test.error.connection_lost"));
    }

    // Qt's network manager can open file, data and qrc addresses by itself, so the tester has to
    // turn them down before handing over a request. The last row is text that does not form a
    // usable address.
    void onlyWebSchemesAreSent_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
        QTest::newRow("data") << QStringLiteral("data:text/plain,hello");
        QTest::newRow("qrc") << QStringLiteral("qrc:/strings/en.json");
        QTest::newRow("no URL") << QStringLiteral("::not a url::");
    }
    void onlyWebSchemesAreSent()
    {
        QFETCH(QString, endpoint);
        QNetworkAccessManager network;
        // Records replies finished on this manager. An empty spy at the end shows that the
        // endpoint was refused without the manager completing anything.
        QSignalSpy sent(&network, &QNetworkAccessManager::finished);
        AiConnectionTester tester(nullptr, &network);
        const auto outcome = await(tester.test(profile(AIProtocolType::custom, endpoint)));
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.text, QStringLiteral("ai.service.test.error.generic"));
        QVERIFY(sent.isEmpty());
    }

    void queryAndKeyStayOutOfTheLog()
    {
        // The 400 with a message makes the test take the error path, including the reading of a
        // detail from the body.
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::json(R"({"message":"no"})", 400); });
        QVERIFY(server.listen());
        QNetworkAccessManager network;
        AiConnectionTester tester(nullptr, &network);
        // The test's output is checked for the key and this query by ctest.
        await(tester.test(profile(AIProtocolType::custom,
                                  server.baseUrl() + QStringLiteral("/v1/chat/completions?token=secretquery"))));
        QCOMPARE(server.requests().size(), 1);
    }
};

// The list state works on the same preferences object the tests hold, so each action is checked
// twice: in what the state reports and in what is stored.
class TestServiceListState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { keysAsTexts(); }

    void selectionIsReadFromTheStoredList()
    {
        Prefs f;
        f.add(QStringLiteral("A"));
        const AIServiceProfile b =
            f.add(QStringLiteral("B"), AIProtocolType::openAI, QStringLiteral("https://b.example.com/v1"), true);
        AIServiceListState state(f.preferences);
        // Once shown, the state selects the default profile. B is the default but second in the
        // list, which tells this apart from picking the first entry.
        state.shown();
        QCOMPARE(state.selectedId(), std::optional<QUuid>(b.id));
        // Edited elsewhere: the selection is the stored profile, not a copy.
        AIServiceProfile edited = b;
        edited.defaultModel = QStringLiteral("new-model");
        f.preferences.saveProfile(edited);
        QCOMPARE(state.selectedProfile()->defaultModel, QStringLiteral("new-model"));
    }

    // The selection stays on A after the first copy, so the second call duplicates A again. It
    // must find the copy already there and leave it alone, which the unchanged count and the
    // unchanged id of the last profile show.
    void duplicateTwiceLeavesOneCopy()
    {
        Prefs f;
        const AIServiceProfile a =
            f.add(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a.example.com/v1"), true);
        AIServiceListState state(f.preferences);
        state.select(a.id);
        state.duplicateSelected();
        QCOMPARE(f.preferences.aiServiceProfiles().size(), 2);
        const AIServiceProfile copy = f.preferences.aiServiceProfiles().last();
        QCOMPARE(copy.name, QStringLiteral("A (副本)"));
        QVERIFY(copy.id != a.id);
        // The copy takes over the endpoint but not the default mark, so there is still one default
        // profile.
        QVERIFY(!copy.isDefault);
        QCOMPARE(copy.endpoint, a.endpoint);
        state.duplicateSelected();
        QCOMPARE(f.preferences.aiServiceProfiles().size(), 2);
        QCOMPARE(f.preferences.aiServiceProfiles().last().id, copy.id);
        QCOMPARE(state.selectedId(), std::optional<QUuid>(a.id));
    }

    void addAppendsAfterTheDelay()
    {
        timing::VirtualScheduler scheduler;
        Prefs f;
        const AIServiceProfile a = f.add(QStringLiteral("A"));
        AIServiceListState state(f.preferences);
        state.addNew();
        // The pointer-like target is checked before it is used below. A new profile has no stored
        // id yet, so the target carries the fixed id "__new__".
        QVERIFY(state.editTarget());
        QCOMPARE(state.editTarget()->id(), QStringLiteral("__new__"));
        // Equal to A in everything but its id.
        AIServiceProfile twin = a;
        twin.id = uuid::create();
        state.saveFromEditor(twin);
        // Saving closes the editor at once, but the list grows only after saveDelayMs has passed
        // on the scheduler. The count is therefore checked on both sides of advance().
        QVERIFY(!state.editTarget());
        QCOMPARE(f.preferences.aiServiceProfiles().size(), 1);
        scheduler.advance(std::chrono::milliseconds(AIServiceListState::saveDelayMs));
        // Same name, protocol and endpoint: still a profile of its own.
        QCOMPARE(f.preferences.aiServiceProfiles().size(), 2);
        // An edit replaces.
        state.edit(a.id);
        // Keeps the id of A, so the save finds the stored entry and the count stays at 2.
        AIServiceProfile renamed = a;
        renamed.name = QStringLiteral("A2");
        state.saveFromEditor(renamed);
        scheduler.advance(std::chrono::milliseconds(AIServiceListState::saveDelayMs));
        QCOMPARE(f.preferences.aiServiceProfiles().size(), 2);
        QCOMPARE(f.preferences.profile(a.id)->name, QStringLiteral("A2"));
    }

    void refusedKeyShowsInTheOutcome()
    {
        timing::VirtualScheduler scheduler;
        Prefs f;
        AIServiceListState state(f.preferences);
        state.addNew();
        // Unlike the profiles made by add(), this one has a key, so saving it involves the secret
        // store.
        AIServiceProfile p = AIServiceProfile::make(uuid::create(), QStringLiteral("K"), AIProtocolType::openAI,
                                                    QStringLiteral("https://k.example.com/v1"), QStringLiteral("sk-x"),
                                                    QStringLiteral("m"), 30.0, false, clock::now(), clock::now());
        // The failure is switched on before the save is started and shows only after the delay. It
        // is reported through the same fields as a connection test, although no tester takes part
        // here.
        f.secrets->setFailure(QStringLiteral("locked"));
        state.saveFromEditor(p);
        scheduler.advance(std::chrono::milliseconds(AIServiceListState::saveDelayMs));
        QVERIFY(state.testResult());
        QVERIFY(!state.testSucceeded());
    }

    // Deleting takes two steps: requestDelete() only remembers the profile, and confirmDelete()
    // removes it. Cancelling therefore leaves all three profiles stored.
    void deleting()
    {
        Prefs f;
        const AIServiceProfile a =
            f.add(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a.example.com/v1"), true);
        const AIServiceProfile b = f.add(QStringLiteral("B"), AIProtocolType::claude);
        const AIServiceProfile c = f.add(QStringLiteral("C"), AIProtocolType::gemini);
        AIServiceListState state(f.preferences);
        state.select(b.id);
        state.requestDelete(a.id);
        QCOMPARE(state.profileToDelete()->name, QStringLiteral("A"));
        state.cancelDelete();
        QCOMPARE(f.preferences.aiServiceProfiles().size(), 3);
        state.requestDelete(a.id);
        state.confirmDelete();
        QCOMPARE(f.preferences.aiServiceProfiles().size(), 2);
        // Deleting the default hands the mark to another profile, here B, so the list is not left
        // without a default. The selection was on B already and does not move.
        QVERIFY(f.preferences.profile(b.id)->isDefault);
        QCOMPARE(state.selectedId(), std::optional<QUuid>(b.id));
        state.requestDelete(b.id);
        state.confirmDelete();
        // Deleting the selected profile clears the selection; it does not jump to C, the one left.
        QVERIFY(!state.selectedId());
        QVERIFY(!state.selectedProfile());
        state.setDefault(c.id);
        QVERIFY(f.preferences.profile(c.id)->isDefault);
    }

    void testWritesTheOutcome()
    {
        Prefs f;
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::json("{}", 401); });
        QVERIFY(server.listen());
        const AIServiceProfile p = f.add(QStringLiteral("Local"), AIProtocolType::custom, server.baseUrl());
        AIServiceListState state(f.preferences);
        state.select(p.id);
        QNetworkAccessManager network;
        AiConnectionTester tester(nullptr, &network);
        // The state is busy as soon as this call returns, before the event loop has run. That
        // makes it possible to check that no result exists until the task is awaited.
        auto testing = state.testSelected(tester);
        QVERIFY(state.isTesting());
        QVERIFY(!state.testResult());
        await(std::move(testing));
        QVERIFY(!state.isTesting());
        QCOMPARE(state.testResult(), std::optional<QString>(QStringLiteral("ai.service.test.error.401")));
        QVERIFY(!state.testSucceeded());
    }
};

// A mapping row ties one scenario to a profile, with optional overrides for model and timeout. The
// tests change the row and then look at the stored bindings, because edits are written through at
// once.
class TestScenarioMapping : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { keysAsTexts(); }

    void openingStoresNothing()
    {
        Prefs f;
        const AIServiceProfile a =
            f.add(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a.example.com/v1"), true);
        const AIServiceProfile b = f.add(QStringLiteral("B"), AIProtocolType::claude);
        f.preferences.saveScenarioBinding({AIScenario::emailSummary, b.id, QStringLiteral("m2"), 12.5});
        // Taken after the profiles and the binding are stored, so any difference later comes from
        // creating or loading the rows.
        const QByteArray before = f.fileBytes();
        QList<ScenarioMappingRow *> rows;
        for (AIScenario s : allAIScenarios()) {
            // The rows get no parent, so they are freed by qDeleteAll() at the end.
            auto *row = new ScenarioMappingRow(f.preferences, s);
            row->load();
            rows.append(row);
        }
        QCOMPARE(f.fileBytes(), before);
        // Index 2 depends on the order of allAIScenarios(), where emailSummary comes third. It is
        // the only scenario with a binding here.
        ScenarioMappingRow *summary = rows.at(2);
        QVERIFY(!summary->useDefault());
        QCOMPARE(summary->selectedProfileId(), std::optional<QUuid>(b.id));
        QCOMPARE(summary->modelOverride(), QStringLiteral("m2"));
        QCOMPARE(summary->footerText(), QStringLiteral("使用配置：B，模型：m2，超时：12.5秒"));
        QVERIFY(rows.first()->useDefault());
        // Without a binding the footer names the default profile and its model.
        QCOMPARE(rows.first()->footerText(), QStringLiteral("当前使用默认配置：A (m-A)"));
        Q_UNUSED(a);
        qDeleteAll(rows);
    }

    void toggleAndOverrides()
    {
        Prefs f;
        const AIServiceProfile a =
            f.add(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a.example.com/v1"), true);
        ScenarioMappingRow row(f.preferences, AIScenario::emailReply);
        // Switching the default off stores a binding right away. It starts with the default
        // profile and no overrides, so the footer below shows that profile's own model and its 30
        // seconds.
        row.setUseDefault(false);
        QCOMPARE(f.preferences.aiScenarioBindings().size(), 1);
        AIScenarioBinding stored = f.preferences.aiScenarioBindings().first();
        QCOMPARE(stored.profileId, std::optional<QUuid>(a.id));
        QVERIFY(!stored.modelOverride && !stored.timeoutOverride);
        QCOMPARE(row.footerText(), QStringLiteral("使用配置：A，模型：m-A，超时：30.0秒"));
        // Typing a model and clearing the field again must remove the override, not store an empty
        // one.
        row.editModel(QStringLiteral("g"));
        row.editModel(QString());
        QVERIFY(!f.preferences.aiScenarioBindings().first().modelOverride);
        // Only a truly empty text removes the override; two spaces are kept as typed, without
        // trimming.
        row.editModel(QStringLiteral("  "));
        QCOMPARE(f.preferences.aiScenarioBindings().first().modelOverride,
                 std::optional<QString>(QStringLiteral("  ")));
        // Choosing no model marks the matching chip and drops the override, here the two spaces.
        row.chooseModel(std::nullopt);
        QVERIFY(row.isChipMarked(std::nullopt));
        QVERIFY(!f.preferences.aiScenarioBindings().first().modelOverride);
        // Slider positions are half seconds.
        row.moveSlider(25);
        // Position 25 is 25 / 2 = 12.5 seconds.
        QCOMPARE(f.preferences.aiScenarioBindings().first().timeoutOverride, std::optional<double>(12.5));
        QCOMPARE(row.timeoutValueText(), QStringLiteral("12.5 秒"));
        // Position 60 is 30.0 seconds, which equals the profile's own timeout. It is treated as no
        // override, and the text says it is the default.
        row.moveSlider(60);
        QVERIFY(!row.timeoutOverride());
        QCOMPARE(row.timeoutValueText(), QStringLiteral("30.0 秒（默认）"));
        // Position 500 would be 250 seconds, but the value is held at 60.0.
        row.moveSlider(500);
        QCOMPARE(row.timeoutOverride(), std::optional<double>(60.0));
        row.resetTimeout();
        QVERIFY(!f.preferences.aiScenarioBindings().first().timeoutOverride);
        // Going back to the default removes the binding altogether and does not leave an empty one
        // behind.
        row.setUseDefault(true);
        QVERIFY(f.preferences.aiScenarioBindings().isEmpty());
    }

    // With no profile to bind to, switching the default off and editing the model both leave the
    // bindings empty, and the footer names no profile.
    void noProfilesStoresNothing()
    {
        Prefs f;
        ScenarioMappingRow row(f.preferences, AIScenario::emailTranslate);
        QCOMPARE(row.footerText(), QStringLiteral("当前使用默认配置"));
        row.setUseDefault(false);
        QVERIFY(f.preferences.aiScenarioBindings().isEmpty());
        QVERIFY(!row.pickerSelection());
        row.editModel(QStringLiteral("x"));
        QVERIFY(f.preferences.aiScenarioBindings().isEmpty());
    }

    void bindingWithoutProfileCountsAsNone()
    {
        Prefs f;
        f.add(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a.example.com/v1"), true);
        // The binding has a model but no profile id. Such an entry reads as "use default", and its
        // model must not show up in the row.
        f.preferences.saveScenarioBinding({AIScenario::emailCompose, std::nullopt, QStringLiteral("m"), std::nullopt});
        ScenarioMappingRow row(f.preferences, AIScenario::emailCompose);
        QVERIFY(row.useDefault());
        QCOMPARE(row.modelOverride(), QString());
    }

    void missingProfile()
    {
        Prefs f;
        f.add(QStringLiteral("A"), AIProtocolType::openAI, QStringLiteral("https://a.example.com/v1"), true);
        // This id is set but matches no stored profile. Unlike a binding without an id, it does
        // not fall back to the default: the row stays on its own setting, with no profile and an
        // empty footer.
        f.preferences.saveScenarioBinding({AIScenario::emailCompose, uuid::create(), std::nullopt, std::nullopt});
        ScenarioMappingRow row(f.preferences, AIScenario::emailCompose);
        QVERIFY(!row.useDefault());
        QVERIFY(!row.selectedProfile());
        QCOMPARE(row.footerText(), QString());
    }
};

// The .moc file included below holds the generated code for the Q_OBJECT classes in this source
// file, and it has to follow their definitions.
ORVELLE_TEST(TestConnectionTester)
ORVELLE_TEST(TestServiceListState)
ORVELLE_TEST(TestScenarioMapping)

#include "test_ai_panels.moc"
