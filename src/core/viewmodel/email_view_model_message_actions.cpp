// Actions on one message of the list or the reader, and delete and archive of the shown part of
// the multi-selection. The server is changed first, with the message's own account; then every
// local copy through the store; last the window's list and selection. Nothing is changed ahead
// of the server's answer, and nothing is undone when a later step fails.
#include "viewmodel/email_view_model.h"

#include "model/localized_text.h"
#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "store/email_store.h"
#include "transport/email_service.h"
#include "viewmodel/error_sentence.h"

#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";

// A failed step: the log's text and the sentence the pop-up shows.
struct Failure {
    QString logged;
    QString shown;
};

// Errors from the server need the account to form the shown sentence; store errors in the overload
// below do not. The logged text is the error's own description in both.
Failure failure(ErrorSentence::Action action, const EmailServiceError &error, const EmailAccount &account)
{
    return {error.localizedDescription(), ErrorSentence::of(action, error, account)};
}

Failure failure(ErrorSentence::Action action, const EmailStoreError &error)
{
    return {error.description, ErrorSentence::of(action, error)};
}

void fail(EmailViewModel *vm, const QString &loggedPrefix, const Failure &failed)
{
    vm->setErrorMessage(failed.shown);
    log::error("❌", component, loggedPrefix + failed.logged);
}

// The store's loaded entry of the message in its folder, else the message as given.
EmailMessage freshestCopy(const EmailViewModel &vm, const EmailMessage &message)
{
    // The message passed in may be an older copy held by the caller. Without a folder id there is
    // no list to search, and it is returned as it is.
    if (message.folderId)
        for (const EmailMessage &m : vm.emailStore().messages().value(*message.folderId))
            if (m.id == message.id)
                return m;
    return message;
}

// Takes the message out of the list and clears the reader's selection if it pointed there. The
// search comes first so that modifyMessages is not called for a message the list does not hold;
// the selection is cleared in either case.
void removeFromView(EmailViewModel *vm, const QUuid &id)
{
    if (std::any_of(vm->messages().cbegin(), vm->messages().cend(),
                    [&id](const EmailMessage &m) { return m.id == id; }))
        vm->modifyMessages([&id](EmailViewModel::MessageList &list) {
            for (qsizetype i = 0; i < list.size(); ++i)
                if (list.at(i).id == id) {
                    list.removeAt(i);
                    break;
                }
        });
    if (vm->selectedMessageId() == id)
        vm->setSelectedMessageId(std::nullopt);
}

// The account whose session acts on the message: its own, and only while some account is selected.
std::optional<EmailAccount> accountFor(const EmailViewModel &vm, const EmailMessage &message)
{
    if (!vm.selectedAccount())
        return std::nullopt;
    // The message's own account is looked up instead of using the selected one, so the server call
    // runs with the credentials the message belongs to. When the store does not know the account,
    // the action is refused with a log entry.
    std::optional<EmailAccount> own = vm.emailStore().account(message.accountId);
    if (!own)
        log::warning("⚠️", component,
                     QStringLiteral("邮件的账号不存在，已拒绝操作: ") + message.id.toString(QUuid::WithoutBraces));
    return own;
}

// Server move, then the local move, then the UID the server reported on the moved copy.
QCoro::Task<std::optional<Failure>> moveBoth(QPointer<EmailViewModel> vm, ErrorSentence::Action action,
                                             EmailAccount account, EmailMessage message, EmailFolder target,
                                             std::function<EmailService::Reply<std::optional<quint32>>()> serverMove,
                                             std::function<void(EmailMessage &)> adjust)
{
    // The message must have a folder id, as the local move dereferences it; both callers test that
    // beforehand. An empty result means success or that the window is gone, so callers test their
    // pointer before reading it as success.
    auto moving = serverMove();
    auto moved = co_await std::move(moving);
    if (!vm)
        co_return std::nullopt;
    // A server failure ends the move here, with the local copy still in its old folder.
    if (!moved)
        co_return failure(action, moved.error(), account);
    auto filing = vm->emailStore().moveMessageLocally(message, *message.folderId, target.id, std::move(adjust));
    auto filed = co_await std::move(filing);
    if (!vm)
        co_return std::nullopt;
    if (!filed)
        co_return failure(action, filed.error());
    // Comes after the local move, so the UID is recorded on the copy in its new folder. The server
    // may report none, and the empty value is passed on.
    auto recording = vm->emailStore().recordServerMove(message.id, target, moved.value());
    co_await std::move(recording);
    co_return std::nullopt;
}
} // namespace

QCoro::Task<> EmailViewModel::toggleStar(EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    const std::optional<EmailAccount> account = accountFor(*this, message);
    if (!account)
        co_return;
    // Works on the store's copy so that the flag being toggled is the current one. The service
    // receives it with the old star state; the flip follows further down, once the server has
    // accepted.
    EmailMessage copy = freshestCopy(*this, message);
    auto flagging = m_emailService->toggleStar(*account, copy);
    auto flagged = co_await std::move(flagging);
    if (!self)
        co_return;
    if (!flagged) {
        fail(self, QStringLiteral("切换星标失败: "),
             failure(ErrorSentence::Action::operation, flagged.error(), *account));
        co_return;
    }
    copy.isStarred = !copy.isStarred;
    auto writing = self->m_emailStore->syncUserStateForMessageCopies(copy);
    auto written = co_await std::move(writing);
    if (!self)
        co_return;
    if (!written) {
        fail(self, QStringLiteral("切换星标失败: "), failure(ErrorSentence::Action::operation, written.error()));
        co_return;
    }
    // Reached after both the server and the store succeeded, so a failed toggle leaves the star on
    // screen as it was.
    self->replaceMessageInList(copy);
}

QCoro::Task<> EmailViewModel::deleteMessage(EmailMessage message, bool deleteOnServer)
{
    QPointer<EmailViewModel> self(this);
    const std::optional<EmailAccount> account = accountFor(*this, message);
    if (!account)
        co_return;
    // A draft is deleted from the store alone: deleteOnServer is not consulted and the mail
    // service is not called.
    if (isDraftMessage(message)) {
        auto deleting = m_emailStore->deleteDraft(message.id);
        auto deleted = co_await std::move(deleting);
        if (!self)
            co_return;
        if (!deleted) {
            fail(self, QStringLiteral("删除邮件失败: "), failure(ErrorSentence::Action::remove, deleted.error()));
            co_return;
        }
    } else {
        if (deleteOnServer) {
            auto deleting = m_emailService->deleteMessage(*account, message);
            auto deleted = co_await std::move(deleting);
            if (!self)
                co_return;
            if (!deleted) {
                fail(self, QStringLiteral("删除邮件失败: "),
                     failure(ErrorSentence::Action::remove, deleted.error(), *account));
                co_return;
            }
        }
        // Fetched after the server call, not before, so that a read or star change made during the
        // wait is not overwritten by an older copy when the state is written to all copies.
        EmailMessage copy = freshestCopy(*self, message);
        copy.isDeleted = true;
        auto writing = self->m_emailStore->syncUserStateForMessageCopies(copy);
        auto written = co_await std::move(writing);
        if (!self)
            co_return;
        if (!written) {
            fail(self, QStringLiteral("删除邮件失败: "), failure(ErrorSentence::Action::remove, written.error()));
            co_return;
        }
    }
    removeFromView(self, message.id);
    // Keeps the multi-selection free of ids that are no longer listed; the set is modified just
    // when it holds the id.
    if (self->m_selectedMessageIds.contains(message.id))
        self->modifySelectedMessageIds([&message](UuidSet &ids) { ids.remove(message.id); });
}

QCoro::Task<> EmailViewModel::deleteSelectedMessages(bool deleteOnServer)
{
    QPointer<EmailViewModel> self(this);
    const QList<QUuid> ids = selectedDisplayedIds();
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    // The messages are copied out first because deleteMessage removes entries from m_messages
    // while this loop runs.
    MessageList targets;
    for (const EmailMessage &m : std::as_const(m_messages))
        if (wanted.contains(m.id))
            targets.append(m);
    for (const EmailMessage &m : std::as_const(targets)) {
        if (!self)
            co_return;
        // One message at a time. deleteMessage reports its own failure and returns nothing, so the
        // loop goes on to the next one after an error.
        auto deleting = self->deleteMessage(m, deleteOnServer);
        co_await std::move(deleting);
    }
    if (!self)
        co_return;
    // Runs after failures too: messages that could not be deleted stay in the list but are no
    // longer selected.
    self->setSelectedMessageIds({});
    self->setIsMultiSelectMode(false);
}

QCoro::Task<> EmailViewModel::archiveMessage(EmailMessage message)
{
    QPointer<EmailViewModel> self(this);
    const std::optional<EmailAccount> account = accountFor(*this, message);
    if (!account)
        co_return;
    // The archive of the message's own account (the window's folders are the selected account's).
    std::optional<EmailFolder> archive;
    for (const EmailFolder &f : m_folders)
        if (f.type == EmailFolderType::archive && f.accountId == account->id) {
            archive = f;
            break;
        }
    // Folder problems are reported before the server is contacted, so nothing has changed when the
    // method returns here.
    if (!archive) {
        setErrorMessage(localized::text(QStringLiteral("找不到归档文件夹")));
        co_return;
    }
    if (!message.folderId) {
        setErrorMessage(localized::text(QStringLiteral("邮件没有所属文件夹")));
        co_return;
    }
    EmailService *service = m_emailService;
    const EmailAccount own = *account;
    const EmailFolder target = *archive;
    // The last argument is an empty function: archiving moves the message without adjusting any of
    // its fields.
    auto moving = moveBoth(self, ErrorSentence::Action::archive, own, message, target,
                           [service, own, message, target] { return service->moveMessage(own, message, target); }, {});
    const std::optional<Failure> error = co_await std::move(moving);
    if (!self)
        co_return;
    if (error) {
        fail(self, QStringLiteral("归档邮件失败: "), *error);
        co_return;
    }
    // The message leaves the view after server and store have both moved it. Its id stays in the
    // multi-selection, which archiveSelectedMessages clears at its end.
    removeFromView(self, message.id);
}

QCoro::Task<> EmailViewModel::archiveSelectedMessages()
{
    QPointer<EmailViewModel> self(this);
    // With no selected account the method returns at once and leaves the selection and the
    // multi-select mode as they are.
    if (!selectedAccount())
        co_return;
    const QList<QUuid> ids = selectedDisplayedIds();
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    // Copied for the same reason as in deleteSelectedMessages: archiveMessage shortens m_messages
    // during the loop.
    MessageList targets;
    for (const EmailMessage &m : std::as_const(m_messages))
        if (wanted.contains(m.id))
            targets.append(m);
    for (const EmailMessage &m : std::as_const(targets)) {
        if (!self)
            co_return;
        auto archiving = self->archiveMessage(m);
        co_await std::move(archiving);
    }
    if (!self)
        co_return;
    self->setSelectedMessageIds({});
    self->setIsMultiSelectMode(false);
}

namespace {
// Shared by markAsJunk and markAsNotJunk; toJunk picks the target folder, the server call, the
// spam flag and the error text. vm must be non-null on entry, as it is used before the first wait;
// both callers pass the live window.
QCoro::Task<> moveJunkState(QPointer<EmailViewModel> vm, EmailMessage message, bool toJunk)
{
    const std::optional<EmailAccount> account = accountFor(*vm, message);
    if (!account)
        co_return;
    if (!message.folderId) {
        vm->setErrorMessage(localized::text(QStringLiteral("邮件没有所属文件夹")));
        co_return;
    }
    // Marking as not junk moves the message to the inbox, whatever folder it was in before it
    // became junk.
    const EmailFolderType wanted = toJunk ? EmailFolderType::spam : EmailFolderType::inbox;
    std::optional<EmailFolder> target;
    // The folders come from the store by the message's account, so they are found even when the
    // window's own folder list belongs to another account.
    for (const EmailFolder &f : vm->emailStore().folders(account->id))
        if (f.type == wanted) {
            target = f;
            break;
        }
    if (!target) {
        vm->setErrorMessage(toJunk ? localized::text(QStringLiteral("找不到垃圾邮件文件夹"))
                                   : localized::text(QStringLiteral("找不到收件箱")));
        co_return;
    }
    EmailService *service = &vm->emailService();
    const EmailAccount own = *account;
    auto moving = moveBoth(
        vm, ErrorSentence::Action::operation, own, message, *target,
        [service, own, message, toJunk] {
            return toJunk ? service->moveToJunk(own, message) : service->moveFromJunk(own, message);
        },
        [toJunk](EmailMessage &moved) { moved.isSpam = toJunk; });
    // The spam flag is changed by the function given to the local move, so folder and flag change
    // together and a failed server move leaves both untouched.
    const std::optional<Failure> error = co_await std::move(moving);
    if (!vm)
        co_return;
    if (error) {
        fail(vm, toJunk ? QStringLiteral("标记垃圾邮件失败: ") : QStringLiteral("取消垃圾邮件标记失败: "), *error);
        co_return;
    }
    removeFromView(vm, message.id);
}
} // namespace

QCoro::Task<> EmailViewModel::markAsJunk(EmailMessage message)
{
    auto moving = moveJunkState(QPointer<EmailViewModel>(this), std::move(message), true);
    co_await std::move(moving);
}

QCoro::Task<> EmailViewModel::markAsNotJunk(EmailMessage message)
{
    auto moving = moveJunkState(QPointer<EmailViewModel>(this), std::move(message), false);
    co_await std::move(moving);
}

// Applies the choice to the open message and, with rememberChoice, keeps it for the sender. In
// super privacy mode images are switched off and the choice is not recorded.
void EmailViewModel::applyImageDisplayChoice(const EmailMessage &message, bool showImages, bool rememberChoice)
{
    if (m_preferences->get<Setting::emailSuperPrivacyMode>()) {
        setShowImages(false);
        return;
    }
    m_imageDisplayPreferences->setRemoteImages(showImages, message.from, rememberChoice);
    if (rememberChoice) {
        // The banner promises the sender's address and domain; both entries are written.
        QMap<QString, bool> map = m_imageDisplayPreferences->preferences();
        const QString address = message.from.email.trimmed().toLower();
        if (!address.isEmpty())
            map.insert(address, showImages);
        // The domain entry takes the same value as the address entry, so the choice reaches other
        // senders of that domain. If no domain can be taken from the address, this entry is left
        // out.
        if (const std::optional<QString> domain = EmailImageDisplayPreferences::domain(address))
            map.insert(*domain, showImages);
        // The whole map is written back, which is why it starts from the current preferences:
        // entries for other senders are carried over.
        m_imageDisplayPreferences->setPreferences(map);
    }
    setShowImages(showImages);
}

} // namespace orvelle
