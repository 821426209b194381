// Runs when the desktop module loads, before any window exists: the reader's sheets, the list's
// row menu and the desktop's export presenter (it only keeps functions until first used).
#include "database/label_store.h"
#include "followup/email_follow_up_service.h"
#include "receive/snooze_service.h"
#include "ui/common/desktop_export_presenter.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_navigation.h"
#include "ui/mainwindow/message_context_menu.h"
#include "ui/mainwindow/message_list_view.h"
#include "ui/reader/reader_sheets.h"
#include "viewmodel/email_view_model.h"

#include <QPointer>

namespace orvelle::ui {

namespace {

// Collects what the row menu can do for one window. Composing and opening a window need the view
// and go through a guarded pointer; snooze, follow-up and export take only the message and still
// work if the view is gone.
MessageContextMenu::Hooks rowMenuHooks(EmailView &view)
{
    QPointer<EmailView> target(&view);
    // Returns a hook for the given kind: compose(ComposeType::Kind::reply) gives a function that
    // opens a reply to whatever message it receives. Both captures are copies, so the hooks stay
    // usable after this function returns.
    auto compose = [target](ComposeType::Kind kind) {
        return [target, kind](const EmailMessage &m) {
            if (target)
                target->openCompose(ComposeType::of(kind, m));
        };
    };
    MessageContextMenu::Hooks hooks;
    hooks.reply = compose(ComposeType::Kind::reply);
    hooks.forward = compose(ComposeType::Kind::forward);
    hooks.openInWindow = [target](const EmailMessage &m) {
        if (target)
            MainViewNavigation::openMessageWindow(*target, m, false);
    };
    hooks.snooze = [](const EmailMessage &m, const QDateTime &until) { SnoozeService::shared().snooze(m, until); };
    hooks.unsnooze = [](const EmailMessage &m) { SnoozeService::shared().unsnooze(m); };
    hooks.setReplyLater = [](const EmailMessage &m, const QDateTime &until) {
        EmailFollowUpService::shared().setReplyLater(m, until);
    };
    hooks.clearReplyLater = [](const EmailMessage &m) { EmailFollowUpService::shared().clearReplyLater(m); };
    hooks.setWaitingOn = [](const EmailMessage &m, const QDateTime &since) {
        EmailFollowUpService::shared().setWaitingOn(m, since);
    };
    hooks.clearWaitingOn = [](const EmailMessage &m) { EmailFollowUpService::shared().clearWaitingOn(m); };
    hooks.exportMessage = [](const EmailMessage &m, const QString &kind) { runMessageExport(m, kind); };
    // A plain pointer to the shared store; the hooks do not own it.
    hooks.labels = &LabelStore::shared();
    return hooks;
}

// Initialising this constant performs the registrations at load time.
const bool installed = [] {
    registerReaderSheets();
    installDesktopExportPresenter();
    setMessageMenuCreator([](EmailView &view, const EmailMessage &message, QWidget *parent) -> QMenu * {
        // The hooks are built afresh for every menu, so each one is bound to the window it was
        // opened in and the label store is not touched before the first menu.
        return new MessageContextMenu(message, view.viewModel(), rowMenuHooks(view), parent);
    });
    return true;
}();

} // namespace

} // namespace orvelle::ui
