#pragma once
// EmailRuleAIService: the assistant that drafts script rules with the user's AI provider. It asks
// for a new rule function (with the shipped template as reference) or a new version of a function
// of the default rules file, cuts the reply down to its code, and test-runs code on a sample
// message in a sandbox of its own (EmailRuleEngine::testRuleCode), so a draft is never installed
// until the user saves it. The AI profile is the one of the compose scenario.
//
// Main thread. Chat failures reach the caller unchanged, as the chat client reported them.
// The preferences, the engine and the chat client must outlive the service.
#include "model/email_message.h"
#include "platform/result.h"
#include "rules/rule_chat_client.h"

#include <QCoroTask>
#include <QString>
#include <optional>
#include <utility>

namespace orvelle {

class UserPreferences;
class EmailRuleEngine;

class EmailRuleAIService
{
public:
    using TestResult = std::pair<bool, std::optional<QString>>;

    static EmailRuleAIService &shared();
    // Null chat client: the installed one (RuleChatClient::installed()), looked up per request.
    EmailRuleAIService(UserPreferences &preferences, EmailRuleEngine &ruleEngine, RuleChatClient *chat = nullptr);

    QCoro::Task<Result<QString, RuleChatError>> generateRule(QString request);
    QCoro::Task<Result<QString, RuleChatError>> updateRule(QString ruleName, QString request);
    QCoro::Task<TestResult> testRule(QString code);
    QString currentRulesCode(const QString &ruleName) const;
    static QString ruleTemplate();
    static QString extractCode(const QString &reply);

    // The prompts, exactly as sent.
    static QString generatePrompt(const QString &request, const QString &templateText);
    static QString updatePrompt(const QString &ruleName, const QString &currentCode, const QString &request);
    static EmailMessage sampleMessage();

private:
    QCoro::Task<Result<QString, RuleChatError>> ask(QString prompt);

    UserPreferences &m_preferences;
    EmailRuleEngine &m_ruleEngine;
    RuleChatClient *m_chat;
};

} // namespace orvelle
