// The local model service's plain functions: API type and URL rules, reply reading with its log
// lines, the meeting Markdown and the download line reader.
#include "ai/ollama_pull_reader.h"
#include "ai/ollama_service.h"
#include "ollama_test_support.h"
#include "test_registry.h"

#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Qt Test rows carry plain ints here, so -1 stands for "no value" in three columns. It has to stay
// apart from the real numbers: if an APIType had the value -1, typeOf would turn that type into
// nullopt and the row would test detection instead.
constexpr int kNoType = -1;
constexpr int kNoError = -1;
constexpr int kNotHttp = -1;

// Written without a slash at the end, so a row adds just the slashes it wants to test. In a row
// the + binds tighter than <<, so kRoot + "/api/generate" arrives as one column value.
const QString kRoot = QStringLiteral("http://127.0.0.1:11434");

// Turns the int of a row back into the optional argument of buildEndpointURL. nullopt is the case
// where the caller names no type and the address itself decides, as in the "detected" rows.
std::optional<OllamaService::APIType> typeOf(int type)
{
    if (type == kNoType)
        return std::nullopt;
    return OllamaService::APIType(type);
}

// Runs the chunks through one reader in order and keeps a copy of each report. The result of feed
// is ignored on purpose of the callers' checks: chunks that follow an error line are still handed
// in, so pullReaderSkipsAndStops can see that they report nothing.
QList<OllamaPullReader::Progress> readAll(OllamaPullReader &reader, const QList<QByteArray> &chunks)
{
    QList<OllamaPullReader::Progress> out;
    for (const QByteArray &chunk : chunks)
        reader.feed(chunk, [&](const OllamaPullReader::Progress &p) {
            // Returning true lets the reader go on to the next line; false would end the reading
            // at this report.
            out.append(p);
            return true;
        });
    return out;
}

// Flattens the reports to "status/completed/total" joined by blanks, so one string comparison
// covers count, order and values: 50 of 100 bytes while downloading gives "downloading/50/100". A
// status may hold blanks itself, so the text is for comparing, not for splitting.
QString progressText(const QList<OllamaPullReader::Progress> &list)
{
    QStringList parts;
    for (const auto &p : list)
        parts.append(p.status + QLatin1Char('/') + QString::number(p.completed) + QLatin1Char('/') +
                     QString::number(p.total));
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Checks the parts of the service that need no server: an address goes in and a type or URL comes
// out, a status and body go in and a text or AIError comes out, a model reply becomes Markdown,
// and raw download bytes become progress reports. The first four tests are table-driven, with the
// cases in the _data slot and the checks in the slot of the same name. The reply and Markdown
// tests also compare the complete list of log lines, so a changed wording or an extra line fails
// them. The reader tests share no reader, since it carries status, numbers and a partial line from
// one feed to the next.
class TestOllamaEndpoints : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds the tests through the private slots and runs them in this order. A slot whose
    // name ends in _data is not run as a test; it fills the table for the slot without the ending,
    // so the two names must be changed together.
    void detection_data();
    void detection();
    void buildEndpointURL_data();
    void buildEndpointURL();
    void readReplyText_data();
    void readReplyText();
    void meetingMarkdown_data();
    void meetingMarkdown();
    void pullReaderSplitsAnywhere();
    void pullReaderSkipsAndStops();
    void pullReaderHoldsOnlyTheCurrentLine();
};

// The openAI column means "speaks the chat form", not "belongs to that company": the Anthropic and
// DashScope hosts and a plain host with a chat path are true as well. DashScope is true in both
// columns, so the two answers are not alternatives.
void TestOllamaEndpoints::detection_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<bool>("openAI");
    QTest::addColumn<bool>("dashScope");
    QTest::newRow("local root") << kRoot << false << false;
    QTest::newRow("api generate") << kRoot + "/api/generate" << false << false;
    // A bare literal is streamed in as a QString, which fits these columns. Columns of type
    // QByteArray need an explicit QByteArray(...), or Qt Test stops on the type mismatch.
    QTest::newRow("chat completions") << "http://h/v1/chat/completions" << true << false;
    QTest::newRow("v1 chat") << "http://h/v1/chat" << true << false;
    // Paths are matched without regard to case, and the two rows with mixed-case host names ask
    // the same for hosts.
    QTest::newRow("capital chat path") << "http://h/V1/CHAT/COMPLETIONS" << true << false;
    QTest::newRow("openai host") << "https://api.OpenAI.com" << true << false;
    QTest::newRow("anthropic host") << "https://api.anthropic.com/v1" << true << false;
    QTest::newRow("dashscope host") << "https://DashScope.aliyuncs.com" << true << true;
    // A completions path without "chat" does not make an address the chat form, though
    // buildEndpointURL still keeps it as a finished path.
    QTest::newRow("legacy completions") << "http://h/v1/completions" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

// Asks three functions about the same address. detectAPIType and isOpenAICompatibleEndpoint share
// one expected column, so they may not drift apart; a false there says just that the type is not
// openAI.
void TestOllamaEndpoints::detection()
{
    QFETCH(QString, endpoint);
    QFETCH(bool, openAI);
    QFETCH(bool, dashScope);
    QCOMPARE(OllamaService::detectAPIType(endpoint) == OllamaService::APIType::openAI, openAI);
    QCOMPARE(OllamaService::isOpenAICompatibleEndpoint(endpoint), openAI);
    QCOMPARE(OllamaService::isDashScopeEndpoint(endpoint), dashScope);
}

// The rows pin the order of the rules: blanks around the address go, one slash at the end goes, a
// finished path is kept whatever type is given, compatible mode gets the chat path, and the type
// decides in what is left. The URL must also have an http or https scheme and a usable host.
void TestOllamaEndpoints::buildEndpointURL_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected"); // empty: invalidEndpoint
    // The enum values are cast so the column can also hold kNoType.
    const int ollama = int(OllamaService::APIType::ollama);
    const int openAI = int(OllamaService::APIType::openAI);
    QTest::newRow("root, ollama") << kRoot << ollama << kRoot + "/api/generate";
    QTest::newRow("root, openAI") << kRoot << openAI << kRoot + "/v1/chat/completions";
    QTest::newRow("root, detected") << kRoot << kNoType << kRoot + "/api/generate";
    // Trimming has to come before the slash is dropped, because the line end stands behind the
    // slash. With the steps swapped the slash would stay and the result would hold
    // "//api/generate".
    QTest::newRow("blanks and one slash") << " \t" + kRoot + "/ \n" << ollama << kRoot + "/api/generate";
    // One slash is dropped, not a run of them: "//" leaves "/", and appending "/api/generate" then
    // gives the double slash expected here.
    QTest::newRow("two slashes keep one") << kRoot + "//" << ollama << kRoot + "//api/generate";
    // The path is recognised without regard to case but returned as typed, and the ollama type
    // given with it changes nothing.
    QTest::newRow("capital chat path kept")
        << "http://h:1/V1/CHAT/COMPLETIONS" << ollama << "http://h:1/V1/CHAT/COMPLETIONS";
    QTest::newRow("legacy completions kept with ollama")
        << "http://h/v1/completions" << ollama << "http://h/v1/completions";
    QTest::newRow("api generate kept with openAI") << kRoot + "/api/generate" << openAI << kRoot + "/api/generate";
    QTest::newRow("v1 chat kept") << "http://h/v1/chat" << ollama << "http://h/v1/chat";
    QTest::newRow("chat completions kept, slash dropped")
        << "http://h/v1/chat/completions/" << openAI << "http://h/v1/chat/completions";
    QTest::newRow("dashscope host, openAI") << "https://dashscope.aliyuncs.com" << openAI
                                            << "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions";
    // No type is given, so the host has to be recognised as the chat form first; the result then
    // equals the row above, with the slash at the end gone.
    QTest::newRow("dashscope host, detected") << "https://dashscope.aliyuncs.com/" << kNoType
                                              << "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions";
    // A type given by the caller beats the host name: ollama gets the generate path even on a
    // DashScope host.
    QTest::newRow("dashscope host, ollama")
        << "https://dashscope.aliyuncs.com" << ollama << "https://dashscope.aliyuncs.com/api/generate";
    // Compatible mode in the path outranks the type, the opposite of the row above where just the
    // host said DashScope. The base already ends in v1, so v1 is not added a second time.
    QTest::newRow("compatible mode, ollama")
        << "https://x.example/compatible-mode/v1" << ollama << "https://x.example/compatible-mode/v1/chat/completions";
    QTest::newRow("compatible mode, openAI")
        << "https://x.example/Compatible-Mode/v1" << openAI << "https://x.example/Compatible-Mode/v1/chat/completions";
    // Detection alone would choose the chat form for this host. The native generation path counts
    // as finished, so nothing is appended to it.
    QTest::newRow("native dashscope kept")
        << "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation" << kNoType
        << "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation";
    QTest::newRow("openai host, detected")
        << "https://api.openai.com" << kNoType << "https://api.openai.com/v1/chat/completions";
    QTest::newRow("anthropic host, detected")
        << "https://api.anthropic.com" << kNoType << "https://api.anthropic.com/v1/chat/completions";
    QTest::newRow("empty") << "" << kNoType << "";
    QTest::newRow("blank") << "   " << ollama << "";
    // What stands before the first colon of a URL is its scheme, so "localhost" is read as a
    // scheme here and not as a host with a port.
    QTest::newRow("no scheme") << "localhost:11434" << ollama << "";
    QTest::newRow("other scheme") << "ftp://h" << ollama << "";
    QTest::newRow("space in host") << "http://a b" << ollama << "";
}

// An empty expected column means the address must be refused. QVERIFY leaves the function when it
// fails, so error() is read after a refusal and *url after a success, not the other way round.
void TestOllamaEndpoints::buildEndpointURL()
{
    QFETCH(QString, endpoint);
    QFETCH(int, type);
    QFETCH(QString, expected);
    const auto url = OllamaService::buildEndpointURL(endpoint, typeOf(type));
    if (expected.isEmpty()) {
        QVERIFY(!url);
        QCOMPARE(url.error().errorCase(), AIError::Case::invalidEndpoint);
        QCOMPARE(url.error().origin(), AIError::Origin::ollamaError);
        QCOMPARE(url.error().description(), QStringLiteral("无效的 API 端点地址"));
        // There is no URL to compare after a refusal, so the checks below must not be reached.
        return;
    }
    QVERIFY(url);
    QCOMPARE(url->toString(), expected);
}

// Each row gives a status and body and what must come of them. With errorCase kNoError the text
// column is compared, otherwise it is not looked at; errorBody counts for requestFailed alone. The
// order of the log lines shows the order in which the reply formats are tried: OpenAI, DashScope,
// then Ollama.
void TestOllamaEndpoints::readReplyText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("errorCase");
    QTest::addColumn<QString>("errorBody");
    QTest::addColumn<QStringList>("lines");

    // The status line comes before the body is parsed, so the rows with status 200 start with it
    // even when nothing in the body can be used.
    const QString got200 = serviceLine("🤖", QStringLiteral("收到响应，状态码: 200"));
    const QString openAIOk = serviceLine("✅", QStringLiteral("使用 OpenAI 兼容格式解析成功"));
    const QString openAIParts = serviceLine("✅", QStringLiteral("使用 OpenAI 兼容格式（多模态）解析成功"));
    const QString ollamaOk = serviceLine("✅", QStringLiteral("使用 Ollama 格式解析成功"));
    const QString openAIMissing =
        serviceLine("⚠️", QStringLiteral("OpenAI 兼容格式：无法找到 content，尝试其他格式"));
    const int none = kNoError;
    const int invalidResponse = int(AIError::Case::invalidResponse);
    const int requestFailed = int(AIError::Case::requestFailed);

    // The raw string holds a backslash and an n, which the JSON parser turns into a line end; the
    // reply text is then trimmed, so "  hi \n" becomes "hi".
    QTest::newRow("openai text") << 200 << QByteArray(R"({"choices":[{"message":{"content":"  hi \n"}}]})") << "hi"
                                 << none << "" << QStringList{got200, openAIOk};
    // Texts of the parts are joined by a line end and parts without text are skipped. The third
    // part has no type and still counts: what matters is its text, giving "a\nb".
    QTest::newRow("openai parts") << 200
                                  << QByteArray(R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},)"
                                                R"({"type":"image_url"},{"text":"b"}]}}]})")
                                  << "a\nb" << none << "" << QStringList{got200, openAIParts};
    // A list of parts without text is a success with an empty reply. It does not fall through to
    // the other formats as a missing content does.
    QTest::newRow("parts without text") << 200 << QByteArray(R"({"choices":[{"message":{"content":[{"type":"x"}]}}]})")
                                        << "" << none << "" << QStringList{got200, openAIParts};
    // A message without content logs a warning and the message object, and then the search goes on
    // to the response field.
    QTest::newRow("no content, then response")
        << 200 << QByteArray(R"({"choices":[{"message":{"role":"assistant"}}],"response":"r"})") << "r" << none << ""
        << QStringList{got200, openAIMissing, serviceLine("📄", QStringLiteral(R"(message 对象: {"role":"assistant"})")),
                       ollamaOk};
    // Empty choices, or choices that hold no objects as in the next row, count as "not this
    // format" and leave no warning, unlike a message that lacks its content.
    QTest::newRow("empty choices, response") << 200 << QByteArray(R"({"choices":[],"response":" x "})") << "x" << none
                                             << "" << QStringList{got200, ollamaOk};
    QTest::newRow("choices not objects") << 200 << QByteArray(R"({"choices":[1],"response":"x"})") << "x" << none << ""
                                         << QStringList{got200, ollamaOk};
    QTest::newRow("dashscope text") << 200 << QByteArray(R"({"output":{"text":" t "}})") << "t" << none << ""
                                    << QStringList{
                                           got200,
                                           serviceLine("✅", QStringLiteral("使用 DashScope 原生格式（text）解析成功"))};
    QTest::newRow("dashscope choices")
        << 200 << QByteArray(R"({"output":{"choices":[{"message":{"content":"c"}}]}})") << "c" << none << ""
        << QStringList{got200, serviceLine("✅", QStringLiteral("使用 DashScope 原生格式（choices）解析成功"))};
    QTest::newRow("dashscope parts")
        << 200 << QByteArray(R"({"output":{"choices":[{"message":{"content":[{"text":"m"},{"image":"u"}]}}]}})") << "m"
        << none << ""
        << QStringList{got200, serviceLine("✅", QStringLiteral("使用 DashScope 原生格式（多模态）解析成功"))};
    QTest::newRow("dashscope no content, then response")
        << 200 << QByteArray(R"({"output":{"choices":[{"message":{}}]},"response":"r"})") << "r" << none << ""
        << QStringList{got200,
                       serviceLine("⚠️", QStringLiteral("DashScope 原生格式：无法找到 content，尝试其他格式")),
                       ollamaOk};
    QTest::newRow("dashscope empty output, then response")
        << 200 << QByteArray(R"({"output":{},"response":"r"})") << "r" << none << ""
        << QStringList{
               got200,
               serviceLine("⚠️", QStringLiteral("DashScope 原生格式：output 中没有 text 或 choices，尝试其他格式")),
               ollamaOk};
    QTest::newRow("ollama") << 200 << QByteArray(R"({"response":"\n\nok\n","done":true})") << "ok" << none << ""
                            << QStringList{got200, ollamaOk};
    QTest::newRow("no known format")
        << 200 << QByteArray(R"({"foo":1})") << "" << invalidResponse << ""
        << QStringList{
               got200,
               serviceLine("❌", QStringLiteral("无法识别响应格式，尝试了 OpenAI、DashScope、Ollama 格式均失败")),
               serviceLine("📄", QStringLiteral(R"(json 对象内容: {"foo":1})"))};
    // The value is 300 characters long so the dump must be cut. The cut counts the JSON text
    // alone: 6 characters for the opening {"k":" and 194 times v make 200, and the label in front
    // comes on top.
    const QByteArray longValue(300, 'v');
    QTest::newRow("dump cut to 200")
        << 200 << QByteArray(R"({"k":")" + longValue + R"("})") << "" << invalidResponse << ""
        << QStringList{
               got200,
               serviceLine("❌", QStringLiteral("无法识别响应格式，尝试了 OpenAI、DashScope、Ollama 格式均失败")),
               serviceLine("📄",
                           QStringLiteral("json 对象内容: ") +
                               QString(QStringLiteral(R"({"k":")") + QString(300, QLatin1Char('v'))).left(200))};
    // Valid JSON that is no object gives invalidResponse and an error line; text that is no JSON
    // at all, in the next row, gives decodingFailed and logs nothing beyond the status.
    QTest::newRow("array") << 200 << QByteArray("[1]") << "" << invalidResponse << ""
                           << QStringList{got200, serviceLine("❌", QStringLiteral("无法解析响应 JSON"))};
    QTest::newRow("not JSON") << 200 << QByteArray("hello") << "" << int(AIError::Case::decodingFailed) << ""
                              << QStringList{got200};
    QTest::newRow("500, empty body") << 500 << QByteArray() << "" << requestFailed << ""
                                     << QStringList{serviceLine("🤖", QStringLiteral("收到响应，状态码: 500")),
                                                    serviceLine("❌", QStringLiteral("请求失败: "))};
    QTest::newRow("404 with text") << 404 << QByteArray("model not found") << "" << requestFailed << "model not found"
                                   << QStringList{serviceLine("🤖", QStringLiteral("收到响应，状态码: 404")),
                                                  serviceLine("❌", QStringLiteral("请求失败: model not found"))};
    // Bytes that are not UTF-8 are replaced by a fixed text. An empty body is valid UTF-8 and
    // stays empty, as the row with status 500 and no body shows.
    QTest::newRow("500, not UTF-8") << 500 << QByteArray("\xff\xfe") << "" << requestFailed << "未知错误"
                                    << QStringList{serviceLine("🤖", QStringLiteral("收到响应，状态码: 500")),
                                                   serviceLine("❌", QStringLiteral("请求失败: 未知错误"))};
    // The log gets the first 200 characters, while the error keeps the full 250 for the caller.
    QTest::newRow("long failure body cut in the log")
        << 502 << QByteArray(250, 'e') << "" << requestFailed << QString(250, QLatin1Char('e'))
        << QStringList{serviceLine("🤖", QStringLiteral("收到响应，状态码: 502")),
                       serviceLine("❌", QStringLiteral("请求失败: ") + QString(200, QLatin1Char('e')))};
    // Without an HTTP status the body is not looked at: even a valid JSON object ends in
    // invalidResponse, and no line is logged.
    QTest::newRow("not HTTP") << kNotHttp << QByteArray("{}") << "" << invalidResponse << "" << QStringList{};
}

// The log is compared before the result, so rows that succeed and rows that fail both have their
// lines checked.
void TestOllamaEndpoints::readReplyText()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(int, errorCase);
    QFETCH(QString, errorBody);
    QFETCH(QStringList, lines);
    // Has to exist before the call, since the lines read back below are those logged while it is
    // in place.
    OllamaLogCapture capture;
    const auto reply =
        OllamaService::readReplyText(status == kNotHttp ? std::nullopt : std::optional<int>(status), body);
    QCOMPARE(OllamaLogCapture::serviceLines(), lines);
    if (errorCase == kNoError) {
        // The message argument is worked out even when the check holds, so the ternary keeps
        // error() from being read on a success.
        QVERIFY2(reply.ok(), qPrintable(reply.ok() ? QString() : reply.error().description()));
        QCOMPARE(*reply, text);
        return;
    }
    QVERIFY(!reply);
    QCOMPARE(int(reply.error().errorCase()), errorCase);
    // Status and body are checked for this case alone. The description is built from both, so 404
    // with "model not found" must show the code in brackets and the uncut body after it.
    if (reply.error().errorCase() == AIError::Case::requestFailed) {
        QCOMPARE(reply.error().statusCode(), status);
        QCOMPARE(reply.error().body(), errorBody);
        QCOMPARE(reply.error().description(),
                 QStringLiteral("请求失败 (状态码: ") + QString::number(status) + QStringLiteral("): ") + errorBody);
    }
    if (reply.error().errorCase() == AIError::Case::invalidResponse)
        QCOMPARE(reply.error().description(), QStringLiteral("无效的响应格式"));
}

// A reply becomes two sections, summary and to-do list. If it is JSON with a text summary and a
// list of texts, the fields are used; otherwise the whole reply is the summary and items are
// picked from its lines, which the degraded column marks. Without items the second section and the
// line end after it are left out.
void TestOllamaEndpoints::meetingMarkdown_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("degraded");
    const QString object = QStringLiteral(R"({"summary":"讨论预算","actionItems":["写报告","订会议室"]})");
    const QString withItems = QStringLiteral("## 会议摘要\n\n讨论预算\n\n## 待办事项\n\n- 写报告\n- 订会议室\n");
    QTest::newRow("JSON") << object << withItems << false;
    QTest::newRow("json fence") << "```json\n" + object + "\n```" << withItems << false;
    QTest::newRow("bare fence") << "```\n" + object + "\n```" << withItems << false;
    // The fence is removed for "json" in small letters or no word at all. In capitals it stays,
    // the parse fails, and the fence ends up in the summary.
    const QString capitalFence = "```JSON\n" + object + "\n```";
    QTest::newRow("JSON fence in capitals falls back") << capitalFence << "## 会议摘要\n\n" + capitalFence << true;
    QTest::newRow("empty actionItems") << QStringLiteral(R"({"summary":"S","actionItems":[]})")
                                       << QStringLiteral("## 会议摘要\n\nS") << false;
    // Both fields are required: a missing list is not read as an empty one, and neither is a list
    // holding a number in the next row.
    QTest::newRow("no actionItems falls back")
        << QStringLiteral(R"({"summary":"S"})") << QStringLiteral("## 会议摘要\n\n{\"summary\":\"S\"}") << true;
    QTest::newRow("items not texts fall back")
        << QStringLiteral(R"({"summary":"S","actionItems":[1]})")
        << QStringLiteral("## 会议摘要\n\n{\"summary\":\"S\",\"actionItems\":[1]}") << true;
    // Two lines have a bullet with text and become items, trimmed and written with "- " whichever
    // bullet they had. A dash with nothing behind it gives no item, and the summary keeps the
    // reply as it came.
    const QString bullets = QStringLiteral("会议总结\n  - 买牛奶  \n• 写报告\n-\n- \n普通一行");
    QTest::newRow("bullets") << bullets << "## 会议摘要\n\n" + bullets + "\n\n## 待办事项\n\n- 买牛奶\n- 写报告\n"
                             << true;
    // A to-do word can make a line without a bullet an item, but the word alone, 2 characters, is
    // too short; the 6-character line in the next case is long enough.
    const QString shortTodo = QStringLiteral("会议讨论了预算\n待办");
    QTest::newRow("two-character to-do line is no item") << shortTodo << "## 会议摘要\n\n" + shortTodo << true;
    const QString taskLine = QStringLiteral("会议讨论了预算\n任务：写报告");
    QTest::newRow("six-character task line")
        << taskLine << "## 会议摘要\n\n" + taskLine + "\n\n## 待办事项\n\n- 任务：写报告\n"
        << true;
    // 2 characters for the word and 98 fillers make 100, which is already too long for an item.
    // The whole reply still stays below the 200 at which summaries are cut.
    const QString longLine = QStringLiteral("待办") + QString(98, QChar(0x5b57));
    QTest::newRow("100-character to-do line is no item") << longLine << "## 会议摘要\n\n" + longLine << true;
    // Together with the next case this fixes the limit: 250 characters become 200 plus three dots,
    // while exactly 200 stay as they are.
    const QString plain250 = QString(250, QChar(0x5b57));
    QTest::newRow("250 characters cut to 200") << plain250 << "## 会议摘要\n\n" + plain250.left(200) + "..." << true;
    const QString plain200 = QString(200, QLatin1Char('a'));
    QTest::newRow("200 characters kept") << plain200 << "## 会议摘要\n\n" + plain200 << true;
}

void TestOllamaEndpoints::meetingMarkdown()
{
    QFETCH(QString, reply);
    QFETCH(QString, markdown);
    QFETCH(bool, degraded);
    OllamaLogCapture capture;
    QCOMPARE(OllamaService::meetingMarkdown(reply), markdown);
    // The degraded path warns first and ends with its own closing line; the JSON path logs its
    // closing line alone.
    const QStringList expected = degraded
        ? QStringList{serviceLine("⚠️", QStringLiteral("JSON 解析失败，尝试从文本中提取信息")),
                      serviceLine("✅", QStringLiteral("会议摘要生成完成（降级模式）"))}
        : QStringList{serviceLine("✅", QStringLiteral("会议摘要生成完成"))};
    QCOMPARE(OllamaLogCapture::serviceLines(), expected);
}

// The same body must give the same reports whether it comes byte by byte, in sevens or at once, so
// a line may be split at any place, even inside a word.
void TestOllamaEndpoints::pullReaderSplitsAnywhere()
{
    const QByteArray body = "{\"status\":\"pulling manifest\"}\n"
                            "{\"status\":\"downloading\",\"total\":100,\"completed\":50}\n"
                            "{\"status\":\"verifying\"}\n"
                            "{\"status\":\"tail without end\"}";
    // Numbers carry over: the verifying line has none and repeats 50/100 from the line before. The
    // last object has no line end, so it is not reported.
    const QString expected = QStringLiteral("pulling manifest/0/0 downloading/50/100 verifying/50/100");
    for (qsizetype size : {qsizetype(1), qsizetype(7), body.size()}) {
        // A new reader for each size, because an old one would still hold the unfinished tail and
        // the last numbers.
        OllamaPullReader reader;
        QList<QByteArray> chunks;
        for (qsizetype at = 0; at < body.size(); at += size)
            chunks.append(body.mid(at, size));
        QCOMPARE(progressText(readAll(reader, chunks)), expected);
    }
}

// The first five chunks, a blank line, plain text, an array, a bare JSON string and invalid UTF-8,
// give no report and no failure. The line with total "many" reports "a" with 0, since a text is no
// number; total 9 without a status then repeats "a". The error line ends the reading, so "success"
// does not appear.
void TestOllamaEndpoints::pullReaderSkipsAndStops()
{
    OllamaPullReader reader;
    const auto list =
        readAll(reader,
                {"\n", "not json\n", "[1,2]\n", "\"text\"\n", "\xff\xfe\n", "{\"status\":\"a\",\"total\":\"many\"}\r\n",
                 "{\"total\":9}\n", "{\"error\":\"pull model manifest: file does not exist\"}\n",
                 "{\"status\":\"success\"}\n"});
    QCOMPARE(progressText(list), QStringLiteral("a/0/0 a/0/9"));
    QVERIFY(reader.failed());
    QCOMPARE(reader.errorText(), QStringLiteral("pull model manifest: file does not exist"));
    // A failed reader stays failed: a good line fed later is refused with false.
    QVERIFY(!reader.feed("{\"status\":\"later\"}\n", [](const auto &) { return true; }));

    // A callback that says stop ends the reading there.
    OllamaPullReader stopped;
    int calls = 0;
    // The first report makes calls 1, and 1 < 1 is false, so the callback asks to stop. The second
    // line is in the same chunk and must still not be reported.
    QVERIFY(!stopped.feed("{\"status\":\"1\"}\n{\"status\":\"2\"}\n", [&](const auto &) { return ++calls < 1; }));
    QCOMPARE(calls, 1);
    // Stopping on request is not a failure, so a caller can tell it from an error line.
    QVERIFY(!stopped.failed());
}

// Guards the memory use on long downloads: finished lines must be dropped at once. The longest
// line here is 56 bytes, so after 50000 lines the peak may not exceed 56, whatever the size of the
// body.
void TestOllamaEndpoints::pullReaderHoldsOnlyTheCurrentLine()
{
    QByteArray body;
    qsizetype longest = 0;
    for (int i = 0; i < 50000; ++i) {
        const QByteArray line =
            "{\"status\":\"downloading\",\"total\":50000,\"completed\":" + QByteArray::number(i) + "}";
        longest = std::max(longest, line.size());
        body += line + '\n';
    }
    OllamaPullReader reader;
    qint64 calls = 0;
    // The piece size of 4093 is no multiple of the line length, so the cuts fall at changing
    // places within the lines. The last piece is shorter, and std::min keeps sliced inside the
    // body, which it requires.
    for (qsizetype at = 0; at < body.size(); at += 4093)
        reader.feed(QByteArrayView(body).sliced(at, std::min<qsizetype>(4093, body.size() - at)), [&](const auto &) {
            ++calls;
            return true;
        });
    QCOMPARE(calls, 50000);
    QCOMPARE(reader.progress().completed, 49999);
    QVERIFY2(reader.peakHeldBytes() <= longest, qPrintable(QString::number(reader.peakHeldBytes())));
}

ORVELLE_TEST(TestOllamaEndpoints)
#include "test_ollama_endpoints.moc"
