/*
 * Moves a window to an account, a folder or a message, and turns deep links into such moves. The
 * steps are coroutines because an account may have to be unlocked first; a false result means the
 * move was not made. Sidebar choices open the account's branch and ask for the unlock, while links
 * and reveals ask only when the account is locked. A link to a message is first resolved to the
 * message, then revealed in the current list or in its own folder, if need be once that folder's
 * list has arrived. The view can close during any wait, so it is tested again before its next use.
 */
#include "ui/mainwindow/main_view_navigation.h"

#include "platform/uuid.h"
#include "store/email_store.h"
#include "ui/mainwindow/email_view.h"
#include "ui/mainwindow/main_view_actions.h"
#include "ui/mainwindow/main_view_state.h"

#include <algorithm>

namespace orvelle::ui::MainViewNavigation {

namespace {
void expand(EmailView &view, const QUuid &accountId)
{
    QSet<QUuid> ids = view.state().expandedAccountIds();
    // An account already open leaves the state untouched, so the setter runs only for a real
    // change.
    if (ids.contains(accountId))
        return;
    ids.insert(accountId);
    view.state().setExpandedAccountIds(ids);
}

bool isShown(EmailViewModel &vm, const QUuid &id)
{
    for (const EmailMessage &m : vm.displayedMessages())
        if (m.id == id)
            return true;
    return false;
}

// Listed by the selected folder, also past the shown page (older mail of a large folder): the
// detail column shows it from there.
bool isInSelectedFolder(EmailViewModel &vm, const QUuid &id)
{
    const std::optional<QUuid> folder = vm.selectedFolderId();
    // The lookup below goes by a real folder's id, so it has no answer while a virtual folder is
    // selected.
    if (!folder || vm.selectedVirtualFolder())
        return false;
    // A folder with no loaded list yields an empty one, and the answer is false.
    const QList<EmailMessage> list = vm.emailStore().messages().value(*folder);
    return std::any_of(list.cbegin(), list.cend(), [&id](const EmailMessage &m) { return m.id == id; });
}

std::optional<EmailAccount> accountOf(EmailViewModel &vm, const QUuid &accountId)
{
    // The view model's own list comes first; the store is asked only for an account missing from
    // it.
    for (const EmailAccount &a : vm.accounts())
        if (a.id == accountId)
            return a;
    return vm.emailStore().account(accountId);
}

std::optional<EmailFolder> folderOf(EmailViewModel &vm, const EmailMessage &message)
{
    if (!message.folderId)
        return std::nullopt;
    // Searches the folders of the message's account first and falls back to the view model's wider
    // lookup by id.
    for (const EmailFolder &f : vm.emailStore().folders(message.accountId))
        if (f.id == *message.folderId)
            return f;
    return vm.findFolder(*message.folderId);
}

// Selects the message once the chosen folder's list holds it; a later selection of the user wins.
void selectWhenListed(EmailViewModel *vm, const EmailMessage &message)
{
    // Remembered as the condition of the wait: once another folder is selected, the message is no
    // longer due to be selected.
    const auto folder = vm->selectedFolderId();
    // One object is the context of all four connections, so deleting it ends the whole wait. As a
    // child of the view model it also goes when the model does.
    auto *watcher = new QObject(vm);
    auto check = [vm, watcher, message, folder] {
        if (vm->selectedFolderId() != folder || vm->selectedVirtualFolder()) {
            // The check runs from a signal connected to this very object, hence deleteLater and
            // not an immediate delete.
            watcher->deleteLater();
            return;
        }
        if (isShown(*vm, message.id) || isInSelectedFolder(*vm, message.id)) {
            watcher->deleteLater();
            vm->selectMessage(message);
        }
    };
    QObject::connect(vm, &EmailViewModel::displayedMessagesChanged, watcher, check);
    QObject::connect(vm, &EmailViewModel::selectedFolderIdChanged, watcher, check);
    QObject::connect(vm, &EmailViewModel::selectedVirtualFolderChanged, watcher, check);
    QObject::connect(vm, &EmailViewModel::selectedMessageIdChanged, watcher, [vm, watcher, message] {
        // The user chose another message first.
        if (vm->selectedMessageId() != message.id)
            watcher->deleteLater();
    });
}

// Opens the account's sidebar branch and waits for its unlock; false when locked or the view is gone.
QCoro::Task<bool> enterAccount(QPointer<EmailView> view, EmailAccount account)
{
    if (!view)
        co_return false;
    // Done before the unlock, so the branch stays open even when the unlock is refused.
    expand(*view, account.id);
    auto unlocking = view->viewModel().unlockPrivateAccount(account.id);
    const bool unlocked = co_await unlocking;
    co_return unlocked &&view;
}

// The lock gate of links and reveals: a message of a locked account waits for its unlock.
QCoro::Task<bool> passLock(QPointer<EmailView> view, QUuid accountId)
{
    if (!view)
        co_return false;
    EmailViewModel &vm = view->viewModel();
    const auto account = accountOf(vm, accountId);
    // Asks for an unlock only when the account is known and locked; an account found nowhere
    // passes without one.
    if (!account || !vm.isAccountLocked(account))
        co_return true;
    auto unlocking = vm.unlockPrivateAccount(accountId);
    const bool unlocked = co_await unlocking;
    co_return unlocked &&view;
}
} // namespace

// Unlike the folder choices below, this leaves the sidebar branches as they are and only unlocks
// and selects.
QCoro::Task<bool> selectAccount(QPointer<EmailView> view, EmailAccount account)
{
    if (!view)
        co_return false;
    auto unlocking = view->viewModel().unlockPrivateAccount(account.id);
    const bool unlocked = co_await unlocking;
    if (!unlocked || !view)
        co_return false;
    view->viewModel().selectAccount(account);
    co_return true;
}

QCoro::Task<bool> selectAllMessages(QPointer<EmailView> view, EmailAccount account)
{
    auto entering = enterAccount(view, account);
    if (!co_await entering)
        co_return false;
    EmailViewModel &vm = view->viewModel();
    // An account that is already selected needs selectAllMail to leave the folder chosen inside
    // it; for another account selectAccount alone does the move.
    if (vm.selectedAccountId() != account.id)
        vm.selectAccount(account);
    else
        vm.selectAllMail();
    co_return true;
}

QCoro::Task<bool> selectFolder(QPointer<EmailView> view, EmailAccount account, EmailFolder folder)
{
    auto entering = enterAccount(view, account);
    if (!co_await entering)
        co_return false;
    EmailViewModel &vm = view->viewModel();
    // The account is switched before the folder, because the folder belongs to it. When it is
    // already selected, only the folder changes.
    if (vm.selectedAccountId() != account.id)
        vm.selectAccount(account);
    vm.selectFolder(folder);
    co_return true;
}

QCoro::Task<bool> selectVirtualFolder(QPointer<EmailView> view, EmailAccount account, EmailVirtualFolderKind kind)
{
    auto entering = enterAccount(view, account);
    if (!co_await entering)
        co_return false;
    EmailViewModel &vm = view->viewModel();
    if (vm.selectedAccountId() != account.id)
        vm.selectAccount(account);
    vm.selectVirtualFolder(kind);
    co_return true;
}

void openMessageWindow(EmailView &view, const EmailMessage &message, bool showChat)
{
    // Without the hook nothing happens at all, not even the loading of the body.
    const auto &open = mainViewActions().openMessageWindow;
    if (!open)
        return;
    open(message, showChat);
    // A body that is present but empty counts as missing: an empty textBody and no htmlBody give
    // false, and the load below may run.
    const bool stored = (message.textBody && !message.textBody->isEmpty()) ||
        (message.htmlBody && !message.htmlBody->isEmpty());
    EmailViewModel &vm = view.viewModel();
    // The selected message's body is on its way already.
    if (!stored && vm.selectedMessageId() != message.id && !vm.isAccountLocked(vm.emailStore().account(message.accountId)))
        vm.loadMessageBody(message);
}

QCoro::Task<> revealMessage(QPointer<EmailView> view, EmailMessage message)
{
    if (!view)
        co_return;
    EmailViewModel *vm = &view->viewModel();
    // A message already on show is selected where it is, so a virtual folder or other list the
    // user is in stays open.
    if (isShown(*vm, message.id)) {
        auto gate = passLock(view, message.accountId);
        if (co_await gate)
            view->viewModel().selectMessage(message);
        co_return;
    }
    const auto folder = folderOf(*vm, message);
    const auto account = accountOf(*vm, message.accountId);
    // Without a folder or an account there is nowhere to go, and the window stays as it is.
    if (!folder || !account)
        co_return;
    auto selecting = selectFolder(view, *account, *folder);
    if (!co_await selecting || !view)
        co_return;
    vm = &view->viewModel();
    // The folder is selected now, but its list may still be loading. If the message is not in it
    // yet, a watcher selects it when it arrives.
    if (isShown(*vm, message.id) || isInSelectedFolder(*vm, message.id))
        vm->selectMessage(message);
    else
        selectWhenListed(vm, message);
}

// The message a link names: the loaded lists first, then the rows the window shows (a virtual
// folder's come straight from the database), then the database itself.
QCoro::Task<std::optional<EmailMessage>> linkedMessage(QPointer<EmailView> view, QUuid id)
{
    if (!view)
        co_return std::nullopt;
    EmailViewModel &vm = view->viewModel();
    if (auto message = vm.emailStore().message(id))
        co_return message;
    for (const EmailMessage &m : vm.displayedMessages())
        if (m.id == id)
            co_return m;
    auto reading = vm.emailStore().storedMessage(id);
    std::optional<EmailMessage> stored = co_await std::move(reading);
    // A row marked deleted in the database counts as not found, so the link does nothing.
    if (!stored || !view || stored->isDeleted)
        co_return std::nullopt;
    co_return stored;
}

QCoro::Task<> handleDeepLink(QPointer<EmailView> view, EmailDeepLink link)
{
    if (!view)
        co_return;
    // These references are used only before a branch's first wait; after one, the code goes
    // through the tested view again.
    EmailViewModel &vm = view->viewModel();
    EmailStore &store = vm.emailStore();
    using Kind = EmailDeepLink::Kind;
    switch (link.kind) {
    case Kind::message:
    case Kind::draft: {
        auto finding = linkedMessage(view, link.id);
        const auto message = co_await std::move(finding);
        if (!message || !view)
            co_return;
        auto revealing = revealMessage(view, *message);
        co_await revealing;
        co_return;
    }
    case Kind::thread: {
        // Looks through the loaded lists only. The first match is taken, then replaced by strictly
        // later ones: days 3, 7 and 5 end with 7, and of two equal dates the first one met stays.
        std::optional<EmailMessage> newest;
        for (const QList<EmailMessage> &list : store.messages())
            for (const EmailMessage &m : list)
                if (m.threadId && *m.threadId == link.threadId && (!newest || m.date > newest->date))
                    newest = m;
        if (!newest)
            co_return;
        auto revealing = revealMessage(view, *newest);
        co_await revealing;
        co_return;
    }
    case Kind::account: {
        // No prompt: the list shows the locked placeholder.
        for (const EmailAccount &a : vm.accounts())
            if (a.id == link.id) {
                vm.selectAccount(a);
                break;
            }
        co_return;
    }
    case Kind::email:
    case Kind::reply: {
        auto finding = linkedMessage(view, link.id);
        const auto message = co_await std::move(finding);
        if (!message || !view)
            co_return;
        // The message window and the reply show the content directly, without passing through
        // revealMessage and its lock gate, so the unlock is asked for here.
        auto gate = passLock(view, message->accountId);
        if (!co_await gate || !view)
            co_return;
        // An email link always opens the window. A reply link does so only with chat set; with
        // chat false it opens a compose window for the reply.
        const bool window = link.kind == Kind::email || link.chat;
        if (window) {
            openMessageWindow(*view, *message, link.chat);
        } else {
            view->openCompose(ComposeType::of(ComposeType::Kind::reply, *message));
        }
        co_return;
    }
    case Kind::drafts: {
        // A drafts link acts on the account selected in this window and does nothing when there is
        // none.
        const auto account = vm.selectedAccount();
        if (!account)
            co_return;
        const QList<EmailFolder> folders = store.folders(account->id);
        // The folder of type drafts first, then the name rule.
        auto found = std::find_if(folders.cbegin(), folders.cend(),
                                  [](const EmailFolder &f) { return f.type == EmailFolderType::drafts; });
        // The name is compared in lower case, so a folder called "My Drafts" matches. If this
        // search fails too, the selection stays.
        if (found == folders.cend())
            found = std::find_if(folders.cbegin(), folders.cend(), [](const EmailFolder &f) {
                return f.name.toLower().contains(QLatin1String("draft"));
            });
        if (found != folders.cend())
            vm.selectFolder(*found);
        co_return;
    }
    }
}

} // namespace orvelle::ui::MainViewNavigation
