// Reading replies: whole answers per protocol, stream events, line splitting of SSE and NDJSON
// bodies at every byte offset, and model lists against the fake provider.
#include "ai/ai_event_reader.h"
#include "ai/ai_line_splitter.h"
#include "ai/ai_service_adapter.h"
#include "ai_test_support.h"
#include "fake_ai_provider.h"
#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "test_await.h"
#include "test_registry.h"

#include <QScopeGuard>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// Lets the enums travel in a QVariant, which addColumn() and QFETCH need for test data. The macro
// has to stand outside any namespace, hence the qualified names.
Q_DECLARE_METATYPE(orvelle::AIProtocolType)
Q_DECLARE_METATYPE(orvelle::AIWireShape)

namespace {

// Two addresses for the same DashScope protocol. The endpoint decides the reply shape: the first
// is read as "choices", the second as "output".
const QString kCompat = QStringLiteral("https://d.example/compatible-mode/v1");
const QString kNative = QStringLiteral("https://d.example/api/v1/services/aigc/text-generation/generation");

// Feeds the reads through the splitter and the event reader as a network stream would, one list
// entry per read, and returns the text pieces found. Both objects live across all reads, so a line
// cut between two of them is put together again.
QStringList readAll(AIWireShape shape, const QList<QByteArray> &reads)
{
    AILineSplitter splitter;
    AIEventReader reader(shape);
    QList<QString> pieces;
    bool open = true;
    for (const QByteArray &bytes : reads) {
        QList<QByteArray> lines;
        splitter.feed(bytes, lines);
        for (const QByteArray &line : lines) {
            // Once the reader reports the end, later lines are dropped although the splitter is
            // still fed. Text sent after "[DONE]" therefore never reaches the pieces.
            if (open && !reader.readLine(line, pieces))
                open = false;
        }
    }
    // At the end of the body, a last line without a line end is read first; then finish() hands
    // out an event that no blank line closed. In the other order that last line would be missed. A
    // stream that already ended skips both.
    if (open) {
        if (const auto last = splitter.finish())
            reader.readLine(*last, pieces);
        reader.finish(pieces);
    }
    return pieces;
}

} // namespace

// Slots with a _data twin run once for each row of that table, the others once. Qt runs them in
// the order declared here, which matters for state that outlives a slot, such as the installed
// language.
class TestAIReplies : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void wholeReply_data();
    void wholeReply();
    void notJson();
    void streamChunk_data();
    void streamChunk();
    void lineEnds();
    void splitAtEveryOffset_data();
    void splitAtEveryOffset();
    void descriptionsSpeakTheInterfaceLanguage_data();
    void descriptionsSpeakTheInterfaceLanguage();
    void modelList_data();
    void modelList();
    void modelListWithoutRequest();
};

// One row per reply shape. Where ok is false the text and thinking columns are not compared,
// because the test stops after checking the error.
void TestAIReplies::wholeReply_data()
{
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("thinking"); // "-" for none

    const auto openAI = AIProtocolType::openAI;
    const QString base = QStringLiteral("https://o.example/v1");
    QTest::newRow("trimmed content") << openAI << base
                                     << QByteArray(R"({"choices":[{"message":{"content":"  hi there \n"}}]})") << true
                                     << "hi there"
                                     << "-";
    // A reply without any choice is an error and not an empty answer.
    QTest::newRow("empty choices") << openAI << base << QByteArray(R"({"choices":[]})") << false << ""
                                   << "-";
    // The plain chat protocol takes content only as text. The DashScope compatible row below has
    // the same kind of list and accepts it.
    QTest::newRow("content list refused")
        << openAI << base << QByteArray(R"({"choices":[{"message":{"content":[{"text":"a"}]}}]})") << false << ""
        << "-";
    // This is valid JSON of the wrong kind, so it counts as an invalid response; text that isn't
    // JSON at all is covered by notJson().
    QTest::newRow("top level list") << openAI << base << QByteArray("[1]") << false << ""
                                    << "-";
    // Parts without text are skipped and the others joined with a line feed, so "a", an image and
    // "b" give "a\nb". Streamed parts are joined without a separator instead, as
    // streamChunk_data() shows.
    QTest::newRow("dashScope compatible list")
        << AIProtocolType::dashScope << kCompat
        << QByteArray(R"({"choices":[{"message":{"content":[{"text":"a"},{"image":"x"},{"text":"b"}]}}]})") << true
        << "a\nb"
        << "-";
    QTest::newRow("dashScope native text")
        << AIProtocolType::dashScope << kNative << QByteArray(R"({"output":{"text":" t "}})") << true << "t"
        << "-";
    // Thinking is returned apart from the text and trimmed as well: "  why \n" becomes "why".
    QTest::newRow("dashScope native thinking")
        << AIProtocolType::dashScope << kNative
        << QByteArray(
               R"({"output":{"choices":[{"message":{"content":[{"text":"a"},{"image":"i"},{"text":"b"}],"thinking":"  why \n"}}]}})")
        << true << "a\nb"
        << "why";
    QTest::newRow("dashScope native empty message")
        << AIProtocolType::dashScope << kNative << QByteArray(R"({"output":{"choices":[{"message":{}}]}})") << false
        << ""
        << "-";
    QTest::newRow("claude first block") << AIProtocolType::claude << QStringLiteral("https://c.example/v1")
                                        << QByteArray(R"({"content":[{"type":"text","text":" yes "}]})") << true
                                        << "yes"
                                        << "-";
    // The text in the second block is not used: when the first block has none, the reply is
    // refused.
    QTest::newRow("claude only first block counts")
        << AIProtocolType::claude << QStringLiteral("https://c.example/v1")
        << QByteArray(R"({"content":[{"type":"tool_use"},{"type":"text","text":"later"}]})") << false << ""
        << "-";
    // A whole reply takes the first part alone and gives "one", while a stream chunk of the same
    // shape joins all its parts.
    QTest::newRow("gemini first part only")
        << AIProtocolType::gemini << QStringLiteral("https://g.example/v1beta")
        << QByteArray(R"({"candidates":[{"content":{"parts":[{"text":"one"},{"text":"two"}]}}]})") << true << "one"
        << "-";
    // Without "/v1beta" in the endpoint the Gemini profile is read as chat completions.
    QTest::newRow("gemini off v1beta reads choices")
        << AIProtocolType::gemini << QStringLiteral("https://g.example")
        << QByteArray(R"({"choices":[{"message":{"content":"c"}}]})") << true << "c"
        << "-";
    QTest::newRow("ollama generate") << AIProtocolType::ollama << QStringLiteral("http://127.0.0.1:11434")
                                     << QByteArray(R"({"response":" r ","done":true})") << true << "r"
                                     << "-";
    // The endpoint names the chat path, so the text is taken from message.content and not from
    // "response".
    QTest::newRow("ollama chat") << AIProtocolType::ollama << QStringLiteral("http://127.0.0.1:11434/api/chat")
                                 << QByteArray(R"({"message":{"role":"assistant","content":"m"},"done":true})") << true
                                 << "m"
                                 << "-";
    // A custom service may answer with "response" when there are no choices; the next row shows
    // that choices win when both are present.
    QTest::newRow("custom response fallback") << AIProtocolType::custom << QStringLiteral("https://r.example")
                                              << QByteArray(R"({"response":"  only \n"})") << true << "only"
                                              << "-";
    QTest::newRow("custom choices win") << AIProtocolType::custom << QStringLiteral("https://r.example")
                                        << QByteArray(R"({"choices":[{"message":{"content":"c"}}],"response":"r"})")
                                        << true << "c"
                                        << "-";
}

void TestAIReplies::wholeReply()
{
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(QString, thinking);

    // Parsing needs no server, so a temporary adapter and a made-up endpoint are enough.
    const auto reply = AIServiceAdapter().parseResponse(body, aiProfile(protocol, endpoint));
    QCOMPARE(reply.ok(), ok);
    if (!ok) {
        // Each refused row must give the same case, origin and text. The text is the Chinese
        // default, so this holds only while no string table is installed.
        QCOMPARE(reply.error().errorCase(), AIError::Case::invalidResponse);
        QCOMPARE(reply.error().origin(), AIError::Origin::aiServiceError);
        QCOMPARE(reply.error().description(), QStringLiteral("无效的响应格式"));
        // A failed reply has no value, so the comparisons below must not be reached.
        return;
    }
    QCOMPARE(reply->text, text);
    QCOMPARE(reply->thinking.value_or(QStringLiteral("-")), thinking);
}

// An empty body, JSON that breaks off and bytes that are not UTF-8 must all be reported as decoder
// errors, unlike the invalid response of wholeReply().
void TestAIReplies::notJson()
{
    for (const QByteArray &body : {QByteArray(), QByteArray("{\"choices\": ["), QByteArray("\xff\xfe")}) {
        const auto reply =
            AIServiceAdapter().parseResponse(body, aiProfile(AIProtocolType::openAI, "https://o.example"));
        QVERIFY(!reply.ok());
        QCOMPARE(reply.error().origin(), AIError::Origin::jsonDecoder);
    }
}

// A chunk has no way to report an error here: whatever can't be used gives empty text, so rows for
// broken input and rows for events without text expect the same result.
void TestAIReplies::streamChunk_data()
{
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("text");

    const auto openAI = AIProtocolType::openAI;
    const QString base = QStringLiteral("https://o.example/v1");
    QTest::newRow("done") << openAI << base << "[DONE]"
                          << "";
    QTest::newRow("spaces") << openAI << base << "    "
                            << "";
    QTest::newRow("role only") << openAI << base << R"({"choices":[{"delta":{"role":"assistant"}}]})"
                               << "";
    // Pieces are fragments of one text, so the spaces must survive. Trimming " a " would run words
    // together once the pieces are joined.
    QTest::newRow("delta text untrimmed") << openAI << base << R"({"choices":[{"delta":{"content":" a "}}]})"
                                          << " a ";
    // The entry without text is skipped and the rest joined directly, giving "ab".
    QTest::newRow("delta parts") << openAI << base
                                 << R"({"choices":[{"delta":{"content":[{"text":"a"},{"x":1},{"text":"b"}]}}]})"
                                 << "ab";
    // Some chunks carry a full message in place of a delta; its content is used then.
    QTest::newRow("message fallback") << openAI << base << R"({"choices":[{"message":{"content":"m"}}]})"
                                      << "m";
    QTest::newRow("malformed") << openAI << base << "{broken"
                               << "";
    QTest::newRow("not an object") << openAI << base << "[1]"
                                   << "";
    // An error sent inside the stream yields no text from this call.
    QTest::newRow("error event") << openAI << base << R"({"error":{"message":"quota"}})"
                                 << "";
    QTest::newRow("claude delta") << AIProtocolType::claude << "https://c.example/v1"
                                  << R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})"
                                  << "x";
    // The type decides, not the shape: delta.text is present here, but only content_block_delta
    // events count.
    QTest::newRow("claude other type") << AIProtocolType::claude << "https://c.example/v1"
                                       << R"({"type":"message_delta","delta":{"text":"x"}})"
                                       << "";
    QTest::newRow("gemini all parts") << AIProtocolType::gemini << "https://g.example/v1beta"
                                      << R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})"
                                      << "ab";
    QTest::newRow("dashScope native text") << AIProtocolType::dashScope << kNative << R"({"output":{"text":"t"}})"
                                           << "t";
    QTest::newRow("dashScope native parts")
        << AIProtocolType::dashScope << kNative
        << R"({"output":{"choices":[{"message":{"content":[{"text":"a"},{"text":"b"}]}}]}})"
        << "ab";
    QTest::newRow("dashScope compatible delta")
        << AIProtocolType::dashScope << kCompat << R"({"choices":[{"delta":{"content":"d"}}]})"
        << "d";
    QTest::newRow("ollama generate line") << AIProtocolType::ollama << "http://127.0.0.1:11434"
                                          << R"({"response":"r","done":false})"
                                          << "r";
    // The endpoint is the same as in the generate row above, so the field is chosen by what the
    // line holds and not by the path.
    QTest::newRow("ollama chat line") << AIProtocolType::ollama << "http://127.0.0.1:11434"
                                      << R"({"message":{"content":"c"},"done":false})"
                                      << "c";
    QTest::newRow("custom delta") << AIProtocolType::custom << "https://r.example"
                                  << R"({"choices":[{"delta":{"content":"z"}}]})"
                                  << "z";
}

void TestAIReplies::streamChunk()
{
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, endpoint);
    QFETCH(QString, chunk);
    QFETCH(QString, text);
    QCOMPARE(AIServiceAdapter().parseStreamChunk(chunk, aiProfile(protocol, endpoint)), text);
}

// Covers LF, CRLF and lone CR as line ends, above all a CRLF cut between two reads. "a\r" ends
// line "a" at once, and the "\n" opening the next read must not add an empty line. Then "b" and
// "c" follow, the "\r\n" gives one empty line and the single "\r" another, while "d" stays
// pending.
void TestAIReplies::lineEnds()
{
    AILineSplitter splitter;
    QList<QByteArray> lines;
    splitter.feed("a\r", lines);
    splitter.feed("\nb\rc\n\r\n", lines);
    splitter.feed("\r", lines);
    splitter.feed("d", lines);
    QCOMPARE(lines, (QList<QByteArray>{"a", "b", "c", "", ""}));
    // finish() hands over the pending "d" once; a second call finds nothing left.
    QCOMPARE(splitter.finish(), std::optional<QByteArray>("d"));
    QCOMPARE(splitter.finish(), std::nullopt);
}

// Each body is read whole, in two parts and byte by byte, and must give the same pieces each time,
// so the rows hold the framing cases where a cut could matter.
void TestAIReplies::splitAtEveryOffset_data()
{
    QTest::addColumn<AIWireShape>("shape");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("pieces");

    const auto chat = AIWireShape::chatCompletions;
    // The event after "[DONE]" must be ignored, which leaves "A" alone.
    QTest::newRow("event, blank, done")
        << chat
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n\ndata: [DONE]\n\ndata: "
                      "{\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n\n")
        << QStringList{"A"};
    // The last event has neither a space after "data:" nor a line end, so "B" appears only if the
    // end of the body is handled.
    QTest::newRow("final data line without blank")
        << chat
        << QByteArray("data: "
                      "{\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n\ndata:{\"choices\":[{\"delta\":{\"content\":"
                      "\"B\"}}]}")
        << QStringList{"A", "B"};
    // Within one event the second data line replaces the first. They are not joined, so "1" is
    // lost and "2" remains.
    QTest::newRow("two data lines keep the second")
        << chat
        << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"1\"}}]}\ndata: "
                      "{\"choices\":[{\"delta\":{\"content\":\"2\"}}]}\n\n")
        << QStringList{"2"};
    // Comment, event and id lines add nothing, and blanks and tabs around the JSON are stripped
    // before it is parsed.
    QTest::newRow("event and comment lines")
        << chat
        << QByteArray(
               ": keep-alive\nevent: ping\nid: 7\n\ndata: \t{\"choices\":[{\"delta\":{\"content\":\"x\"}}]} \t\r\n\r\n")
        << QStringList{"x"};
    // A line that starts with no known field is tried as JSON straight away, with no blank line
    // needed to release it.
    QTest::newRow("raw JSON line at once")
        << chat << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"raw\"}}]}\n") << QStringList{"raw"};
    // The leading space means this is no data line. It is then tried as raw JSON, fails, and gives
    // no piece.
    QTest::newRow("space before data is a raw line")
        << chat << QByteArray(" data: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n\n") << QStringList{};
    // Cuts here fall inside characters too: "你" takes three bytes in UTF-8. Bytes must therefore
    // be kept until the line is complete, and decoded only then.
    QTest::newRow("CRLF events, multibyte text")
        << AIWireShape::geminiGenerateContent
        << QByteArray("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"你好\"}]}}]}\r\n\r\n"
                      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"👋🏽\"}]}}]}\r\n\r\n")
        << QStringList{"你好", "👋🏽"};
    QTest::newRow("claude events")
        << AIWireShape::anthropicMessages
        << QByteArray("event: message_start\ndata: {\"type\":\"message_start\"}\n\nevent: content_block_delta\ndata: "
                      "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hi\"}}\n\nevent: message_stop\ndata: "
                      "{\"type\":\"message_stop\"}\n\n")
        << QStringList{"Hi"};
    QTest::newRow("dashScope events")
        << AIWireShape::dashScopeNative
        << QByteArray(
               "id:1\nevent:result\n:HTTP_STATUS/200\ndata:{\"output\":{\"text\":\"甲\"}}\n\nid:2\nevent:result\n"
               "data:{\"output\":{\"text\":\"乙\"}}\n\n")
        << QStringList{"甲", "乙"};
    // Blank lines and lines that aren't JSON are passed over without ending the stream. "z" has no
    // line feed after it, so it comes out through finish().
    QTest::newRow("ollama NDJSON, bytes after the last LF")
        << AIWireShape::ollamaGenerate
        << QByteArray("{\"response\":\"a\",\"done\":false}\n\n{\"response\":\"é\",\"done\":false}\nnot json\n"
                      "{\"response\":\"z\",\"done\":true}")
        << QStringList{"a", "é", "z"};
}

void TestAIReplies::splitAtEveryOffset()
{
    QFETCH(AIWireShape, shape);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, pieces);

    QCOMPARE(readAll(shape, {body}), pieces);
    // The limit is inclusive, so the first and last rounds pair the whole body with an empty read.
    // A body of 10 bytes gives 11 rounds.
    for (qsizetype cut = 0; cut <= body.size(); ++cut) {
        const QStringList got = readAll(shape, {body.left(cut), body.mid(cut)});
        QVERIFY2(got == pieces, qPrintable(QStringLiteral("split at %1: ").arg(cut) + got.join(QLatin1Char('|'))));
    }
    // Byte by byte.
    QList<QByteArray> bytes;
    // Cuts every CRLF and every multibyte character at once, which no single split above can do.
    for (char c : body)
        bytes.append(QByteArray(1, c));
    QCOMPARE(readAll(shape, bytes), pieces);
}

// Rows pair a base path and a raw listing with the names expected and the path the client should
// have asked for.
void TestAIReplies::modelList_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("requested");

    // Names come back sorted, without repeats or empty ones, and entries lacking an id are
    // skipped: b, a, "", a and {"x":1} become a, b.
    QTest::newRow("data ids") << "/v1" << QByteArray(R"({"data":[{"id":"b"},{"id":"a"},{"id":""},{"id":"a"},{"x":1}]})")
                              << QStringList{"a", "b"} << "/v1/models";
    // A profile may hold the full chat address. The chat tail and the trailing slash are removed
    // before "/models" is added.
    QTest::newRow("chat completions tail")
        << "/v1/chat/completions/" << QByteArray(R"({"data":[{"id":"m"}]})") << QStringList{"m"} << "/v1/models";
    // The tail is matched without regard to case, and "/chat" alone is removed too.
    QTest::newRow("chat tail") << "/v1/CHAT" << QByteArray(R"({"data":[{"id":"m"}]})") << QStringList{"m"}
                               << "/v1/models";
    // Both lists are merged. A plain string counts as a name, an empty id falls back to "name",
    // and the number 3 is skipped, which leaves d, n, n2 and t after sorting.
    QTest::newRow("models union") << "/api"
                                  << QByteArray(
                                         R"({"models":["t",{"name":"n"},{"id":"","name":"n2"},3],"data":[{"id":"d"}]})")
                                  << QStringList{"d", "n", "n2", "t"} << "/api/models";
    // Lists of the wrong type count as empty, so the call succeeds with no names instead of
    // failing.
    QTest::newRow("mistyped lists") << "" << QByteArray(R"({"data":5,"models":{"a":1}})") << QStringList{} << "/models";
}

void TestAIReplies::modelList()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, names);
    QFETCH(QString, requested);

    FakeAIProvider fake;
    // With a key set the fake refuses a request that lacks the bearer header, so a successful
    // result also shows that the key was sent.
    fake.setKey(kSecretKey);
    fake.setModels(jsonObject(listing));
    AIServiceAdapter adapter;
    const auto got = await(adapter.listModels(aiProfile(AIProtocolType::custom, fake.base() + path, kSecretKey)));
    QVERIFY(got.ok());
    // The result wraps an optional: success with no value means the protocol offers no listing,
    // which differs from an empty list.
    QVERIFY(got->has_value());
    QCOMPARE(**got, names);
    QCOMPARE(fake.lastRequest().path, requested);
    QCOMPARE(fake.lastRequest().method, QByteArray("GET"));
}

// Checks first the protocols that give no listing, then how the other failures are told apart.
void TestAIReplies::modelListWithoutRequest()
{
    FakeAIProvider fake;
    AIServiceAdapter adapter;
    for (AIProtocolType p : {AIProtocolType::claude, AIProtocolType::gemini, AIProtocolType::ollama}) {
        const auto got = await(adapter.listModels(aiProfile(p, fake.base() + QStringLiteral("/v1"))));
        QVERIFY(got.ok());
        QVERIFY(!got->has_value());
    }
    // Has to come before the calls below, which do reach the fake and would fill its request list.
    QVERIFY(fake.server.requests().isEmpty());

    // A success status with an empty body is the decoder's failure; other statuses are requestFailed.
    fake.setMode(FakeAIProvider::Mode::malformed);
    auto empty = await(adapter.listModels(aiProfile(AIProtocolType::openAI, fake.base() + QStringLiteral("/v1"))));
    QVERIFY(!empty.ok());
    QCOMPARE(empty.error().origin(), AIError::Origin::jsonDecoder);
    fake.setMode(FakeAIProvider::Mode::tooManyRequests);
    // The status decides before the body is parsed: "slow down" is not JSON, yet this must not
    // become a decoder error, and the text is repeated in the description.
    auto limited = await(adapter.listModels(aiProfile(AIProtocolType::openAI, fake.base() + QStringLiteral("/v1"))));
    QVERIFY(!limited.ok());
    QCOMPARE(limited.error().errorCase(), AIError::Case::requestFailed);
    QCOMPARE(limited.error().statusCode(), 429);
    QCOMPARE(limited.error().description(), QStringLiteral("请求失败 (状态码: 429): slow down"));
    auto bad = await(adapter.listModels(aiProfile(AIProtocolType::openAI, QStringLiteral("not a url"))));
    QCOMPARE(bad.error().errorCase(), AIError::Case::invalidEndpoint);
}

// The "%@" inside the server's message looks like a placeholder of the string tables. Each row
// expects it back untouched after the status and the message have been filled in.
void TestAIReplies::descriptionsSpeakTheInterfaceLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("requestFailed");
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("invalidEndpoint");
    // No table installed: the texts as the client has always written them.
    QTest::addRow("none") << QString() << QStringLiteral("请求失败 (状态码: 500): {\"error\": \"%@\"}")
                          << QStringLiteral("网络错误: timed out") << QStringLiteral("无效的 API 端点地址");
    QTest::addRow("zh-Hans") << QStringLiteral("zh-Hans")
                             << QStringLiteral("请求失败 (状态码: 500): {\"error\": \"%@\"}")
                             << QStringLiteral("网络错误: timed out") << QStringLiteral("无效的 API 端点地址");
    QTest::addRow("en") << QStringLiteral("en") << QStringLiteral("Request failed (status 500): {\"error\": \"%@\"}")
                        << QStringLiteral("Network error: timed out") << QStringLiteral("Invalid API endpoint address");
    QTest::addRow("ja") << QStringLiteral("ja")
                        << QStringLiteral("リクエストに失敗しました (ステータスコード: 500): {\"error\": \"%@\"}")
                        << QStringLiteral("ネットワークエラー: timed out")
                        << QStringLiteral("無効な API エンドポイントアドレス");
}

void TestAIReplies::descriptionsSpeakTheInterfaceLanguage()
{
    QFETCH(QString, language);
    // Clears the lookup however the slot ends, including the early return of a failed QTEST.
    // Otherwise modelListWithoutRequest(), which runs later and compares Chinese default texts,
    // would see the language of the last row.
    const auto restore = qScopeGuard([] { localized::setLookup({}); });
    // The "none" row installs nothing and so tests the built-in texts.
    if (!language.isEmpty())
        StringTables::installLanguage(language);
    // The body is the server's text: a placeholder inside it stays as it came.
    const AIError failed =
        AIError::requestFailed(AIError::Origin::chatAIError, 500, QStringLiteral("{\"error\": \"%@\"}"));
    // QTEST compares with the column of that name in the current row, so the expected texts need
    // no QFETCH.
    QTEST(failed.description(), "requestFailed");
    QTEST(AIError::networkError(AIError::Origin::chatAIError, QStringLiteral("timed out")).description(), "network");
    QTEST(AIError::invalidEndpoint(AIError::Origin::chatAIError).description(), "invalidEndpoint");
}

ORVELLE_TEST(TestAIReplies)
#include "test_ai_replies.moc"
