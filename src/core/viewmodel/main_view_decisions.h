#pragma once
// What the main window decides without a display: the compose opener's plan, the modal guard of
// the single-key shortcuts, the delete confirmation's count, the toolbar's view-mode switch and
// the value types of the window's state. Pure; any thread.
#include "model/email_contact.h"
#include "model/email_message.h"
#include "viewmodel/email_view_model.h"
#include "viewmodel/reply_draft.h"

#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace orvelle {

// What the compose window composes.
struct ComposeType {
    enum class Kind { draft, reply, replyAll, forward, newMessage };
    Kind kind = Kind::newMessage;
    std::optional<EmailMessage> message; // every kind but newMessage

    static ComposeType newMessage() { return {}; }
    static ComposeType of(Kind kind, const EmailMessage &message) { return {kind, message}; }
};

// The steps of one call of the compose opener.
struct ComposeOpenerPlan {
    // A request while the compose sheet is open: it waits, and every draft is left alone.
    bool deferred = false;
    // A reply to a sender that takes none: errorMessage "email.reply.no_reply", nothing else.
    bool refused = false;
    bool selectsMessage = false;
    enum class Draft { none, editDraft, makeReplyDraft, startNewMessage };
    Draft draft = Draft::none;
    ReplyDraft::ReplyType replyType = ReplyDraft::ReplyType::reply;
};

ComposeOpenerPlan planComposeOpener(const ComposeType &type, bool composeWindowShown);

// The flags of the main window's sheets and overlays that silence the single-key shortcuts (the
// tag cloud and the rule editor do not count).
struct MainViewModalFlags {
    bool showAccountManagement = false;
    bool showComposeWindow = false;
    bool showMessageHeaders = false;
    bool showDeleteConfirmation = false;
    bool showStatsDashboard = false;
    bool showAISettings = false;
    bool showQuickSearch = false;
    bool showQAOverlay = false;
    bool showActionInbox = false;
    bool showFollowUpInbox = false;
    bool showNotesInbox = false;
    bool showCommandShortcutHelp = false;
    bool hasSenderProfileContact = false;
};

bool isAnyModalActive(const MainViewModalFlags &flags);

// The number the delete confirmation shows: 1 for one message, else the selected ids that are
// shown (the set a batch delete acts on).
int deleteConfirmationCount(bool singleMessage, const QSet<QUuid> &selectedMessageIds,
                            const QList<EmailMessage> &displayedMessages);

// The toolbar's switch names the mode a click goes to.
struct ViewModeToggle {
    QString titleKey;
    QString symbol;
};
ViewModeToggle viewModeToggle(EmailViewModel::ViewMode mode);

// The folders the Move menu offers: each server folder once (by mailbox path), in their order,
// without the folder shown and without local-only folders (the server cannot file mail there).
QList<EmailFolder> moveTargetFolders(const QList<EmailFolder> &folders, const std::optional<QUuid> &current);

// A contact as a sheet item: the same item for addresses that differ only in case.
struct IdentifiedContact {
    EmailContact contact;
    QString id() const { return contact.email.toLower(); }
    bool operator==(const IdentifiedContact &other) const { return contact == other.contact; }
};

// One opening of the rule editor; every context is a distinct item.
struct RuleComposeContext {
    QUuid id = QUuid::createUuid();
    std::optional<QUuid> accountId;
    std::optional<QString> fromContains;
    std::optional<QString> subjectContains;
};

} // namespace orvelle
