#pragma once
// Operations the main window calls that other parts of the program provide: the view model's
// action operations (drafts, deletes), the message windows and the single-key shortcuts. Each is
// an optional hook, installed once at start-up (composition) or by a test; a hook that is not
// installed does nothing and logs one line. Main thread only.
#include "model/email_account.h"
#include "model/email_message.h"
#include "viewmodel/reply_draft.h"

#include <QCoroTask>
#include <functional>

class QKeyEvent;

namespace orvelle {
class EmailViewModel;
}

namespace orvelle::ui {

class EmailView;

struct MainViewActions {
    std::function<void(EmailViewModel &, const EmailMessage &draft)> editDraft;
    std::function<void(EmailViewModel &, const EmailMessage &message, ReplyDraft::ReplyType type)> makeReplyDraft;
    std::function<void(EmailViewModel &)> startNewMessage;
    // Replaces only the body of the reply draft (nothing when there is none).
    std::function<void(EmailViewModel &, const QString &body)> updateReplyDraft;
    std::function<QCoro::Task<>(EmailViewModel &, EmailMessage message, bool deleteOnServer)> deleteMessage;
    std::function<QCoro::Task<>(EmailViewModel &, bool deleteOnServer)> deleteSelectedMessages;
    std::function<QCoro::Task<>(EmailViewModel &, EmailMessage message)> archiveMessage;
    std::function<QCoro::Task<>(EmailViewModel &, QString tag, EmailMessage message)> removeAITag;
    std::function<QCoro::Task<>(EmailViewModel &, EmailAccount account)> markAllMessagesAsRead;
    std::function<void(EmailViewModel &)> toggleMultiSelectMode;
    std::function<void(EmailViewModel &, const QUuid &id)> toggleSelection;
    std::function<void(EmailViewModel &, const QUuid &id)> extendSelection;
    // The message in a window of its own, with its chat panel.
    std::function<void(const EmailMessage &message, bool showChat)> openMessageWindow;
    // The single-key shortcuts of the window; true when the key was used. Called only while no
    // sheet or overlay is up and no text field has the focus.
    std::function<bool(EmailView &, QKeyEvent *)> keyboardShortcut;
};

void setMainViewActions(MainViewActions actions);
const MainViewActions &mainViewActions();

} // namespace orvelle::ui
