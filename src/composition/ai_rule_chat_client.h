#pragma once
// The rule assistant's chat client on the AI subsystem's ChatAIService: the reply text, or the
// chat client's AIError (in RuleChatError::detail) with its description. Main thread.
#include "rules/rule_chat_client.h"

namespace orvelle {

class ChatAIService;

class AIRuleChatClient : public RuleChatClient
{
public:
    // Null: ChatAIService::shared(). The service must outlive the client.
    explicit AIRuleChatClient(ChatAIService *chat = nullptr);
    QCoro::Task<Result<QString, RuleChatError>> sendChat(QJsonArray messages, AIServiceProfile profile, QString model,
                                                         double timeoutSeconds) override;

private:
    ChatAIService *m_chat;
};

} // namespace orvelle
