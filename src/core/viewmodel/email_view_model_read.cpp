// Mark as read: local first (store and database, every copy), then the server's \Seen, asked only
// when the account, the folder and the message belong together.
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include "platform/log.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QPointer>

namespace orvelle {

namespace {
// Marks a message read in the local store, carries that to the loaded lists, and then tells the
// server. Each step needs the one before: a failed local write ends the run with an error message,
// while a failed server call is only logged and the local state stays read.
constexpr const char *component = "EmailViewModel";
}

void EmailViewModel::cancelPendingMarkAsRead()
{
    // Dropping the handle after cancelling makes a repeated call do nothing.
    if (m_pendingMarkAsReadTask)
        m_pendingMarkAsReadTask->cancel();
    m_pendingMarkAsReadTask.reset();
}

QCoro::Task<> EmailViewModel::markAsRead(EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    // Taken before the first wait, so the login used later does not follow a change of selection.
    // Without an account nothing is marked, not even locally.
    const std::optional<EmailAccount> account = selectedAccount();
    if (!account)
        co_return;
    // The message's own folder wins; the selected one only fills in when it has none.
    const std::optional<QUuid> folderId = message.folderId ? message.folderId : m_selectedFolderId;
    const std::optional<EmailFolder> folder = folderId ? findFolder(*folderId) : std::nullopt;
    EmailMessage copy = message;
    // Prefers the store's row over the caller's, which may be older; if the store does not hold
    // the id, the caller's message is used.
    if (message.folderId) {
        for (const EmailMessage &m : m_emailStore->messages().value(*message.folderId))
            if (m.id == message.id) {
                copy = m;
                break;
            }
    }
    copy.isRead = true;

    auto writing = m_emailStore->setReadStateForMessageCopies(copy, true);
    const auto written = co_await std::move(writing);
    // The view model may have gone during the write, so no member is used before this check.
    if (!self)
        co_return;
    if (!written) {
        log::error("❌", component, QStringLiteral("markAsRead 本地写库失败: ") + written.error().description);
        self->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::markRead, written.error()));
        co_return;
    }
    self->applyReadStateToLoadedLists(true, copy, *written);
    if (!folder) {
        log::warning("⚠️", component, QStringLiteral("markAsRead: 无法获取邮件所在文件夹，本地已标记为已读"));
        co_return;
    }
    // Never another account's folder or message under the selected account's login.
    if (folder->accountId != account->id || copy.accountId != account->id) {
        log::warning("⚠️", component,
                     QStringLiteral("markAsRead: 账号、文件夹与邮件不匹配，不请求服务器 (message=%1)")
                         .arg(uuid::toText(copy.id)));
        co_return;
    }
    // Nothing after this wait touches the view model, so it needs no further check.
    auto flagging = self->m_emailService->markAsRead(*account, *folder, copy);
    const auto flagged = co_await std::move(flagging);
    if (!flagged)
        log::warning("⚠️", component,
                     QStringLiteral("markAsRead 服务端同步失败（本地已标记为已读，下次同步若服务器仍未读会按本地 "
                                    "OR-merge 兜底）: ") +
                         flagged.error().localizedDescription());
}

} // namespace orvelle
