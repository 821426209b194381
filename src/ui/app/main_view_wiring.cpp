/*
 * Completes the main view's table of action hooks with default operations and stores it, along
 * with a creator for the settings view. Each default goes in only where the hook is still empty,
 * so what another part installed earlier wins. Most defaults hold no state: they forward to the
 * view model passed in with the call. The message window hook is the exception, as it keeps a
 * reference to the window manager.
 */
#include "ui/app/main_view_wiring.h"

#include "ui/app/app_views.h"
#include "ui/app/email_window_manager.h"
#include "ui/mainwindow/main_view_sheets.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>

namespace orvelle::ui {

MainViewActions withShellMainViewActions(MainViewActions actions, EmailWindowManager &windows)
{
    if (!actions.openMessageWindow) {
        // The stored hook can outlive the manager. QPointer turns null when the manager is
        // destroyed, and the hook then does nothing instead of calling a dead object.
        QPointer<EmailWindowManager> manager(&windows);
        actions.openMessageWindow = [manager](const EmailMessage &message, bool showChat) {
            if (manager)
                manager->openWindow(message, showChat);
        };
    }
    // The view model's own operations, for the hooks no other part installed.
    if (!actions.editDraft)
        actions.editDraft = [](EmailViewModel &vm, const EmailMessage &draft) { vm.editDraft(draft); };
    if (!actions.makeReplyDraft)
        actions.makeReplyDraft = [](EmailViewModel &vm, const EmailMessage &message, ReplyDraft::ReplyType type) {
            vm.makeReplyDraft(message, type);
        };
    // A prepared reply (a chat answer, a suggestion) becomes the body of the reply draft.
    if (!actions.updateReplyDraft)
        actions.updateReplyDraft = [](EmailViewModel &vm, const QString &body) {
            // Only the body is passed on; the first four arguments stay unset.
            vm.updateReplyDraft(std::nullopt, std::nullopt, std::nullopt, std::nullopt, body);
        };
    if (!actions.startNewMessage)
        actions.startNewMessage = [](EmailViewModel &vm) { vm.startNewMessage(); };
    if (!actions.deleteMessage)
        actions.deleteMessage = [](EmailViewModel &vm, EmailMessage message, bool deleteOnServer) {
            return vm.deleteMessage(std::move(message), deleteOnServer);
        };
    if (!actions.deleteSelectedMessages)
        actions.deleteSelectedMessages = [](EmailViewModel &vm, bool deleteOnServer) {
            return vm.deleteSelectedMessages(deleteOnServer);
        };
    if (!actions.archiveMessage)
        actions.archiveMessage = [](EmailViewModel &vm, EmailMessage message) {
            return vm.archiveMessage(std::move(message));
        };
    if (!actions.removeAITag)
        actions.removeAITag = [](EmailViewModel &vm, QString tag, EmailMessage message) {
            // The view model takes the message's id here, while delete and archive hand over the
            // whole message.
            return vm.removeAITag(std::move(tag), message.id);
        };
    if (!actions.markAllMessagesAsRead)
        actions.markAllMessagesAsRead = [](EmailViewModel &vm, EmailAccount account) {
            return vm.markAllMessagesAsRead(account.id);
        };
    if (!actions.toggleMultiSelectMode)
        actions.toggleMultiSelectMode = [](EmailViewModel &vm) { vm.toggleMultiSelectMode(); };
    if (!actions.toggleSelection)
        actions.toggleSelection = [](EmailViewModel &vm, const QUuid &id) { vm.toggleSelection(id); };
    if (!actions.extendSelection)
        actions.extendSelection = [](EmailViewModel &vm, const QUuid &id) { vm.extendSelection(id); };
    return actions;
}

void installMainViewWiring(EmailWindowManager &windows)
{
    // Reads the current table, fills its gaps and stores it back. Running it again finds the hooks
    // filled and keeps them, so message windows stay bound to the first manager.
    setMainViewActions(withShellMainViewActions(mainViewActions(), windows));
    if (!hasSettingsViewCreator())
        setSettingsViewCreator([](EmailView &, const QString &tab, QWidget *parent) {
            // A tab key that names no tab opens the quick tab.
            return makeSettingsView(settingsTabFromKey(tab).value_or(SettingsTab::quick), parent);
        });
}

} // namespace orvelle::ui
