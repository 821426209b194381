/*
 * Holds one process-wide chat client and substitutes an always-failing one while none is set, so
 * installed() has an object to return.
 */
#include "rules/rule_chat_client.h"

namespace orvelle {

namespace {

class UnavailableChatClient : public RuleChatClient
{
public:
    QCoro::Task<Result<QString, RuleChatError>> sendChat(QJsonArray, AIServiceProfile, QString, double) override
    {
        co_return RuleChatError{QStringLiteral("AI 服务不可用"), {}};
    }
};

std::shared_ptr<RuleChatClient> &slot()
{
    static std::shared_ptr<RuleChatClient> client;
    return client;
}

} // namespace

void RuleChatClient::install(std::shared_ptr<RuleChatClient> client)
{
    slot() = std::move(client);
}

RuleChatClient &RuleChatClient::installed()
{
    static UnavailableChatClient unavailable;
    // Installing null brings the fallback back; the returned reference does not own the client.
    if (auto &c = slot())
        return *c;
    return unavailable;
}

} // namespace orvelle
