/*
 * Keeps what the mail window currently shows and tells listeners about each change. One macro
 * generates the getter, setter and member of every flag and item, while the matching signals are
 * written out by hand further down. A caller writes through a setter; a listener connects to the
 * property's own signal or to stateChanged() and reads the new value back through the getter.
 * modalFlags() gathers the modal flags into one value, from which isAnyModalActive() gets its
 * answer.
 */
#pragma once
// The main window's interface state: the 25 properties of the mail view in their order. The first
// five are the objects the view works with (its view model and four observed services); the other
// twenty are the flags and items of its sheets and overlays. Each of those has a setter that stores
// the value and then emits its signal and stateChanged(), on every write. Main thread only.
#include "viewmodel/main_view_decisions.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <optional>

namespace orvelle {
class EmailActionStore;
class EmailFollowUpService;
class EmailPrivacyLockService;
class EmailViewModel;
class UserPreferences;
} // namespace orvelle

namespace orvelle::ui {

// The arguments are pasted into names: (bool, showTagCloud, ShowTagCloud) gives showTagCloud(),
// setShowTagCloud(), m_showTagCloud and an emit of showTagCloudChanged(), which must be declared
// under Q_SIGNALS. The getter returns a reference to the member, so a reference kept across a
// setter call shows the new value. The expansion stops before the semicolon so that an initialiser
// such as = false can follow, and it leaves the access at private.
#define ORVELLE_MAIN_STATE(Type, name, Name)                                                                           \
public:                                                                                                                \
    const Type &name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void set##Name(Type value)                                                                                         \
    {                                                                                                                  \
        m_##name = std::move(value);                                                                                   \
        Q_EMIT name##Changed();                                                                                        \
        Q_EMIT stateChanged();                                                                                         \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name

class MainViewState : public QObject
{
    Q_OBJECT
public:
    using UuidSet = QSet<QUuid>;

    // Borrowed pointers: this class deletes none of them, so they must stay alive while it is in
    // use. viewModel and preferences must be set, because their getters dereference without a
    // test; the other three are handed out as pointers that may be null.
    struct Objects {
        EmailViewModel *viewModel = nullptr;
        UserPreferences *preferences = nullptr;
        EmailPrivacyLockService *privacyLock = nullptr;
        EmailActionStore *actionStore = nullptr;         // none until the follow-up services are composed
        EmailFollowUpService *followUpService = nullptr; // likewise
    };

    explicit MainViewState(Objects objects, QObject *parent = nullptr);

    // 1-5
    EmailViewModel &viewModel() const { return *m_objects.viewModel; }
    UserPreferences &preferences() const { return *m_objects.preferences; }
    EmailPrivacyLockService *privacyLock() const { return m_objects.privacyLock; }
    EmailActionStore *actionStore() const { return m_objects.actionStore; }
    EmailFollowUpService *followUpService() const { return m_objects.followUpService; }

    // 6-25
    ORVELLE_MAIN_STATE(bool, showAccountManagement, ShowAccountManagement) = false;
    ORVELLE_MAIN_STATE(bool, showComposeWindow, ShowComposeWindow) = false;
    // Written separately from showComposeWindow, and each write emits at once. A slot that reads
    // both on the first write still sees the old value of the second, so set the type before
    // raising the flag.
    ORVELLE_MAIN_STATE(std::optional<ComposeType>, composeWindowType, ComposeWindowType);
    ORVELLE_MAIN_STATE(bool, showMessageHeaders, ShowMessageHeaders) = false;
    ORVELLE_MAIN_STATE(bool, showDeleteConfirmation, ShowDeleteConfirmation) = false;
    ORVELLE_MAIN_STATE(bool, showStatsDashboard, ShowStatsDashboard) = false;
    ORVELLE_MAIN_STATE(bool, showAISettings, ShowAISettings) = false;
    ORVELLE_MAIN_STATE(bool, showQuickSearch, ShowQuickSearch) = false;
    ORVELLE_MAIN_STATE(bool, deleteOnServer, DeleteOnServer) = false;
    ORVELLE_MAIN_STATE(std::optional<EmailMessage>, messageToDelete, MessageToDelete);
    // Replaced as a whole: to expand one account, copy the set, insert the id and write the copy
    // back. Changing a set in place would emit nothing.
    ORVELLE_MAIN_STATE(UuidSet, expandedAccountIds, ExpandedAccountIds);
    ORVELLE_MAIN_STATE(bool, showQAOverlay, ShowQAOverlay) = false;
    ORVELLE_MAIN_STATE(bool, showActionInbox, ShowActionInbox) = false;
    ORVELLE_MAIN_STATE(bool, showFollowUpInbox, ShowFollowUpInbox) = false;
    ORVELLE_MAIN_STATE(bool, showNotesInbox, ShowNotesInbox) = false;
    ORVELLE_MAIN_STATE(bool, showTagCloud, ShowTagCloud) = false;
    ORVELLE_MAIN_STATE(std::optional<IdentifiedContact>, senderProfileContact, SenderProfileContact);
    ORVELLE_MAIN_STATE(std::optional<QUuid>, senderProfileAccountId, SenderProfileAccountId);
    ORVELLE_MAIN_STATE(bool, showCommandShortcutHelp, ShowCommandShortcutHelp) = false;
    ORVELLE_MAIN_STATE(std::optional<RuleComposeContext>, ruleComposeContext, RuleComposeContext);

public:
    // showTagCloud, deleteOnServer and the items other than senderProfileContact do not enter the
    // flags, so changing them leaves isAnyModalActive() as it was.
    MainViewModalFlags modalFlags() const;
    bool isAnyModalActive() const { return orvelle::isAnyModalActive(modalFlags()); }

Q_SIGNALS:
    // Emitted after the property's own signal, so directly connected slots of that signal have
    // already run.
    void stateChanged();
    void showAccountManagementChanged();
    void showComposeWindowChanged();
    void composeWindowTypeChanged();
    void showMessageHeadersChanged();
    void showDeleteConfirmationChanged();
    void showStatsDashboardChanged();
    void showAISettingsChanged();
    void showQuickSearchChanged();
    void deleteOnServerChanged();
    void messageToDeleteChanged();
    void expandedAccountIdsChanged();
    void showQAOverlayChanged();
    void showActionInboxChanged();
    void showFollowUpInboxChanged();
    void showNotesInboxChanged();
    void showTagCloudChanged();
    void senderProfileContactChanged();
    void senderProfileAccountIdChanged();
    void showCommandShortcutHelpChanged();
    void ruleComposeContextChanged();

private:
    Objects m_objects;
};

#undef ORVELLE_MAIN_STATE

} // namespace orvelle::ui
