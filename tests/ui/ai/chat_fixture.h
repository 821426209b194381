#pragma once
// The AI chat and the Q&A overlay over a UiTestFixture: a loopback provider as the default AI
// service, the question service and the rule service on the fixture's database, and a message of
// the seeded inbox loaded in the store.
#include "../../core/ai/fake_ai_provider.h"
#include "ai/email_qa_service.h"
#include "aipanels/rule_command.h"
#include "rules/email_rule_service.h"

#include <memory>

namespace orvelle::test {

class UiTestFixture;

struct ChatFixture {
    explicit ChatFixture(UiTestFixture &fixture);
    ~ChatFixture();
    // Three rules of the message's account, as the rule editor's scenes show them: a filled rule
    // list for the rule commands.
    void addSampleRules();
    FakeAIProvider fake;
    std::unique_ptr<EmailQAService> qa;
    std::unique_ptr<EmailRuleService> rules;
    std::unique_ptr<RuleCommandExecutor> executor;
    EmailMessage message;
};

} // namespace orvelle::test
