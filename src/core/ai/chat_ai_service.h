#pragma once
// The HTTP client through which the AI mail features reach a provider: a message list sent to a
// profile, answered whole (sendChat) or as a stream of text pieces (streamChat). Callers resolve
// the profile, model and timeout of their scenario; absent ones fall back to the profile's own.
// Only status 200 is success; nothing is retried. URLs, headers and bodies are never logged.
// No state between calls; main thread only. The adapter and the manager must outlive the service.
#include "ai/ai_error.h"
#include "ai/ai_service_adapter.h"
#include "ai/chat_ai_stream.h"
#include "model/ai_service_profile.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QJsonArray>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace orvelle {

class ChatAIService
{
public:
    // None: the shared adapter and the subsystem's shared manager.
    explicit ChatAIService(AIServiceAdapter *adapter = nullptr, QNetworkAccessManager *network = nullptr);
    virtual ~ChatAIService();
    static ChatAIService &shared();

    // `timeoutSeconds` is an idle timeout: a provider that keeps sending never times out.
    virtual QCoro::Task<Result<AIReply, AIError>> sendChat(QJsonArray messages, AIServiceProfile profile,
                                                           std::optional<QString> model = std::nullopt,
                                                           std::optional<double> timeoutSeconds = std::nullopt);
    // The request is running when this returns; failures arrive through the stream.
    virtual std::unique_ptr<ChatAIStream> streamChat(QJsonArray messages, AIServiceProfile profile,
                                                     std::optional<QString> model = std::nullopt,
                                                     std::optional<double> timeoutSeconds = std::nullopt,
                                                     std::optional<QString> systemPrompt = std::nullopt);

    // The native DashScope form of a message list: whole (sendChat) rewrites text and every known
    // media part; text-only (streamChat) rewrites only text contents.
    static QJsonArray dashScopeNativeMessages(const QJsonArray &messages, bool textOnly);

private:
    AIServiceAdapter &adapter() const;
    QNetworkAccessManager &network() const;

    AIServiceAdapter *m_adapter;
    QNetworkAccessManager *m_network;
};

} // namespace orvelle
