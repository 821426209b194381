/*
 * Turns the view model's state into the message list's content, title, count line and empty hint,
 * and maps clicks to selection actions. These functions keep nothing between calls; only the
 * paging gate holds a counter, fed as pages end.
 */
#include "viewmodel/main_view_list.h"

#include "model/localized_text.h"
#include "store/email_store.h"
#include "store/folder_message_count_cache.h"

#include <algorithm>

namespace orvelle {

ListPaneState listPaneState(bool selectedAccountLocked, bool isLoading, bool messagesEmpty)
{
    if (selectedAccountLocked)
        return ListPaneState::locked;
    // Loading shows only while nothing is loaded, so a refresh over existing mail keeps the list.
    if (isLoading && messagesEmpty)
        return ListPaneState::loading;
    if (!messagesEmpty)
        return ListPaneState::list;
    return ListPaneState::empty;
}

QString listTitle(const EmailViewModel &vm)
{
    if (const auto kind = vm.selectedVirtualFolder())
        return localized::text(titleKey(*kind));
    // An id that no longer resolves to a folder falls through to the all-messages title.
    if (const auto id = vm.selectedFolderId())
        if (const auto folder = vm.findFolder(*id))
            return folder->leafName();
    return localized::text(QStringLiteral("email.all.messages"));
}

QString listCountLine(const EmailViewModel &vm)
{
    if (vm.isSelectedAccountLocked())
        return localized::text(QStringLiteral("email.message.count.locked"), QStringLiteral("xx 封邮件"));
    // A damaged file's counts are not the mailbox's.
    if (vm.isStoreDamaged())
        return QString();
    // With 50 messages loaded and a cached folder count of 1200 the line says 1200; without a
    // cached count it says 50.
    qint64 count = vm.isSearchActive() ? vm.searchResultCount() : vm.messages().size();
    // A folder counts what it holds, not the pages loaded of it.
    if (!vm.isSearchActive() && !vm.selectedVirtualFolder())
        if (const auto id = vm.selectedFolderId())
            count = std::max(count, vm.emailStore().countCache().count(*id).value_or(0));
    return localized::format(
        localized::counted(QStringLiteral("email.message.count.format"), count, QStringLiteral("%lld 封邮件")),
        {QString::number(count)});
}

QString emptyListHintKey(const EmailViewModel &vm)
{
    if (vm.selectedVirtualFolder())
        return QStringLiteral("email.virtual_folder.empty.hint");
    if (!vm.selectedFolderId())
        return QStringLiteral("email.no.messages.sync.hint");
    return {};
}

ListClick listClick(bool shift, bool multiSelectMode)
{
    if (shift)
        return ListClick::extendSelection;
    if (multiSelectMode)
        return ListClick::toggleSelection;
    return ListClick::selectMessage;
}

bool opensMessageWindow(bool multiSelectMode, bool isDraft)
{
    return !multiSelectMode && !isDraft;
}

void PagingGate::pageEnded(qsizetype displayedBefore, qsizetype displayedAfter, bool automatic)
{
    // A page the user asked for that adds nothing leaves the streak as it is, while growth from
    // either kind clears it. Four empty automatic pages, an empty manual one and a fifth empty
    // automatic one close the gate.
    if (displayedAfter > displayedBefore)
        m_emptyAutomatic = 0;
    else if (automatic)
        ++m_emptyAutomatic;
}

} // namespace orvelle
