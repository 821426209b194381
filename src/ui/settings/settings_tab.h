#pragma once
// The nine tabs of the settings window, in order, with their title and subtitle keys, symbol and
// identity. Pure.
#include "ui/app/app_views.h"

#include <QList>
#include <QString>

namespace orvelle::ui {

// SettingsTab (quick, features, accounts, aiModel, email, rules, signatures, mcp, data) is the
// shell's own enumeration (app_views.h), so presenters below this library can name a tab.

QList<SettingsTab> allSettingsTabs();
// "quick", "features", ... (also the object name of the tab's page).
QString settingsTabIdentity(SettingsTab tab);
QString settingsTabTitleKey(SettingsTab tab);    // "settings.tab.<identity>"
QString settingsTabSubtitleKey(SettingsTab tab); // "settings.tab.<identity>.subtitle"
QString settingsTabIconName(SettingsTab tab);
// The looked-up texts; a key the tables lack shows the key.
QString settingsTabTitle(SettingsTab tab);
QString settingsTabSubtitle(SettingsTab tab);

} // namespace orvelle::ui
