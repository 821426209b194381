// The local model service against a loopback model server: connection tests, text optimisation,
// the model list, downloads with live progress and cancellation, images and meeting summaries.
#include "ai/ai_network.h"
#include "ai/ollama_service.h"
#include "ai_test_support.h"
#include "fake_local_model_server.h"
#include "ollama_test_support.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "test_await.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Compared character for character with what the service sends, so a change of its wording has to
// be made here too. The keys it asks the model for, summary and actionItems, are the ones the
// Markdown step reads.
const QString kMeetingPrompt = QStringLiteral(
    "你是一个专业的会议记录助手。请分析以下会议转录文本，生成：\n1. 简洁的会议摘要（200字以内）\n"
    "2. 明确的待办事项列表（每项一行，使用\"- \"开头）\n\n请以 JSON 格式返回：\n{\n  \"summary\": \"会议摘要内容\",\n"
    "  \"actionItems\": [\"待办事项1\", \"待办事项2\"]\n}\n\n只返回 JSON，不要其他内容。如果没有待办事项，actionItems "
    "为空数组。");
const QString kComparisonPrompt = QStringLiteral(
    "请仔细比较这两张图片，描述它们之间的主要差异。\n重点关注：\n1. 场景或背景的变化\n2. 人物或物体的出现/消失\n"
    "3. 动作或姿态的变化\n4. 整体氛围或情绪的变化\n\n请用简洁的中文描述主要变化。");

// One progress report together with how far the server had got at that moment, which is what lets
// a test tell live reports from reports made after the transfer.
struct PullEvent {
    QString status;
    qint64 completed;
    qint64 total;
    int chunksSent;
};

// The sampling numbers as an object of their own, the shape used under "options" and "parameters".
// top_p is 0.9 throughout; the expected temperature is 0.3 for meetings and 0.2 for images.
QJsonObject sampling(double temperature)
{
    return QJsonObject{{QStringLiteral("temperature"), temperature}, {QStringLiteral("top_p"), 0.9}};
}

// The content is a QJsonValue because a message holds either one text or, for images, an array of
// parts.
QJsonObject chatMessage(const QString &role, const QJsonValue &content)
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// The chat and native image bodies carry a picture as a data URL; the generate body takes the bare
// base64 without this prefix.
QString dataURL(const QByteArray &png)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

} // namespace

// Runs the service against a fake model server on the loopback address, so URL, headers, body,
// reply handling and log are checked as one path. A test sets the server's reply, awaits one
// service call, and then looks at the result, the request the server recorded and the captured log
// lines. The four members are built anew for each test and each table row, which is why the tests
// may count requests from zero. Tests for stored scenarios build a second service with
// preferences, as the shared one has none. Several tests make more than one call and clear the
// recorded requests before they check that nothing was sent.
class TestOllamaService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init and cleanup around each test and around each row of a table, and cleanup
    // also runs after a failed check.
    void init();
    void cleanup();

    void openAIEndpointsSkipTheTagsCheck_data();
    void openAIEndpointsSkipTheTagsCheck();
    void tagsCheckDecides_data();
    void tagsCheckDecides();
    void leadingBlankFallsBackToGenerate();
    void testStatuses_data();
    void testStatuses();
    void keyIsSentAsBearer();
    void refusedConnectionIsAnError();

    void optimizeBodies_data();
    void optimizeBodies();
    void vocabularyHint_data();
    void vocabularyHint();
    void optimizeFailures();
    void selfTestMeasuresTheRoundTrip();
    void scenarioFormUsesTheResolvedProfile();

    void listModels_data();
    void listModels();
    void listModelFailures();
    void pullReportsEachLineDuringTheTransfer();
    void pullSkipsBlankAndForeignLines();
    void pullErrorLineFails();
    void pullFailedStatus_data();
    void pullFailedStatus();
    void pullCancelHangsUp();
    void pullCutMidStreamFails();
    void pullOfManyLines();

    void imageBodiesFollowTheURL_data();
    void imageBodiesFollowTheURL();
    void invalidImagesSendNothing_data();
    void invalidImagesSendNothing();
    void imageReplyWithoutResponse();
    void imageTimeoutIsTheCallers();
    void profileFormsResolveModelKeyAndTimeout();
    void meetingBodiesFollowTheURL_data();
    void meetingBodiesFollowTheURL();
    void meetingScenarioForm();

    void logsCarryNoSecret();

private:
    QNetworkAccessManager *m_network = nullptr;
    OllamaService *m_service = nullptr;
    FakeLocalModelServer *m_fake = nullptr;
    OllamaLogCapture *m_capture = nullptr;
};

// Builds a fresh server, service and log capture. The capture comes last, and the first log line a
// test sees is therefore the service's own.
void TestOllamaService::init()
{
    m_network = new QNetworkAccessManager(this);
    // Applied before the service gets the manager, so its first request already goes out with
    // these settings.
    ai::configureNetwork(*m_network);
    m_service = new OllamaService(m_network);
    m_fake = new FakeLocalModelServer;
    m_capture = new OllamaLogCapture;
    // The provider is static and outlives the service object. Without the reset here and in
    // cleanup, a hint from one test would turn up in the system prompt of another.
    OllamaService::setVocabularyHintProvider(nullptr);
}

// Deletes in the reverse order of init. The service uses the network manager, so it has to go
// first.
void TestOllamaService::cleanup()
{
    OllamaService::setVocabularyHintProvider(nullptr);
    delete m_capture;
    delete m_fake;
    delete m_service;
    delete m_network;
}

// --- Connection tests

void TestOllamaService::openAIEndpointsSkipTheTagsCheck_data()
{
    // The server sits on the loopback address, so the provider names stand in the path instead of
    // the host. That is enough for detection, and each suffix then gets its own chat path.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::newRow("chat completions") << "/v1/chat/completions"
                                      << "/v1/chat/completions" << true;
    QTest::newRow("openai") << "/openai"
                            << "/openai/v1/chat/completions" << true;
    QTest::newRow("anthropic") << "/anthropic"
                               << "/anthropic/v1/chat/completions" << true;
    QTest::newRow("dashscope") << "/dashscope"
                               << "/dashscope/compatible-mode/v1/chat/completions" << true;
    // This path is kept as finished, but the fake server does not serve it. The outcome is a false
    // answer and not an error.
    QTest::newRow("v1 chat, unknown there") << "/v1/chat"
                                            << "/v1/chat" << false;
}

void TestOllamaService::openAIEndpointsSkipTheTagsCheck()
{
    QFETCH(QString, suffix);
    QFETCH(QString, path);
    QFETCH(bool, expected);
    const auto result = await(m_service->testConnection(m_fake->base() + suffix));
    // Two levels of answer: ok() says the test could be carried out, the value says whether the
    // connection works.
    QVERIFY(result.ok());
    QCOMPARE(*result, expected);
    // Exactly one request proves that no tags check went ahead of the chat request; the path and
    // body below show which request it was.
    QCOMPARE(m_fake->server.requests().size(), 1);
    QCOMPARE(m_fake->server.requests().first().path, path);
    QCOMPARE(m_fake->lastBody(), jsonObject(R"({"model":"test","messages":[{"role":"user","content":"test"}]})"));
    QVERIFY(m_fake->requestsTo(QStringLiteral("/api/tags")).isEmpty());
    QCOMPARE(OllamaLogCapture::serviceLines().first(), serviceLine("🤖", "测试连接: " + m_fake->base() + suffix));
}

void TestOllamaService::tagsCheckDecides_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("expected");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("401") << 401 << false;
    QTest::newRow("500") << 500 << false;
}

// Once the tags check gets an HTTP answer, that answer is final: 200 is true and the other
// statuses here are false, without a second try at the generate path.
void TestOllamaService::tagsCheckDecides()
{
    QFETCH(int, status);
    QFETCH(bool, expected);
    // For 200 the server's normal model list is left in place.
    if (status != 200)
        m_fake->setResponse(QStringLiteral("/api/tags"), HttpResponse::json(R"({"error":"x"})", status));
    // One trailing slash is dropped before the fixed path.
    const auto result = await(m_service->testConnection(m_fake->base() + "/"));
    QVERIFY(result.ok());
    QCOMPARE(*result, expected);
    QCOMPARE(m_fake->server.requests().size(), 1);
    // Compared on the whole target, so a doubled slash or an added query would show as well.
    QCOMPARE(m_fake->server.requests().first().target, QByteArray("/api/tags"));
    QCOMPARE(m_fake->server.requests().first().method, QByteArray("GET"));
    QVERIFY(m_fake->requestsTo(QStringLiteral("/api/generate")).isEmpty());
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", "/api/tags 测试响应状态码: " + QString::number(status))));
}

// The tags address is built from the text as it stands, so a blank in front makes it unusable and
// no tags request goes out; listModelFailures shows the same refusal. The generate test builds its
// URL with trimming and reaches the server, so exactly one request is seen.
void TestOllamaService::leadingBlankFallsBackToGenerate()
{
    const auto result = await(m_service->testConnection(" " + m_fake->base()));
    QVERIFY(result.ok());
    QVERIFY(*result);
    QCOMPARE(m_fake->server.requests().size(), 1);
    QCOMPARE(m_fake->server.requests().first().path, QStringLiteral("/api/generate"));
    QCOMPARE(m_fake->lastBody(), jsonObject(R"({"model":"test","prompt":"test","stream":false})"));
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("/api/generate 测试响应状态码: 200"))));
}

// Two families times six statuses give twelve rows, named like "openAI 200" or "generate 404".
// Both families must judge a status in the same way.
void TestOllamaService::testStatuses_data()
{
    QTest::addColumn<bool>("openAI");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("warningLine");
    for (const bool openAI : {true, false}) {
        const char *family = openAI ? "openAI " : "generate ";
        const auto row = [&](int status, bool expected, const QString &warning) {
            QTest::addRow("%s%d", family, status) << openAI << status << expected << warning;
        };
        row(200, true, QString());
        // 400 counts as connected: the server was reached and answered, it just disliked the
        // request. The body goes into the warning line.
        row(400, true, serviceLine("⚠️", QStringLiteral("API 返回 400，但连接正常: bad model")));
        row(401, false, serviceLine("⚠️", QStringLiteral("API 认证失败")));
        row(403, false, serviceLine("⚠️", QStringLiteral("API 认证失败")));
        // 404 and 500 are false without a warning line; the status line alone tells them apart in
        // the log.
        row(404, false, QString());
        row(500, false, QString());
    }
}

// Calls the two tests directly, without testConnection. That lets the plain base address be tested
// in chat form, which detection would not choose for it, and the opening line of testConnection is
// missing from the log.
void TestOllamaService::testStatuses()
{
    QFETCH(bool, openAI);
    QFETCH(int, status);
    QFETCH(bool, expected);
    QFETCH(QString, warningLine);
    const QString path = openAI ? QStringLiteral("/v1/chat/completions") : QStringLiteral("/api/generate");
    if (status != 200)
        m_fake->setResponse(path, HttpResponse::text("bad model", status));
    const auto result = openAI ? await(m_service->testOpenAICompatible(m_fake->base()))
                               : await(m_service->testGenerateAPI(m_fake->base()));
    QVERIFY(result.ok());
    QCOMPARE(*result, expected);
    QCOMPARE(m_fake->server.requests().last().path, path);
    const QString statusLine =
        openAI ? QStringLiteral("OpenAI 格式测试响应状态码: ") : QStringLiteral("/api/generate 测试响应状态码: ");
    // The full expected log: the status line and, if the row has one, a single warning after it.
    QStringList lines{serviceLine("🤖", statusLine + QString::number(status))};
    if (!warningLine.isEmpty())
        lines.append(warningLine);
    QCOMPARE(OllamaLogCapture::serviceLines(), lines);
}

// The first call goes through the tags check, so the key has to travel with that GET as well as
// with the POST requests.
void TestOllamaService::keyIsSentAsBearer()
{
    m_fake->setKey(kSecretKey);
    QCOMPARE(*await(m_service->testConnection(m_fake->base(), kSecretKey)), true);
    QCOMPARE(m_fake->server.requests().last().header("Authorization"), "Bearer " + kSecretKey.toUtf8());
    // No key, or an empty one: no header, and the server refuses.
    QCOMPARE(*await(m_service->testOpenAICompatible(m_fake->base(), QString())), false);
    // An empty key must leave the header out altogether instead of sending "Bearer " with nothing
    // behind it.
    QVERIFY(!m_fake->server.requests().last().headers.contains("authorization"));
}

// Finds a port where nobody listens by letting the system pick one and closing it again; a
// connection to it is then refused. This must be a transport error and not the answer false, which
// stands for a server that replied.
void TestOllamaService::refusedConnectionIsAnError()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(closed.serverPort());
    closed.close();
    const auto result = await(m_service->testOpenAICompatible(base + "/v1/chat/completions"));
    QVERIFY(!result);
    QCOMPARE(result.error().origin(), AIError::Origin::transport);
    // The tags check's transport error is dropped; the generate test's reaches the caller.
    const auto local = await(m_service->testConnection(base));
    QVERIFY(!local);
    QCOMPARE(local.error().origin(), AIError::Origin::transport);
}

// --- Text optimisation

void TestOllamaService::optimizeBodies_data()
{
    // The address picks one of three bodies: the generate form, the chat form or the native
    // DashScope form. The kind column is the name in the log; it says DashScope for compatible
    // mode too, although the body there is the chat form. The reply column names the text that the
    // fake server gives on that path.
    QTest::addColumn<QString>("endpointSuffix"); // "native": the native DashScope address
    QTest::addColumn<QString>("systemPrompt");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reply");
    // The generate form has the system prompt as a field of its own and the sampling numbers under
    // "options".
    QTest::newRow("ollama") << ""
                            << "S"
                            << "/api/generate"
                            << QByteArray(R"({"model":"m","prompt":"T","system":"S","stream":false,)"
                                          R"("options":{"temperature":0.3,"top_p":0.9}})")
                            << "Ollama"
                            << "generated";
    QTest::newRow("openai") << "/v1/chat/completions"
                            << "S"
                            << "/v1/chat/completions"
                            << QByteArray(R"({"model":"m","messages":[{"role":"system","content":"S"},)"
                                          R"({"role":"user","content":"T"}],"temperature":0.3,"top_p":0.9})")
                            << "OpenAI"
                            << "chatted";
    // An empty system prompt is still sent as a system message with empty content; the message is
    // not left out.
    QTest::newRow("openai, empty system prompt")
        << "/v1/chat/completions"
        << ""
        << "/v1/chat/completions"
        << QByteArray(R"({"model":"m","messages":[{"role":"system","content":""},)"
                      R"({"role":"user","content":"T"}],"temperature":0.3,"top_p":0.9})")
        << "OpenAI"
        << "chatted";
    QTest::newRow("dashscope compatible")
        << "/dashscope/compatible-mode/v1"
        << "S"
        << "/dashscope/compatible-mode/v1/chat/completions"
        << QByteArray(R"({"model":"m","messages":[{"role":"system","content":"S"},)"
                      R"({"role":"user","content":"T"}],"temperature":0.3,"top_p":0.9})")
        << "DashScope"
        << "chatted";
    // The native form wraps the messages in "input" and the sampling numbers in "parameters",
    // while the chat form has both at the top level.
    QTest::newRow("dashscope native") << "native"
                                      << "S"
                                      << "/dashscope/api/v1/services/aigc/text-generation/generation"
                                      << QByteArray(
                                             R"({"model":"m","input":{"messages":[{"role":"system","content":"S"},)"
                                             R"({"role":"user","content":"T"}]},)"
                                             R"("parameters":{"temperature":0.3,"top_p":0.9}})")
                                      << "DashScope"
                                      << "native";
}

void TestOllamaService::optimizeBodies()
{
    QFETCH(QString, endpointSuffix);
    QFETCH(QString, systemPrompt);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, kind);
    QFETCH(QString, reply);
    // "native" is a marker and not a suffix: the server supplies that address as a whole.
    const QString endpoint =
        endpointSuffix == QLatin1String("native") ? m_fake->nativeDashScopeURL() : m_fake->base() + endpointSuffix;
    // The two nullopt leave timeout and key open. The log line checked below shows 5.0 seconds as
    // the timeout used then, and the last argument turns the frequent-word hint off.
    const auto result = await(m_service->optimizeText(QStringLiteral("T"), endpoint, QStringLiteral("m"), std::nullopt,
                                                      std::nullopt, systemPrompt, false));
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
    QCOMPARE(*result, reply);
    QCOMPARE(m_fake->server.requests().size(), 1);
    QCOMPARE(m_fake->server.requests().first().path, path);
    // Compared as JSON objects, so the order of the keys does not matter but an extra or missing
    // key does.
    QCOMPARE(m_fake->lastBody(), jsonObject(body));
    const QStringList lines = OllamaLogCapture::serviceLines();
    // The opening lines come in this fixed order; "T" accounts for the length 1. The line about
    // the request follows at no fixed place, so it is searched for.
    QCOMPARE(
        lines.mid(0, 3),
        (QStringList{serviceLine("🤖", QStringLiteral("开始优化文本，长度: 1")),
                     serviceLine("🤖", "API 端点: " + endpoint), serviceLine("🤖", QStringLiteral("模型: m"))}));
    QVERIFY(lines.contains(serviceLine("🤖", "发送请求到 AI（超时: 5.0秒，类型: " + kind + "）...")));
    // Lengths count characters of the final text, so "generated" is logged as 9.
    QCOMPARE(lines.last(),
             serviceLine("✅", "文本优化完成（" + kind + "），优化后长度: " + QString::number(reply.size())));
}

void TestOllamaService::vocabularyHint_data()
{
    QTest::addColumn<int>("provider"); // 0 none installed, 1 no words, 2 words
    QTest::addColumn<bool>("useFrequentWords");
    QTest::addColumn<QString>("system");
    const QString hint = QStringLiteral("用户常用词汇（按频率排序）：会议(5次), 报告(3次)");
    // The hint is set off from the prompt by an empty line. It is added if it is asked for and the
    // provider has words; the other three rows each lack one of these and keep the plain "S".
    QTest::newRow("words, asked") << 2 << true << "S\n\n" + hint;
    QTest::newRow("words, not asked") << 2 << false << "S";
    QTest::newRow("no words") << 1 << true << "S";
    QTest::newRow("no provider") << 0 << true << "S";
}

// With provider 0 neither branch runs and the empty provider from init stays. Provider 1 is
// installed but returns nullopt, which must act the same.
void TestOllamaService::vocabularyHint()
{
    QFETCH(int, provider);
    QFETCH(bool, useFrequentWords);
    QFETCH(QString, system);
    if (provider == 1)
        OllamaService::setVocabularyHintProvider([] { return std::optional<QString>(); });
    if (provider == 2)
        OllamaService::setVocabularyHintProvider(
            [] { return std::optional<QString>(QStringLiteral("用户常用词汇（按频率排序）：会议(5次), 报告(3次)")); });
    // A timeout given by the caller replaces the default, and 12.5 shows that it is kept as a
    // fraction and logged with one decimal.
    const auto result = await(m_service->optimizeText(QStringLiteral("T"), m_fake->base(), QStringLiteral("m"), 12.5,
                                                      std::nullopt, QStringLiteral("S"), useFrequentWords));
    QVERIFY(result.ok());
    QCOMPARE(m_fake->lastBody().value(QLatin1String("system")).toString(), system);
    const QString hintLine = serviceLine("📝", QStringLiteral("已加载高频词信息"));
    // The line about loaded words must appear exactly when the system prompt was changed, so the
    // log cannot claim a hint that was not sent.
    QCOMPARE(OllamaLogCapture::serviceLines().contains(hintLine), system != QLatin1String("S"));
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("发送请求到 AI（超时: 12.5秒，类型: Ollama）..."))));
}

// First an empty address, refused before a request leaves, then a server that answers 404.
void TestOllamaService::optimizeFailures()
{
    const auto invalid = await(m_service->optimizeText(QStringLiteral("T"), QString(), QStringLiteral("m"),
                                                       std::nullopt, std::nullopt, QStringLiteral("S"), false));
    QVERIFY(!invalid);
    QCOMPARE(invalid.error().errorCase(), AIError::Case::invalidEndpoint);
    QVERIFY(m_fake->server.requests().isEmpty());

    m_fake->setResponse(QStringLiteral("/api/generate"), HttpResponse::json(R"({"error":"model 'm' not found"})", 404));
    const auto failed = await(m_service->optimizeText(QStringLiteral("T"), m_fake->base(), QStringLiteral("m"),
                                                      std::nullopt, std::nullopt, QStringLiteral("S"), false));
    QVERIFY(!failed);
    // The body is put into the message as received; the inner "error" text is not taken out of the
    // JSON here, unlike in the download.
    QCOMPARE(failed.error().description(),
             QStringLiteral(R"(请求失败 (状态码: 404): {"error":"model 'm' not found"})"));
}

// Runs the built-in sample through optimizeText and measures the time around it.
void TestOllamaService::selfTestMeasuresTheRoundTrip()
{
    HttpResponse slow = HttpResponse::json(R"({"response":"我今天想去超市买东西，顺便看看优惠活动。"})");
    // The server waits 300 ms, so the measured time must be near 0.3 s or above. The check allows
    // 0.29 for timer inaccuracy, and the upper limit of 10 catches a wrong unit, since 300 or more
    // would fail.
    slow.chunkDelayMs = 300;
    m_fake->setResponse(QStringLiteral("/api/generate"), slow);
    const AIServiceProfile profile =
        aiProfile(AIProtocolType::ollama, m_fake->base(), QString(), QStringLiteral("gemma2:2b"), 7);
    const auto result = await(m_service->testTextOptimization(profile, QStringLiteral("去掉口头禅")));
    QVERIFY(result.ok());
    QCOMPARE(result->text, QStringLiteral("我今天想去超市买东西，顺便看看优惠活动。"));
    QVERIFY2(result->elapsedSeconds >= 0.29 && result->elapsedSeconds < 10,
             qPrintable(QString::number(result->elapsedSeconds)));
    const QJsonObject body = m_fake->lastBody();
    // The test always sends this sample of 30 characters, and the server's reply has 20; that is
    // where "30 -> 20" in the last line comes from.
    QCOMPARE(body.value(QLatin1String("prompt")).toString(),
             QStringLiteral("嗯那个我今天想去超市买点东西然后呢顺便看看有没有什么优惠活动"));
    QCOMPARE(body.value(QLatin1String("model")).toString(), QStringLiteral("gemma2:2b"));
    const QStringList lines = OllamaLogCapture::serviceLines();
    QCOMPARE(lines.first(), serviceLine("🤖", QStringLiteral("测试文本优化功能")));
    QVERIFY(lines.contains(serviceLine("🤖", QStringLiteral("发送请求到 AI（超时: 7.0秒，类型: Ollama）..."))));
    // Time and lengths follow the lines of the optimisation itself, so they are the last two.
    QCOMPARE(lines.at(lines.size() - 2),
             serviceLine("✅", "测试完成，耗时: " + QString::asprintf("%.2f", result->elapsedSeconds) + "秒"));
    QCOMPARE(lines.last(), serviceLine("📝", QStringLiteral("测试文本长度: 30 -> 20")));
}

// Shows the order of precedence for a scenario: what the binding sets beats the profile, here
// model "bound" over "own" and 4 seconds over 9. Address and key come from the profile.
void TestOllamaService::scenarioFormUsesTheResolvedProfile()
{
    UserDefaults defaults(QDir(root()).filePath(QStringLiteral("ollama-prefs/defaults.json")));
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    AIServiceProfile profile = aiProfile(AIProtocolType::ollama, m_fake->base(), kSecretKey, QStringLiteral("own"), 9);
    // The id has to be set before saving, because the binding finds the profile through it.
    profile.id = QUuid::createUuid();
    preferences.saveProfile(profile);
    AIScenarioBinding binding;
    binding.scenario = AIScenario::emailCompose;
    binding.profileId = profile.id;
    binding.modelOverride = QStringLiteral("bound");
    binding.timeoutOverride = 4;
    preferences.saveScenarioBinding(binding);
    // The server now refuses requests without this key, so the successful call below also proves
    // that the stored key was found and sent.
    m_fake->setKey(kSecretKey);

    // The shared m_service was made without preferences and could not resolve a scenario, so this
    // test needs its own.
    OllamaService service(m_network, &preferences);
    const auto result = await(
        service.optimizeTextForScenario(QStringLiteral("T"), AIScenario::emailCompose, QStringLiteral("S"), false));
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
    QCOMPARE(m_fake->lastBody().value(QLatin1String("model")).toString(), QStringLiteral("bound"));
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("发送请求到 AI（超时: 4.0秒，类型: Ollama）..."))));

    // The profile form: its own model and timeout unless given; an empty given model stays empty.
    const auto own = await(m_service->optimizeTextWithProfile(QStringLiteral("T"), profile, std::nullopt, std::nullopt,
                                                              QStringLiteral("S"), false));
    QVERIFY(own.ok());
    QCOMPARE(m_fake->lastBody().value(QLatin1String("model")).toString(), QStringLiteral("own"));
    // QString() is a given value and differs from nullopt: the model goes out as an empty text
    // instead of falling back to "own".
    const auto empty = await(m_service->optimizeTextWithProfile(QStringLiteral("T"), profile, QString(), std::nullopt,
                                                                QStringLiteral("S"), false));
    QVERIFY(empty.ok());
    QCOMPARE(m_fake->lastBody().value(QLatin1String("model")).toString(), QString());
}

// --- Models

void TestOllamaService::listModels_data()
{
    // An empty listing leaves the server's own two models in place, which the first row expects.
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QString>("expected"); // name/size/parameter size, space-separated
    QTest::newRow("two models") << QByteArray() << "qwen2.5:7b/4683087332/7.6B gemma2:2b/1629518495/2.6B";
    // Five entries give three models: the one without a name and the one whose name is a number
    // are left out. A size that is missing or a text counts as 0, and a missing parameter size
    // stays unset, shown as "-". So {"name":"b","size":7,"details":{}} becomes "b/7/-".
    QTest::newRow("missing fields")
        << QByteArray(R"({"models":[{"size":5},{"name":"a"},{"name":"b","size":7,"details":{}},)"
                      R"({"name":"c","size":"big","details":{"parameter_size":"3B"}},{"name":7}],"other":1})")
        << "a/0/- b/7/- c/0/3B";
    QTest::newRow("empty") << QByteArray(R"({"models":[]})") << "";
}

// Checks the detailed list first and then that listModelNames gives the same names in the same
// order.
void TestOllamaService::listModels()
{
    QFETCH(QByteArray, listing);
    QFETCH(QString, expected);
    if (!listing.isEmpty())
        m_fake->models = jsonObject(listing);
    // The slash at the end is dropped for the request, as the target below shows, but the log
    // repeats the address as it was given.
    const auto models = await(m_service->listModels(m_fake->base() + "/"));
    QVERIFY(models.ok());
    QStringList got;
    for (const OllamaModelInfo &m : *models) {
        QCOMPARE(m.id, m.name);
        QVERIFY(m.isDownloaded);
        got.append(m.name + QLatin1Char('/') + QString::number(m.sizeBytes) + QLatin1Char('/') +
                   m.parameterSize.value_or(QStringLiteral("-")));
    }
    QCOMPARE(got.join(QLatin1Char(' ')), expected);
    QCOMPARE(m_fake->server.requests().last().target, QByteArray("/api/tags"));
    // Has to be compared before listModelNames is called, since that call may add lines of its
    // own.
    QCOMPARE(OllamaLogCapture::serviceLines(),
             (QStringList{serviceLine("🤖", "获取模型列表（含详情）: " + m_fake->base() + "/"),
                          serviceLine("✅", "获取到 " + QString::number(models->size()) + " 个已下载模型")}));
    const auto names = await(m_service->listModelNames(m_fake->base()));
    QVERIFY(names.ok());
    QStringList expectedNames;
    // Takes the part before the first slash, so "gemma2:2b/1629518495/2.6B" gives "gemma2:2b".
    // SkipEmptyParts turns the empty expectation into an empty list instead of a list with one
    // empty name.
    for (const QString &entry : expected.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        expectedNames.append(entry.section(QLatin1Char('/'), 0, 0));
    QCOMPARE(*names, expectedNames);
}

// Covers a failed status, bodies of the wrong shape and an address that cannot be used.
void TestOllamaService::listModelFailures()
{
    m_fake->setResponse(QStringLiteral("/api/tags"), HttpResponse::json(R"({"error":"nope"})", 404));
    auto failed = await(m_service->listModels(m_fake->base()));
    QVERIFY(!failed);
    QCOMPARE(failed.error().errorCase(), AIError::Case::requestFailed);
    QCOMPARE(failed.error().statusCode(), 404);
    // For this call the error carries a fixed text; the server's own "nope" is not passed on.
    QCOMPARE(failed.error().body(), QStringLiteral("获取模型列表失败"));

    // "models" must be an array of objects. An entry that is no object, like the 3 here, fails the
    // whole list, while an object without a name is merely skipped, as listModels shows. Text that
    // is no JSON is told apart as decodingFailed.
    const QList<QPair<QByteArray, AIError::Case>> bodies{
        {R"({"models":{}})", AIError::Case::invalidResponse},
        {R"({"models":[{"name":"a"},3]})", AIError::Case::invalidResponse},
        {R"({})", AIError::Case::invalidResponse},
        {R"([])", AIError::Case::invalidResponse},
        {"not json", AIError::Case::decodingFailed},
    };
    for (const auto &[body, errorCase] : bodies) {
        m_fake->setResponse(QStringLiteral("/api/tags"), HttpResponse::json(body));
        const auto result = await(m_service->listModelNames(m_fake->base()));
        QVERIFY2(!result, body.constData());
        QCOMPARE(result.error().errorCase(), errorCase);
    }
    // The calls above left requests behind. They are cleared so that the empty list at the end
    // speaks about the last call alone.
    m_fake->server.clearRequests();
    // The list address is not trimmed, so one blank in front makes it invalid.
    const auto invalid = await(m_service->listModels(QStringLiteral(" ") + m_fake->base()));
    QVERIFY(!invalid);
    QCOMPARE(invalid.error().errorCase(), AIError::Case::invalidEndpoint);
    QVERIFY(m_fake->server.requests().isEmpty());
}

// The server sends four pieces 40 ms apart. If the service waited for the end of the body, each
// report would see 4 pieces sent; live reading has to show 1, 2 and 3.
void TestOllamaService::pullReportsEachLineDuringTheTransfer()
{
    m_fake->setResponse(QStringLiteral("/api/pull"),
                        m_fake->pullStream({"{\"status\":\"pulling manifest\"}\n",
                                            "{\"status\":\"downloading\",\"total\":100,\"completed\":50}\n",
                                            "{\"status\":\"verifying sha256 digest\"}\n", "{\"status\":\"success\"}"},
                                           40));
    QList<PullEvent> events;
    const auto result =
        await(m_service->pullModel(m_fake->base() + "/", QStringLiteral("qwen2.5:7b"), std::nullopt,
                                   [&](const QString &status, qint64 completed, qint64 total) {
                                       // The counter is read inside the callback, because after
                                       // the await it would show the final number for each event.
                                       events.append({status, completed, total, m_fake->pullChunksSent()});
                                   }));
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
    // Three reports for four pieces, as the last one has no line end. The download still succeeds:
    // the outcome does not hang on reading the "success" line.
    QCOMPARE(events.size(), 3);
    // Each line is reported before the server sent the next piece, so before the body ended; the
    // tail without a line end is never read.
    const QList<PullEvent> expected{{QStringLiteral("pulling manifest"), 0, 0, 1},
                                    {QStringLiteral("downloading"), 50, 100, 2},
                                    {QStringLiteral("verifying sha256 digest"), 50, 100, 3}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(events.at(i).status, expected.at(i).status);
        QCOMPARE(events.at(i).completed, expected.at(i).completed);
        QCOMPARE(events.at(i).total, expected.at(i).total);
        QCOMPARE(events.at(i).chunksSent, expected.at(i).chunksSent);
    }
    const HttpRequest &request = m_fake->server.requests().last();
    QCOMPARE(request.target, QByteArray("/api/pull"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(m_fake->lastBody(), jsonObject(R"({"model":"qwen2.5:7b","stream":true})"));
    // Progress goes to the callback and not into the log, which holds the start and the end alone.
    QCOMPARE(OllamaLogCapture::serviceLines(),
             (QStringList{serviceLine("🤖", QStringLiteral("开始下载模型: qwen2.5:7b")),
                          serviceLine("✅", QStringLiteral("模型下载完成: qwen2.5:7b"))}));
}

// The second and third piece share one line: {"status": ends one and "split"} begins the next, so
// the service must join them. Lines that are no JSON object are passed over without an error, and
// the last line has a number but no status, so it reports "split" again with 7.
void TestOllamaService::pullSkipsBlankAndForeignLines()
{
    m_fake->setResponse(
        QStringLiteral("/api/pull"),
        m_fake->pullStream({"\n", "not json\n{\"status\":", "\"split\"}\n\n[1]\n", "\xff\n", "{\"completed\":7}\n"}));
    QStringList seen;
    const auto result = await(m_service->pullModel(
        m_fake->base(), QStringLiteral("m"), std::nullopt, [&](const QString &status, qint64 completed, qint64 total) {
            seen.append(status + '/' + QString::number(completed) + '/' + QString::number(total));
        }));
    QVERIFY(result.ok());
    QCOMPARE(seen, (QStringList{"split/0/0", "split/7/0"}));
}

// The server has already sent status 200 when the trouble comes, so the error can arrive just as a
// line in the body. It becomes requestFailed with code 200 and the text of that line, and the
// "success" behind it reaches nobody.
void TestOllamaService::pullErrorLineFails()
{
    m_fake->setResponse(
        QStringLiteral("/api/pull"),
        m_fake->pullStream({"{\"status\":\"pulling manifest\"}\n",
                            "{\"error\":\"pull model manifest: file does not exist\"}\n", "{\"status\":\"success\"}\n"},
                           20));
    QStringList seen;
    const auto result =
        await(m_service->pullModel(m_fake->base(), QStringLiteral("nosuch"), std::nullopt,
                                   [&](const QString &status, qint64, qint64) { seen.append(status); }));
    QVERIFY(!result);
    QCOMPARE(result.error().errorCase(), AIError::Case::requestFailed);
    QCOMPARE(result.error().statusCode(), 200);
    QCOMPARE(result.error().body(), QStringLiteral("pull model manifest: file does not exist"));
    QCOMPARE(seen, QStringList{QStringLiteral("pulling manifest")});
    // A failed download must not log the line that says it is complete.
    QVERIFY(!OllamaLogCapture::serviceLines().contains(serviceLine("✅", QStringLiteral("模型下载完成: nosuch"))));
}

// The "error" field is used if it is a text. A body that is no JSON, or an "error" that is an
// object, gives the fixed text for an unknown error.
void TestOllamaService::pullFailedStatus_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::newRow("error text") << QByteArray(R"({"error":"boom"})") << "boom";
    QTest::newRow("not JSON") << QByteArray("Internal Server Error") << "未知错误";
    QTest::newRow("error not a text") << QByteArray(R"({"error":{"m":1}})") << "未知错误";
}

void TestOllamaService::pullFailedStatus()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    m_fake->setResponse(QStringLiteral("/api/pull"), HttpResponse::json(body, 500));
    int calls = 0;
    const auto result = await(m_service->pullModel(m_fake->base(), QStringLiteral("m"), std::nullopt,
                                                   [&](const QString &, qint64, qint64) { ++calls; }));
    QVERIFY(!result);
    QCOMPARE(result.error().statusCode(), 500);
    QCOMPARE(result.error().body(), message);
    // The body of a failed status is not treated as progress, so the callback stays silent.
    QCOMPARE(calls, 0);
}

// Cancels from inside the callback, while the service is still handling received data, which is
// where a user's click can land as well. The result is a transport error with Qt's own cancel
// code.
void TestOllamaService::pullCancelHangsUp()
{
    HttpResponse held = m_fake->pullStream({"{\"status\":\"downloading\",\"total\":100,\"completed\":1}\n"});
    // Keeps the connection open after the one line, so the cancel is what ends the transfer and
    // not the end of the body.
    held.holdOpen = true;
    m_fake->setResponse(QStringLiteral("/api/pull"), held);
    auto cancellation = std::make_shared<OllamaPullCancellation>();
    int calls = 0;
    const auto result = await(m_service->pullModel(
        m_fake->base(), QStringLiteral("m"), std::nullopt,
        [&](const QString &, qint64, qint64) {
            ++calls;
            cancellation->cancel();
        },
        cancellation));
    QVERIFY(!result);
    QCOMPARE(result.error().origin(), AIError::Origin::transport);
    QCOMPARE(result.error().transportCode(), int(QNetworkReply::OperationCanceledError));
    QCOMPARE(calls, 1);
    // The server notices the closed connection later, when the event loop gets to it, so this
    // check waits instead of looking once.
    QTRY_COMPARE(m_fake->server.hangUps(), 1);
    QVERIFY(!OllamaLogCapture::serviceLines().contains(serviceLine("✅", QStringLiteral("模型下载完成: m"))));

    // Cancelled before it started: nothing is sent.
    m_fake->server.clearRequests();
    // The same cancellation object is still cancelled, so the download must fail at once. The
    // empty callback {} is allowed.
    const auto early = await(m_service->pullModel(m_fake->base(), QStringLiteral("m"), std::nullopt, {}, cancellation));
    QVERIFY(!early);
    QVERIFY(m_fake->server.requests().isEmpty());
}

void TestOllamaService::pullCutMidStreamFails()
{
    // An announced length that never arrives (Qt does not notice a chunked body cut short: only
    // the idle timeout or the user's cancel ends that one).
    HttpResponse cut = HttpResponse::json("{\"status\":\"downloading\",\"total\":100,\"completed\":1}\n"
                                          "{\"status\":\"downloading\",\"total\":100,\"completed\":2}\n");
    // The first line is 51 bytes with its line end. Cutting after 60 delivers it whole and 9 bytes
    // of the second, so one report is made before the connection breaks; the full body would have
    // been 102 bytes.
    cut.sliceBytes = 40;
    cut.cutAfterBytes = 60;
    m_fake->setResponse(QStringLiteral("/api/pull"), cut);
    int calls = 0;
    const auto result = await(m_service->pullModel(m_fake->base(), QStringLiteral("m"), std::nullopt,
                                                   [&](const QString &, qint64, qint64) { ++calls; }));
    QVERIFY(!result);
    // The part that arrived is no success: the missing rest is a transport error, and no closing
    // line is logged.
    QCOMPARE(result.error().origin(), AIError::Origin::transport);
    QCOMPARE(calls, 1);
    QVERIFY(!OllamaLogCapture::serviceLines().contains(serviceLine("✅", QStringLiteral("模型下载完成: m"))));
}

// 50 pieces of 1000 lines each, with completed running from 0 to 49999. It proves that no line is
// lost, doubled or out of order when many come in one piece.
void TestOllamaService::pullOfManyLines()
{
    QList<QByteArray> chunks;
    for (int c = 0; c < 50; ++c) {
        QByteArray chunk;
        for (int i = c * 1000; i < (c + 1) * 1000; ++i)
            chunk += "{\"status\":\"pulling 6a0746a1ec1a\",\"digest\":\"sha256:6a0746a1ec1a\",\"total\":50000,"
                     "\"completed\":" +
                QByteArray::number(i) + "}\n";
        chunks.append(chunk);
    }
    m_fake->setResponse(QStringLiteral("/api/pull"), m_fake->pullStream(chunks));
    qint64 calls = 0;
    // Starts at -1 so that the first report, completed 0, fits the rule last + 1.
    qint64 last = -1;
    bool ordered = true;
    const auto result = await(m_service->pullModel(m_fake->base(), QStringLiteral("m"), std::nullopt,
                                                   [&](const QString &, qint64 completed, qint64) {
                                                       // Once false it stays false, so one gap anywhere is
                                                       // remembered to the end.
                                                       ordered = ordered && completed == last + 1;
                                                       last = completed;
                                                       ++calls;
                                                   }));
    QVERIFY(result.ok());
    QCOMPARE(calls, 50000);
    QVERIFY(ordered);
    QCOMPARE(last, 49999);
}

// --- Images and meetings

void TestOllamaService::imageBodiesFollowTheURL_data()
{
    // The path decides the shape of the body, and the comparison column chooses between one
    // picture with a caller's prompt and two pictures with the built-in one.
    QTest::addColumn<QString>("endpointSuffix");
    QTest::addColumn<bool>("comparison");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reply");
    QTest::newRow("analysis, generate") << "" << false << "/api/generate"
                                        << "generated";
    QTest::newRow("comparison, generate") << "" << true << "/api/generate"
                                          << "generated";
    QTest::newRow("analysis, v1 chat completions") << "/v1/chat/completions" << false << "/v1/chat/completions"
                                                   << "chatted";
    QTest::newRow("comparison, compatible mode")
        << "/dashscope/compatible-mode/v1" << true << "/dashscope/compatible-mode/v1/chat/completions"
        << "chatted";
    QTest::newRow("analysis, native dashscope")
        << "native" << false << "/dashscope/api/v1/services/aigc/text-generation/generation"
        << "native";
}

// Builds the expected body for the three forms by hand. In each the prompt comes first and the
// pictures follow in the order of the call, which matters for a comparison.
void TestOllamaService::imageBodiesFollowTheURL()
{
    QFETCH(QString, endpointSuffix);
    QFETCH(bool, comparison);
    QFETCH(QString, path);
    QFETCH(QString, reply);
    const QString endpoint =
        endpointSuffix == QLatin1String("native") ? m_fake->nativeDashScopeURL() : m_fake->base() + endpointSuffix;
    // Puts blanks and line ends around the server's text; the expected reply has none, so the
    // service must trim it. The other two reply texts are left as they are.
    m_fake->generateText = QStringLiteral("\n\n  ") + m_fake->generateText + QStringLiteral("  \n");
    const QByteArray first = redPixelPng();
    const QByteArray second = bluePixelsPng();
    const QString prompt = comparison ? kComparisonPrompt : QStringLiteral("描述这张图片");
    const auto result = comparison
        ? await(m_service->compareImages(first, second, endpoint, QStringLiteral("llava"), kSecretKey))
        : await(m_service->analyzeImage(first, prompt, endpoint, QStringLiteral("llava"), kSecretKey));
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
    QCOMPARE(*result, reply);
    QCOMPARE(m_fake->server.requests().last().path, path);

    const QList<QByteArray> images = comparison ? QList<QByteArray>{first, second} : QList<QByteArray>{first};
    QJsonObject expected;
    // The generate form keeps the prompt and the pictures in separate fields, the pictures as bare
    // base64 texts.
    if (path == QLatin1String("/api/generate")) {
        QJsonArray encoded;
        for (const QByteArray &png : images)
            encoded.append(QString::fromLatin1(png.toBase64()));
        expected = QJsonObject{{QStringLiteral("model"), QStringLiteral("llava")},
                               {QStringLiteral("prompt"), prompt},
                               {QStringLiteral("images"), encoded},
                               {QStringLiteral("stream"), false},
                               {QStringLiteral("options"), sampling(0.2)}};
    } else if (endpointSuffix == QLatin1String("native")) {
        QJsonArray parts{QJsonObject{{QStringLiteral("text"), prompt}}};
        for (const QByteArray &png : images)
            parts.append(QJsonObject{{QStringLiteral("image"), dataURL(png)}});
        expected = QJsonObject{{QStringLiteral("model"), QStringLiteral("llava")},
                               {QStringLiteral("input"),
                                QJsonObject{{QStringLiteral("messages"), QJsonArray{chatMessage("user", parts)}}}},
                               {QStringLiteral("parameters"), sampling(0.2)}};
    } else {
        // The chat form marks each part with a "type" and puts the picture's URL one level deeper,
        // in an object under "image_url".
        QJsonArray parts{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
        for (const QByteArray &png : images)
            parts.append(
                QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                            {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), dataURL(png)}}}});
        expected = QJsonObject{{QStringLiteral("model"), QStringLiteral("llava")},
                               {QStringLiteral("messages"), QJsonArray{chatMessage("user", parts)}},
                               {QStringLiteral("temperature"), 0.2},
                               {QStringLiteral("top_p"), 0.9}};
    }
    QCOMPARE(m_fake->lastBody(), expected);
    QCOMPARE(m_fake->server.requests().last().header("Authorization"), "Bearer " + kSecretKey.toUtf8());

    const QStringList lines = OllamaLogCapture::serviceLines();
    QCOMPARE(
        lines.first(),
        serviceLine("🤖", (comparison ? "开始比较两张图片，模型: " : "开始分析图片，模型: ") + QString("llava")));
    // No timeout was passed, and the line shows 30.0 seconds as the default for pictures, against
    // 5.0 for text.
    QVERIFY(lines.contains(serviceLine("🤖",
                                       comparison ? QStringLiteral("发送图片比较请求（超时: 30.0秒）...")
                                                  : QStringLiteral("发送图片分析请求（超时: 30.0秒）..."))));
    QCOMPARE(lines.last(),
             comparison ? serviceLine("✅", QStringLiteral("图片比较完成"))
                        : serviceLine("✅", "图片分析完成，描述长度: " + QString::number(reply.size())));
    // A picture in the log would make it huge and would reveal what the user sent, so no line may
    // hold the first picture's base64 text.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QString::fromLatin1(first.toBase64())), "a log line carries the image");
}

// A picture must be a PNG. Its signature is 8 bytes long, so a PNG cut to 7 is one byte short and
// refused. The last two rows put the bad picture second and then first, to show that a comparison
// checks both.
void TestOllamaService::invalidImagesSendNothing_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second"); // empty and comparison false: analysis only
    QTest::addColumn<bool>("comparison");
    QTest::newRow("JPEG") << jpegBytes() << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << QByteArray() << false;
    QTest::newRow("cut signature") << redPixelPng().left(7) << QByteArray() << false;
    QTest::newRow("second JPEG") << redPixelPng() << jpegBytes() << true;
    QTest::newRow("first empty") << QByteArray() << redPixelPng() << true;
}

void TestOllamaService::invalidImagesSendNothing()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, comparison);
    // Before the URL is built: even an unusable endpoint reports the image.
    for (const QString &endpoint : {m_fake->base(), QString()}) {
        const auto result = comparison
            ? await(m_service->compareImages(first, second, endpoint, QStringLiteral("llava")))
            : await(m_service->analyzeImage(first, QStringLiteral("p"), endpoint, QStringLiteral("llava")));
        QVERIFY(!result);
        QCOMPARE(result.error().errorCase(), AIError::Case::invalidImage);
        QCOMPARE(result.error().description(), QStringLiteral("无效的图片格式"));
    }
    QVERIFY(m_fake->server.requests().isEmpty());
}

// Reading a picture's reply is stricter than readReplyText in its log and shape: on the generate
// path a body without "response" is invalidResponse, even if it holds a message.
void TestOllamaService::imageReplyWithoutResponse()
{
    m_fake->setResponse(QStringLiteral("/api/generate"), HttpResponse::json(R"({"message":{"content":"x"}})"));
    const auto result =
        await(m_service->analyzeImage(redPixelPng(), QStringLiteral("p"), m_fake->base(), QStringLiteral("llava")));
    QVERIFY(!result);
    QCOMPARE(result.error().errorCase(), AIError::Case::invalidResponse);
    QCOMPARE(OllamaLogCapture::serviceLines().last(), serviceLine("❌", QStringLiteral("无法解析响应")));

    // A failed status is judged before the body is read as JSON, so plain text from the server
    // reaches the error unchanged.
    m_fake->setResponse(QStringLiteral("/api/generate"), HttpResponse::text("model has no vision", 500));
    const auto failed =
        await(m_service->compareImages(redPixelPng(), bluePixelsPng(), m_fake->base(), QStringLiteral("m")));
    QVERIFY(!failed);
    QCOMPARE(failed.error().description(), QStringLiteral("请求失败 (状态码: 500): model has no vision"));
    QCOMPARE(OllamaLogCapture::serviceLines().last(),
             serviceLine("❌", QStringLiteral("请求失败: model has no vision")));
}

// The profile allows 300 seconds, the caller 0.2. The server does not answer, so the caller's
// value has to end the wait; with the profile's the test would hang for minutes.
void TestOllamaService::imageTimeoutIsTheCallers()
{
    HttpResponse stalled;
    stalled.stall = true;
    m_fake->setResponse(QStringLiteral("/api/generate"), stalled);
    AIServiceProfile profile =
        aiProfile(AIProtocolType::ollama, m_fake->base(), QString(), QStringLiteral("llava"), 300);
    const auto result =
        await(m_service->analyzeImageWithProfile(redPixelPng(), QStringLiteral("p"), profile, std::nullopt, 0.2));
    QVERIFY(!result);
    // Running out of time is reported as a transport error, like a refused or cut connection.
    QCOMPARE(result.error().origin(), AIError::Origin::transport);
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("发送图片分析请求（超时: 0.2秒）..."))));
}

// Three calls show where the values come from: the first gives nothing and uses model, key and 8
// seconds of the profile, the second overrides model and timeout, the third has a profile without
// a key.
void TestOllamaService::profileFormsResolveModelKeyAndTimeout()
{
    m_fake->setKey(kSecretKey);
    const AIServiceProfile profile =
        aiProfile(AIProtocolType::ollama, m_fake->base(), kSecretKey, QStringLiteral("own"), 8);
    const auto compared = await(m_service->compareImagesWithProfile(redPixelPng(), bluePixelsPng(), profile));
    QVERIFY(compared.ok());
    QCOMPARE(m_fake->lastBody().value(QLatin1String("model")).toString(), QStringLiteral("own"));
    QCOMPARE(m_fake->server.requests().last().header("Authorization"), "Bearer " + kSecretKey.toUtf8());
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("发送图片比较请求（超时: 8.0秒）..."))));

    const auto summarized =
        await(m_service->summarizeMeetingWithProfile(QStringLiteral("t"), profile, QStringLiteral("given"), 2.5));
    QVERIFY(summarized.ok());
    QCOMPARE(m_fake->lastBody().value(QLatin1String("model")).toString(), QStringLiteral("given"));
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("发送会议摘要生成请求（超时: 2.5秒）..."))));

    // A profile without a key sends no header.
    m_fake->setKey(QString());
    const auto keyless = await(m_service->analyzeImageWithProfile(redPixelPng(), QStringLiteral("p"),
                                                                  aiProfile(AIProtocolType::ollama, m_fake->base())));
    QVERIFY(keyless.ok());
    QVERIFY(!m_fake->server.requests().last().headers.contains("authorization"));
}

void TestOllamaService::meetingBodiesFollowTheURL_data()
{
    // The shape column tells the check which body to build; it follows from the final path, not
    // from the provider's name.
    QTest::addColumn<QString>("endpointSuffix");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shape"); // generate, chat or native
    QTest::newRow("local server") << ""
                                  << "/api/generate"
                                  << "generate";
    QTest::newRow("chat completions") << "/v1/chat/completions"
                                      << "/v1/chat/completions"
                                      << "chat";
    // A DashScope base gets the compatible-mode address, so the chat body.
    QTest::newRow("dashscope base") << "/dashscope"
                                    << "/dashscope/compatible-mode/v1/chat/completions"
                                    << "chat";
    QTest::newRow("native dashscope") << "native"
                                      << "/dashscope/api/v1/services/aigc/text-generation/generation"
                                      << "native";
}

// Sends one transcript through the three body forms and expects the same Markdown from each. The
// model's reply is fenced JSON, so this also covers removing the fence on the way from the server
// to the result.
void TestOllamaService::meetingBodiesFollowTheURL()
{
    QFETCH(QString, endpointSuffix);
    QFETCH(QString, path);
    QFETCH(QString, shape);
    const QString endpoint =
        endpointSuffix == QLatin1String("native") ? m_fake->nativeDashScopeURL() : m_fake->base() + endpointSuffix;
    const QString reply = QStringLiteral("```json\n{\"summary\":\"定了预算\",\"actionItems\":[\"发邮件\"]}\n```");
    // The row's path decides which of the three texts the server uses, so all three are set to the
    // same reply.
    m_fake->generateText = reply;
    m_fake->chatText = reply;
    m_fake->nativeText = reply;
    const QString transcript = QStringLiteral("张三：我们下周发邮件。");
    const auto result =
        await(m_service->summarizeMeeting(transcript, endpoint, QStringLiteral("qwen"), std::nullopt, 45));
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
    QCOMPARE(*result, QStringLiteral("## 会议摘要\n\n定了预算\n\n## 待办事项\n\n- 发邮件\n"));
    QCOMPARE(m_fake->server.requests().last().path, path);
    // The chat and native forms put a lead-in sentence before the transcript in the user message.
    // The generate form sends the bare transcript as the prompt and relies on the system field for
    // the instructions.
    const QJsonArray messages{
        chatMessage(QStringLiteral("system"), kMeetingPrompt),
        chatMessage(QStringLiteral("user"),
                    QString(QStringLiteral("请分析以下会议转录文本，生成摘要和待办事项：\n\n") + transcript))};
    QJsonObject expected;
    if (shape == QLatin1String("generate"))
        expected = QJsonObject{{QStringLiteral("model"), QStringLiteral("qwen")},
                               {QStringLiteral("prompt"), transcript},
                               {QStringLiteral("system"), kMeetingPrompt},
                               {QStringLiteral("stream"), false},
                               {QStringLiteral("options"), sampling(0.3)}};
    else if (shape == QLatin1String("chat"))
        expected = QJsonObject{{QStringLiteral("model"), QStringLiteral("qwen")},
                               {QStringLiteral("messages"), messages},
                               {QStringLiteral("temperature"), 0.3},
                               {QStringLiteral("top_p"), 0.9}};
    else
        expected = QJsonObject{{QStringLiteral("model"), QStringLiteral("qwen")},
                               {QStringLiteral("input"), QJsonObject{{QStringLiteral("messages"), messages}}},
                               {QStringLiteral("parameters"), sampling(0.3)}};
    QCOMPARE(m_fake->lastBody(), expected);
    const QStringList lines = OllamaLogCapture::serviceLines();
    // The logged length is that of the transcript alone, 11 characters, without the lead-in or the
    // system prompt.
    QCOMPARE(lines.first(), serviceLine("🤖", QStringLiteral("开始生成会议摘要，文本长度: 11")));
    QVERIFY(lines.contains(serviceLine("🤖", QStringLiteral("发送会议摘要生成请求（超时: 45.0秒）..."))));
    QCOMPARE(lines.last(), serviceLine("✅", QStringLiteral("会议摘要生成完成")));
}

// The binding here sets a model but no timeout, so the two settings come from different places:
// "bound" from the binding, the time from the caller or else the profile.
void TestOllamaService::meetingScenarioForm()
{
    UserDefaults defaults(QDir(root()).filePath(QStringLiteral("ollama-meeting/defaults.json")));
    UserPreferences preferences(defaults, std::make_shared<MemorySecretStore>());
    AIServiceProfile profile = aiProfile(AIProtocolType::ollama, m_fake->base(), QString(), QStringLiteral("own"), 9);
    profile.id = QUuid::createUuid();
    preferences.saveProfile(profile);
    AIScenarioBinding binding;
    binding.scenario = AIScenario::emailSummary;
    binding.profileId = profile.id;
    binding.modelOverride = QStringLiteral("bound");
    preferences.saveScenarioBinding(binding);
    // A reply that is no JSON, to take the degraded path through the whole call: the line is the
    // summary as it stands and, because of its bullet, the one item too.
    m_fake->generateText = QStringLiteral("- 发邮件");

    OllamaService service(m_network, &preferences);
    // The caller's 3 seconds beat the profile's 9.
    const auto result = await(service.summarizeMeetingForScenario(QStringLiteral("t"), AIScenario::emailSummary, 3));
    QVERIFY(result.ok());
    QCOMPARE(*result, QStringLiteral("## 会议摘要\n\n- 发邮件\n\n## 待办事项\n\n- 发邮件\n"));
    QCOMPARE(m_fake->lastBody().value(QLatin1String("model")).toString(), QStringLiteral("bound"));
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("发送会议摘要生成请求（超时: 3.0秒）..."))));
    // Without a caller timeout the resolved one (the profile's) applies.
    const auto resolved = await(service.summarizeMeetingForScenario(QStringLiteral("t"), AIScenario::emailSummary));
    QVERIFY(resolved.ok());
    QVERIFY(OllamaLogCapture::serviceLines().contains(
        serviceLine("🤖", QStringLiteral("发送会议摘要生成请求（超时: 9.0秒）..."))));
}

// Puts the key in the user part of the address and another value in the query, passes the key as
// an argument too, and then searches the log of five different calls. The results are ignored on
// purpose: whether a call succeeds does not matter, just what it logs.
void TestOllamaService::logsCarryNoSecret()
{
    m_fake->setKey(kSecretKey);
    const QString port = QString::number(m_fake->server.port());
    const QString withSecrets = QStringLiteral("http://user:") + kSecretKey + QStringLiteral("@127.0.0.1:") + port;
    const QString query = QStringLiteral("?api-key=secretquery");
    await(m_service->testConnection(withSecrets + query, kSecretKey));
    await(m_service->listModels(withSecrets, kSecretKey));
    await(m_service->optimizeText(QStringLiteral("T"), withSecrets + "/api/generate" + query, QStringLiteral("m"),
                                  std::nullopt, kSecretKey, QStringLiteral("S"), false));
    await(m_service->summarizeMeeting(QStringLiteral("t"), withSecrets + "/v1/chat/completions" + query,
                                      QStringLiteral("m"), kSecretKey));
    m_fake->setResponse(QStringLiteral("/api/generate"),
                        HttpResponse::text("refused " + kSecretKey.toUtf8().left(3), 500));
    await(m_service->analyzeImage(redPixelPng(), QStringLiteral("p"), withSecrets, QStringLiteral("m"), kSecretKey));
    const QStringList lines = OllamaLogCapture::serviceLines();
    // Without this a log that stayed empty would pass the loop below and prove nothing.
    QVERIFY(lines.size() > 10);
    // The address is still logged, so the log stays useful, but the user part and the query are
    // cut away.
    QVERIFY(lines.contains(serviceLine("🤖", "测试连接: http://127.0.0.1:" + port)));
    // Looks for the key, the query value and the word that starts the authorization header, so a
    // logged header would show up even if the key in it were shortened.
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(kSecretKey), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("secretquery")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("Bearer")), qPrintable(line));
    }
}

ORVELLE_TEST(TestOllamaService)
#include "test_ollama_service.moc"
