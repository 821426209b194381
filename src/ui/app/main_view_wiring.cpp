#include "ui/app/main_view_wiring.h"

#include "ui/app/app_views.h"
#include "ui/app/email_window_manager.h"
#include "ui/mainwindow/main_view_sheets.h"

#include <QPointer>

namespace orvelle::ui {

MainViewActions withShellMainViewActions(MainViewActions actions, EmailWindowManager &windows)
{
    if (!actions.openMessageWindow) {
        QPointer<EmailWindowManager> manager(&windows);
        actions.openMessageWindow = [manager](const EmailMessage &message, bool showChat) {
            if (manager)
                manager->openWindow(message, showChat);
        };
    }
    return actions;
}

void installMainViewWiring(EmailWindowManager &windows)
{
    setMainViewActions(withShellMainViewActions(mainViewActions(), windows));
    if (!hasSettingsViewCreator())
        setSettingsViewCreator([](EmailView &, const QString &tab, QWidget *parent) {
            return makeSettingsView(settingsTabFromKey(tab).value_or(SettingsTab::quick), parent);
        });
}

} // namespace orvelle::ui
