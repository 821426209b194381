// OllamaService: the service object, connection tests and text optimisation.
#include "ai/ollama_service.h"
#include "platform/main_thread.h"

#include "ai/ollama_internal.h"
#include "platform/text.h"
#include "preferences/user_preferences.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

namespace orvelle {

using namespace ollama;

namespace {

// Tests whether a model server can be reached and sends text to a model to be improved. The
// optimisation calls form a chain: a scenario is resolved to a profile, the profile to an
// endpoint, model, key and timeout, and optimizeText builds and sends the request. The final URL,
// not the profile, decides the layout of the body. Connection tests take a separate path with
// small dummy requests and give a yes or no for most HTTP answers, keeping errors for requests
// that got no usable reply. The vocabulary hint provider is shared by all service objects.
constexpr double kOptimizationTimeoutSeconds = 5;
// Unpunctuated spoken Chinese with filler words, which gives the model something to tidy in
// testTextOptimization.
const QString kSampleText = QStringLiteral("嗯那个我今天想去超市买点东西然后呢顺便看看有没有什么优惠活动");

// A function-local static is built on first use, so it can be set or read from other static
// initialisers. It starts empty, and callers must check it before calling it.
OllamaService::VocabularyHintProvider &vocabularyHintProvider()
{
    static OllamaService::VocabularyHintProvider provider;
    return provider;
}

// `role` is read as Latin-1, so it should be a plain ASCII literal; `content` may hold any text.
QJsonObject message(const char *role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), QLatin1String(role)}, {QStringLiteral("content"), content}};
}

// Nested settings object for the DashScope and generate bodies. Chat completions wants the same
// two values at the top level, so a change to top_p here has to be repeated in optimizeText.
QJsonObject sampling(double temperature)
{
    return QJsonObject{{QStringLiteral("temperature"), temperature}, {QStringLiteral("top_p"), 0.9}};
}

} // namespace

// The flag is set before the signal goes out, so a slot sees isCancelled() as true and a nested
// cancel() returns at once. The signal is sent at most once, so code that connects later must
// check the flag itself.
void OllamaPullCancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

// Both pointers are borrowed and must outlive the service. Null is allowed and is replaced by the
// shared object at each use, not here.
OllamaService::OllamaService(QNetworkAccessManager *network, UserPreferences *preferences)
    : m_network(network), m_preferences(preferences)
{}

OllamaService::~OllamaService() = default;

// Created on the first call with both pointers null, so it uses the shared network manager and
// preferences.
OllamaService &OllamaService::shared()
{
    static OllamaService instance;
    return instance;
}

// Replaces the provider for every service object; an empty function switches the hint off.
void OllamaService::setVocabularyHintProvider(VocabularyHintProvider provider)
{
    vocabularyHintProvider() = std::move(provider);
}

// Requests get their manager here, so this assertion is what holds them to the main thread.
QNetworkAccessManager &OllamaService::network() const
{
    ORVELLE_ASSERT_MAIN_THREAD();
    return m_network ? *m_network : ai::sharedNetwork();
}

UserPreferences &OllamaService::preferences() const
{
    return m_preferences ? *m_preferences : UserPreferences::shared();
}

// An OpenAI-compatible endpoint gets a single test. For others the tags request goes first, and
// the generate request is tried only if that gave an error; its result then replaces the error.
QCoro::Task<Result<bool, AIError>> OllamaService::testConnection(QString endpoint, std::optional<QString> key)
{
    info("🤖", QStringLiteral("测试连接: ") + loggedEndpoint(endpoint));
    if (isOpenAICompatibleEndpoint(endpoint)) {
        auto test = testOpenAICompatible(endpoint, key);
        co_return co_await std::move(test);
    }
    auto tags = checkTagsEndpoint(endpoint, key);
    const Result<bool, AIError> tagged = co_await std::move(tags);
    // ok() is about having an answer, not about the bool inside: a 404 from the tags request is an
    // answer of false and is returned without trying generate.
    if (tagged.ok())
        co_return tagged;
    auto generate = testGenerateAPI(endpoint, key);
    co_return co_await std::move(generate);
}

// True for status 200 alone. A 401 or a 404 both give false, and an error means that the fetch
// itself failed.
QCoro::Task<Result<bool, AIError>> OllamaService::checkTagsEndpoint(QString endpoint, std::optional<QString> key)
{
    using Outcome = Result<bool, AIError>;
    auto fetching = getTags(network(), endpoint, key, kShortTimeoutSeconds);
    const auto reply = co_await std::move(fetching);
    if (!reply)
        co_return Outcome(reply.error());
    info("🤖", QStringLiteral("/api/tags 测试响应状态码: ") + QString::number(*reply->status));
    co_return Outcome(*reply->status == kSuccessStatus);
}

QCoro::Task<Result<bool, AIError>> OllamaService::testOpenAICompatible(QString endpoint, std::optional<QString> key)
{
    using Outcome = Result<bool, AIError>;
    // The type is fixed, not detected, so calling this method directly tests the chat format
    // whatever the endpoint looks like.
    const auto url = buildEndpointURL(endpoint, APIType::openAI);
    if (!url)
        co_return Outcome(url.error());
    // The model name is a dummy. A server that refuses it with 400 still passes, because testPost
    // takes a 400 as proof of a connection.
    const QJsonObject body{{QStringLiteral("model"), QStringLiteral("test")},
                           {QStringLiteral("messages"), QJsonArray{message("user", QStringLiteral("test"))}}};
    auto testing = testPost(*url, serialised(body).value_or(QByteArray()), key, "OpenAI 格式测试响应状态码: ");
    co_return co_await std::move(testing);
}

QCoro::Task<Result<bool, AIError>> OllamaService::testGenerateAPI(QString endpoint, std::optional<QString> key)
{
    using Outcome = Result<bool, AIError>;
    const auto url = buildEndpointURL(endpoint, APIType::ollama);
    if (!url)
        co_return Outcome(url.error());
    // With streaming off the server answers with one JSON object, not a series of lines.
    const QJsonObject body{{QStringLiteral("model"), QStringLiteral("test")},
                           {QStringLiteral("prompt"), QStringLiteral("test")},
                           {QStringLiteral("stream"), false}};
    auto testing = testPost(*url, serialised(body).value_or(QByteArray()), key, "/api/generate 测试响应状态码: ");
    co_return co_await std::move(testing);
}

// Turns the status into the verdict: 200 and 400 give true, other statuses such as 401, 404 or 500
// give false. Only a failed transfer or a reply without an HTTP status is an error. `statusLine`
// is a raw pointer used after the coroutine has been suspended, so it must outlive the call; the
// callers pass literals.
QCoro::Task<Result<bool, AIError>> OllamaService::testPost(QUrl url, QByteArray body, std::optional<QString> key,
                                                           const char *statusLine)
{
    using Outcome = Result<bool, AIError>;
    auto sending = send(network(), url, key, body, kShortTimeoutSeconds);
    const auto reply = co_await std::move(sending);
    if (!reply)
        co_return Outcome(reply.error());
    if (!reply->status)
        co_return Outcome(AIError::invalidResponse(AIError::Origin::ollamaError));
    const int status = *reply->status;
    info("🤖", QString::fromUtf8(statusLine) + QString::number(status));
    if (status == kSuccessStatus)
        co_return Outcome(true);
    if (status == 400) {
        // The server answered; only the test request itself was refused.
        warning("⚠️",
                QStringLiteral("API 返回 400，但连接正常: ") +
                    excerpt(ai::decodeUtf8(reply->body).value_or(QString())));
        co_return Outcome(true);
    }
    if (status == 401 || status == 403) {
        // A refused key is not a working connection.
        warning("⚠️", QStringLiteral("API 认证失败"));
        co_return Outcome(false);
    }
    co_return Outcome(false);
}

QCoro::Task<Result<QString, AIError>> OllamaService::optimizeText(QString text, QString endpoint, QString model,
                                                                  std::optional<double> timeoutSeconds,
                                                                  std::optional<QString> key, QString systemPrompt,
                                                                  bool useFrequentWords)
{
    using Outcome = Result<QString, AIError>;
    // The default applies only to direct callers without a timeout; optimizeTextWithProfile always
    // passes a value.
    const double timeout = timeoutSeconds.value_or(kOptimizationTimeoutSeconds);
    info("🤖", QStringLiteral("开始优化文本，长度: ") + QString::number(text::graphemeCount(text)));
    info("🤖", QStringLiteral("API 端点: ") + loggedEndpoint(endpoint));
    info("🤖", QStringLiteral("模型: ") + model);

    QString prompt = systemPrompt;
    // Tested first because calling an empty std::function throws. The second pair of parentheses
    // below calls the provider that the first pair returns.
    if (useFrequentWords && vocabularyHintProvider()) {
        if (const std::optional<QString> hint = vocabularyHintProvider()()) {
            // The hint follows the caller's prompt after a blank line. When there is none, the
            // system prompt is sent unchanged.
            prompt += QStringLiteral("\n\n") + *hint;
            info("📝", QStringLiteral("已加载高频词信息"));
        }
    }

    const auto url = buildEndpointURL(endpoint);
    if (!url)
        co_return Outcome(url.error());
    // Taken from the built URL, not from the endpoint as typed, so the body matches the path that
    // is really called.
    const BodyShape shape = shapeOfURL(*url);
    const QJsonArray messages{message("system", prompt), message("user", text)};
    QJsonObject body{{QStringLiteral("model"), model}};
    switch (shape) {
    case BodyShape::chatCompletions:
        body.insert(QStringLiteral("messages"), messages);
        body.insert(QStringLiteral("temperature"), 0.3);
        body.insert(QStringLiteral("top_p"), 0.9);
        break;
    case BodyShape::dashScopeNative:
        // The native DashScope body carries the same messages one level down under "input", with
        // the sampling values under "parameters".
        body.insert(QStringLiteral("input"), QJsonObject{{QStringLiteral("messages"), messages}});
        body.insert(QStringLiteral("parameters"), sampling(0.3));
        break;
    case BodyShape::generate:
        // This format has no message list, so the user's text and the system prompt go into
        // separate fields. Streaming is turned off because the reply is read as one body.
        body.insert(QStringLiteral("prompt"), text);
        body.insert(QStringLiteral("system"), prompt);
        body.insert(QStringLiteral("stream"), false);
        body.insert(QStringLiteral("options"), sampling(0.3));
        break;
    }
    const auto bytes = serialised(body);
    if (!bytes)
        co_return Outcome(AIError::serialisationFailed());

    // Used only in the log. DashScope is tested first, so such an endpoint is logged under that
    // name even when its body has the chat completions shape.
    const QString kind = isDashScopeEndpoint(endpoint) ? QStringLiteral("DashScope")
        : shape == BodyShape::chatCompletions          ? QStringLiteral("OpenAI")
                                                       : QStringLiteral("Ollama");
    info("🤖",
         QStringLiteral("发送请求到 AI（超时: ") + seconds(timeout) + QStringLiteral("秒，类型: ") + kind +
             QStringLiteral("）..."));
    auto sending = send(network(), *url, key, *bytes, timeout);
    const auto reply = co_await std::move(sending);
    if (!reply)
        co_return Outcome(reply.error());
    // The status is passed on unchecked because readReplyText also accepts a missing one and turns
    // it into a result.
    Result<QString, AIError> reading = readReplyText(reply->status, reply->body);
    if (!reading)
        co_return reading;
    info("✅",
         QStringLiteral("文本优化完成（") + kind + QStringLiteral("），优化后长度: ") +
             QString::number(text::graphemeCount(*reading)));
    co_return reading;
}

// Fills the gaps from the profile: an argument that is given wins over the profile's value. With
// no timeout given and a profile timeout of 30, the request runs with 30, not with the default of
// 5.
QCoro::Task<Result<QString, AIError>> OllamaService::optimizeTextWithProfile(QString text, AIServiceProfile profile,
                                                                             std::optional<QString> model,
                                                                             std::optional<double> timeoutSeconds,
                                                                             QString systemPrompt,
                                                                             bool useFrequentWords)
{
    // A profile stores "no key" as an empty string, while the request code expects none.
    const std::optional<QString> key = profile.apiKey.isEmpty() ? std::nullopt : std::optional<QString>(profile.apiKey);
    auto optimizing = optimizeText(text, profile.endpoint, model.value_or(profile.defaultModel),
                                   timeoutSeconds.value_or(profile.timeout), key, systemPrompt, useFrequentWords);
    co_return co_await std::move(optimizing);
}

QCoro::Task<Result<QString, AIError>>
OllamaService::optimizeTextForScenario(QString text, AIScenario scenario, QString systemPrompt, bool useFrequentWords)
{
    // The resolved model and timeout are passed as explicit arguments, so they take precedence
    // over the profile's own defaults.
    const ResolvedAIProfile resolved = preferences().resolveProfile(scenario);
    auto optimizing = optimizeTextWithProfile(text, resolved.profile, resolved.model, resolved.timeout, systemPrompt,
                                              useFrequentWords);
    co_return co_await std::move(optimizing);
}

// Runs a real optimisation of the sample text, so it fails for the same reasons as normal use.
QCoro::Task<Result<OllamaService::OptimizationTest, AIError>>
OllamaService::testTextOptimization(AIServiceProfile profile, QString systemPrompt)
{
    using Outcome = Result<OptimizationTest, AIError>;
    info("🤖", QStringLiteral("测试文本优化功能"));
    QElapsedTimer started;
    started.start();
    // No model or timeout is given, so the profile's own are tested. The last argument adds the
    // frequent words, so the prompt is built as it would be with that option on.
    auto optimizing = optimizeTextWithProfile(kSampleText, profile, std::nullopt, std::nullopt, systemPrompt, true);
    const Result<QString, AIError> reply = co_await std::move(optimizing);
    if (!reply)
        co_return Outcome(reply.error());
    // Nanoseconds to seconds: 1530000000 becomes 1.53. The span covers building the prompt, the
    // transfer and reading the reply.
    const double elapsed = double(started.nsecsElapsed()) / 1e9;
    info("✅", QStringLiteral("测试完成，耗时: ") + QString::asprintf("%.2f", elapsed) + QStringLiteral("秒"));
    info("📝",
         QStringLiteral("测试文本长度: ") + QString::number(text::graphemeCount(kSampleText)) + QStringLiteral(" -> ") +
             QString::number(text::graphemeCount(*reply)));
    co_return Outcome(OptimizationTest{*reply, elapsed});
}

} // namespace orvelle
