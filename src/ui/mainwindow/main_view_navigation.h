#pragma once
// Navigation of the main window (its own decisions live in viewmodel/main_view_sidebar.h):
// - the four selections behind the private-account lock: expand the account in the sidebar, then
//   unlock, then select, each step guarded by the window's QPointer;
// - revealing a message chosen from outside the shown list: its folder is selected first (that
//   folder selection), the message once that list holds it; dropped when the user goes elsewhere;
// - deep links, with the lock gate before any kind that reaches a message.
// Main thread only.
#include "model/email_account.h"
#include "model/email_deep_link.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_virtual_folder_kind.h"

#include <QCoroTask>
#include <QPointer>

namespace orvelle::ui {

class EmailView;

namespace MainViewNavigation {

// The palette's account selection: unlock, then select (no expansion).
QCoro::Task<bool> selectAccount(QPointer<EmailView> view, EmailAccount account);
// The sidebar's header, all-messages and locked rows.
QCoro::Task<bool> selectAllMessages(QPointer<EmailView> view, EmailAccount account);
QCoro::Task<bool> selectFolder(QPointer<EmailView> view, EmailAccount account, EmailFolder folder);
QCoro::Task<bool> selectVirtualFolder(QPointer<EmailView> view, EmailAccount account, EmailVirtualFolderKind kind);

QCoro::Task<> revealMessage(QPointer<EmailView> view, EmailMessage message);
// A message in a window of its own (the shell's window manager); a body not fetched yet is
// fetched for it through the view's model, and the window takes it from the stored row.
void openMessageWindow(EmailView &view, const EmailMessage &message, bool showChat);
QCoro::Task<> handleDeepLink(QPointer<EmailView> view, EmailDeepLink link);

} // namespace MainViewNavigation

} // namespace orvelle::ui
