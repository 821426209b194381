// Runs when the desktop module loads, before any window exists.
#include "aipanels/ai_connection_tester.h"
#include "preferences/user_preferences.h"
#include "ui/ai/ai_scenario_mapping_view.h"
#include "ui/ai/ai_service_management_view.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "ui/rulesui/email_rule_management_view.h"
#include "ui/rulesui/mcp_settings_tab.h"
#include "ui/settings/email/email_settings_tab.h"
#include "ui/settings/settings_tab_pages.h"
#include "ui/settings/settings_view_slots.h"
#include "ui/signatures/email_signature_view.h"

namespace orvelle::ui {

namespace {

// Initialising this constant is what runs the lambda while the module loads; the value itself
// carries nothing. Every widget is created inside a factory body, so none is constructed at load
// time, when a QWidget could not yet exist without a QApplication.
const bool installed = [] {
    setSettingsTabPageFactory(SettingsTab::email, [](QWidget *parent) -> QWidget * {
        auto *tab = new EmailSettingsTab(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, parent);
        tab->setRuleSheetOpener([](QWidget *p) { EmailRuleManagementView::openSheet(p); });
        return tab;
    });
    settings_slots::installRuleManagementView([](const settings_slots::RuleManagementOptions &options,
                                                 QWidget *parent) -> QWidget * {
        // An empty prefill means no prefill: "" becomes nullopt, while "Invoice" is passed on as
        // an optional holding "Invoice".
        const auto text = [](const QString &t) { return t.isEmpty() ? std::nullopt : std::optional<QString>(t); };
        return EmailRuleManagementView::create(options.isEmbedded, options.initialAccountId,
                                               text(options.prefilledSender), text(options.prefilledSubject), parent);
    });
    settings_slots::installMCPSettingsTab(
        [](QWidget *parent) -> QWidget * { return new MCPSettingsTab(nullptr, nullptr, nullptr, parent); });
    settings_slots::installSignatureView(
        [](QWidget *parent) -> QWidget * { return new EmailSignatureView(false, nullptr, parent); });
    settings_slots::installAIServiceManagementView([](QWidget *parent) -> QWidget * {
        // Constructed when this factory first runs, then reused by every later management view. As
        // a function-local static it lasts until the program exits, so it outlives the views that
        // receive it.
        static AiConnectionTester tester;
        return new AIServiceManagementView(UserPreferences::shared(), tester, nullptr, parent);
    });
    settings_slots::installAIScenarioMappingView(
        [](QWidget *parent) -> QWidget * { return new AIScenarioMappingView(UserPreferences::shared(), parent); });
    return true;
}();

} // namespace

} // namespace orvelle::ui
