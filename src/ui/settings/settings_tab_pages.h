#pragma once
// The page each settings tab shows. This is the one place a tab's page is registered: a factory
// per tab, replaced by setSettingsTabPageFactory (the last registration wins). Until a tab's
// owner registers one, the tab shows the default below: this library's own pages for quick,
// features, accounts, aiModel and data; the slot views (settings_view_slots.h) for rules,
// signatures and mcp; a placeholder for email. The window builds a fresh page at every selection.
// Main thread only.
#include "ui/settings/settings_tab.h"

#include <functional>

class QWidget;

namespace orvelle::ui {

using SettingsTabPageFactory = std::function<QWidget *(QWidget *parent)>;

void setSettingsTabPageFactory(SettingsTab tab, SettingsTabPageFactory factory);
// Puts the default back.
void resetSettingsTabPageFactory(SettingsTab tab);
// A new page for the tab; its property "settingsTabIdentity" holds the tab's identity.
QWidget *makeSettingsTabPage(SettingsTab tab, QWidget *parent = nullptr);

} // namespace orvelle::ui
