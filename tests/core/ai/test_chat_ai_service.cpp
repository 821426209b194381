// The chat client against the fake providers: whole and streamed answers per family, error
// statuses and bodies, cut connections, cancellation, idle timeouts, redirects and log secrecy.
#include "ai/ai_network.h"
#include "ai/chat_ai_service.h"
#include "ai_test_support.h"
#include "fake_ai_provider.h"
#include "platform/log.h"
#include "test_await.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

// QTest keeps data columns by meta type, so the enum needs one before addColumn and QFETCH can
// carry it. The macro has to stay outside every namespace.
Q_DECLARE_METATYPE(orvelle::AIProtocolType)

namespace {

// What one stream delivered up to its end. Both fields can be filled, because pieces that came
// before a failure are kept; an empty error means the stream ended normally.
struct Collected {
    QStringList pieces;
    std::optional<AIError> error;
};

// Drains a stream by awaiting next() until it reports an error or its end. It has no limit of its
// own, so against an endless server it returns only if the client itself ends the stream, which
// several tests below rely on.
Collected collect(ChatAIStream &stream)
{
    Collected out;
    while (true) {
        auto next = await(stream.next());
        if (!next.ok()) {
            out.error = next.error();
            return out;
        }
        // A successful result without a value marks the normal end, as opposed to an empty piece
        // of text.
        if (!next->has_value())
            return out;
        out.pieces.append(**next);
    }
}

// Lives at file level because the sink is a plain function with no object to write into. Only one
// LogCapture can be of use at a time.
QStringList captured;
void captureLine(const QString &line)
{
    captured.append(line);
}

// Installs the log sink for one test and restores standard error afterwards.
struct LogCapture {
    LogCapture()
    {
        // Tests look lines up by index, so lines left from an earlier test would shift them.
        captured.clear();
        log::setSink(captureLine);
    }
    // Runs even when a failed QVERIFY returns early from the test, so later tests don't write into
    // the list by accident.
    ~LogCapture() { log::setSink(nullptr); }
};

// Two message lists, because the shape of the conversation can decide the endpoint: the ollama
// rows expect /api/generate for a single user message and /api/chat once a system message is
// present.
const QByteArray kSystemAndUser = R"([{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}])";
const QByteArray kOneUser = R"([{"role":"user","content":"Hi"}])";

} // namespace

// Each test starts its own loopback server, sends requests through m_service and checks both
// sides: the result the client reports and the requests or hang-ups the server saw. Most cases run
// sendChat and streamChat against the same server behaviour, since both have to agree on what
// counts as a failure.
class TestChatAIService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void families_data();
    void families();
    void onlyStatus200Succeeds();
    void errorBodies_data();
    void errorBodies();
    void rateLimitIsNotRetried();
    void bodyCutMidJson();
    void streamCutMidBody();
    void longErrorBodyIsCut();
    void slowHugeErrorBodyIsAbandoned();
    void droppingTheStreamHangsUp();
    void cancelReportsNoError();
    void doneStopsReading();
    void invalidEndpointEndsTheStream();
    void malformedEventsAreSkipped();
    void idleTimeoutKeepsAliveStreams();
    void idleTimeoutEndsStalledStreams();
    void dashScopeNativeConversion();
    void crossOriginRedirectNotFollowed();
    void logLines();
    void secretsStayOutOfLogsAndErrors();

private:
    // Owned through the QObject parent, so it is deleted by the base class destructor, after the
    // two smart pointers below have released the objects that use it. Of those two, the service
    // goes first because it is declared last, and it holds a pointer to the adapter.
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<AIServiceAdapter> m_adapter;
    std::unique_ptr<ChatAIService> m_service;
};

// QTest calls this before each test function and before each data row, so kept-alive connections
// and other network state don't pass from one case to the next.
void TestChatAIService::init()
{
    // Null on the first run, where delete does nothing. Without it, old managers would pile up as
    // children until the whole test object is destroyed.
    delete m_network;
    m_network = new QNetworkAccessManager(this);
    ai::configureNetwork(*m_network);
    m_adapter = std::make_unique<AIServiceAdapter>(m_network);
    m_service = std::make_unique<ChatAIService>(m_adapter.get(), m_network);
}

// Each row gives the path put after the fake's base address, the messages to send and the path the
// whole-answer request must arrive at. For example "/v1" must become "/v1/chat/completions", while
// the custom row starts from nothing and must still get the full "/v1/chat/completions".
void TestChatAIService::families_data()
{
    QTest::addColumn<AIProtocolType>("protocol");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("messages");
    QTest::addColumn<QString>("requestPath");

    QTest::newRow("chat completions") << AIProtocolType::openAI << "/v1" << kSystemAndUser << "/v1/chat/completions";
    QTest::newRow("zhipu") << AIProtocolType::zhipuAI << "/api/paas/v4" << kSystemAndUser
                           << "/api/paas/v4/chat/completions";
    QTest::newRow("miniMax") << AIProtocolType::miniMaxCN << "/v1" << kOneUser << "/v1/text/chatcompletion_v2";
    QTest::newRow("anthropic") << AIProtocolType::claude << "/v1" << kSystemAndUser << "/v1/messages";
    // The gemini path contains the model name, so the empty value tells families() to fill in the
    // expected path itself.
    QTest::newRow("gemini") << AIProtocolType::gemini << "/v1beta" << kSystemAndUser << QString();
    QTest::newRow("dashScope compatible") << AIProtocolType::dashScope << "/compatible-mode/v1" << kSystemAndUser
                                          << "/compatible-mode/v1/chat/completions";
    // Here the configured path is already the complete endpoint, so it must arrive unchanged,
    // whereas the compatible row above gets "/chat/completions" added.
    QTest::newRow("dashScope native") << AIProtocolType::dashScope << "/api/v1/services/aigc/text-generation/generation"
                                      << kSystemAndUser << "/api/v1/services/aigc/text-generation/generation";
    QTest::newRow("ollama generate") << AIProtocolType::ollama << "" << kOneUser << "/api/generate";
    QTest::newRow("ollama chat") << AIProtocolType::ollama << "" << kSystemAndUser << "/api/chat";
    QTest::newRow("custom") << AIProtocolType::custom << "" << kSystemAndUser << "/v1/chat/completions";
}

// Runs one row through both ways of asking and expects the same text from each: joined for the
// whole answer, piece by piece for the stream.
void TestChatAIService::families()
{
    QFETCH(AIProtocolType, protocol);
    QFETCH(QString, path);
    QFETCH(QByteArray, messages);
    QFETCH(QString, requestPath);
    if (requestPath.isEmpty())
        requestPath = QStringLiteral("/v1beta/models/m:generateContent");

    FakeAIProvider fake;
    fake.setKey(kSecretKey);
    // The last piece is multi-byte UTF-8, so a decoding mistake shows up in the comparisons below.
    fake.setPieces({QStringLiteral("Hel"), QStringLiteral("lo, "), QStringLiteral("世界")});
    const AIServiceProfile profile = aiProfile(protocol, fake.base() + path, kSecretKey);

    const auto whole = await(m_service->sendChat(jsonArray(messages), profile));
    // Checked before the result, so that a request the fake turned down fails with the fake's
    // reason and not with the client error that follows from it.
    QCOMPARE(fake.lastRejection(), QString());
    // QVERIFY2 may evaluate its message even when the check passes, so the conditional keeps
    // error() from being read on a successful result.
    QVERIFY2(whole.ok(), qPrintable(whole.ok() ? QString() : whole.error().description()));
    QCOMPARE(whole->text, QStringLiteral("Hello, 世界"));
    // Has to come before the streaming call, which replaces the last request. The stream's own
    // path is not compared.
    QCOMPARE(fake.lastRequest().path, requestPath);

    auto stream = m_service->streamChat(jsonArray(messages), profile, std::nullopt, 60.0);
    const Collected streamed = collect(*stream);
    QCOMPARE(fake.lastRejection(), QString());
    QVERIFY2(!streamed.error, qPrintable(streamed.error ? streamed.error->description() : QString()));
    // The pieces must come through in order and unmerged, exactly as the fake was given them.
    QCOMPARE(streamed.pieces, (QStringList{"Hel", "lo, ", "世界"}));
    QVERIFY(stream->atEnd());
    // One request for the whole answer and one for the stream: no probing and no repeats.
    QCOMPARE(fake.server.requests().size(), 2);
}

// A 201 with a perfectly readable answer still counts as failed, so success depends on the exact
// status and not on the 2xx range or on whether the body can be decoded.
void TestChatAIService::onlyStatus200Succeeds()
{
    LoopbackHttpServer server(
        [](const HttpRequest &) { return HttpResponse::json(R"({"choices":[{"message":{"content":"ok"}}]})", 201); });
    QVERIFY(server.listen());
    const AIServiceProfile profile = aiProfile(AIProtocolType::openAI, server.baseUrl() + QStringLiteral("/v1"));
    const auto whole = await(m_service->sendChat(userMessage(), profile));
    QVERIFY(!whole.ok());
    QCOMPARE(whole.error().origin(), AIError::Origin::chatAIError);
    QCOMPARE(whole.error().errorCase(), AIError::Case::requestFailed);
    QCOMPARE(whole.error().statusCode(), 201);
    const QString body = QStringLiteral(R"({"choices":[{"message":{"content":"ok"}}]})");
    // The error hands back the body as received, including the answer text that was not accepted.
    QCOMPARE(whole.error().body(), body);

    auto stream = m_service->streamChat(userMessage(), profile);
    const Collected streamed = collect(*stream);
    // The answer in the body must not leak out as a piece before the status is judged.
    QVERIFY(streamed.pieces.isEmpty());
    QVERIFY(streamed.error);
    QCOMPARE(streamed.error->statusCode(), 201);
}

// Rows pair the raw bytes of an error body with the text the error must show for them.
void TestChatAIService::errorBodies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("utf-8") << 500 << QByteArray("服务不可用") << QStringLiteral("服务不可用");
    // The byte 0xff can't occur in UTF-8. The whole body is then replaced by the fixed text,
    // including the readable words around the bad bytes.
    QTest::newRow("not utf-8") << 400 << QByteArray("bad \xff\xfe body") << QStringLiteral("未知错误");
    // No bytes at all is valid text, so the description simply ends after its colon and the fixed
    // text is not used.
    QTest::newRow("empty") << 404 << QByteArray() << QString();
}

// Checks the full description, for example "请求失败 (状态码: 404): " for the empty row, and then that
// the stream reports the very same text.
void TestChatAIService::errorBodies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);

    // The handler captures the row's body and status by reference; both are declared before the
    // server and therefore outlive it.
    LoopbackHttpServer server([&](const HttpRequest &) { return HttpResponse::text(body, status); });
    QVERIFY(server.listen());
    const AIServiceProfile profile = aiProfile(AIProtocolType::deepSeek, server.baseUrl());
    const auto whole = await(m_service->sendChat(userMessage(), profile));
    QVERIFY(!whole.ok());
    QCOMPARE(whole.error().statusCode(), status);
    QCOMPARE(whole.error().description(),
             QStringLiteral("请求失败 (状态码: ") + QString::number(status) + QStringLiteral("): ") + text);

    auto stream = m_service->streamChat(userMessage(), profile);
    const Collected streamed = collect(*stream);
    QVERIFY(streamed.error);
    QCOMPARE(streamed.error->description(), whole.error().description());
}

// A 429 or a 503 must reach the caller after a single attempt. The fake's request list is what
// proves it, because a silent retry would end in the same status.
void TestChatAIService::rateLimitIsNotRetried()
{
    FakeAIProvider fake;
    fake.setMode(FakeAIProvider::Mode::tooManyRequests);
    const AIServiceProfile profile = aiProfile(AIProtocolType::openRouter, fake.base() + QStringLiteral("/api/v1"));
    const auto whole = await(m_service->sendChat(userMessage(), profile));
    QVERIFY(!whole.ok());
    QCOMPARE(whole.error().statusCode(), 429);
    // Gives the event loop a turn, so that a repeat already queued would be sent before the count
    // is read.
    QTest::qWait(0);
    QCOMPARE(fake.server.requests().size(), 1);

    fake.setMode(FakeAIProvider::Mode::serverError);
    auto stream = m_service->streamChat(userMessage(), profile);
    const Collected streamed = collect(*stream);
    QCOMPARE(streamed.error->statusCode(), 503);
    // The list keeps growing across both calls: one request for the 429 and one for the 503.
    QCOMPARE(fake.server.requests().size(), 2);
}

void TestChatAIService::bodyCutMidJson()
{
    FakeAIProvider fake;
    fake.setMode(FakeAIProvider::Mode::truncated);
    const auto whole = await(m_service->sendChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base())));
    QVERIFY(!whole.ok());
    // The lost connection has to win over the broken JSON it leaves behind, so the origin is the
    // transport and not the decoder.
    QCOMPARE(whole.error().origin(), AIError::Origin::transport);

    // A malformed but complete body is the decoder's error, never a partial text.
    fake.setMode(FakeAIProvider::Mode::malformed);
    const auto malformed = await(m_service->sendChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base())));
    QVERIFY(!malformed.ok());
    QCOMPARE(malformed.error().origin(), AIError::Origin::jsonDecoder);
}

// For a stream, a dropped connection must not pass for a normal end, otherwise a half-finished
// answer would look complete.
void TestChatAIService::streamCutMidBody()
{
    FakeAIProvider fake;
    fake.setMode(FakeAIProvider::Mode::truncated);
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base()));
    const Collected streamed = collect(*stream);
    QVERIFY(streamed.error);
    QCOMPARE(streamed.error->origin(), AIError::Origin::transport);
}

// Limits how much of an error body a stream keeps, first with one-byte characters and then with a
// cut that falls inside a character.
void TestChatAIService::longErrorBodyIsCut()
{
    QByteArray body(10000, 'e');
    // Swaps six bytes for six, so the length stays 10000 while the start becomes recognisable; the
    // check below then shows that the beginning is kept and not the end.
    body.replace(0, 6, "start:");
    LoopbackHttpServer server([&](const HttpRequest &) { return HttpResponse::text(body, 500); });
    QVERIFY(server.listen());
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, server.baseUrl()));
    const Collected streamed = collect(*stream);
    QVERIFY(streamed.error);
    // The body is plain ASCII, so 4097 characters also means 4097 bytes read.
    QCOMPARE(streamed.error->body().size(), 4097);
    QVERIFY(streamed.error->body().startsWith(QLatin1String("start:")));

    // A cut through a multi-byte character leaves no valid text.
    QByteArray wide;
    // Each character takes three bytes, so the loop stops at 5001. The cut at 4097 bytes holds
    // 1365 whole characters and two bytes of the next, which makes the kept part invalid UTF-8.
    while (wide.size() < 5000)
        wide += "错";
    server.setHandler([&](const HttpRequest &) { return HttpResponse::text(wide, 500); });
    auto second = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, server.baseUrl()));
    QCOMPARE(collect(*second).error->body(), QStringLiteral("未知错误"));
}

// The server needs about 10240 slices at 2 ms each, some 20 seconds, to send everything. The
// client has to report the error from the first 4097 bytes and close the connection without
// reading the rest.
void TestChatAIService::slowHugeErrorBodyIsAbandoned()
{
    LoopbackHttpServer server([](const HttpRequest &) {
        HttpResponse r = HttpResponse::text(QByteArray(10 * 1024 * 1024, 'x'), 502);
        r.sliceBytes = 1024;
        r.chunkDelayMs = 2;
        return r;
    });
    QVERIFY(server.listen());
    // Attached before the request goes out, so a hang-up that happens while collect() is still
    // waiting is recorded as well.
    QSignalSpy hungUp(&server, &LoopbackHttpServer::clientHungUp);
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, server.baseUrl()));
    const Collected streamed = collect(*stream);
    QVERIFY(streamed.error);
    QCOMPARE(streamed.error->statusCode(), 502);
    QCOMPARE(streamed.error->body().size(), 4097);
    // The signal may already have arrived during collect(), and wait() only notices new ones, so
    // the count is looked at first.
    QVERIFY(hungUp.count() == 1 || hungUp.wait(5000));
    // Abandoned after its first kilobytes, however slowly a loaded machine let the server send
    // them: what went out before the hang-up is a small part of the ten megabytes.
    QVERIFY2(server.bytesSentBeforeHangUp() < 1024 * 1024, qPrintable(QString::number(server.bytesSentBeforeHangUp())));
}

// Destroying the stream object is the caller's way to give up on an answer, and it must close the
// connection without an explicit cancel().
void TestChatAIService::droppingTheStreamHangsUp()
{
    FakeAIProvider fake;
    fake.server.setHandler([](const HttpRequest &) {
        HttpResponse r;
        r.chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"more \"}}]}\n\n"};
        // The server keeps sending after the listed chunk, so the connection can't end from its
        // side and a hang-up must come from the client.
        r.endless = true;
        r.chunkDelayMs = 5;
        return r;
    });
    QSignalSpy hungUp(&fake.server, &LoopbackHttpServer::clientHungUp);
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base()));
    // Reads several pieces first, so that the stream is dropped in the middle of an answer and not
    // before it began.
    for (int i = 0; i < 5; ++i) {
        auto piece = await(stream->next());
        QVERIFY(piece.ok() && piece->has_value());
    }
    QVERIFY(!stream->error());
    QElapsedTimer clock;
    // Started right before the reset, so the time spent connecting and reading is not counted.
    clock.start();
    stream.reset();
    QTRY_VERIFY_WITH_TIMEOUT(hungUp.count() > 0, 5000);
    // Far below the stream's own pace: the connection is dropped, not drained.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

// Cancelling is the caller's own choice, so the stream must end like a finished one, with no error
// to show, while the connection is still closed.
void TestChatAIService::cancelReportsNoError()
{
    FakeAIProvider fake;
    fake.setMode(FakeAIProvider::Mode::stalled);
    QSignalSpy hungUp(&fake.server, &LoopbackHttpServer::clientHungUp);
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base()));
    QSignalSpy finished(stream.get(), &ChatAIStream::finished);
    // Waits until the server has seen the request. Cancelling earlier could leave no connection
    // for the server to see hung up.
    QTRY_COMPARE(fake.server.requests().size(), 1);
    stream->cancel();
    // No event loop runs between cancel() and this check, so finished must be emitted from within
    // cancel() itself, and just once.
    QCOMPARE(finished.count(), 1);
    QVERIFY(stream->atEnd());
    QVERIFY(!stream->error());
    // Reading on after a cancel must give the normal end at once and neither wait nor fail.
    const Collected rest = collect(*stream);
    QVERIFY(!rest.error);
    QTRY_VERIFY_WITH_TIMEOUT(hungUp.count() > 0, 5000);
}

// The server goes on sending after [DONE], so collect() returning at all shows that the client
// ends the stream at the marker and doesn't wait for the connection to close.
void TestChatAIService::doneStopsReading()
{
    LoopbackHttpServer server([](const HttpRequest &) {
        HttpResponse r;
        // The text and the marker share one chunk, so the client has to split events inside a
        // single read. Content sent after the marker must not appear among the pieces.
        r.chunks = {"data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n\ndata: [DONE]\n\n",
                    "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n\n"};
        r.endless = true;
        r.chunkDelayMs = 10;
        return r;
    });
    QVERIFY(server.listen());
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, server.baseUrl()));
    const Collected streamed = collect(*stream);
    QVERIFY(!streamed.error);
    QCOMPARE(streamed.pieces, QStringList{"A"});
}

// An endpoint that can't be used must come back as an ordinary error, from a stream as well as
// from a whole answer, without contacting a server.
void TestChatAIService::invalidEndpointEndsTheStream()
{
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, QStringLiteral("::nope")));
    // The spy can only be attached after streamChat has returned. The stream is already finished
    // by then, so the signal has to come later from the event loop or a caller could not catch it.
    QSignalSpy finished(stream.get(), &ChatAIStream::finished);
    QVERIFY(stream->isFinished());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(stream->error()->errorCase(), AIError::Case::invalidEndpoint);
    // The empty endpoint is the second kind of invalid address, tried here through the
    // whole-answer call.
    const auto whole = await(m_service->sendChat(userMessage(), aiProfile(AIProtocolType::openAI, QString())));
    QCOMPARE(whole.error().errorCase(), AIError::Case::invalidEndpoint);
    QCOMPARE(whole.error().origin(), AIError::Origin::aiServiceError);
}

// An unreadable event is passed over and the stream ends without pieces or error. A whole answer
// behaves differently: in bodyCutMidJson the same mode gives a decoder error.
void TestChatAIService::malformedEventsAreSkipped()
{
    FakeAIProvider fake;
    fake.setMode(FakeAIProvider::Mode::malformed);
    auto stream = m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base()));
    const Collected streamed = collect(*stream);
    QVERIFY(!streamed.error);
    QVERIFY(streamed.pieces.isEmpty());
}

// The timeout counts silence and not total time, so a long answer that keeps arriving must survive
// it.
void TestChatAIService::idleTimeoutKeepsAliveStreams()
{
    FakeAIProvider fake;
    fake.setMode(FakeAIProvider::Mode::slow);
    fake.setDelayMs(1000);
    fake.setPieces({"1", "2", "3", "4", "5"});
    // Six events one second apart, each well inside the 2-second idle limit.
    fake.server.setHandler([](const HttpRequest &) {
        HttpResponse r;
        for (int i = 1; i <= 6; ++i)
            r.chunks.append("data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray::number(i) + "\"}}]}\n\n");
        r.chunkDelayMs = 1000;
        return r;
    });
    QElapsedTimer clock;
    clock.start();
    // The last argument is the idle limit in seconds.
    auto stream =
        m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base()), std::nullopt, 2.0);
    const Collected streamed = collect(*stream);
    QVERIFY2(!streamed.error, qPrintable(streamed.error ? streamed.error->description() : QString()));
    QCOMPARE(streamed.pieces, (QStringList{"1", "2", "3", "4", "5", "6"}));
    // Shows that the stream ran for more than twice the limit, so a deadline on the whole exchange
    // would have cut it off.
    QVERIFY(clock.elapsed() >= 5500);
}

// The counterpart to the test above: a server that stops sending must lead to a transport error
// shortly after the limit, neither well before it nor much later.
void TestChatAIService::idleTimeoutEndsStalledStreams()
{
    FakeAIProvider fake;
    fake.setMode(FakeAIProvider::Mode::stalled);
    QElapsedTimer clock;
    clock.start();
    auto stream =
        m_service->streamChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base()), std::nullopt, 2.0);
    const Collected streamed = collect(*stream);
    // Read before the checks, so the bounds below measure only the stream.
    const qint64 elapsed = clock.elapsed();
    QVERIFY(streamed.error);
    QCOMPARE(streamed.error->origin(), AIError::Origin::transport);
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(elapsed >= 1900 && elapsed <= 4000, qPrintable(QString::number(elapsed)));

    // A whole answer that never comes fails the same way.
    clock.restart();
    const auto whole =
        await(m_service->sendChat(userMessage(), aiProfile(AIProtocolType::openAI, fake.base()), std::nullopt, 1.0));
    QVERIFY(!whole.ok());
    QCOMPARE(whole.error().description(), QStringLiteral("请求超时"));
    // The limit is 1 second here, and 950 ms allows for the same early firing; the upper bound
    // leaves room for a busy machine.
    QVERIFY(clock.elapsed() >= 950 && clock.elapsed() <= 3000);
}

// The native dashScope format names its content parts differently. A whole answer must convert
// them, a stream must send a list of parts as it was given, and a plain text message must still be
// wrapped as a one-part list when streaming.
void TestChatAIService::dashScopeNativeConversion()
{
    FakeAIProvider fake;
    // Contains one part of each kind plus an image_url whose value is a string where an object
    // belongs, to see what happens to a part that can't be converted.
    const QByteArray parts =
        R"([{"role":"user","content":[{"type":"text","text":"see"},{"type":"image_url","image_url":{"url":"https://i/x.png"}},)"
        R"({"type":"video_url","video_url":{"url":"https://v/x.mp4"}},{"type":"audio_url","audio_url":{"url":"https://a/x.mp3"}},)"
        R"({"type":"image_url","image_url":"mistyped"}]}])";
    const AIServiceProfile profile =
        aiProfile(AIProtocolType::dashScope,
                  fake.base() + QStringLiteral("/api/v1/services/aigc/multimodal-generation/generation"));
    QVERIFY(await(m_service->sendChat(jsonArray(parts), profile)).ok());
    // The video address becomes a list while image and audio stay single strings, and the mistyped
    // part passes through unchanged. Keys stand in alphabetical order because QJsonObject sorts
    // them.
    const QByteArray converted =
        R"({"messages":[{"content":[{"text":"see"},{"image":"https://i/x.png"},{"video":["https://v/x.mp4"]},)"
        R"({"audio":"https://a/x.mp3"},{"image_url":"mistyped","type":"image_url"}],"role":"user"}]})";
    QCOMPARE(compactJson(fake.lastBody().value(QLatin1String("input")).toObject()), converted);

    // The same input as above, now expected back untouched, so the two calls must not be made to
    // share one conversion.
    auto stream = m_service->streamChat(jsonArray(parts), profile);
    QVERIFY(!collect(*stream).error);
    QCOMPARE(fake.lastBody().value(QLatin1String("input")).toObject().value(QLatin1String("messages")).toArray(),
             jsonArray(parts));

    auto textStream = m_service->streamChat(userMessage(QStringLiteral("t")), profile);
    QVERIFY(!collect(*textStream).error);
    const QByteArray textOnly = R"({"messages":[{"content":[{"text":"t"}],"role":"user"}]})";
    QCOMPARE(compactJson(fake.lastBody().value(QLatin1String("input")).toObject()), textOnly);
}

// Redirects are followed only within the same origin, so a request that carries the key is not
// repeated to another server.
void TestChatAIService::crossOriginRedirectNotFollowed()
{
    // A second server on its own port, which is enough to make it a different origin. Declared
    // before the redirecting server because the handler refers to it.
    FakeAIProvider elsewhere;
    LoopbackHttpServer first([&](const HttpRequest &) {
        HttpResponse r;
        // A 307 asks for the same method and body to be repeated, so a client that followed it
        // would send the whole POST to the other server.
        r.status = 307;
        r.headers.append({"Location", (elsewhere.base() + QStringLiteral("/v1/chat/completions")).toUtf8()});
        return r;
    });
    QVERIFY(first.listen());
    const AIServiceProfile profile =
        aiProfile(AIProtocolType::openAI, first.baseUrl() + QStringLiteral("/v1"), kSecretKey);
    const auto whole = await(m_service->sendChat(userMessage(), profile));
    QVERIFY(!whole.ok());
    auto stream = m_service->streamChat(userMessage(), profile);
    QVERIFY(collect(*stream).error);
    // Both calls did reach the first server, so the failures come from the redirect and not from a
    // request that was never sent.
    QCOMPARE(first.requests().size(), 2);
    // Leaves time for a stray second request to arrive before the list is checked for being empty.
    QTest::qWait(50);
    QVERIFY(elsewhere.server.requests().isEmpty());

    // Within the same origin the redirect is followed.
    FakeAIProvider same;
    same.server.setHandler([&](const HttpRequest &r) {
        // Only the old path redirects; the handler answers any other path with the final text, so
        // "moved" can't appear unless the client made the second request.
        if (r.path == QLatin1String("/old/chat/completions")) {
            HttpResponse moved;
            moved.status = 308;
            // The target has no host, so the client must resolve it against the address it just
            // asked.
            moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/v1/chat/completions")));
            return moved;
        }
        return HttpResponse::json(R"({"choices":[{"message":{"content":"moved"}}]})");
    });
    const auto followed = await(
        m_service->sendChat(userMessage(), aiProfile(AIProtocolType::openAI, same.base() + QStringLiteral("/old"))));
    QVERIFY(followed.ok());
    QCOMPARE(followed->text, QStringLiteral("moved"));
}

// Pins the wording and order of the log lines for a successful and a failed whole answer. They are
// compared by index, so an additional line before them breaks the test.
void TestChatAIService::logLines()
{
    LogCapture capture;
    FakeAIProvider fake;
    const AIServiceProfile profile =
        aiProfile(AIProtocolType::openAI, fake.base(), kSecretKey, QStringLiteral("m"), 60);
    QVERIFY(await(m_service->sendChat(userMessage(), profile)).ok());
    QCOMPARE(captured.value(0),
             QStringLiteral("🤖 [ChatAI] 发送请求到 AI（超时: 60.000000秒），协议: OpenAI"));
    // The length belongs to the fake's normal answer and changes with it.
    QCOMPARE(captured.value(1), QStringLiteral("📥 [ChatAI] 收到响应，状态码: 200，长度: 64"));
    fake.setMode(FakeAIProvider::Mode::serverError);
    // The explicit 2.5 seconds must show up in the log in place of the 60 from the profile.
    QVERIFY(!await(m_service->sendChat(userMessage(), profile, std::nullopt, 2.5)).ok());
    QVERIFY(captured.contains(
        QStringLiteral("🤖 [ChatAI] 发送请求到 AI（超时: 2.500000秒），协议: OpenAI")));
    QCOMPARE(captured.last(), QStringLiteral("❌ [ChatAI] 请求失败 (503)"));
    // Streams write nothing to the log.
    const qsizetype before = captured.size();
    // The fake is still in serverError mode, so this covers a failing stream: its error goes to
    // the caller and not into the log.
    auto stream = m_service->streamChat(userMessage(), profile);
    collect(*stream);
    QCOMPARE(captured.size(), before);
}

// Puts the key in the header, the URL's user part and its query, runs through several kinds of
// failure, and then searches every error text, answer piece and log line for it.
void TestChatAIService::secretsStayOutOfLogsAndErrors()
{
    LogCapture capture;
    FakeAIProvider fake;
    QStringList texts;
    // The parameter name is a marker of its own. It reveals a leaked URL even where the key itself
    // had been masked.
    const QString query = QStringLiteral("?secretquery=") + kSecretKey;
    // Collects texts without judging whether the call worked, since that depends on the fake's
    // mode. The 2-second limit keeps the stalled mode from holding up the run.
    const auto check = [&](const AIServiceProfile &profile) {
        const auto whole = await(m_service->sendChat(userMessage(), profile, std::nullopt, 2.0));
        if (!whole.ok())
            texts.append(whole.error().description());
        auto stream = m_service->streamChat(userMessage(), profile, std::nullopt, 2.0);
        const Collected streamed = collect(*stream);
        if (streamed.error)
            texts.append(streamed.error->description());
        texts.append(streamed.pieces);
    };
    const QString userInfo = QStringLiteral("http://user:") + kSecretKey + QStringLiteral("@127.0.0.1:");
    const QString port = QString::number(fake.server.port());
    for (const FakeAIProvider::Mode mode : {FakeAIProvider::Mode::normal, FakeAIProvider::Mode::serverError,
                                            FakeAIProvider::Mode::truncated, FakeAIProvider::Mode::stalled}) {
        fake.setMode(mode);
        check(aiProfile(AIProtocolType::openAI, userInfo + port + QStringLiteral("/v1/chat/completions") + query,
                        kSecretKey));
        check(aiProfile(AIProtocolType::claude, fake.base() + QStringLiteral("/v1"), kSecretKey));
    }
    // Nothing listens on a closed port: the transport's own text must not carry the URL either.
    QTcpServer closed;
    // Listening briefly lets the system pick a free port, which is closed again so that the
    // connection attempt is refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString closedBase = QStringLiteral("http://127.0.0.1:") + QString::number(closed.serverPort());
    closed.close();
    check(aiProfile(AIProtocolType::openAI, closedBase + QStringLiteral("/v1/chat/completions") + query, kSecretKey));
    // Guards the loop below, which would pass without checking anything if the calls had produced
    // no texts.
    QVERIFY(texts.size() >= 8);
    texts.append(captured);
    for (const QString &t : std::as_const(texts)) {
        QVERIFY2(!t.contains(kSecretKey), "a text carries the key");
        QVERIFY2(!t.contains(QLatin1String("secretquery")), "a text carries the URL query");
    }
}

ORVELLE_TEST(TestChatAIService)
#include "test_chat_ai_service.moc"
