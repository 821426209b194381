#pragma once
// The rule editor over a fixture's database and store: a real rule service, a server side that
// only records the CREATE it was asked for, and a few rules and folders to show.
#include "model/email_rule.h"
#include "ui_test_fixture.h"
#include "viewmodel/rule_editor_model.h"

#include <QStringList>
#include <memory>

namespace orvelle {
class EmailRuleService;
}

namespace orvelle::ui {
class EmailRuleManagementView;
}

namespace orvelle::test {

struct RulesScreen {
    UiTestFixture &fixture;
    MailSeedResult seed;
    std::shared_ptr<EmailRuleService> rules;
    std::shared_ptr<QStringList> created; // mailboxes the fake server was asked to create
    int rulesAdded = 0;

private:
    void prepare();

public:
    // Seeds `messages`, loads the store and adds the folders Work, archive and Projects/alpha.
    RulesScreen(UiTestFixture &fixture, int messages);
    // Over a database the caller seeded already.
    RulesScreen(UiTestFixture &fixture, MailSeedResult seeded);
    EmailRule addRule(const QString &name, std::function<void(EmailRule &)> adjust = {});
    ui::EmailRuleManagementView *makeView(bool embedded, std::optional<QString> prefillFrom = std::nullopt,
                                          std::function<void(RuleEditorModel::Services &)> adjust = {});
};

} // namespace orvelle::test
