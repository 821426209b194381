#include "ui/mainwindow/main_view_navigation.h"

#include "platform/log.h"
#include "store/email_store.h"
#include "ui/mainwindow/email_view.h"

namespace orvelle::ui {

namespace {
bool isShown(EmailViewModel &vm, const QUuid &id)
{
    for (const EmailMessage &m : vm.displayedMessages())
        if (m.id == id)
            return true;
    return false;
}

// Selects the message once the list of the folder just chosen holds it; gives up when the user
// chooses another folder first.
void selectWhenListed(EmailView &view, const EmailMessage &message)
{
    EmailViewModel *vm = &view.viewModel();
    const auto folder = vm->selectedFolderId();
    auto *watcher = new QObject(vm);
    QObject::connect(vm, &EmailViewModel::displayedMessagesChanged, watcher, [vm, watcher, message, folder] {
        if (vm->selectedFolderId() != folder) {
            watcher->deleteLater();
            return;
        }
        if (isShown(*vm, message.id)) {
            watcher->deleteLater();
            vm->selectMessage(message);
        }
    });
    QObject::connect(vm, &EmailViewModel::selectedFolderIdChanged, watcher, [watcher] { watcher->deleteLater(); });
}
} // namespace

void MainViewNavigation::revealMessage(const EmailMessage &message)
{
    if (!m_view)
        return;
    EmailViewModel &vm = m_view->viewModel();
    if (isShown(vm, message.id)) {
        vm.selectMessage(message);
        return;
    }
    const auto folderId = message.folderId;
    if (!folderId)
        return;
    auto folder = vm.findFolder(*folderId);
    if (!folder) {
        for (const EmailFolder &f : vm.emailStore().folders(message.accountId))
            if (f.id == *folderId)
                folder = f;
    }
    if (!folder)
        return;
    if (vm.selectedAccountId() != message.accountId) {
        if (const auto account = vm.emailStore().account(message.accountId))
            vm.selectAccount(*account);
    }
    vm.selectFolder(*folder);
    if (isShown(vm, message.id))
        vm.selectMessage(message);
    else
        selectWhenListed(*m_view, message);
}

void MainViewNavigation::handleDeepLink(const EmailDeepLink &link)
{
    if (!m_view)
        return;
    log::info("🔗", "EmailView", QStringLiteral("deep link %1").arg(link.url()));
}

} // namespace orvelle::ui
