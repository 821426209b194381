/*
 * Builds the page for a settings tab. makeSettingsTabPage() first looks for a registered factory
 * and turns to makeDefaultPage() when there is none, then stamps the page with its tab's identity.
 * Registrations live in one table for the whole process, so a change affects pages built later and
 * not one already shown.
 */
#include "ui/settings/settings_tab_pages.h"

#include "ui/settings/account_views.h"
#include "ui/settings/ai_model_settings_tab.h"
#include "ui/settings/data_other_settings_tab.h"
#include "ui/settings/feature_toggles_tab.h"
#include "ui/settings/quick_settings_tab.h"
#include "ui/settings/settings_view_slots.h"

#include <QHash>
#include <QWidget>

namespace orvelle::ui {

namespace {
QHash<int, SettingsTabPageFactory> &registered()
{
    static QHash<int, SettingsTabPageFactory> factories;
    return factories;
}

QWidget *makeDefaultPage(SettingsTab tab, QWidget *parent)
{
    switch (tab) {
    case SettingsTab::quick:
        return new QuickSettingsTab(parent);
    case SettingsTab::features:
        return new FeatureTogglesTab(parent);
    case SettingsTab::accounts:
        return new AccountSettingsTab(parent);
    case SettingsTab::aiModel:
        return new AIModelSettingsTab(parent);
    case SettingsTab::email:
        return settings_slots::makePlaceholder(QStringLiteral("EmailSettingsTab"), parent);
    case SettingsTab::rules:
        return settings_slots::makeRuleManagementView({}, parent);
    case SettingsTab::signatures:
        return settings_slots::makeSignatureView(parent);
    case SettingsTab::mcp:
        return settings_slots::makeMCPSettingsTab(parent);
    case SettingsTab::data:
        return new DataOtherSettingsTab(parent);
    }
    return nullptr;
}
} // namespace

void setSettingsTabPageFactory(SettingsTab tab, SettingsTabPageFactory factory)
{
    // An earlier entry for the tab is replaced; an empty factory is stored too, but counts as none
    // when the page is made.
    registered().insert(int(tab), std::move(factory));
}

void resetSettingsTabPageFactory(SettingsTab tab)
{
    registered().remove(int(tab));
}

QWidget *makeSettingsTabPage(SettingsTab tab, QWidget *parent)
{
    const auto found = registered().constFind(int(tab));
    QWidget *page = found != registered().constEnd() && *found ? (*found)(parent) : makeDefaultPage(tab, parent);
    // A factory has to return a widget, never null: the property is set on whatever comes back.
    page->setProperty("settingsTabIdentity", settingsTabIdentity(tab));
    return page;
}

} // namespace orvelle::ui
