/*
 * Answers the main window's questions from values handed in and keeps nothing between calls.
 * Opening the composer is split in two: the plan made here only says what should happen, and the
 * caller carries it out. The other functions work on the flags, messages or folders they are given
 * and return a plain value.
 */
#include "viewmodel/main_view_decisions.h"

#include "store/message_identity.h"

#include <algorithm>

namespace orvelle {

ComposeOpenerPlan planComposeOpener(const ComposeType &type, bool composeWindowShown)
{
    ComposeOpenerPlan plan;
    // Checked before the kind, so even a reply to a no-reply sender is deferred while the composer
    // is open and is not refused until it is planned again.
    if (composeWindowShown) {
        plan.deferred = true;
        return plan;
    }
    using Kind = ComposeType::Kind;
    switch (type.kind) {
    case Kind::draft:
        plan.draft = ComposeOpenerPlan::Draft::editDraft;
        break;
    case Kind::reply:
    case Kind::replyAll:
        // Without a message there is nothing to refuse; such a reply goes on to the check after
        // the switch, which clears the draft step.
        if (type.message && type.message->isNoReply) {
            plan.refused = true;
            return plan;
        }
        plan.selectsMessage = true;
        plan.draft = ComposeOpenerPlan::Draft::makeReplyDraft;
        plan.replyType = type.kind == Kind::reply ? ReplyDraft::ReplyType::reply : ReplyDraft::ReplyType::replyAll;
        break;
    case Kind::forward:
        plan.selectsMessage = true;
        plan.draft = ComposeOpenerPlan::Draft::makeReplyDraft;
        plan.replyType = ReplyDraft::ReplyType::forward;
        break;
    case Kind::newMessage:
        plan.draft = ComposeOpenerPlan::Draft::startNewMessage;
        break;
    }
    if (type.kind != Kind::newMessage && !type.message) {
        // A kind that needs a message but carries none composes nothing.
        plan.draft = ComposeOpenerPlan::Draft::none;
        plan.selectsMessage = false;
    }
    return plan;
}

bool isAnyModalActive(const MainViewModalFlags &f)
{
    return f.showAccountManagement || f.showComposeWindow || f.showMessageHeaders || f.showDeleteConfirmation ||
        f.showStatsDashboard || f.showAISettings || f.showQuickSearch || f.showQAOverlay || f.showActionInbox ||
        f.showFollowUpInbox || f.showNotesInbox || f.showCommandShortcutHelp || f.hasSenderProfileContact;
}

int deleteConfirmationCount(bool singleMessage, const QSet<QUuid> &selectedMessageIds,
                            const QList<EmailMessage> &displayedMessages)
{
    if (singleMessage)
        return 1;
    // Walks the displayed messages, not the selection: with five ids selected and three of them
    // displayed the result is 3.
    int count = 0;
    for (const EmailMessage &m : displayedMessages)
        if (selectedMessageIds.contains(m.id))
            ++count;
    return count;
}

ViewModeToggle viewModeToggle(EmailViewModel::ViewMode mode)
{
    if (mode == EmailViewModel::ViewMode::list)
        return {QStringLiteral("view.mode.conversation"), QStringLiteral("bubble.left.and.bubble.right")};
    return {QStringLiteral("view.mode.list"), QStringLiteral("list.bullet")};
}

QList<EmailFolder> moveTargetFolders(const QList<EmailFolder> &folders, const std::optional<QUuid> &current)
{
    QList<EmailFolder> out;
    for (const EmailFolder &f : folders) {
        if (f.isLocalFolder() || (current && f.id == *current))
            continue;
        // Paths are compared within one account only, so two accounts with the same path both stay
        // listed. Among duplicates the first one wins, which keeps the incoming order.
        const bool listed = std::any_of(out.cbegin(), out.cend(), [&f](const EmailFolder &o) {
            return o.accountId == f.accountId && isSameMailboxPath(o.path, f.path);
        });
        if (!listed)
            out << f;
    }
    return out;
}

} // namespace orvelle
