/*
 * Fills the palette's table of callbacks for one window. The selected message is read once, when
 * the table is built, whereas the callbacks look up the selection or account they need at the
 * moment they run. Two small factories make the callbacks that differ only in a setter or a
 * compose kind; the rest are written out. Navigation is handed to coroutines that finish on their
 * own after the callback has returned.
 */
#include "ui/mainwindow/main_view_command_context.h"

#include "database/template_store.h"
#include "preferences/user_preferences.h"
#include "ui/common/app_notifications.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_navigation.h"
#include "ui/mainwindow/main_view_state.h"

#include <QPointer>

namespace orvelle::ui {

search::CommandContext buildCommandContext(EmailView &view, AppNotifications &notifications)
{
    search::CommandContext c;
    // This pointer and the next carry no guard, unlike the callbacks, so they must not be used
    // once the view model is gone.
    c.viewModel = &view.viewModel();
    c.preferences = &view.viewModel().preferences();
    c.selectedMessage = view.viewModel().selectedMessage();
    QPointer<EmailView> w(&view);
    QPointer<AppNotifications> hub(&notifications);
    // Turns a setter of the window state into a callback that calls it with true:
    // flag(&MainViewState::setShowNotesInbox) gives one that opens the notes inbox. Such a
    // callback never closes anything.
    auto flag = [w](void (MainViewState::*set)(bool)) {
        return [w, set] {
            if (w)
                (w->state().*set)(true);
        };
    };
    // The kind is fixed here, while the message is supplied by the palette at the call.
    auto compose = [w](ComposeType::Kind kind) {
        return [w, kind](const EmailMessage &m) {
            if (w)
                w->openCompose(ComposeType::of(kind, m));
        };
    };
    c.openComposeNew = [w] {
        if (w)
            w->openCompose(ComposeType::newMessage());
    };
    c.openComposeReply = compose(ComposeType::Kind::reply);
    c.openComposeReplyAll = compose(ComposeType::Kind::replyAll);
    c.openComposeForward = compose(ComposeType::Kind::forward);
    c.openSettings = [hub] {
        if (hub)
            hub->postOpenSettings();
    };
    c.openAISettings = flag(&MainViewState::setShowAISettings);
    c.openStatsDashboard = flag(&MainViewState::setShowStatsDashboard);
    c.openAccountManagement = flag(&MainViewState::setShowAccountManagement);
    c.openActionInbox = flag(&MainViewState::setShowActionInbox);
    c.openFollowUpInbox = flag(&MainViewState::setShowFollowUpInbox);
    c.openNotesInbox = flag(&MainViewState::setShowNotesInbox);
    c.openShortcutHelp = flag(&MainViewState::setShowCommandShortcutHelp);
    // The live selection, not the one the context was built with.
    c.openAIQA = [w] {
        if (w && w->viewModel().selectedMessage())
            w->state().setShowQAOverlay(true);
    };
    c.triggerSync = [w] {
        if (!w)
            return;
        if (const auto account = w->viewModel().selectedAccount())
            w->viewModel().syncAccount(*account);
    };
    // No test of the window is needed here: the coroutine receives the QPointer and returns false
    // when it is empty.
    c.selectAccount = [w](const EmailAccount &account) { MainViewNavigation::selectAccount(w, account); };
    c.selectFolder = [w](const EmailFolder &folder, const EmailAccount &account) {
        MainViewNavigation::selectFolder(w, account, folder);
    };
    c.setSkin = [w](AppVisualSkin skin) {
        if (w)
            w->viewModel().preferences().setText(Setting::appVisualSkin, rawValue(skin));
    };
    c.setFontScale = [w](AppInterfaceFontScale scale) {
        if (w)
            w->viewModel().preferences().setText(Setting::appInterfaceFontScale, rawValue(scale));
    };
    c.setReadingTheme = [w](EmailReadingThemeMode mode) {
        if (w)
            w->viewModel().preferences().setText(Setting::emailReadingThemeMode, rawValue(mode));
    };
    c.toggleViewMode = [w] {
        if (w)
            w->viewModel().toggleViewMode();
    };
    // A new message filled with the template; a compose window already open keeps its draft.
    c.openComposeWithTemplate = [w](const EmailTemplate &tpl) {
        if (!w)
            return;
        TemplateStore::shared().incrementUsage(tpl);
        // Must be read before openCompose, after which the flag could no longer tell a window that
        // was already open from the new one.
        const bool busy = w->state().showComposeWindow();
        w->openCompose(ComposeType::newMessage());
        // An empty template subject is passed as no value at all, while the body is passed even
        // when empty.
        if (!busy)
            w->viewModel().updateComposeDraft(std::nullopt, std::nullopt, std::nullopt,
                                              tpl.subject.isEmpty() ? std::nullopt : std::optional(tpl.subject),
                                              tpl.body);
    };
    return c;
}

} // namespace orvelle::ui
