/*
 * Forwards a rule-assistant chat to the AI chat service and reduces the outcome to the reply's
 * text, or to an error pairing a readable sentence with the original AIError.
 */
#include "composition/ai_rule_chat_client.h"

#include "ai/chat_ai_service.h"

namespace orvelle {

AIRuleChatClient::AIRuleChatClient(ChatAIService *chat) : m_chat(chat) {}

QCoro::Task<Result<QString, RuleChatError>> AIRuleChatClient::sendChat(QJsonArray messages, AIServiceProfile profile,
                                                                       QString model, double timeoutSeconds)
{
    // Chosen per call, so building the client never touches the shared service.
    ChatAIService &chat = m_chat ? *m_chat : ChatAIService::shared();
    auto sending = chat.sendChat(std::move(messages), std::move(profile), model, timeoutSeconds);
    auto reply = co_await sending;
    if (!reply.ok())
        co_return RuleChatError{reply.error().description(), reply.error()};
    co_return reply.value().text;
}

} // namespace orvelle
