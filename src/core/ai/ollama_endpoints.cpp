// OllamaService: endpoint rules, the request conventions and the reading of generation replies.
#include "ai/ollama_internal.h"
#include "ai/ollama_service.h"
#include "platform/log.h"
#include "platform/text.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>
#include <array>

namespace orvelle {

namespace ollama {

namespace {

// Turns an endpoint string into a request URL, sends one HTTP request and digs the generated text
// out of the reply. The kind of service is judged from substrings of the lower-cased address:
// buildEndpointURL uses them to complete a bare base address, and shapeOfURL reads the finished
// URL to choose the body. send returns an HTTP status without judging it; readReplyText later
// turns a status other than 200 into an error and tries the known reply forms in a fixed order.
// Nothing is kept between calls.
constexpr qsizetype kLoggedCharacters = 200;

} // namespace

void info(const char *emoji, const QString &message)
{
    log::info(emoji, kComponent, message);
}

void warning(const char *emoji, const QString &message)
{
    log::warning(emoji, kComponent, message);
}

void error(const char *emoji, const QString &message)
{
    log::error(emoji, kComponent, message);
}

QString seconds(double value)
{
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // The shortest 'g' form prints 5 as "5", so ".0" is added. "0.25" already has its point, an
    // exponent form such as "1e+20" would be spoiled by a suffix, and infinities and NaN are left
    // as words.
    if (std::isfinite(value) && !s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

QString loggedEndpoint(const QString &endpoint)
{
    const QUrl url(text::trimmed(endpoint));
    // Text that does not parse, the empty string included, is replaced as a whole: without a
    // parsed URL there is no way to strip a password or query from it before it is logged.
    if (!url.isValid())
        return QStringLiteral("<invalid url>");
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString excerpt(const QString &text)
{
    // The limit counts grapheme clusters, not UTF-16 units, so the cut does not split an emoji or
    // a combined character.
    return text::graphemePrefix(text, kLoggedCharacters);
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

BodyShape shapeOfURL(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyEncoded).toLower();
    // The three path tests come before the test of the whole address because a host name can
    // contain a marker too. A host with "openai" in its name and the path /api/generate takes the
    // generate body, and a DashScope host with /api/v1/services/ takes the native one; the last
    // test alone would make both chatCompletions.
    if (path.contains(QLatin1String("/chat/completions")))
        return BodyShape::chatCompletions;
    if (path.contains(QLatin1String("/api/generate")))
        return BodyShape::generate;
    if (path.contains(QLatin1String("/api/v1/services/")))
        return BodyShape::dashScopeNative;
    return OllamaService::isOpenAICompatibleEndpoint(url.toString(QUrl::FullyEncoded)) ? BodyShape::chatCompletions
                                                                                       : BodyShape::generate;
}

Result<QUrl, AIError> fixedPathURL(const QString &endpoint, const char *path)
{
    QString base = endpoint;
    // "//api/tags" is a 404 on a real server.
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const auto url = ai::requestURL(base + QLatin1String(path));
    if (!url)
        return AIError::invalidEndpoint(AIError::Origin::ollamaError);
    return *url;
}

std::optional<QByteArray> serialised(const QJsonObject &body)
{
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Even an empty object is written as "{}", so empty bytes can only mean that no JSON was
    // produced. Callers report that as serialisationFailed.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

AIHeaderSet requestHeaders(const std::optional<QString> &key, bool jsonBody)
{
    AIHeaderSet headers;
    if (jsonBody)
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    // A key that is absent and one that is empty are treated alike, so no header with a bare
    // "Bearer " goes out.
    if (key && !key->isEmpty())
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *key);
    return headers;
}

// The url, key and body are taken by value so that they live in the coroutine while it is
// suspended. The network manager is only referenced and must outlive the awaited task.
QCoro::Task<Result<HttpOutcome, AIError>> send(QNetworkAccessManager &network, QUrl url, std::optional<QString> key,
                                               std::optional<QByteArray> postBody, double timeoutSeconds)
{
    using Outcome = Result<HttpOutcome, AIError>;
    const QNetworkRequest request = ai::makeRequest(url, requestHeaders(key, postBody.has_value()), timeoutSeconds);
    // The presence of postBody alone decides between POST and GET, and also the Content-Type
    // above; a body that is present but empty is still posted.
    ai::ReplyPointer reply(postBody ? network.post(request, *postBody) : network.get(request));
    co_await reply.get();
    if (ai::failedInTransport(*reply))
        co_return Outcome(ai::transportError(*reply));
    HttpOutcome outcome;
    outcome.status = ai::httpStatus(*reply);
    outcome.body = reply->readAll();
    // The body has to be read first, since its size is what the check works on. A reply with no
    // status skips the check and goes back for the caller to reject.
    if (outcome.status && ai::bodyCutShort(*reply, outcome.body.size()))
        co_return Outcome(ai::bodyCutShortError());
    co_return Outcome(std::move(outcome));
}

QCoro::Task<Result<HttpOutcome, AIError>> getTags(QNetworkAccessManager &network, QString endpoint,
                                                  std::optional<QString> key, double timeoutSeconds)
{
    using Outcome = Result<HttpOutcome, AIError>;
    const auto url = fixedPathURL(endpoint, "/api/tags");
    if (!url)
        co_return Outcome(url.error());
    auto sending = send(network, *url, key, std::nullopt, timeoutSeconds);
    auto reply = co_await std::move(sending);
    if (!reply)
        co_return Outcome(reply.error());
    // After this check a successful outcome has a status that can be dereferenced, but it may be
    // any code, 404 for example, so callers still have to compare it.
    if (!reply->status)
        co_return Outcome(AIError::invalidResponse(AIError::Origin::ollamaError));
    co_return Outcome(std::move(reply).value());
}

} // namespace ollama

namespace {

using namespace ollama;

// An endpoint holding one of these is already a complete request address.
constexpr std::array<const char *, 5> kCompleteAddressMarkers = {
    "/api/generate",     "/chat/completions", "/v1/chat", "/completions",
    "/api/v1/services/", // native DashScope
};

// Searched in the whole address, host and query included. "dashscope" belongs here because
// buildEndpointURL completes a bare DashScope address to its OpenAI-compatible path.
constexpr std::array<const char *, 5> kOpenAIMarkers = {"/chat/completions", "/v1/chat", "openai", "anthropic",
                                                        "dashscope"};

// The comparison is case-sensitive, so the caller passes lower-cased text and markers must be
// written in lower case.
bool containsAny(const QString &lowered, const auto &markers)
{
    return std::any_of(markers.begin(), markers.end(),
                       [&](const char *m) { return lowered.contains(QLatin1String(m)); });
}

// An empty array passes, as all_of holds for no elements. firstChoiceMessage therefore tests for
// emptiness itself before it calls first().
bool isArrayOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject(); });
}

// The texts of the parts that have a string "text", joined with "\n".
QString partsText(const QJsonArray &parts)
{
    QStringList texts;
    for (const QJsonValue &part : parts) {
        // A part without a string "text" is skipped and leaves no blank line: texts "a" and "b"
        // with an image part between them give "a\nb".
        const QJsonValue t = part.toObject().value(QLatin1String("text"));
        if (t.isString())
            texts.append(t.toString());
    }
    return texts.join(QLatin1Char('\n'));
}

// The first choice's "message", when "choices" is a non-empty array of objects that has one.
std::optional<QJsonObject> firstChoiceMessage(const QJsonValue &choices)
{
    if (!isArrayOfObjects(choices) || choices.toArray().isEmpty())
        return std::nullopt;
    const QJsonValue message = choices.toArray().first().toObject().value(QLatin1String("message"));
    if (!message.isObject())
        return std::nullopt;
    return message.toObject();
}

// "content" as a string or as an array of parts; none otherwise. `multimodal` tells which.
std::optional<QString> contentText(const QJsonObject &message, bool &multimodal)
{
    const QJsonValue content = message.value(QLatin1String("content"));
    multimodal = false;
    // An empty string counts as found content, and so does an empty array, which yields empty
    // text. readReplyText then succeeds with an empty result instead of trying the next form; only
    // a missing, null or otherwise typed "content" gives none.
    if (content.isString())
        return content.toString();
    if (isArrayOfObjects(content)) {
        multimodal = true;
        return partsText(content.toArray());
    }
    return std::nullopt;
}

} // namespace

OllamaService::APIType OllamaService::detectAPIType(const QString &endpoint)
{
    return containsAny(endpoint.toLower(), kOpenAIMarkers) ? APIType::openAI : APIType::ollama;
}

bool OllamaService::isOpenAICompatibleEndpoint(const QString &endpoint)
{
    return detectAPIType(endpoint) == APIType::openAI;
}

bool OllamaService::isDashScopeEndpoint(const QString &endpoint)
{
    return endpoint.toLower().contains(QLatin1String("dashscope"));
}

Result<QUrl, AIError> OllamaService::buildEndpointURL(const QString &endpoint, std::optional<APIType> type)
{
    QString base = text::trimmed(endpoint);
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString lowered = base.toLower();
    QString address = base;
    // An address that already names a request path is kept, whatever `type` says. Otherwise a
    // given `type` wins over detection: a plain host gets /api/generate by default, but
    // /v1/chat/completions when openAI is passed.
    if (!containsAny(lowered, kCompleteAddressMarkers)) {
        // Tested before the type, because such an address usually names DashScope as well and
        // would otherwise receive "/compatible-mode/v1" a second time.
        if (lowered.contains(QLatin1String("/compatible-mode/v1")))
            address += QStringLiteral("/chat/completions");
        else if (type.value_or(detectAPIType(base)) == APIType::openAI)
            address += lowered.contains(QLatin1String("dashscope"))
                ? QStringLiteral("/compatible-mode/v1/chat/completions")
                : QStringLiteral("/v1/chat/completions");
        else
            address += QStringLiteral("/api/generate");
    }
    const auto url = ai::requestURL(address);
    if (!url)
        return AIError::invalidEndpoint(AIError::Origin::ollamaError);
    return *url;
}

Result<QString, AIError> OllamaService::readReplyText(std::optional<int> status, const QByteArray &body)
{
    if (!status)
        return AIError::invalidResponse(AIError::Origin::ollamaError);
    info("🤖", QStringLiteral("收到响应，状态码: ") + QString::number(*status));
    if (*status != kSuccessStatus) {
        // The error carries the whole body text, while the log line gets only the excerpt. A body
        // that cannot be decoded as UTF-8 is replaced by a fixed message.
        const QString message = ai::decodeUtf8(body).value_or(QStringLiteral("未知错误"));
        error("❌", QStringLiteral("请求失败: ") + excerpt(message));
        return AIError::requestFailed(AIError::Origin::ollamaError, *status, message);
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Broken JSON keeps the parser's details in its error; well-formed JSON that is no object,
    // such as an array, becomes the general invalid response below.
    if (parseError.error != QJsonParseError::NoError)
        return ai::jsonDecoderError(parseError);
    if (!document.isObject()) {
        error("❌", QStringLiteral("无法解析响应 JSON"));
        return AIError::invalidResponse(AIError::Origin::ollamaError);
    }
    const QJsonObject root = document.object();
    bool multimodal = false;

    // The forms are tried as top-level "choices", then "output", then "response", and the first
    // with usable text ends the search. A form that is present but lacks its text only logs a
    // warning, so a reply holding a message without content and a string "response" still
    // succeeds.
    if (const auto message = firstChoiceMessage(root.value(QLatin1String("choices")))) {
        if (const auto content = contentText(*message, multimodal)) {
            info("✅",
                 multimodal ? QStringLiteral("使用 OpenAI 兼容格式（多模态）解析成功")
                            : QStringLiteral("使用 OpenAI 兼容格式解析成功"));
            return text::trimmed(*content);
        }
        warning("⚠️", QStringLiteral("OpenAI 兼容格式：无法找到 content，尝试其他格式"));
        warning("📄", QStringLiteral("message 对象: ") + excerpt(compactJson(*message)));
    }

    const QJsonValue output = root.value(QLatin1String("output"));
    if (output.isObject()) {
        const QJsonObject out = output.toObject();
        const QJsonValue outText = out.value(QLatin1String("text"));
        // Inside "output" a string "text" wins over "choices", even when it is empty.
        if (outText.isString()) {
            info("✅", QStringLiteral("使用 DashScope 原生格式（text）解析成功"));
            return text::trimmed(outText.toString());
        }
        if (const auto message = firstChoiceMessage(out.value(QLatin1String("choices")))) {
            if (const auto content = contentText(*message, multimodal)) {
                info("✅",
                     multimodal ? QStringLiteral("使用 DashScope 原生格式（多模态）解析成功")
                                : QStringLiteral("使用 DashScope 原生格式（choices）解析成功"));
                return text::trimmed(*content);
            }
            warning("⚠️", QStringLiteral("DashScope 原生格式：无法找到 content，尝试其他格式"));
        } else {
            warning("⚠️", QStringLiteral("DashScope 原生格式：output 中没有 text 或 choices，尝试其他格式"));
        }
    }

    const QJsonValue response = root.value(QLatin1String("response"));
    if (response.isString()) {
        info("✅", QStringLiteral("使用 Ollama 格式解析成功"));
        return text::trimmed(response.toString());
    }

    error("❌", QStringLiteral("无法识别响应格式，尝试了 OpenAI、DashScope、Ollama 格式均失败"));
    error("📄", QStringLiteral("json 对象内容: ") + excerpt(compactJson(root)));
    return AIError::invalidResponse(AIError::Origin::ollamaError);
}

} // namespace orvelle
