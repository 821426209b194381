#pragma once
// RuleChatClient: how the rule assistant reaches the user's AI provider. The rules library sits
// beside the AI library, so the composition unit installs an implementation on the process's chat
// client; without one every request fails with "AI 服务不可用".
// A failure carries the chat client's readable text and, in `detail`, its own error value
// unchanged, for callers that know that type. Main thread; the installed client lives until exit.
#include "model/ai_service_profile.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QString>
#include <any>
#include <memory>

namespace orvelle {

struct RuleChatError {
    QString description;
    std::any detail;
};

class RuleChatClient
{
public:
    virtual ~RuleChatClient() = default;
    // One chat request with the profile, the model and the idle timeout in seconds; the reply text.
    virtual QCoro::Task<Result<QString, RuleChatError>> sendChat(QJsonArray messages, AIServiceProfile profile,
                                                                 QString model, double timeoutSeconds) = 0;

    static void install(std::shared_ptr<RuleChatClient> client);
    // The installed client, or one that always fails.
    static RuleChatClient &installed();
};

} // namespace orvelle
