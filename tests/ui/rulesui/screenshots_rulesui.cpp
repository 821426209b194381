// Screenshots of the rule editor: embedded in the settings window, as a sheet, and with the
// new-folder prompt open.
#include "automation/email_webhook_service.h"
#include "database/email_credential_store.h"
#include "platform/memory_secret_store.h"
#include "rules_ui_support.h"
#include "screenshot_registry.h"
#include "store/email_store.h"
#include "test_await.h"
#include "ui/rulesui/email_rule_management_view.h"
#include "ui/rulesui/email_webhook_editor.h"
#include "ui/rulesui/mcp_settings_tab.h"
#include "ui/rulesui/new_folder_prompt.h"
#include "ui/rulesui/rule_script_assistant_view.h"
#include "ui_test_fixture.h"
#include "viewmodel/rule_editor_model.h"

#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Fills the editor with three differing rules, one of them disabled, so that both layouts show the
// same content.
ui::EmailRuleManagementView *rulesView(ScreenshotContext &c, bool embedded)
{
    auto screen = std::make_shared<RulesScreen>(c.fixture, c.seed);
    screen->addRule(QStringLiteral("Newsletters"), [](EmailRule &r) {
        r.conditions.fromContains = QStringLiteral("newsletter");
        r.actions.markAsRead = true;
        r.actions.addTags = {QStringLiteral("news")};
    });
    screen->addRule(QStringLiteral("Invoices"), [](EmailRule &r) {
        // addRule() presets a sender condition; it is cleared here so that the rule depends on
        // subject and attachment alone.
        r.conditions.fromContains.reset();
        r.conditions.subjectContains = QStringLiteral("invoice");
        r.conditions.hasAttachments = true;
        r.actions.markAsImportant = true;
    });
    screen->addRule(QStringLiteral("Old promotions"), [](EmailRule &r) {
        // The sender condition preset by addRule() stays in place for this rule.
        r.isEnabled = false;
        r.actions.delete_ = true;
    });
    ui::EmailRuleManagementView *view = screen->makeView(embedded);
    // The view works on the rule service that the screen holds. The empty slot captures the shared
    // pointer, so the screen lives until the view is destroyed; without it the service would go
    // when this function returns.
    QObject::connect(view, &QObject::destroyed, [screen] {});
    return view;
}

bool loaded(QWidget *w)
{
    // The list may not exist yet or may still be filling, and both cases count as not loaded. The
    // 3 is the number of rules added in rulesView() and has to change with it.
    auto *list = w->findChild<QListView *>(QStringLiteral("ruleList"));
    return list && list->model()->rowCount() == 3;
}

// A webhook service over the fixture's database with secrets in memory; it lives as long as w.
EmailWebhookService *webhookService(ScreenshotContext &c, QObject *owner)
{
    auto credentials = std::make_shared<EmailCredentialStore>(std::make_shared<MemorySecretStore>());
    auto service = std::make_shared<EmailWebhookService>(c.fixture.database(), *credentials);
    // Once the local pointers go out of scope this capture keeps both objects alive. The caller
    // gets a borrowed pointer that is valid until owner is destroyed and must not be deleted.
    QObject::connect(owner, &QObject::destroyed, [credentials, service] {});
    return service.get();
}

QWidget *mcpTab(ScreenshotContext &c)
{
    // The holder carries the service's lifetime. QWidget deletes its children before destroyed is
    // emitted, so the tab is gone before the service it points to.
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    EmailWebhookService *service = webhookService(c, holder);
    // Both webhooks are saved, and each save is awaited, before the tab is built, so the page has
    // rows to show.
    await(service->saveWebhook(MailSeed::stableId(QStringLiteral("webhook:ops")), QStringLiteral("Ops notifier"),
                               QStringLiteral("https://hooks.example.org/mail?token=abc"), std::nullopt, true, false,
                               std::nullopt));
    await(service->saveWebhook(MailSeed::stableId(QStringLiteral("webhook:local")), QStringLiteral("Local script"),
                               QStringLiteral("http://localhost:8080/incoming"), std::nullopt, false, true,
                               std::nullopt));
    layout->addWidget(new ui::MCPSettingsTab(&c.fixture.preferences(), service, &c.fixture.store(), holder));
    return holder;
}

QWidget *webhookEditor(ScreenshotContext &c)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    EmailWebhookService *service = webhookService(c, holder);
    // This webhook exists in memory only and is never saved. Its hasSecret flag is set by hand,
    // with no secret put into the store to go with it.
    EmailWebhook hook;
    hook.id = MailSeed::stableId(QStringLiteral("webhook:edit"));
    hook.name = QStringLiteral("Ops notifier");
    hook.url = QStringLiteral("https://hooks.example.org/mail");
    hook.hasSecret = true;
    auto *editor = new ui::EmailWebhookEditor(*service, hook, c.fixture.store().accounts(), {}, holder);
    // Qt::Widget takes away the window type, so the editor is laid out inside the holder instead
    // of opening as a window of its own.
    editor->setWindowFlags(Qt::Widget);
    layout->addWidget(editor);
    return holder;
}

} // namespace

// The page counts as ready as soon as one webhook row is found; the second one is not waited for.
ORVELLE_SCREENSHOT(settingsMcp, {QStringLiteral("settings-mcp"), QSize(760, 1100), mcpTab, [](QWidget *w) {
                                     auto *list = w->findChild<QWidget *>(QStringLiteral("webhookRow"));
                                     return list != nullptr;
                                 }})
ORVELLE_SCREENSHOT(webhookEditorShot, {QStringLiteral("webhook-editor"), QSize(520, 520), webhookEditor, nullptr})
ORVELLE_SCREENSHOT(rulesEmbedded,
                   {QStringLiteral("rules-embedded"), QSize(820, 620),
                    [](ScreenshotContext &c) -> QWidget * { return rulesView(c, true); }, loaded})
ORVELLE_SCREENSHOT(rulesSheet,
                   {QStringLiteral("rules-sheet"), QSize(900, 680),
                    [](ScreenshotContext &c) -> QWidget * { return rulesView(c, false); }, loaded})
ORVELLE_SCREENSHOT(rulesNewFolder,
                   {QStringLiteral("rules-new-folder"), QSize(420, 200),
                    [](ScreenshotContext &) -> QWidget * {
                        // The prompt is created without a parent and handed to the caller. The
                        // slash in the name shows a nested folder being typed.
                        auto *prompt = new ui::NewFolderPrompt;
                        prompt->nameField()->setText(QStringLiteral("Clients/ACME"));
                        return prompt;
                    },
                    nullptr})
ORVELLE_SCREENSHOT(rulesScript,
                   {QStringLiteral("rules-script"), QSize(760, 560),
                    [](ScreenshotContext &) -> QWidget * {
                        // Only the two fields are filled in; no request is started, so the picture
                        // shows the view before any answer.
                        auto *view = new ui::RuleScriptAssistantView;
                        view->requestField()->setText(QStringLiteral("Invoices from ACME are important"));
                        view->ruleNameField()->setText(QStringLiteral("markInvoices"));
                        return view;
                    },
                    nullptr})
