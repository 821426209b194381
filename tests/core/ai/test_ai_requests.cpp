// Request building: URL, headers and body per protocol and endpoint form, the streaming variants,
// and the connection-test request of every family against the fake providers.
#include "ai/ai_network.h"
#include "ai/ai_service_adapter.h"
#include "ai_test_support.h"
#include "fake_ai_provider.h"
#include "test_registry.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <cmath>

using namespace orvelle;
using namespace orvelle::test;

// Data-driven Qt tests feed AIServiceAdapter a profile, a message list and optional settings, then
// compare what it builds with literal expectations. A slot with a _data partner runs once per
// table row and fetches its columns by name, so the strings in both must agree. The adapter's
// steps chain: the streaming body is derived from the plain body, and the last test posts the
// built URL, headers and body to a local fake server and parses the reply. Slots share just the
// two constant message lists; each makes its own adapter.
Q_DECLARE_METATYPE(orvelle::AIProtocolType)

namespace {

// The leading system message matters: Claude's native body lifts it out of the list, Gemini's
// turns it into a "model" turn, and a bare Ollama base picks its chat route because the list is
// longer than one message.
const QByteArray kTwoMessages = R"([{"role":"system","content":"S"},{"role":"user","content":"U"}])";
// A lone user message sends a bare Ollama base to /api/generate, and leaves Claude's body without
// a "system" key.
const QByteArray kOneUser = R"([{"role":"user","content":"U"}])";

} // namespace

class TestAIRequests : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void request_data();
    void request();
    void trailingSlashes();
    void invalidEndpoints_data();
    void invalidEndpoints();
    void everyPresetFormsAURL();
    void streaming_data();
    void streaming();
    void connectionTestAccepted_data();
    void connectionTestAccepted();
};

// Expected bodies and headers are JSON text parsed before comparison, so key order in these
// literals is irrelevant, but array order and the exact set of keys count.
void TestAIRequests::request_data()
{
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QByteArray>("messages");
    // Zero and other negatives remain usable as real inputs: rows below pass 0 and -5 and expect
    // both to be raised to 1.
    QTest::addColumn<int>("maxTokens");      // -1: absent
    QTest::addColumn<double>("temperature"); // NaN: absent
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("headers");

    const double none = std::nan("");
    // Expected headers for protocols that send the key as a bearer token; rows with an empty key
    // expect no Authorization entry at all.
    const QByteArray bearer = R"({"Authorization":"Bearer k","Content-Type":"application/json"})";

    // An empty model column means no model is passed, and the body is then expected to name "m".
    // Absent limits must leave no max_tokens or temperature key behind.
    QTest::newRow("openAI preset") << AIProtocolType::openAI << "https://api.openai.com/v1"
                                   << "" << kTwoMessages << -1 << none << QByteArray() << "k"
                                   << "https://api.openai.com/v1/chat/completions"
                                   << QByteArray(R"({"model":"m","messages":)" + kTwoMessages + "}") << bearer;
    // Surrounding blanks, tabs and newlines are trimmed and one trailing slash is dropped before
    // the path is appended, so the URL has a single slash before "chat".
    QTest::newRow("openAI blanks and slash")
        << AIProtocolType::openAI << " \n https://api.openai.com/v1/ \t\n"
        << "gpt" << kOneUser << 100 << 0.5 << QByteArray() << "k"
        << "https://api.openai.com/v1/chat/completions"
        << QByteArray(R"({"model":"gpt","messages":)" + kOneUser + R"(,"max_tokens":100,"temperature":0.5})") << bearer;
    // A complete chat URL is recognised whatever its case and kept as typed. The body follows the
    // URL, so the system message stays in the list and no max_tokens is filled in, while the
    // headers still follow the Claude protocol.
    QTest::newRow("complete URL in capitals")
        << AIProtocolType::claude << "https://relay.example/V1/CHAT/COMPLETIONS"
        << "" << kTwoMessages << -1 << none << QByteArray() << "k"
        << "https://relay.example/V1/CHAT/COMPLETIONS" << QByteArray(R"({"model":"m","messages":)" + kTwoMessages + "}")
        << QByteArray(R"({"x-api-key":"k","anthropic-version":"2023-06-01","Content-Type":"application/json"})");
    // With no limit given, the native Claude body still carries max_tokens, here 1024, and the
    // system text moves to its own top-level key.
    QTest::newRow("claude preset /v1")
        << AIProtocolType::claude << "https://api.anthropic.com/v1"
        << "" << kTwoMessages << -1 << none << QByteArray() << "k"
        << "https://api.anthropic.com/v1/messages"
        << QByteArray(R"({"model":"m","system":"S","messages":[{"role":"user","content":"U"}],"max_tokens":1024})")
        << QByteArray(R"({"x-api-key":"k","anthropic-version":"2023-06-01","Content-Type":"application/json"})");
    // A bare host gains /v1/messages. The empty key removes x-api-key but leaves the version
    // header, and the given 5000 replaces the 1024 default.
    QTest::newRow("claude bare host") << AIProtocolType::claude << "https://claude.example"
                                      << "" << kOneUser << 5000 << none << QByteArray() << ""
                                      << "https://claude.example/v1/messages"
                                      << QByteArray(R"({"model":"m","messages":)" + kOneUser + R"(,"max_tokens":5000})")
                                      << QByteArray(
                                             R"({"anthropic-version":"2023-06-01","Content-Type":"application/json"})");
    // The model goes into the path instead of the body, so its space becomes %20 and its slash
    // %2F; a raw slash would split it into two path segments. Both limits sit under
    // generationConfig.
    QTest::newRow("gemini v1beta model a b/c")
        << AIProtocolType::gemini << "https://generativelanguage.googleapis.com/v1beta"
        << "a b/c" << kTwoMessages << 64 << 0.2 << QByteArray() << "k"
        << "https://generativelanguage.googleapis.com/v1beta/models/a%20b%2Fc:generateContent"
        << QByteArray(R"({"contents":[{"role":"model","parts":[{"text":"S"}]},{"role":"user","parts":[{"text":"U"}]}],)"
                      R"("generationConfig":{"temperature":0.2,"maxOutputTokens":64}})")
        << QByteArray(R"({"x-goog-api-key":"k","Content-Type":"application/json"})");
    // Conversion tolerates odd input: the audio part is dropped, the message whose role is a
    // number is skipped, and the assistant message with numeric content survives as a "model" turn
    // with an empty parts array.
    QTest::newRow("gemini media parts")
        << AIProtocolType::gemini << "https://g.example/v1beta"
        << ""
        << QByteArray(
               R"([{"role":"user","content":[{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:x"}},)"
               R"({"type":"audio_url","audio_url":{"url":"a"}}]},{"role":7,"content":"skipped"},{"role":"assistant","content":5}])")
        << -1 << none << QByteArray() << ""
        << "https://g.example/v1beta/models/m:generateContent"
        << QByteArray(
               R"({"contents":[{"role":"user","parts":[{"text":"look"},{"inline_data":{"mime_type":"image/png","data":"data:x"}}]},)"
               R"({"role":"model","parts":[]}]})")
        << QByteArray(R"({"Content-Type":"application/json"})");
    // Without v1beta in the endpoint the URL and body take the chat-completions form, yet the key
    // still travels in Gemini's own header.
    QTest::newRow("gemini off v1beta") << AIProtocolType::gemini << "https://g.example"
                                       << "" << kOneUser << -1 << none << QByteArray() << "k"
                                       << "https://g.example/v1/chat/completions"
                                       << QByteArray(R"({"model":"m","messages":)" + kOneUser + "}")
                                       << QByteArray(R"({"x-goog-api-key":"k","Content-Type":"application/json"})");
    // No limit is passed, yet this qwen model gets max_tokens 8192; the next row, with model "m"
    // on a bare host, gets none.
    QTest::newRow("dashScope compatible-mode")
        << AIProtocolType::dashScope << "https://dashscope.aliyuncs.com/compatible-mode/v1"
        << "qwen-plus" << kOneUser << -1 << none << QByteArray() << "k"
        << "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"
        << QByteArray(R"({"model":"qwen-plus","messages":)" + kOneUser + R"(,"max_tokens":8192})") << bearer;
    QTest::newRow("dashScope bare host is compatible")
        << AIProtocolType::dashScope << "https://dashscope.aliyuncs.com"
        << "" << kOneUser << -1 << none << QByteArray() << "k"
        << "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions"
        << QByteArray(R"({"model":"m","messages":)" + kOneUser + "}") << bearer;
    // The native path nests messages under "input" and settings under "parameters". Extra keys are
    // merged into "parameters", not the top level, and win over the argument: 0.3 is passed but
    // 0.9 is sent. The capitalised model name still gets the 8192 default.
    QTest::newRow("dashScope native path")
        << AIProtocolType::dashScope << "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation"
        << "QWEN-max" << kOneUser << -1 << 0.3 << QByteArray(R"({"temperature":0.9,"seed":1})") << "k"
        << "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation"
        << QByteArray(R"({"model":"QWEN-max","input":{"messages":)" + kOneUser +
                      R"(},"parameters":{"temperature":0.9,"seed":1,"max_tokens":8192}})")
        << bearer;
    // The route depends on the messages: one user message gives /api/generate with a "prompt"
    // string. The limit 0 is raised to 1 and goes in options.num_predict, and "stream" is written
    // out as false.
    QTest::newRow("ollama bare base, one user message")
        << AIProtocolType::ollama << "http://127.0.0.1:11434"
        << "" << kOneUser << 0 << none << QByteArray() << ""
        << "http://127.0.0.1:11434/api/generate"
        << QByteArray(R"({"model":"m","prompt":"U","stream":false,"options":{"num_predict":1}})")
        << QByteArray(R"({"Content-Type":"application/json"})");
    // Same kind of base as above, but two messages select /api/chat and keep the list whole; the
    // trailing slash must not double.
    QTest::newRow("ollama bare base, longer list")
        << AIProtocolType::ollama << "http://127.0.0.1:11434/"
        << "" << kTwoMessages << -1 << none << QByteArray() << ""
        << "http://127.0.0.1:11434/api/chat"
        << QByteArray(R"({"model":"m","messages":)" + kTwoMessages + R"(,"stream":false})")
        << QByteArray(R"({"Content-Type":"application/json"})");
    // Only "two" reaches the prompt; the system text and earlier turns are absent from this body.
    // Extra keys land at the top level here, unlike in the native DashScope form.
    QTest::newRow("ollama generate prompt is the last user text")
        << AIProtocolType::ollama << "http://h:11434/api/generate"
        << ""
        << QByteArray(
               R"([{"role":"system","content":"S"},{"role":"user","content":"one"},{"role":"assistant","content":"A"},{"role":"user","content":"two"}])")
        << -1 << none << QByteArray(R"({"keep_alive":"5m"})") << ""
        << "http://h:11434/api/generate"
        << QByteArray(R"({"model":"m","prompt":"two","stream":false,"keep_alive":"5m"})")
        << QByteArray(R"({"Content-Type":"application/json"})");
    // The search stops at the last user message even when its content is a list, giving an empty
    // prompt instead of falling back to "one".
    QTest::newRow("ollama generate, last user message a part list")
        << AIProtocolType::ollama << "http://h:11434/api/generate"
        << ""
        << QByteArray(R"([{"role":"user","content":"one"},{"role":"user","content":[{"type":"text","text":"x"}]}])")
        << -1 << none << QByteArray() << ""
        << "http://h:11434/api/generate" << QByteArray(R"({"model":"m","prompt":"","stream":false})")
        << QByteArray(R"({"Content-Type":"application/json"})");
    // The URL form outranks the protocol: an Ollama profile with this path gets a chat-completions
    // body, without the "stream":false its own routes carry.
    QTest::newRow("ollama openai-compatible URL")
        << AIProtocolType::ollama << "http://h:11434/v1/chat/completions"
        << "" << kOneUser << -1 << none << QByteArray() << ""
        << "http://h:11434/v1/chat/completions" << QByteArray(R"({"model":"m","messages":)" + kOneUser + "}")
        << QByteArray(R"({"Content-Type":"application/json"})");
    // The upper bound at work: 100000 is lowered to 8192.
    QTest::newRow("custom bare base") << AIProtocolType::custom << "https://relay.example"
                                      << "" << kOneUser << 100000 << none << QByteArray() << "k"
                                      << "https://relay.example/v1/chat/completions"
                                      << QByteArray(R"({"model":"m","messages":)" + kOneUser + R"(,"max_tokens":8192})")
                                      << bearer;
    // A generate path gives a custom profile the prompt-style body, while authentication stays a
    // bearer token.
    QTest::newRow("custom generate URL") << AIProtocolType::custom << "http://relay.example/api/generate"
                                         << "" << kOneUser << -1 << none << QByteArray() << "k"
                                         << "http://relay.example/api/generate"
                                         << QByteArray(R"({"model":"m","prompt":"U","stream":false})") << bearer;
    // MiniMax has its own path and its own name for the limit, and the lower bound applies to
    // negatives too: -5 becomes 1.
    QTest::newRow("miniMax max_completion_tokens")
        << AIProtocolType::miniMaxCN << "https://api.minimaxi.com/v1"
        << "" << kOneUser << -5 << none << QByteArray() << "k"
        << "https://api.minimaxi.com/v1/text/chatcompletion_v2"
        << QByteArray(R"({"model":"m","messages":)" + kOneUser + R"(,"max_completion_tokens":1})") << bearer;
    // Extra keys are applied after the arguments, so the 0.1 passed as temperature is replaced by
    // 1.5, and unrelated keys such as response_format are simply added.
    QTest::newRow("extra replaces temperature")
        << AIProtocolType::deepSeek << "https://api.deepseek.com/v1"
        << "" << kOneUser << -1 << 0.1 << QByteArray(R"({"temperature":1.5,"response_format":{"type":"json_object"}})")
        << ""
        << "https://api.deepseek.com/v1/chat/completions"
        << QByteArray(R"({"model":"m","messages":)" + kOneUser +
                      R"(,"temperature":1.5,"response_format":{"type":"json_object"}})")
        << QByteArray(R"({"Content-Type":"application/json"})");
}

// Checks URL, body and headers from the same profile, since the three can follow different rules:
// the URL form decides the body's shape, the protocol the headers.
void TestAIRequests::request()
{
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, endpoint);
    QFETCH(QString, model);
    QFETCH(QByteArray, messages);
    QFETCH(int, maxTokens);
    QFETCH(double, temperature);
    QFETCH(QByteArray, extra);
    QFETCH(QString, key);
    QFETCH(QString, url);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, headers);

    const AIServiceProfile profile = aiProfile(protocol, endpoint, key);
    const QJsonArray list = jsonArray(messages);
    // An empty column must become "not given" instead of an empty name, otherwise the fallback to
    // "m" would not be exercised.
    const std::optional<QString> givenModel = model.isEmpty() ? std::nullopt : std::optional<QString>(model);
    AIServiceAdapter adapter;

    // The model and messages are needed just to form the URL: Gemini puts the model in the path,
    // and a bare Ollama base chooses its route from the list.
    const auto built = adapter.endpointURL(profile, true, givenModel, list);
    QVERIFY(built.ok());
    // Full encoding keeps %20 visible; the default string form would show it as a space and hide
    // whether the model was escaped.
    QCOMPARE(built->toString(QUrl::FullyEncoded), url);

    // Table sentinels turn back into absent options here. NaN needs isnan because it never
    // compares equal, not even to itself. The two options passed as nullopt outright are not
    // varied by this table.
    const QJsonObject got =
        adapter.requestBody(profile, list, givenModel, std::nullopt,
                            std::isnan(temperature) ? std::nullopt : std::optional<double>(temperature), std::nullopt,
                            maxTokens == -1 ? std::nullopt : std::optional<int>(maxTokens),
                            extra.isEmpty() ? std::nullopt : std::optional<QJsonObject>(jsonObject(extra)));
    QCOMPARE(compactJson(got), compactJson(jsonObject(body)));

    // Whole sets are compared, so an unexpected extra header fails the row just as a missing one
    // does.
    AIHeaderSet expected;
    const QJsonObject h = jsonObject(headers);
    for (auto it = h.begin(); it != h.end(); ++it)
        expected.insert(it.key(), it.value().toString());
    QCOMPARE(adapter.headers(profile), expected);
}

// Exactly one trailing slash is removed: "/v1//" becomes "/v1/", and appending "/chat/completions"
// leaves the double slash in the result.
void TestAIRequests::trailingSlashes()
{
    AIServiceAdapter adapter;
    const auto two =
        adapter.endpointURL(aiProfile(AIProtocolType::openAI, QStringLiteral("https://h.example/v1//")), true);
    QVERIFY(two.ok());
    QCOMPARE(two->toString(), QStringLiteral("https://h.example/v1//chat/completions"));
    // Only the chat form is ever asked for; the other form of the two switching protocols:
    const auto plain =
        adapter.endpointURL(aiProfile(AIProtocolType::custom, QStringLiteral("https://h.example")), false);
    // With the flag false, a bare custom host gets the generate route; the "custom bare base" row
    // shows the same host style giving /v1/chat/completions when it is true.
    QCOMPARE(plain->toString(), QStringLiteral("https://h.example/api/generate"));
}

// Each row fails for a different reason: nothing there, nothing left after trimming, no scheme, a
// space inside the host, and a URL that parses but is neither http nor https.
void TestAIRequests::invalidEndpoints_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("  \n ");
    QTest::newRow("no scheme") << QStringLiteral("api.openai.com/v1");
    QTest::newRow("bad host") << QStringLiteral("https://exa mple.com/v1");
    QTest::newRow("other scheme") << QStringLiteral("ftp://example.com/v1");
}

void TestAIRequests::invalidEndpoints()
{
    QFETCH(QString, endpoint);
    AIServiceAdapter adapter;
    // Looping over the protocols shows that a bad endpoint is refused alike for each, with no
    // protocol falling back to its preset address.
    for (AIProtocolType p : allAIProtocolTypes()) {
        const AIServiceProfile profile = aiProfile(p, endpoint);
        const auto url = adapter.endpointURL(profile, true);
        QVERIFY(!url.ok());
        QCOMPARE(url.error().errorCase(), AIError::Case::invalidEndpoint);
        // The description is compared as text, so rewording this message means changing the test
        // as well.
        QCOMPARE(url.error().description(), QStringLiteral("无效的 API 端点地址"));
        QVERIFY(!adapter.streamingEndpointURL(profile).ok());
        // The body still forms: the request is refused on its URL alone.
        QVERIFY(!adapter.requestBody(profile, userMessage()).isEmpty());
    }
}

// Covers each protocol the list returns, so a newly listed one is tested without a new row. It
// checks that a URL forms, not which one; exact URLs belong to the request table.
void TestAIRequests::everyPresetFormsAURL()
{
    AIServiceAdapter adapter;
    for (AIProtocolType p : allAIProtocolTypes()) {
        // A protocol without a preset base gets a bare relay host instead, so the loop can still
        // form a URL for it.
        const QString base = defaultBaseURL(p).value_or(QStringLiteral("https://relay.example"));
        const auto url =
            adapter.endpointURL(aiProfile(p, base, QStringLiteral("k")), true, std::nullopt, systemAndUser());
        // The loop has no row names, so the protocol's raw value is given as the failure message
        // to tell which one broke.
        QVERIFY2(url.ok(), qPrintable(rawValue(p)));
        // The preset's own path is never doubled.
        QVERIFY2(!url->path().contains(QLatin1String("/v1/v1")), qPrintable(url->toString()));
    }
}

// Protocols turn streaming on in different places: the body, the URL or a header. Each row states
// just the difference from the plain request.
void TestAIRequests::streaming_data()
{
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("bodyAdds"); // keys the stream switch adds or changes
    QTest::addColumn<QString>("extraHeader"); // "name: value" beyond Accept

    QTest::newRow("chat completions") << AIProtocolType::openAI << "https://api.openai.com/v1"
                                      << "https://api.openai.com/v1/chat/completions"
                                      << QByteArray(R"({"stream":true})") << QString();
    // Gemini's switch lies wholly in the URL, a different method name plus alt=sse, so the body
    // must come out unchanged.
    QTest::newRow("gemini v1beta") << AIProtocolType::gemini << "https://g.example/v1beta"
                                   << "https://g.example/v1beta/models/m:streamGenerateContent?alt=sse"
                                   << QByteArray("{}") << QString();
    // An existing query survives: x=1 stays first and alt=sse is appended with an ampersand.
    QTest::newRow("gemini complete URL with query")
        << AIProtocolType::gemini << "https://g.example/v1beta/models/m:generateContent?x=1"
        << "https://g.example/v1beta/models/m:streamGenerateContent?x=1&alt=sse" << QByteArray("{}") << QString();
    // An endpoint already in streaming form must pass through unchanged, without a second alt=sse.
    QTest::newRow("gemini already alt=sse")
        << AIProtocolType::gemini << "https://g.example/v1beta/models/m:streamGenerateContent?alt=sse"
        << "https://g.example/v1beta/models/m:streamGenerateContent?alt=sse" << QByteArray("{}") << QString();
    // The fallback to chat completions holds for streaming too, so the switch moves from the URL
    // back to the body.
    QTest::newRow("gemini off v1beta streams as chat completions")
        << AIProtocolType::gemini << "https://g.example"
        << "https://g.example/v1/chat/completions" << QByteArray(R"({"stream":true})") << QString();
    // The URL is the same as for a plain request; the change is a flag nested under "parameters"
    // plus an extra header.
    QTest::newRow("dashScope native") << AIProtocolType::dashScope
                                      << "https://d.example/api/v1/services/aigc/text-generation/generation"
                                      << "https://d.example/api/v1/services/aigc/text-generation/generation"
                                      << QByteArray(R"({"parameters":{"incremental_output":true}})")
                                      << "X-DashScope-SSE: enable";
    // The plain body already holds "stream":false, so this row checks that the value is
    // overwritten, not just added.
    QTest::newRow("ollama generate") << AIProtocolType::ollama << "http://127.0.0.1:11434"
                                     << "http://127.0.0.1:11434/api/generate" << QByteArray(R"({"stream":true})")
                                     << QString();
    // The version header is listed to show that adding Accept for streaming does not displace the
    // protocol's usual headers.
    QTest::newRow("claude") << AIProtocolType::claude << "https://api.anthropic.com/v1"
                            << "https://api.anthropic.com/v1/messages" << QByteArray(R"({"stream":true})")
                            << "anthropic-version: 2023-06-01";
}

void TestAIRequests::streaming()
{
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, endpoint);
    QFETCH(QString, url);
    QFETCH(QByteArray, bodyAdds);
    QFETCH(QString, extraHeader);

    AIServiceAdapter adapter;
    const AIServiceProfile profile = aiProfile(protocol, endpoint);
    const auto streamURL = adapter.streamingEndpointURL(profile, std::nullopt, userMessage());
    QVERIFY(streamURL.ok());
    QCOMPARE(streamURL->toString(QUrl::FullyEncoded), url);

    const QJsonObject plain = adapter.requestBody(profile, userMessage());
    QJsonObject expected = plain;
    const QJsonObject adds = jsonObject(bodyAdds);
    // Insert replaces the whole value under a top-level key and does not merge nested objects. A
    // row that changes "parameters" must therefore list everything expected inside it.
    for (auto it = adds.begin(); it != adds.end(); ++it)
        expected.insert(it.key(), it.value());
    QCOMPARE(compactJson(adapter.streamingRequestBody(plain, profile)), compactJson(expected));

    const AIHeaderSet headers = adapter.streamingHeaders(profile);
    QCOMPARE(headers.value(QStringLiteral("Accept")), QStringLiteral("text/event-stream"));
    if (!extraHeader.isEmpty()) {
        // Splitting on colon plus space gives name and value as items 0 and 1, so a row's value
        // must not contain that pair itself.
        const QStringList nv = extraHeader.split(QStringLiteral(": "));
        QCOMPARE(headers.value(nv.at(0)), nv.at(1));
    }
    // Tested in both directions: the header must be present in the row that lists it and absent
    // from the others.
    QCOMPARE(headers.contains(QStringLiteral("X-DashScope-SSE")), extraHeader.startsWith(QLatin1String("X-Dash")));
}

// Paths are relative because the fake's base is known only once it exists in the test body. Bare
// and complete forms both appear, so URL completion is exercised over a real HTTP exchange.
void TestAIRequests::connectionTestAccepted_data()
{
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("path"); // appended to the fake's base
    QTest::addColumn<QString>("model");

    QTest::newRow("openAI") << AIProtocolType::openAI << "/v1"
                            << "gpt-4o-mini";
    QTest::newRow("miniMax") << AIProtocolType::miniMaxGlobal << "/v1"
                             << "abab";
    QTest::newRow("claude preset") << AIProtocolType::claude << "/v1"
                                   << "claude-3-5-haiku";
    QTest::newRow("claude bare") << AIProtocolType::claude << ""
                                 << "claude-3-5-haiku";
    // The space and slash in the model name make the escaping observable in the request target the
    // fake receives.
    QTest::newRow("gemini") << AIProtocolType::gemini << "/v1beta"
                            << "gemini 1.5/flash";
    QTest::newRow("dashScope compatible") << AIProtocolType::dashScope << "/compatible-mode/v1"
                                          << "qwen-turbo";
    QTest::newRow("dashScope native") << AIProtocolType::dashScope << "/api/v1/services/aigc/text-generation/generation"
                                      << "qwen-turbo";
    QTest::newRow("ollama bare") << AIProtocolType::ollama << ""
                                 << "llama3";
    QTest::newRow("custom generate") << AIProtocolType::custom << "/api/generate"
                                     << "llama3";
    QTest::newRow("custom bare") << AIProtocolType::custom << ""
                                 << "any";
}

// Follows one request end to end: build, post, wait, check acceptance, parse. The same profile is
// used to build and to parse, as the reply's format depends on it.
void TestAIRequests::connectionTestAccepted()
{
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, path);
    QFETCH(QString, model);

    FakeAIProvider fake;
    // The fake and the profile get the same key, so the key sent in each protocol's header matches
    // the one the server holds.
    fake.setKey(kSecretKey);
    const AIServiceProfile profile = aiProfile(protocol, fake.base() + path, kSecretKey, model);
    AIServiceAdapter adapter;
    // What the settings' connection test sends: one message, temperature 0.1, max tokens 10.
    const QJsonArray messages = userMessage(QStringLiteral("ping"));
    const auto url = adapter.endpointURL(profile, true, profile.defaultModel, messages);
    QVERIFY(url.ok());
    const QJsonObject body =
        adapter.requestBody(profile, messages, profile.defaultModel, std::nullopt, 0.1, std::nullopt, 10);
    // Declared after the fake, so it is destroyed first and its connections end while the server
    // still exists.
    QNetworkAccessManager manager;
    ai::configureNetwork(manager);
    QNetworkReply *reply = manager.post(ai::makeRequest(*url, adapter.headers(profile), 10),
                                        QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The reply advances only while the event loop runs; this macro spins the loop until it
    // finishes or the wait times out, where a plain check would fail at once.
    QTRY_VERIFY(reply->isFinished());
    // Checked before the status so that a refused request fails with the fake's stated reason
    // instead of a bare status number.
    QCOMPARE(fake.lastRejection(), QString());
    // A reply that never got an HTTP status counts as 0 and fails here.
    QCOMPARE(ai::httpStatus(*reply).value_or(0), 200);
    const auto parsed = adapter.parseResponse(reply->readAll(), profile);
    QVERIFY(parsed.ok());
    QCOMPARE(parsed->text, QStringLiteral("Hello"));
    // The limits reach the provider's own field.
    const QByteArray sent = fake.lastRequest().body;
    // Values are searched as text because the field differs by protocol, for example max_tokens,
    // maxOutputTokens or options.num_predict. The body is printed on failure.
    QVERIFY2(sent.contains("0.1") && sent.contains("10"), sent.constData());
    if (protocol == AIProtocolType::gemini)
        QVERIFY(fake.lastRequest().target.contains("/models/gemini%201.5%2Fflash:generateContent"));
    // A failed check returns before this point; the reply is then freed with the manager, which is
    // its parent.
    reply->deleteLater();
}

// The moc include below is required because the Q_OBJECT class is defined in a .cpp file instead
// of a header.
ORVELLE_TEST(TestAIRequests)
#include "test_ai_requests.moc"
