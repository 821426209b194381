#pragma once
// Turns a provider profile, a model and a message list into the HTTP request the provider's
// protocol expects (URL, JSON body, headers, and the streaming variants), reads its whole replies
// and stream events, and fetches its model list.
// The request shape and the reading follow the final URL: "/chat/completions" is always chat
// completions, "/api/generate" Ollama generate, "/api/chat" Ollama chat, a DashScope
// "/api/v1/services/" path the native DashScope form; otherwise the protocol decides.
// No state between calls; main thread only (listModels suspends on the network).
#include "ai/ai_error.h"
#include "ai/ai_network.h"
#include "model/ai_service_profile.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;

namespace orvelle {

enum class AIWireShape {
    chatCompletions,
    dashScopeNative,
    anthropicMessages,
    geminiGenerateContent,
    ollamaGenerate,
    ollamaChat,
};

struct AIReply {
    QString text;
    std::optional<QString> thinking; // only the native DashScope reply carries one
    bool operator==(const AIReply &) const = default;
};

class AIServiceAdapter
{
public:
    // `network` must outlive the adapter; none means the subsystem's shared manager.
    explicit AIServiceAdapter(QNetworkAccessManager *network = nullptr);
    virtual ~AIServiceAdapter();
    static AIServiceAdapter &shared();

    // `model` absent: the profile's defaultModel. `messages`, when given, let a bare Ollama base
    // pick "/api/generate" (exactly one user message) or "/api/chat" (anything else).
    virtual Result<QUrl, AIError> endpointURL(const AIServiceProfile &profile, bool chatForm,
                                              const std::optional<QString> &model = std::nullopt,
                                              const std::optional<QJsonArray> &messages = std::nullopt) const;
    virtual QJsonObject requestBody(const AIServiceProfile &profile, const QJsonArray &messages,
                                    const std::optional<QString> &model = std::nullopt,
                                    const std::optional<QString> &systemPrompt = std::nullopt,
                                    std::optional<double> temperature = std::nullopt,
                                    std::optional<double> topP = std::nullopt,
                                    std::optional<int> maxTokens = std::nullopt,
                                    const std::optional<QJsonObject> &extraParameters = std::nullopt) const;
    virtual AIHeaderSet headers(const AIServiceProfile &profile) const;
    // Absent for protocols without a model list; otherwise the sorted distinct names.
    virtual QCoro::Task<Result<std::optional<QStringList>, AIError>> listModels(AIServiceProfile profile);
    virtual Result<AIReply, AIError> parseResponse(const QByteArray &body, const AIServiceProfile &profile) const;

    QJsonObject streamingRequestBody(QJsonObject body, const AIServiceProfile &profile) const;
    Result<QUrl, AIError> streamingEndpointURL(const AIServiceProfile &profile,
                                               const std::optional<QString> &model = std::nullopt,
                                               const std::optional<QJsonArray> &messages = std::nullopt) const;
    AIHeaderSet streamingHeaders(const AIServiceProfile &profile) const;

    // The text of one stream event's data or one raw line; empty when there is nothing to deliver.
    QString parseStreamChunk(const QString &chunk, const AIServiceProfile &profile) const;
    // The same for a stream whose shape is already known (a stream reads every event this way).
    static QString parseStreamChunk(const QString &chunk, AIWireShape shape);
    static QString deltaText(const QJsonObject &event);

    // The body shape (and reading) of a request of this profile; falls back to the protocol's own
    // shape when the endpoint forms no URL.
    AIWireShape wireShape(const AIServiceProfile &profile, const std::optional<QString> &model = std::nullopt,
                          const std::optional<QJsonArray> &messages = std::nullopt) const;
    static AIWireShape wireShapeOfURL(AIProtocolType protocol, const QUrl &url);

    // The max-tokens value actually written: clamped to 1…8192; absent stays absent unless the
    // model name contains "qwen", which gets 8192.
    static std::optional<int> effectiveMaxTokens(std::optional<int> maxTokens, const QString &model);

private:
    QNetworkAccessManager &network() const;

    QNetworkAccessManager *m_network;
};

} // namespace orvelle
