/*
 * Builds the data and the widget that the rule editor's tests and screenshots work on. Both
 * constructors end in prepare(), which needs the seeded account to attach its folders to; after
 * that addRule() saves rules through the real service, and makeView() puts an editor over the same
 * service and store. The mailbox creation handed to the editor reaches no server and just notes
 * the name in a shared list.
 */
#include "rules_ui_support.h"

#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "platform/uuid.h"
#include "rules/email_rule_service.h"
#include "store/email_store.h"
#include "test_await.h"
#include "ui/rulesui/email_rule_management_view.h"
#include "viewmodel/rule_editor_model.h"

namespace orvelle::test {

RulesScreen::RulesScreen(UiTestFixture &f, int messages)
    : fixture(f), seed(f.seed(messages)), created(std::make_shared<QStringList>())
{
    prepare();
}

RulesScreen::RulesScreen(UiTestFixture &f, MailSeedResult seeded)
    : fixture(f), seed(seeded), created(std::make_shared<QStringList>())
{
    prepare();
}

void RulesScreen::prepare()
{
    UiTestFixture &f = fixture;
    rules = std::make_shared<EmailRuleService>(f.database(), EmailRuleService::Hooks{});
    await(f.store().loadAccounts());
    f.database().write([&](SqliteConnection &c) {
        for (const char *path : {"Work", "archive", "Projects/alpha"}) {
            const QString p = QString::fromLatin1(path);
            EmailFolderRow::upsert(c,
                                   EmailFolder(MailSeed::stableId(QStringLiteral("rules-folder:") + p), seed.account, p,
                                               EmailFolderType::custom, p, 0, 0));
        }
    });
    // The folders were written straight to the database, so the store has to load them afterwards
    // to know them.
    await(f.store().loadFolders());
}

EmailRule RulesScreen::addRule(const QString &name, std::function<void(EmailRule &)> adjust)
{
    const int n = ++rulesAdded;
    EmailRule r;
    r.id = MailSeed::stableId(QStringLiteral("rule:") + name);
    r.accountId = seed.account;
    r.name = name;
    r.conditions.fromContains = QStringLiteral("example");
    // Each rule is dated one second later than the one before, +1 s, +2 s and so on, so rules
    // added in quick succession still have an order.
    r.createdAt = clock::now().addSecs(n);
    r.updatedAt = r.createdAt;
    // The adjustment runs last, so it can replace the defaults set above.
    if (adjust)
        adjust(r);
    await(rules->saveRule(r));
    return r;
}

ui::EmailRuleManagementView *RulesScreen::makeView(bool embedded, std::optional<QString> prefillFrom,
                                                   std::function<void(RuleEditorModel::Services &)> adjust)
{
    // The callback holds its own reference to the list, so recording works even after this object
    // is gone.
    auto list = created;
    auto services = RuleEditorModel::servicesOver(
        *rules, fixture.store(), [list](EmailAccount, QString name) -> QCoro::Task<Result<QString, EmailServiceError>> {
            list->append(name);
            co_return name;
        });
    if (adjust)
        adjust(services);
    auto *model = new RuleEditorModel(std::move(services), embedded, std::nullopt, std::move(prefillFrom));
    return new ui::EmailRuleManagementView(model, fixture.store());
}

} // namespace orvelle::test
