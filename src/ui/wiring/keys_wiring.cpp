/*
 * Turns key presses in a main window into actions by giving the window's action table a
 * keyboardShortcut handler. The handler finds or creates the window's EmailKeyboardShortcuts
 * object, converts the Qt event and lets that object decide. What a key then does comes from the
 * hooks: some act on the window through a guarded pointer, while reply-later and waiting-on go
 * straight to the shared follow-up service.
 */
#include "ui/wiring/keys_wiring.h"

#include "followup/email_follow_up_service.h"
#include "receive/snooze_duration.h"
#include "ui/mainwindow/email_keyboard_shortcuts.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_overlay_host.h"
#include "ui/mainwindow/main_view_state.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPointer>

namespace orvelle::ui {

namespace {

EmailKeyboardShortcuts::Hooks hooksFor(EmailView &view)
{
    // The hooks may be called after the window is gone, so they hold a QPointer, which turns null
    // on destruction, and test it on each call.
    QPointer<EmailView> v(&view);
    EmailKeyboardShortcuts::Hooks hooks;
    hooks.compose = [v] {
        if (v)
            v->openCompose(ComposeType::newMessage());
    };
    hooks.reply = [v](const EmailMessage &m) {
        if (v)
            v->openCompose(ComposeType::of(ComposeType::Kind::reply, m));
    };
    hooks.forward = [v](const EmailMessage &m) {
        if (v)
            v->openCompose(ComposeType::of(ComposeType::Kind::forward, m));
    };
    // A destroyed view reports a modal as active.
    hooks.isAnyModalActive = [v] {
        return !v || v->state().isAnyModalActive() || (v->overlayHost() && v->overlayHost()->presented());
    };
    // The window's own delete and archive, so a key does what the toolbar does.
    hooks.deleteMessage = [v](const EmailMessage &m) {
        // The action table is read at the moment of the key press, so an action registered after
        // these hooks were built is still found. An unset one makes the key do nothing.
        if (v && mainViewActions().deleteMessage)
            mainViewActions().deleteMessage(v->viewModel(), m, false);
    };
    hooks.deleteSelectedMessages = [v] {
        if (v && mainViewActions().deleteSelectedMessages)
            mainViewActions().deleteSelectedMessages(v->viewModel(), false);
    };
    hooks.archiveMessage = [v](const EmailMessage &m) {
        if (v && mainViewActions().archiveMessage)
            mainViewActions().archiveMessage(v->viewModel(), m);
    };
    hooks.toggleReplyLater = [](const EmailMessage &m) {
        if (m.replyLaterUntil) {
            EmailFollowUpService::shared().clearReplyLater(m);
            return;
        }
        // date() may give no value, and then the message stays unmarked.
        if (const std::optional<QDateTime> until = SnoozeDuration(SnoozeDuration::tomorrow).date())
            EmailFollowUpService::shared().setReplyLater(m, *until);
    };
    hooks.toggleWaiting = [](const EmailMessage &m) {
        if (m.waitingSince)
            EmailFollowUpService::shared().clearWaitingOn(m);
        else
            EmailFollowUpService::shared().setWaitingOn(m, QDateTime::currentDateTime());
    };
    hooks.showHelp = [v] {
        if (v)
            v->state().setShowCommandShortcutHelp(true);
    };
    return hooks;
}

} // namespace

void installKeysWiring()
{
    // Copy, change one member, write back: a fresh MainViewActions would drop the delete and
    // archive actions that the hooks above call.
    MainViewActions actions = mainViewActions();
    actions.keyboardShortcut = [](EmailView &view, QKeyEvent *event) {
        // An empty name matches any child of this type. The view is the parent of the new object,
        // so later presses find the same one.
        auto *keys = view.findChild<EmailKeyboardShortcuts *>(QString(), Qt::FindDirectChildrenOnly);
        if (!keys)
            keys = new EmailKeyboardShortcuts(&view, view.viewModel(), hooksFor(view),
                                              EmailKeyboardShortcuts::Watch::none);
        return keys->handle(EmailKeyboardShortcuts::inputOf(*event));
    };
    setMainViewActions(std::move(actions));
}

namespace {
const bool installed = [] {
    installKeysWiring();
    return true;
}();
} // namespace

} // namespace orvelle::ui
