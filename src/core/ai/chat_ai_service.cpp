/*
 * Posts a message list to a provider and gives back either one parsed reply or a running stream.
 * Both paths settle model and timeout, take the URL from the adapter and read the wire shape off
 * it, because the shape decides whether the messages must be rewritten before the body is built.
 * The whole reply is awaited here and turned into a result or an error, while a streamed reply is
 * handed to a ChatAIStream that reads it from then on. Nothing is kept between calls except the
 * two optional pointers, which are not owned.
 */
#include "ai/chat_ai_service.h"
#include "platform/main_thread.h"

#include "ai/ai_network.h"
#include "platform/log.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace orvelle {

namespace {

constexpr const char *kComponent = "ChatAI";
constexpr int kSuccessStatus = 200;

// Turns a typed chat part into the native form, where the key itself names the medium: an
// "image_url" part with url "u" becomes {"image": "u"}. A video url is wrapped in an array. A part
// of another type, or one whose value is not a string, comes back unchanged.
QJsonObject convertedPart(const QJsonObject &part)
{
    const QString type = part.value(QLatin1String("type")).toString();
    const auto url = [&](const char *key) {
        return part.value(QLatin1String(key)).toObject().value(QLatin1String("url"));
    };
    if (type == QLatin1String("text") && part.value(QLatin1String("text")).isString())
        return QJsonObject{{QStringLiteral("text"), part.value(QLatin1String("text"))}};
    if (type == QLatin1String("image_url") && url("image_url").isString())
        return QJsonObject{{QStringLiteral("image"), url("image_url")}};
    if (type == QLatin1String("audio_url") && url("audio_url").isString())
        return QJsonObject{{QStringLiteral("audio"), url("audio_url")}};
    if (type == QLatin1String("video_url") && url("video_url").isString())
        return QJsonObject{{QStringLiteral("video"), QJsonArray{url("video_url")}}};
    return part;
}

std::optional<QByteArray> serialised(const QJsonObject &body)
{
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace

ChatAIService::ChatAIService(AIServiceAdapter *adapter, QNetworkAccessManager *network)
    : m_adapter(adapter), m_network(network)
{}

ChatAIService::~ChatAIService() = default;

ChatAIService &ChatAIService::shared()
{
    static ChatAIService instance;
    return instance;
}

AIServiceAdapter &ChatAIService::adapter() const
{
    return m_adapter ? *m_adapter : AIServiceAdapter::shared();
}

QNetworkAccessManager &ChatAIService::network() const
{
    ORVELLE_ASSERT_MAIN_THREAD();
    return m_network ? *m_network : ai::sharedNetwork();
}

// A string content "hi" becomes [{"text": "hi"}], and the message keeps its role and other fields
// because only content is replaced in a copy. Elements that are not objects pass through, so the
// length and order stay the same.
QJsonArray ChatAIService::dashScopeNativeMessages(const QJsonArray &messages, bool textOnly)
{
    QJsonArray out;
    for (const QJsonValue &value : messages) {
        QJsonObject message = value.toObject();
        const QJsonValue content = message.value(QLatin1String("content"));
        if (content.isString()) {
            message.insert(QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("text"), content}}});
        } else if (content.isArray() && !textOnly) {
            QJsonArray parts;
            for (const QJsonValue &part : content.toArray())
                parts.append(part.isObject() ? QJsonValue(convertedPart(part.toObject())) : part);
            message.insert(QStringLiteral("content"), parts);
        }
        out.append(value.isObject() ? QJsonValue(message) : value);
    }
    return out;
}

// Takes its arguments by value because the coroutine suspends on the network, and references to a
// caller's temporaries could dangle by then.
QCoro::Task<Result<AIReply, AIError>> ChatAIService::sendChat(QJsonArray messages, AIServiceProfile profile,
                                                              std::optional<QString> model,
                                                              std::optional<double> timeoutSeconds)
{
    using Outcome = Result<AIReply, AIError>;
    const QString modelName = model.value_or(profile.defaultModel);
    const double timeout = timeoutSeconds.value_or(profile.timeout);
    AIServiceAdapter &ad = adapter();

    const auto url = ad.endpointURL(profile, true, modelName, messages);
    if (!url)
        co_return Outcome(url.error());
    // The rewrite waits until the URL is known, since the same DashScope profile type also serves
    // the compatible route, which takes the messages unchanged.
    if (AIServiceAdapter::wireShapeOfURL(profile.protocolType, *url) == AIWireShape::dashScopeNative)
        messages = dashScopeNativeMessages(messages, false);
    const auto body = serialised(ad.requestBody(profile, messages, modelName));
    if (!body)
        co_return Outcome(AIError::serialisationFailed());

    const QNetworkRequest request = ai::makeRequest(*url, ad.headers(profile), timeout);
    log::info("🤖", kComponent,
              QStringLiteral("发送请求到 AI（超时: ") + QString::asprintf("%f", timeout) +
                  QStringLiteral("秒），协议: ") + displayName(profile.protocolType));

    ai::ReplyPointer reply(network().post(request, *body));
    co_await reply.get();

    // Transport failures are sorted out first, so that the status and body are read only from a
    // reply that got through.
    if (ai::failedInTransport(*reply))
        co_return Outcome(ai::transportError(*reply));
    const std::optional<int> status = ai::httpStatus(*reply);
    if (!status)
        co_return Outcome(AIError::invalidResponse(AIError::Origin::chatAIError));
    const QByteArray data = reply->readAll();
    // Checked before parsing, so that a partial body is reported as cut short and not as a
    // malformed reply.
    if (ai::bodyCutShort(*reply, data.size()))
        co_return Outcome(ai::bodyCutShortError());
    log::info("📥", kComponent,
              QStringLiteral("收到响应，状态码: ") + QString::number(*status) + QStringLiteral("，长度: ") +
                  QString::number(data.size()));
    // Other 2xx codes, 204 for instance, count as failures too and take the error path below.
    if (*status == kSuccessStatus)
        co_return ad.parseResponse(data, profile);

    log::error("❌", kComponent, QStringLiteral("请求失败 (") + QString::number(*status) + QLatin1Char(')'));
    // The body becomes the error's message, with a fixed text if it does not decode as UTF-8. The
    // provider's retry delay travels with the error for the caller to act on.
    co_return Outcome(AIError::requestFailed(AIError::Origin::chatAIError, *status,
                                             ai::decodeUtf8(data).value_or(QStringLiteral("未知错误")))
                          .withRetryAfter(ai::retryAfterSeconds(*reply)));
}

std::unique_ptr<ChatAIStream> ChatAIService::streamChat(QJsonArray messages, AIServiceProfile profile,
                                                        std::optional<QString> model,
                                                        std::optional<double> timeoutSeconds,
                                                        std::optional<QString> systemPrompt)
{
    const QString modelName = model.value_or(profile.defaultModel);
    const double timeout = timeoutSeconds.value_or(profile.timeout);
    AIServiceAdapter &ad = adapter();

    const auto url = ad.streamingEndpointURL(profile, modelName, messages);
    // The stream needs a shape even when there is no URL, because the caller gets its error
    // through a stream object as well.
    const AIWireShape shape =
        url ? AIServiceAdapter::wireShapeOfURL(profile.protocolType, *url) : ad.wireShape(profile, modelName, messages);
    std::unique_ptr<ChatAIStream> stream(new ChatAIStream(shape));
    if (!url) {
        stream->failBeforeStart(url.error());
        return stream;
    }
    if (shape == AIWireShape::dashScopeNative)
        messages = dashScopeNativeMessages(messages, true);
    // The order matters: requestBody may write "stream": false for Ollama, and
    // streamingRequestBody then overwrites it with true.
    const auto body =
        serialised(ad.streamingRequestBody(ad.requestBody(profile, messages, modelName, systemPrompt), profile));
    if (!body) {
        stream->failBeforeStart(AIError::serialisationFailed());
        return stream;
    }
    const QNetworkRequest request = ai::makeRequest(*url, ad.streamingHeaders(profile), timeout);
    // post() returns at once, and start() connects the signals before control goes back to the
    // event loop.
    stream->start(network().post(request, *body));
    return stream;
}

} // namespace orvelle
