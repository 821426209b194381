/*
 * Connects a question service and a rule service to a UiTestFixture, with a loopback provider as
 * the only AI profile, then seeds mail and loads it into the store. The constructor waits for each
 * load, so a test or scene finds the message ready at once. Sample rules come on request and
 * belong to that message's account. The destructor runs the event loop's leftover work while the
 * members still exist.
 */
#include "chat_fixture.h"

#include "mail_seed.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "ui_test_fixture.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <functional>

namespace orvelle::test {

ChatFixture::ChatFixture(UiTestFixture &fixture)
{
    fake.setKey(QStringLiteral("sk-ui-key"));
    AIServiceProfile p = AIServiceProfile::make(uuid::create(), QStringLiteral("Fake"), AIProtocolType::openAI,
                                                fake.base() + QStringLiteral("/v1"), QStringLiteral("sk-ui-key"),
                                                QStringLiteral("m"), 30.0, true, clock::now(), clock::now());
    // With the bindings cleared, no scenario names another profile and the default below is the
    // one left to use.
    fixture.preferences().setAIScenarioBindings({});
    fixture.preferences().setAIServiceProfiles({p});
    qa = std::make_unique<EmailQAService>(nullptr, &fixture.preferences(), &fixture.store());
    rules = std::make_unique<EmailRuleService>(fixture.database(), EmailRuleService::Hooks{});
    executor = std::make_unique<RuleCommandExecutor>(*rules);
    const MailSeedResult seeded = fixture.seed(12);
    QCoro::waitFor(fixture.store().loadAccounts());
    QCoro::waitFor(fixture.store().loadFolders());
    QCoro::waitFor(fixture.store().loadMessages(seeded.inbox));
    // The dereference needs the three loads above to have finished; the id is worked out again
    // from the seed's own label.
    message = *fixture.store().message(MailSeed::stableId(QStringLiteral("inbox:0")));
}

void ChatFixture::addSampleRules()
{
    const auto add = [this](const QString &name, int order, const std::function<void(EmailRule &)> &adjust) {
        EmailRule r;
        r.id = MailSeed::stableId(QStringLiteral("rule:") + name);
        r.accountId = message.accountId;
        r.name = name;
        r.conditions.fromContains = QStringLiteral("example");
        // Offsets of 1, 2 and 3 seconds keep the creation times apart and in call order, even if
        // the clock stands still.
        r.createdAt = clock::now().addSecs(order);
        r.updatedAt = r.createdAt;
        // Runs after the defaults, so a rule can replace them, as Invoices does by dropping the
        // sender condition.
        adjust(r);
        QCoro::waitFor(rules->saveRule(r));
    };
    add(QStringLiteral("Newsletters"), 1, [](EmailRule &r) {
        r.conditions.fromContains = QStringLiteral("newsletter");
        r.actions.markAsRead = true;
        r.actions.addTags = {QStringLiteral("news")};
    });
    add(QStringLiteral("Invoices"), 2, [](EmailRule &r) {
        r.conditions.fromContains.reset();
        r.conditions.subjectContains = QStringLiteral("invoice");
        r.conditions.hasAttachments = true;
        r.actions.markAsImportant = true;
    });
    add(QStringLiteral("Old promotions"), 3, [](EmailRule &r) {
        r.isEnabled = false;
        r.actions.delete_ = true;
    });
}

ChatFixture::~ChatFixture()
{
    // A view closed mid-answer hangs up at once; its request's task ends on the event loop's next
    // turn. Run that turn, as the application would, so no task stays suspended past the test.
    QCoreApplication::processEvents();
    // Deferred deletes are sent explicitly, because processEvents alone does not promise to run
    // them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace orvelle::test
