// Request side of the adapter: URLs, bodies, headers and their streaming variants.
#include "ai/ai_service_adapter.h"
#include "platform/main_thread.h"

#include "platform/text.h"

#include <QNetworkAccessManager>
#include <algorithm>
#include <array>

namespace orvelle {

namespace {

constexpr int kMaxTokensCeiling = 8192;
constexpr int kClaudeDefaultMaxTokens = 1024;

// An endpoint holding one of these is already a complete request URL.
constexpr std::array<const char *, 8> kCompleteURLMarkers = {
    "/api/generate",     "/chat/completions", "/v1/chat", "/completions", "/models/", "/messages",
    "/api/chat",         // Ollama chat
    "/api/v1/services/", // native DashScope
};

QString trimmedEndpoint(const QString &endpoint)
{
    QString t = text::trimmed(endpoint);
    if (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    return t;
}

// Expects the endpoint in lower case, since the markers are lower case and the comparison is
// case-sensitive. A marker may sit anywhere in the text, so a query after the path does not hide
// it.
bool isCompleteURL(const QString &lowered)
{
    return std::any_of(kCompleteURLMarkers.begin(), kCompleteURLMarkers.end(),
                       [&](const char *m) { return lowered.contains(QLatin1String(m)); });
}

// Only an absent model falls back to the profile; an empty string that is present is used as it
// stands.
QString resolvedModel(const AIServiceProfile &profile, const std::optional<QString> &model)
{
    return model ? *model : profile.defaultModel;
}

bool isSingleUserMessage(const QJsonArray &messages)
{
    return messages.size() == 1 &&
        messages.at(0).toObject().value(QLatin1String("role")).toString() == QLatin1String("user");
}

// Returns the path to add to a bare base that has lost its final slash, so each result begins with
// one. A version already in the base is not added again: for DashScope, a base ending in
// "/compatible-mode/v1" gets "/chat/completions", while a bare host gets both segments.
QString appendedPath(const AIServiceProfile &profile, const QString &trimmed, bool chatForm, const QString &model,
                     const std::optional<QJsonArray> &messages)
{
    switch (profile.protocolType) {
    case AIProtocolType::dashScope:
        return trimmed.contains(QLatin1String("/compatible-mode/v1"))
            ? QStringLiteral("/chat/completions")
            : QStringLiteral("/compatible-mode/v1/chat/completions");
    case AIProtocolType::ollama:
        // Generate takes one prompt, so it serves only a non-chat request or a list of exactly one
        // user message. A chat request without messages goes to "/api/chat".
        if (!chatForm || (messages && isSingleUserMessage(*messages)))
            return QStringLiteral("/api/generate");
        return QStringLiteral("/api/chat");
    case AIProtocolType::claude:
        // The preset base already ends in the version segment.
        return trimmed.toLower().endsWith(QLatin1String("/v1")) ? QStringLiteral("/messages")
                                                                : QStringLiteral("/v1/messages");
    case AIProtocolType::gemini:
        // Only a "/v1beta" base takes the native Gemini call, which carries the model in the path.
        // The name is percent-encoded so that a slash in it cannot open a new segment: "a/b"
        // becomes "a%2Fb".
        if (trimmed.contains(QLatin1String("/v1beta")))
            return QStringLiteral("/models/") + QString::fromLatin1(QUrl::toPercentEncoding(model)) +
                QStringLiteral(":generateContent");
        return QStringLiteral("/v1/chat/completions");
    case AIProtocolType::miniMaxCN:
    case AIProtocolType::miniMaxGlobal:
        return QStringLiteral("/text/chatcompletion_v2");
    case AIProtocolType::custom:
        return chatForm ? QStringLiteral("/v1/chat/completions") : QStringLiteral("/api/generate");
    default:
        return QStringLiteral("/chat/completions");
    }
}

Result<QUrl, AIError> parsedURL(const QString &text)
{
    const std::optional<QUrl> url = ai::requestURL(text);
    if (!url)
        return AIError::invalidEndpoint();
    return *url;
}

// An absent value writes no key at all, not a JSON null, which leaves the choice to the provider.
void insertIfPresent(QJsonObject &object, const QString &key, std::optional<double> value)
{
    if (value)
        object.insert(key, *value);
}

void insertIfPresent(QJsonObject &object, const QString &key, std::optional<int> value)
{
    if (value)
        object.insert(key, *value);
}

// Replaces a key that already exists, so it has to run after the regular fields for the extras to
// win. The merge is shallow: an extra object takes the place of the whole object under its key,
// and nothing of the old one is kept.
void merge(QJsonObject &into, const std::optional<QJsonObject> &extra)
{
    if (!extra)
        return;
    for (auto it = extra->begin(); it != extra->end(); ++it)
        into.insert(it.key(), it.value());
}

// The text of a content that is a text or a list of text parts.
QString contentText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString();
    // Parts without a string text are passed over, so text "A", an image and text "B" give "A" and
    // "B" on two lines. A content that is neither string nor array gives an empty string, because
    // toArray() then returns an empty array.
    QStringList parts;
    for (const QJsonValue &part : content.toArray()) {
        const QJsonValue t = part.toObject().value(QLatin1String("text"));
        if (t.isString())
            parts.append(t.toString());
    }
    return parts.join(QLatin1Char('\n'));
}

// Rewrites chat messages into Gemini's form, where each entry holds a role and a parts array. The
// order is kept, and an entry without a string role is dropped.
QJsonArray geminiContents(const QJsonArray &messages)
{
    QJsonArray contents;
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        const QJsonValue role = message.value(QLatin1String("role"));
        if (!role.isString())
            continue;
        QJsonArray parts;
        const QJsonValue content = message.value(QLatin1String("content"));
        if (content.isString()) {
            parts.append(QJsonObject{{QStringLiteral("text"), content.toString()}});
        } else if (content.isArray()) {
            for (const QJsonValue &element : content.toArray()) {
                const QJsonObject part = element.toObject();
                const QJsonValue text = part.value(QLatin1String("text"));
                const QJsonValue url = part.value(QLatin1String("image_url")).toObject().value(QLatin1String("url"));
                // Text wins when a part has both a text and an image URL; a part with neither adds
                // nothing.
                if (text.isString())
                    parts.append(QJsonObject{{QStringLiteral("text"), text.toString()}});
                else if (url.isString())
                    parts.append(QJsonObject{{QStringLiteral("inline_data"),
                                              QJsonObject{{QStringLiteral("mime_type"), QStringLiteral("image/png")},
                                                          {QStringLiteral("data"), url.toString()}}}});
            }
        }
        const QString wireRole =
            role.toString() == QLatin1String("user") ? QStringLiteral("user") : QStringLiteral("model");
        contents.append(QJsonObject{{QStringLiteral("role"), wireRole}, {QStringLiteral("parts"), parts}});
    }
    return contents;
}

// Searches from the end and stops at the first user message it meets. If that message's content is
// a list and not a string, the result is empty; earlier user messages are not tried.
QString lastUserText(const QJsonArray &messages)
{
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject message = messages.at(i).toObject();
        if (message.value(QLatin1String("role")).toString() == QLatin1String("user")) {
            const QJsonValue content = message.value(QLatin1String("content"));
            return content.isString() ? content.toString() : QString();
        }
    }
    return QString();
}

} // namespace

AIServiceAdapter::AIServiceAdapter(QNetworkAccessManager *network) : m_network(network) {}

AIServiceAdapter::~AIServiceAdapter() = default;

AIServiceAdapter &AIServiceAdapter::shared()
{
    static AIServiceAdapter instance;
    return instance;
}

QNetworkAccessManager &AIServiceAdapter::network() const
{
    // A QNetworkAccessManager may be used only from the thread it lives in, so the check comes
    // before either manager is handed out.
    ORVELLE_ASSERT_MAIN_THREAD();
    return m_network ? *m_network : ai::sharedNetwork();
}

Result<QUrl, AIError> AIServiceAdapter::endpointURL(const AIServiceProfile &profile, bool chatForm,
                                                    const std::optional<QString> &model,
                                                    const std::optional<QJsonArray> &messages) const
{
    const QString trimmed = trimmedEndpoint(profile.endpoint);
    if (isCompleteURL(trimmed.toLower()))
        return parsedURL(trimmed);
    return parsedURL(trimmed + appendedPath(profile, trimmed, chatForm, resolvedModel(profile, model), messages));
}

// Tests the path before the protocol, so a profile pointed at another provider's compatible route
// gets the body that route reads. A Claude profile with a "/chat/completions" path is chat
// completions; a custom one with "/api/chat" is Ollama chat.
AIWireShape AIServiceAdapter::wireShapeOfURL(AIProtocolType protocol, const QUrl &url)
{
    const QString path = url.path(QUrl::FullyEncoded).toLower();
    if (path.contains(QLatin1String("/chat/completions")) || path.contains(QLatin1String("/text/chatcompletion_v2")))
        return AIWireShape::chatCompletions;
    if (path.contains(QLatin1String("/api/generate")))
        return AIWireShape::ollamaGenerate;
    if (path.contains(QLatin1String("/api/chat")))
        return AIWireShape::ollamaChat;
    switch (protocol) {
    case AIProtocolType::dashScope:
        return path.contains(QLatin1String("/api/v1/services/")) ? AIWireShape::dashScopeNative
                                                                 : AIWireShape::chatCompletions;
    case AIProtocolType::claude:
        return AIWireShape::anthropicMessages;
    case AIProtocolType::gemini:
        // A path such as "/v1beta/openai/chat/completions" does not get this far: the first test
        // above has already taken it as chat completions.
        return url.toString(QUrl::FullyEncoded).contains(QLatin1String("/v1beta")) ? AIWireShape::geminiGenerateContent
                                                                                   : AIWireShape::chatCompletions;
    case AIProtocolType::ollama:
        return AIWireShape::ollamaGenerate;
    default:
        return AIWireShape::chatCompletions;
    }
}

// Builds the chat-form URL and reads the shape off it, so the body follows the address the request
// goes to. That holds only if the URL and the body are made from the same model and messages.
AIWireShape AIServiceAdapter::wireShape(const AIServiceProfile &profile, const std::optional<QString> &model,
                                        const std::optional<QJsonArray> &messages) const
{
    const auto url = endpointURL(profile, true, model, messages);
    if (url)
        return wireShapeOfURL(profile.protocolType, *url);
    switch (profile.protocolType) {
    case AIProtocolType::claude:
        return AIWireShape::anthropicMessages;
    case AIProtocolType::gemini:
        return profile.endpoint.contains(QLatin1String("/v1beta")) ? AIWireShape::geminiGenerateContent
                                                                   : AIWireShape::chatCompletions;
    case AIProtocolType::ollama:
        return messages && !isSingleUserMessage(*messages) ? AIWireShape::ollamaChat : AIWireShape::ollamaGenerate;
    default:
        return AIWireShape::chatCompletions;
    }
}

// The limits apply to a value that is given: 0 becomes 1 and 20000 becomes 8192. The model name is
// compared in lower case, so "Qwen-Plus" counts as qwen.
std::optional<int> AIServiceAdapter::effectiveMaxTokens(std::optional<int> maxTokens, const QString &model)
{
    if (maxTokens)
        return std::clamp(*maxTokens, 1, kMaxTokensCeiling);
    if (model.toLower().contains(QLatin1String("qwen")))
        return kMaxTokensCeiling;
    return std::nullopt;
}

// Works out the shape again from its own arguments, so pass the model and messages the URL was
// made with. Native DashScope messages are written as they come; ChatAIService converts them
// first.
QJsonObject AIServiceAdapter::requestBody(const AIServiceProfile &profile, const QJsonArray &messages,
                                          const std::optional<QString> &model,
                                          const std::optional<QString> &systemPrompt, std::optional<double> temperature,
                                          std::optional<double> topP, std::optional<int> maxTokens,
                                          const std::optional<QJsonObject> &extraParameters) const
{
    const QString modelName = resolvedModel(profile, model);
    const std::optional<int> tokens = effectiveMaxTokens(maxTokens, modelName);
    QJsonObject body;
    switch (wireShape(profile, model, messages)) {
    case AIWireShape::chatCompletions: {
        const bool miniMax =
            profile.protocolType == AIProtocolType::miniMaxCN || profile.protocolType == AIProtocolType::miniMaxGlobal;
        body.insert(QStringLiteral("model"), modelName);
        body.insert(QStringLiteral("messages"), messages);
        insertIfPresent(body, QStringLiteral("temperature"), temperature);
        insertIfPresent(body, QStringLiteral("top_p"), topP);
        insertIfPresent(body, miniMax ? QStringLiteral("max_completion_tokens") : QStringLiteral("max_tokens"), tokens);
        merge(body, extraParameters);
        break;
    }
    case AIWireShape::dashScopeNative: {
        body.insert(QStringLiteral("model"), modelName);
        body.insert(QStringLiteral("input"), QJsonObject{{QStringLiteral("messages"), messages}});
        QJsonObject parameters;
        insertIfPresent(parameters, QStringLiteral("temperature"), temperature);
        insertIfPresent(parameters, QStringLiteral("top_p"), topP);
        insertIfPresent(parameters, QStringLiteral("max_tokens"), tokens);
        // The extras go inside parameters here, not at the top level as in the other shapes. The
        // object is left out when nothing was put in it.
        merge(parameters, extraParameters);
        if (!parameters.isEmpty())
            body.insert(QStringLiteral("parameters"), parameters);
        break;
    }
    case AIWireShape::anthropicMessages: {
        // The Messages API takes system text only at the top level; a "system" role is refused.
        QJsonArray turns;
        QStringList system;
        // Splits the list by role and keeps the order on both sides. System "A", user "Hi", system
        // "B" gives one turn and a system text of "A", a blank line and "B".
        for (const QJsonValue &value : messages) {
            const QJsonObject message = value.toObject();
            if (message.value(QLatin1String("role")).toString() == QLatin1String("system"))
                system.append(contentText(message.value(QLatin1String("content"))));
            else
                turns.append(value);
        }
        body.insert(QStringLiteral("model"), modelName);
        body.insert(QStringLiteral("messages"), turns);
        if (!system.isEmpty())
            body.insert(QStringLiteral("system"), system.join(QStringLiteral("\n\n")));
        // The Messages API requires max_tokens, so a request without a limit gets 1024. A model
        // name holding "qwen" does not reach this fallback, since its limit is already 8192.
        body.insert(QStringLiteral("max_tokens"), tokens.value_or(kClaudeDefaultMaxTokens));
        insertIfPresent(body, QStringLiteral("temperature"), temperature);
        insertIfPresent(body, QStringLiteral("top_p"), topP);
        merge(body, extraParameters);
        break;
    }
    case AIWireShape::geminiGenerateContent: {
        body.insert(QStringLiteral("contents"), geminiContents(messages));
        QJsonObject config;
        insertIfPresent(config, QStringLiteral("temperature"), temperature);
        insertIfPresent(config, QStringLiteral("topP"), topP);
        insertIfPresent(config, QStringLiteral("maxOutputTokens"), tokens);
        if (!config.isEmpty())
            body.insert(QStringLiteral("generationConfig"), config);
        // These land beside generationConfig, not in it: an extra of that name replaces the object
        // built above, temperature and limit included.
        merge(body, extraParameters);
        break;
    }
    case AIWireShape::ollamaGenerate:
    case AIWireShape::ollamaChat: {
        const bool chat = wireShape(profile, model, messages) == AIWireShape::ollamaChat;
        body.insert(QStringLiteral("model"), modelName);
        if (chat) {
            QJsonArray list;
            // The chat form has no separate system field; the prompt leads the list instead.
            if (systemPrompt)
                list.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                        {QStringLiteral("content"), *systemPrompt}});
            for (const QJsonValue &m : messages)
                list.append(m);
            body.insert(QStringLiteral("messages"), list);
        } else {
            // The generate form sends a single prompt, so only the last user text goes out and
            // earlier turns are left behind.
            body.insert(QStringLiteral("prompt"), lastUserText(messages));
            if (systemPrompt)
                body.insert(QStringLiteral("system"), *systemPrompt);
        }
        // Ollama streams unless told otherwise, so the whole-reply form has to say false.
        // streamingRequestBody later replaces it with true.
        body.insert(QStringLiteral("stream"), false);
        QJsonObject options;
        insertIfPresent(options, QStringLiteral("temperature"), temperature);
        insertIfPresent(options, QStringLiteral("top_p"), topP);
        insertIfPresent(options, QStringLiteral("num_predict"), tokens);
        if (!options.isEmpty())
            body.insert(QStringLiteral("options"), options);
        merge(body, extraParameters);
        break;
    }
    }
    return body;
}

AIHeaderSet AIServiceAdapter::headers(const AIServiceProfile &profile) const
{
    AIHeaderSet set{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    // With no key, as for a local Ollama, the authorisation header is left out instead of being
    // sent empty.
    if (!profile.apiKey.isEmpty())
        set.insert(authHeaderName(profile.protocolType), authHeaderValue(profile.protocolType, profile.apiKey));
    // The Messages API demands a version header. It follows the protocol and not the wire shape,
    // so a Claude profile with a "/chat/completions" endpoint sends it too.
    if (profile.protocolType == AIProtocolType::claude)
        set.insert(QStringLiteral("anthropic-version"), QStringLiteral("2023-06-01"));
    return set;
}

// Takes a finished body from requestBody and switches it to streaming. The shape is asked for
// without messages because, for an Ollama base, they only choose between two shapes that share the
// default branch.
QJsonObject AIServiceAdapter::streamingRequestBody(QJsonObject body, const AIServiceProfile &profile) const
{
    switch (wireShape(profile)) {
    case AIWireShape::dashScopeNative: {
        // Read, extended and written back, so temperature and the other parameters survive; a
        // missing object starts empty. With incremental_output each event carries only the new
        // text, not everything so far.
        QJsonObject parameters = body.value(QLatin1String("parameters")).toObject();
        parameters.insert(QStringLiteral("incremental_output"), true);
        body.insert(QStringLiteral("parameters"), parameters);
        break;
    }
    case AIWireShape::geminiGenerateContent:
        break; // streaming is chosen by the URL
    default:
        body.insert(QStringLiteral("stream"), true);
        break;
    }
    return body;
}

// Only Gemini's native form needs a different URL to stream; the other shapes keep the endpoint
// and ask for streaming in the body or headers.
Result<QUrl, AIError> AIServiceAdapter::streamingEndpointURL(const AIServiceProfile &profile,
                                                             const std::optional<QString> &model,
                                                             const std::optional<QJsonArray> &messages) const
{
    auto url = endpointURL(profile, true, model, messages);
    if (!url || wireShapeOfURL(profile.protocolType, *url) != AIWireShape::geminiGenerateContent)
        return url;
    QString t = url->toString(QUrl::FullyEncoded);
    // "models/m:generateContent" becomes "models/m:streamGenerateContent". An endpoint that
    // already has the streaming name does not contain the searched text and stays unchanged.
    t.replace(QLatin1String(":generateContent"), QLatin1String(":streamGenerateContent"));
    // Without alt=sse Gemini answers with a JSON array instead of server-sent events. A URL that
    // has a query gets "&alt=sse", one without gets "?alt=sse".
    if (!t.contains(QLatin1String("alt=sse")))
        t += t.contains(QLatin1Char('?')) ? QStringLiteral("&alt=sse") : QStringLiteral("?alt=sse");
    const auto rewritten = parsedURL(t);
    return rewritten ? rewritten : url;
}

AIHeaderSet AIServiceAdapter::streamingHeaders(const AIServiceProfile &profile) const
{
    AIHeaderSet set = headers(profile);
    set.insert(QStringLiteral("Accept"), QStringLiteral("text/event-stream"));
    // Native DashScope sends server-sent events only when this header asks for them.
    if (wireShape(profile) == AIWireShape::dashScopeNative)
        set.insert(QStringLiteral("X-DashScope-SSE"), QStringLiteral("enable"));
    return set;
}

} // namespace orvelle
