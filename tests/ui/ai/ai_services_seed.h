#pragma once
// The three AI services the screenshots of the AI screens show (a local Ollama by default, two
// cloud services), with the reply scenario bound to the last one.
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"

namespace orvelle::test {

inline void seedAIServices(UserPreferences &preferences)
{
    const QDateTime now = clock::now();
    QList<AIServiceProfile> list{
        AIServiceProfile::make(uuid::create(), QStringLiteral("Local Ollama"), AIProtocolType::ollama, std::nullopt,
                               QString(), QStringLiteral("qwen2.5:7b"), std::nullopt, true, now, now),
        AIServiceProfile::make(uuid::create(), QStringLiteral("OpenAI"), AIProtocolType::openAI, std::nullopt,
                               QString(), QStringLiteral("gpt-4o-mini"), std::nullopt, false, now, now),
        AIServiceProfile::make(uuid::create(), QStringLiteral("Claude"), AIProtocolType::claude, std::nullopt,
                               QString(), QStringLiteral("claude-3-5-haiku-latest"), std::nullopt, false, now, now),
    };
    preferences.setAIServiceProfiles(list);
    preferences.saveScenarioBinding({AIScenario::emailReply, list.at(2).id, QString(), 20.0});
}

} // namespace orvelle::test
