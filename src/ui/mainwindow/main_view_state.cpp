/*
 * Takes a snapshot of the flags that isAnyModalActive() in the header tests. The values are
 * copied, so a setter called later does not alter a snapshot already handed out.
 */
#include "ui/mainwindow/main_view_state.h"

namespace orvelle::ui {

MainViewState::MainViewState(Objects objects, QObject *parent) : QObject(parent), m_objects(objects) {}

MainViewModalFlags MainViewState::modalFlags() const
{
    MainViewModalFlags f;
    f.showAccountManagement = m_showAccountManagement;
    f.showComposeWindow = m_showComposeWindow;
    f.showMessageHeaders = m_showMessageHeaders;
    f.showDeleteConfirmation = m_showDeleteConfirmation;
    f.showStatsDashboard = m_showStatsDashboard;
    f.showAISettings = m_showAISettings;
    f.showQuickSearch = m_showQuickSearch;
    f.showQAOverlay = m_showQAOverlay;
    f.showActionInbox = m_showActionInbox;
    f.showFollowUpInbox = m_showFollowUpInbox;
    f.showNotesInbox = m_showNotesInbox;
    f.showCommandShortcutHelp = m_showCommandShortcutHelp;
    // No show flag exists for this one: a stored contact counts, an empty optional does not.
    f.hasSenderProfileContact = m_senderProfileContact.has_value();
    return f;
}

} // namespace orvelle::ui
