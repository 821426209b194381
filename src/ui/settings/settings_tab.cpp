/*
 * Answers questions about a tab from one constant table. entry() finds the row, the title key is
 * built from the row's identity and the subtitle key from the title key, so renaming an identity
 * also changes both text keys.
 */
#include "ui/settings/settings_tab.h"

#include "ui/common/ui_text.h"

namespace orvelle::ui {

namespace {
struct TabEntry {
    SettingsTab tab;
    const char *identity;
    const char *symbol;
};
// Rows stand in the order of the SettingsTab values, because entry() uses the value as the index;
// a new tab needs its row at the same position.
constexpr TabEntry kTabs[] = {
    {SettingsTab::quick, "quick", "bolt.fill"},           {SettingsTab::features, "features", "puzzlepiece.fill"},
    {SettingsTab::accounts, "accounts", "person.2.fill"}, {SettingsTab::aiModel, "aiModel", "cpu"},
    {SettingsTab::email, "email", "envelope.fill"},       {SettingsTab::rules, "rules", "slider.horizontal.3"},
    {SettingsTab::signatures, "signatures", "signature"}, {SettingsTab::mcp, "mcp", "terminal.fill"},
    {SettingsTab::data, "data", "folder.fill"},
};

const TabEntry &entry(SettingsTab tab)
{
    return kTabs[int(tab)];
}
} // namespace

QList<SettingsTab> allSettingsTabs()
{
    QList<SettingsTab> tabs;
    for (const TabEntry &e : kTabs)
        tabs.append(e.tab);
    return tabs;
}

QString settingsTabIdentity(SettingsTab tab)
{
    return QString::fromLatin1(entry(tab).identity);
}

QString settingsTabTitleKey(SettingsTab tab)
{
    return QStringLiteral("settings.tab.") + settingsTabIdentity(tab);
}

QString settingsTabSubtitleKey(SettingsTab tab)
{
    return settingsTabTitleKey(tab) + QStringLiteral(".subtitle");
}

QString settingsTabIconName(SettingsTab tab)
{
    return QString::fromLatin1(entry(tab).symbol);
}

QString settingsTabTitle(SettingsTab tab)
{
    return text(settingsTabTitleKey(tab));
}

QString settingsTabSubtitle(SettingsTab tab)
{
    return text(settingsTabSubtitleKey(tab));
}

} // namespace orvelle::ui
