#pragma once
// The list pane's decisions without a display: which content the pane shows, its title and count
// line, the empty list's hint, what a click does, and the paging gate that stops automatic pages
// a filter keeps hiding. Pure; any thread.
#include "viewmodel/email_view_model.h"

#include <QString>

namespace orvelle {

enum class ListPaneState { locked, loading, list, empty };
// In this order: a locked account, loading with nothing loaded, loaded mail (even when a filter
// hides all of it), else empty.
ListPaneState listPaneState(bool selectedAccountLocked, bool isLoading, bool messagesEmpty);

// The virtual folder's title, else "email.all.messages" without a folder (or an unknown one), else
// the folder's leaf name.
QString listTitle(const EmailViewModel &viewModel);
// "email.message.count.locked" while locked, else the count of search results (a search is active)
// or of the loaded messages.
QString listCountLine(const EmailViewModel &viewModel);
// The empty list's hint key: all messages, a virtual folder, or none for a folder.
QString emptyListHintKey(const EmailViewModel &viewModel);

enum class ListClick { extendSelection, toggleSelection, selectMessage };
ListClick listClick(bool shift, bool multiSelectMode);
// A double-click or Enter opens the message's own window unless in multi-select or on a draft.
bool opensMessageWindow(bool multiSelectMode, bool isDraft);

// Automatic pages (the trigger came on screen) that add no displayed row: after five in a row the
// next page waits for the user (a scroll or End at the list's end).
class PagingGate
{
public:
    static constexpr int automaticLimit = 5;
    // May an automatic page start now?
    bool allowsAutomatic() const { return m_emptyAutomatic < automaticLimit; }
    // A page ended: rows displayed before and after it.
    void pageEnded(qsizetype displayedBefore, qsizetype displayedAfter, bool automatic);
    // The user scrolled or pressed End at the list's end; the selection or the filter changed.
    void reset() { m_emptyAutomatic = 0; }
    int emptyAutomaticPages() const { return m_emptyAutomatic; }

private:
    int m_emptyAutomatic = 0;
};

} // namespace orvelle
