#include "chat_fixture.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui_test_fixture.h"

#include <QCoreApplication>
#include <QCoroTask>

namespace orvelle::test {

ChatFixture::ChatFixture(UiTestFixture &fixture)
{
    fake.setKey(QStringLiteral("sk-ui-key"));
    AIServiceProfile p = AIServiceProfile::make(uuid::create(), QStringLiteral("Fake"), AIProtocolType::openAI,
                                                fake.base() + QStringLiteral("/v1"), QStringLiteral("sk-ui-key"),
                                                QStringLiteral("m"), 30.0, true, clock::now(), clock::now());
    fixture.preferences().setAIScenarioBindings({});
    fixture.preferences().setAIServiceProfiles({p});
    qa = std::make_unique<EmailQAService>(nullptr, &fixture.preferences(), &fixture.store());
    rules = std::make_unique<EmailRuleService>(fixture.database(), EmailRuleService::Hooks{});
    executor = std::make_unique<RuleCommandExecutor>(*rules);
    const MailSeedResult seeded = fixture.seed(12);
    QCoro::waitFor(fixture.store().loadAccounts());
    QCoro::waitFor(fixture.store().loadFolders());
    QCoro::waitFor(fixture.store().loadMessages(seeded.inbox));
    message = *fixture.store().message(MailSeed::stableId(QStringLiteral("inbox:0")));
}

ChatFixture::~ChatFixture()
{
    // A view closed mid-answer hangs up at once; its request's task ends on the event loop's next
    // turn. Run that turn, as the application would, so no task stays suspended past the test.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace orvelle::test
