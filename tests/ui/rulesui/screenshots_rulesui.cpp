// Screenshots of the rule editor: embedded in the settings window, as a sheet, and with the
// new-folder prompt open.
#include "rules_ui_support.h"
#include "screenshot_registry.h"
#include "ui/rulesui/email_rule_management_view.h"
#include "ui/rulesui/new_folder_prompt.h"
#include "viewmodel/rule_editor_model.h"

#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>

using namespace orvelle;
using namespace orvelle::test;

namespace {

ui::EmailRuleManagementView *rulesView(ScreenshotContext &c, bool embedded)
{
    auto screen = std::make_shared<RulesScreen>(c.fixture, c.seed);
    screen->addRule(QStringLiteral("Newsletters"), [](EmailRule &r) {
        r.conditions.fromContains = QStringLiteral("newsletter");
        r.actions.markAsRead = true;
        r.actions.addTags = {QStringLiteral("news")};
    });
    screen->addRule(QStringLiteral("Invoices"), [](EmailRule &r) {
        r.conditions.fromContains.reset();
        r.conditions.subjectContains = QStringLiteral("invoice");
        r.conditions.hasAttachments = true;
        r.actions.markAsImportant = true;
    });
    screen->addRule(QStringLiteral("Old promotions"), [](EmailRule &r) {
        r.isEnabled = false;
        r.actions.delete_ = true;
    });
    ui::EmailRuleManagementView *view = screen->makeView(embedded);
    QObject::connect(view, &QObject::destroyed, [screen] {});
    return view;
}

bool loaded(QWidget *w)
{
    auto *list = w->findChild<QListView *>(QStringLiteral("ruleList"));
    return list && list->model()->rowCount() == 3;
}

} // namespace

ORVELLE_SCREENSHOT(rulesEmbedded,
                   {QStringLiteral("rules-embedded"), QSize(820, 620),
                    [](ScreenshotContext &c) -> QWidget * { return rulesView(c, true); }, loaded})
ORVELLE_SCREENSHOT(rulesSheet,
                   {QStringLiteral("rules-sheet"), QSize(900, 680),
                    [](ScreenshotContext &c) -> QWidget * { return rulesView(c, false); }, loaded})
ORVELLE_SCREENSHOT(rulesNewFolder,
                   {QStringLiteral("rules-new-folder"), QSize(420, 200),
                    [](ScreenshotContext &) -> QWidget * {
                        auto *prompt = new ui::NewFolderPrompt;
                        prompt->nameField()->setText(QStringLiteral("Clients/ACME"));
                        return prompt;
                    },
                    nullptr})
