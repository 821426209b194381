// Actions over the multi-selection and the tags: read state (one message, the selection, a whole
// account), star, move and tags. A batch acts on the selected messages the list shows at the
// moment of the action; the selection itself is left as it is unless the Part ends it. Messages
// are handled one after the other, each found again in the loaded list at its turn.
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "receive/email_dock_badge_service.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";

// Returns a copy of the first loaded entry with this id, or nothing when the list no longer holds
// it. The batches look a message up at its turn because the list may have been rebuilt during the
// previous wait, when a reference or index would go stale. Editing the copy does not change the
// list.
std::optional<EmailMessage> loadedMessage(const EmailViewModel &vm, const QUuid &id)
{
    for (const EmailMessage &m : vm.messages())
        if (m.id == id)
            return m;
    return std::nullopt;
}

// Resumes the coroutine from the event loop, so that queued work (input, painting) runs between
// two chunks of a long batch.
struct YieldToEventLoop {
    bool await_ready() const noexcept { return false; }
    // Posting the handle as a queued call on the application object resumes the batch on that
    // object's thread, behind the events already waiting there. A direct call would resume it
    // inside this function, and nothing would run in between.
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// "<what failed>: <why, what to do> (<the store's or server's words>)"; `what` is the table key of
// the heading ("本地批量星标失败: ").
QString sentence(const QString &what, const QString &why)
{
    // chopped(2) drops the ": " that ends the callers' prefixes, since the format brings its own
    // colon. With "移动失败: " the table is asked for "移动失败". A prefix without that ending would lose
    // two characters of its text and miss its table entry.
    return localized::format(localized::text(QStringLiteral("error.format.heading"), QStringLiteral("%@: %@")),
                             {localized::text(what.chopped(2)), why});
}

// Reports one failed store write twice: the user gets the localized heading and reason, the log
// gets the prefix as written with the store's own description. It does not stop anything; the
// caller decides whether to return or go on.
void fail(EmailViewModel *vm, const QString &shownPrefix, const char *emoji, const QString &loggedPrefix,
          const EmailStoreError &error)
{
    vm->setErrorMessage(sentence(shownPrefix, ErrorSentence::reason(error)));
    log::error(emoji, component, loggedPrefix + error.description);
}

// After a local change of \Seen or \Flagged: the accounts' servers are sent the flags they lack
// (one that fails is sent again by the next receive).
QCoro::Task<> pushLocalFlags(QPointer<EmailViewModel> vm, QSet<QUuid> accountIds)
{
    // The set is a by-value parameter, so it lives in the coroutine frame across the waits. The
    // view model is tested before each account because it may be destroyed while the previous push
    // runs.
    for (const QUuid &id : std::as_const(accountIds)) {
        if (!vm)
            co_return;
        const std::optional<EmailAccount> account = vm->emailStore().account(id);
        if (!account)
            continue;
        auto pushing = vm->emailService().pushUnsentFlags(*account);
        co_await std::move(pushing);
    }
}
} // namespace

// ---- Read state ----

QCoro::Task<> EmailViewModel::markSelectedAsUnread()
{
    // A QPointer turns null when the view model is destroyed, which can happen during a co_await.
    // That is why it is tested after the waits before members are used again; a bare `this` would
    // not show it.
    QPointer<EmailViewModel> self(this);
    if (!m_selectedMessageId)
        co_return;
    std::optional<EmailMessage> message = loadedMessage(*this, *m_selectedMessageId);
    if (!message)
        co_return;
    // Only the copy changes here. The loaded lists are patched after the write has succeeded, so a
    // failed write returns before that step.
    message->isRead = false;
    auto writing = m_emailStore->setReadStateForMessageCopies(*message, false);
    auto written = co_await std::move(writing);
    if (!self)
        co_return;
    if (!written) {
        fail(self, QStringLiteral("本地标记未读失败: "), "❌", QStringLiteral("markSelectedAsUnread 本地写库失败: "),
             written.error());
        co_return;
    }
    self->applyReadStateToLoadedLists(false, *message, written.value());
    auto pushing = pushLocalFlags(self, {message->accountId});
    co_await std::move(pushing);
}

namespace {
// Serves both selection commands. The ids are fixed at the start, so a change of the selection
// during a wait does not alter the batch. A failed write is reported and the next message still
// gets its turn. The view model must be alive when this is called, because the ids are read before
// the first test of `vm`.
QCoro::Task<> markSelection(QPointer<EmailViewModel> vm, bool isRead)
{
    const QString shown = isRead ? QStringLiteral("本地批量标记已读失败: ") : QStringLiteral("本地批量标记未读失败: ");
    const QString logged = isRead ? QStringLiteral("markSelectedMessagesAsRead 写库失败: ")
                                  : QStringLiteral("markSelectedMessagesAsUnread 写库失败: ");
    const QList<QUuid> ids = vm->selectedDisplayedIds();
    QSet<QUuid> accounts;
    for (const QUuid &id : ids) {
        if (!vm)
            co_return;
        std::optional<EmailMessage> message = loadedMessage(*vm, id);
        // A message that left the list or already has the wanted state costs no write. Of five
        // selected messages with two already read, marking as read writes three.
        if (!message || message->isRead == isRead)
            continue;
        message->isRead = isRead;
        auto writing = vm->emailStore().setReadStateForMessageCopies(*message, isRead);
        auto written = co_await std::move(writing);
        if (!vm)
            co_return;
        if (!written) {
            fail(vm, shown, "❌", logged, written.error());
            continue;
        }
        // The set holds an account once, and only after a successful write: forty changed messages
        // from two accounts lead to two pushes at the end.
        accounts.insert(message->accountId);
        vm->applyReadStateToLoadedLists(isRead, *message, written.value());
    }
    auto pushing = pushLocalFlags(vm, std::move(accounts));
    co_await std::move(pushing);
}
} // namespace

QCoro::Task<> EmailViewModel::markSelectedMessagesAsRead()
{
    auto marking = markSelection(QPointer<EmailViewModel>(this), true);
    co_await std::move(marking);
}

QCoro::Task<> EmailViewModel::markSelectedMessagesAsUnread()
{
    auto marking = markSelection(QPointer<EmailViewModel>(this), false);
    co_await std::move(marking);
}

// Works in stages: loaded copies, database chunks, the window's lists, then the server. A chunk
// that fails is reported and the next is still tried, but only written chunks are collected for
// the server. With no unread mail it ends after the fetch and leaves lists and badge alone.
QCoro::Task<> EmailViewModel::markAllMessagesAsRead(QUuid accountId)
{
    QPointer<EmailViewModel> self(this);
    auto fetching =
        m_emailStore->fetchVirtualFolderMessagesFromDatabase(accountId, EmailVirtualFolderKind::unread, markAllLimit);
    const QList<EmailMessage> unread = co_await std::move(fetching);
    if (!self || unread.isEmpty())
        co_return;

    // The loaded copies change in one pass for all; the database in transactions of a chunk each.
    auto loading = self->m_emailStore->setLoadedReadStateForMessageCopies(unread, true);
    // Gathers the ids of all changed copies: first those the store changed in memory, then those
    // of each written chunk. The row patch below tests entries against this set.
    QSet<QUuid> changed = co_await std::move(loading);
    if (!self)
        co_return;
    QList<EmailMessage> toSend;
    // The start advances by the chunk size and mid() shortens the last slice by itself. With 1,200
    // messages and a size of 500, the starts would be 0, 500 and 1000, and the last slice would
    // hold 200.
    for (qsizetype start = 0; start < unread.size(); start += markAllChunkSize) {
        // The pause comes before the first chunk too, so the window can react before the database
        // work starts. The view model may be destroyed during it, hence the test right after.
        co_await YieldToEventLoop();
        if (!self)
            co_return;
        const QList<EmailMessage> chunk = unread.mid(start, markAllChunkSize);
        auto writing = self->m_emailStore->writeReadStateForMessageCopies(chunk, true);
        auto written = co_await std::move(writing);
        if (!self)
            co_return;
        if (!written) {
            fail(self, QStringLiteral("本地全部标记已读失败: "), "❌",
                 QStringLiteral("markAllMessagesAsRead 本地写库失败: "), written.error());
            continue;
        }
        toSend += chunk;
        changed.unite(written.value());
    }
    // The shown list is rebuilt only while this account is still the selected one; from the store's
    // lists, changed already. Without search results to patch, the rebuild alone changes the window's
    // lists: patching 100 000 rows first would only hold up the window.
    const bool rebuilds = self->m_selectedAccountId == accountId;
    MessageList replaced;
    if (rebuilds && !self->isSearchActive() && self->m_searchResults.isEmpty()) {
        replaced = self->m_messages; // freed on a worker once the rebuild let go of it
    } else {
        // The window's lists change once, for all chunks, row by row.
        const QDateTime now = clock::now();
        self->patchLoadedMessages([&changed](const EmailMessage &entry) { return changed.contains(entry.id); },
                                  [&now](EmailMessage &entry) {
                                      entry.isRead = true;
                                      entry.updatedAt = now;
                                  },
                                  PatchScope::messagesAndSearchResults);
    }

    if (rebuilds) {
        self->cancelPendingMarkAsRead();
        auto rebuilding = self->processMessagesInBackground(false);
        co_await std::move(rebuilding);
        (void)QtConcurrent::run([replaced = std::move(replaced)] {});
        if (!self)
            co_return;
    }
    // A refresh function passed in through the services takes precedence. The shared dock service
    // is the fallback, and a test host without such a function leaves the badge alone.
    if (self->m_services.scheduleBadgeRefresh)
        self->m_services.scheduleBadgeRefresh();
    else if (!self->m_services.testHost)
        EmailDockBadgeService::shared().scheduleRefresh();

    if (toSend.isEmpty())
        co_return;
    const std::optional<EmailAccount> account = self->m_emailStore->account(accountId);
    if (!account)
        co_return;
    auto sending = self->m_emailService->batchMarkAsRead(*account, toSend);
    auto sent = co_await std::move(sending);
    // A failure here undoes nothing: the messages stay read locally, and the sentence tells the
    // user that the server is behind. With the view model gone, pushLocalFlags below stops at its
    // own test.
    if (self && !sent) {
        const QString error = sent.error().localizedDescription();
        self->setErrorMessage(sentence(QStringLiteral("邮件已在本地标为已读，但部分状态未同步到服务器: "),
                                       ErrorSentence::reason(sent.error(), *account)));
        log::warning("⚠️", component, QStringLiteral("markAllMessagesAsRead 服务端部分同步失败: ") + error);
    }
    // The unread list holds one row per message: its copies in other folders were marked here
    // too and go to their folders now.
    auto pushing = pushLocalFlags(self, {accountId});
    co_await std::move(pushing);
}

// ---- Star and move ----

QCoro::Task<> EmailViewModel::setStarStateForSelectedMessages(bool starred)
{
    QPointer<EmailViewModel> self(this);
    const QList<QUuid> ids = selectedDisplayedIds();
    QSet<QUuid> accounts;
    for (const QUuid &id : ids) {
        if (!self)
            co_return;
        std::optional<EmailMessage> message = loadedMessage(*self, id);
        if (!message || message->isStarred == starred)
            continue;
        accounts.insert(message->accountId);
        message->isStarred = starred;
        // Stars and tags go through this same store call, which is given the whole message. The
        // copy is therefore looked up at its turn: one taken before the loop could carry older
        // values from before an earlier wait.
        auto writing = self->m_emailStore->syncUserStateForMessageCopies(*message);
        auto written = co_await std::move(writing);
        if (!self)
            co_return;
        if (!written) {
            fail(self, QStringLiteral("本地批量星标失败: "), "❌",
                 QStringLiteral("setStarStateForSelectedMessages 写库失败: "), written.error());
            continue;
        }
        // Changes just the star on the entry as it is now, so whatever else changed in it during
        // the write is kept.
        self->patchLoadedMessage(id, [starred](EmailMessage &entry) { entry.isStarred = starred; });
    }
    auto pushing = pushLocalFlags(self, std::move(accounts));
    co_await std::move(pushing);
}

QCoro::Task<> EmailViewModel::starSelectedMessages()
{
    auto starring = setStarStateForSelectedMessages(true);
    co_await std::move(starring);
}

QCoro::Task<> EmailViewModel::unstarSelectedMessages()
{
    auto starring = setStarStateForSelectedMessages(false);
    co_await std::move(starring);
}

// The order is server, local filing, recorded UID, shown list. Filing locally first would show a
// move that the server might then refuse. A failure at the server or in the filing is reported,
// leaves the row in the list, and the next message follows.
QCoro::Task<> EmailViewModel::moveSelectedMessages(EmailFolder target)
{
    QPointer<EmailViewModel> self(this);
    const QList<QUuid> ids = selectedDisplayedIds();
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    // The rows are copied up front because the loop below removes entries from m_messages; walking
    // the live list would skip rows. The copies follow list order, not selection order.
    MessageList collected;
    for (const EmailMessage &m : std::as_const(m_messages))
        if (wanted.contains(m.id))
            collected.append(m);
    int moved = 0;
    int skipped = 0;
    const QString moveHeading = QStringLiteral("移动失败: ");
    const QString moveLogged = QStringLiteral("批量移动邮件失败: ");
    for (const EmailMessage &message : std::as_const(collected)) {
        if (!self)
            co_return;
        // The message's own account moves it; another account's mail is never moved into this folder.
        const std::optional<EmailAccount> account = self->m_emailStore->account(message.accountId);
        // Skipped are messages of another account, of an account the store no longer has, without
        // a folder, or already in the target. If one of three selected belongs to another account
        // and one is already in the target, skipped becomes 2 and the third is tried.
        if (message.accountId != target.accountId || !account || !message.folderId || *message.folderId == target.id) {
            ++skipped;
            continue;
        }
        const QUuid source = *message.folderId;
        auto moving = self->m_emailService->moveMessage(*account, message, target);
        auto serverMove = co_await std::move(moving);
        if (!self)
            co_return;
        if (!serverMove) {
            self->setErrorMessage(sentence(moveHeading, ErrorSentence::reason(serverMove.error(), *account)));
            log::error("❌", component, moveLogged + serverMove.error().localizedDescription());
            continue;
        }
        const std::optional<quint32> newUid = serverMove.value();
        auto filing = self->m_emailStore->moveMessageLocally(message, source, target.id);
        auto filed = co_await std::move(filing);
        if (!self)
            co_return;
        if (!filed) {
            fail(self, moveHeading, "❌", moveLogged, filed.error());
            continue;
        }
        // The server move is done: the copy keeps the UID the server gave it in the target.
        auto recording = self->m_emailStore->recordServerMove(message.id, target, newUid);
        co_await std::move(recording);
        if (!self)
            co_return;
        // With a folder selected, the moved message no longer belongs in the list; with none, the
        // row stays. The row is searched by id because its index may have shifted during the
        // waits.
        if (self->m_selectedFolderId) {
            self->modifyMessages([&message](MessageList &list) {
                for (qsizetype i = 0; i < list.size(); ++i)
                    if (list.at(i).id == message.id) {
                        list.removeAt(i);
                        break;
                    }
            });
        }
        if (self->m_selectedMessageId == message.id)
            self->setSelectedMessageId(std::nullopt);
        ++moved;
    }
    if (!self)
        co_return;
    if (skipped > 0)
        self->setErrorMessage(localized::format(
            localized::text(QStringLiteral("batch.move.partial"),
                            QStringLiteral("已移动 %d 封，跳过 %d 封（不属于目标文件夹所在账户或已在目标文件夹）")),
            {QString::number(moved), QString::number(skipped)}));
    self->setSelectedMessageIds({});
    self->setIsMultiSelectMode(false);
    self->m_selectionAnchorId = std::nullopt;
}

// ---- Tags ----

QCoro::Task<> EmailViewModel::addTagToSelectedMessages(QString tag)
{
    QPointer<EmailViewModel> self(this);
    // The trimmed text is used for both the duplicate test and the write, so " a " is refused on a
    // message that already has "a". A tag of nothing but spaces ends here.
    const QString trimmed = text::trimmed(tag);
    if (trimmed.isEmpty())
        co_return;
    const QList<QUuid> ids = selectedDisplayedIds();
    for (const QUuid &id : ids) {
        if (!self)
            co_return;
        std::optional<EmailMessage> message = loadedMessage(*self, id);
        if (!message || message->aiTags.contains(trimmed))
            continue;
        message->aiTags.append(trimmed);
        auto writing = self->m_emailStore->syncUserStateForMessageCopies(*message);
        auto written = co_await std::move(writing);
        if (!self)
            co_return;
        if (!written) {
            fail(self, QStringLiteral("批量打标签失败: "), "❌", QStringLiteral("addTagToSelectedMessages 写库失败: "),
                 written.error());
            continue;
        }
        const QStringList tags = message->aiTags;
        self->patchLoadedMessage(id, [&tags](EmailMessage &entry) { entry.aiTags = tags; });
    }
    // Set once after the loop, even when some writes failed; the next call of tagStatistics() then
    // recounts.
    if (self)
        self->m_tagStatsDirty = true;
}

namespace {
// The one-message tag edits: the edited copy through the store, then the loaded entry; the
// statistics are stale either way.
QCoro::Task<> editTags(QPointer<EmailViewModel> vm, QUuid messageId, std::function<void(QStringList &)> edit,
                       QString shownPrefix, QString loggedPrefix)
{
    std::optional<EmailMessage> message = loadedMessage(*vm, messageId);
    if (!message)
        co_return;
    // The edit works on the copy, and the write follows even if it changed nothing, as when the
    // tag to remove is not there. The loaded entry takes the new list only after a successful
    // write.
    edit(message->aiTags);
    auto writing = vm->emailStore().syncUserStateForMessageCopies(*message);
    auto written = co_await std::move(writing);
    if (!vm)
        co_return;
    if (!written) {
        fail(vm, shownPrefix, "❌", loggedPrefix, written.error());
    } else {
        const QStringList tags = message->aiTags;
        vm->patchLoadedMessage(messageId, [&tags](EmailMessage &entry) { entry.aiTags = tags; });
    }
    vm->invalidateTagStats();
}
} // namespace

QCoro::Task<> EmailViewModel::removeAITag(QString tag, QUuid messageId)
{
    auto editing = editTags(
        QPointer<EmailViewModel>(this), messageId, [tag](QStringList &tags) { tags.removeAll(tag); },
        QStringLiteral("移除标签失败: "), QStringLiteral("removeAITag 写库失败: "));
    co_await std::move(editing);
}

QCoro::Task<> EmailViewModel::renameAITag(QString oldTag, QString newTag, QUuid messageId)
{
    auto editing = editTags(
        QPointer<EmailViewModel>(this), messageId,
        [oldTag, newTag](QStringList &tags) {
            // The new name takes the old one's place: [a, b, c] with b renamed to x becomes [a, x,
            // c]. If the old tag is absent, the list stays as it is.
            const qsizetype at = tags.indexOf(oldTag);
            if (at >= 0)
                tags[at] = newTag;
        },
        QStringLiteral("重命名标签失败: "), QStringLiteral("renameAITag 写库失败: "));
    co_await std::move(editing);
}

// Recounts only when the tags were marked stale, and delivers the result through setCachedTagStats
// rather than as a return value. The count covers the loaded messages up to tagStatsMessageLimit,
// not the whole store.
void EmailViewModel::tagStatistics()
{
    if (!m_tagStatsDirty)
        return;
    m_tagStatsDirty = false;
    // Messages of locked accounts are left out of the count, so that their tags do not show up in
    // the statistics.
    QSet<QUuid> locked;
    for (const EmailAccount &account : m_emailStore->accounts())
        if (isAccountLocked(account))
            locked.insert(account.id);
    QHash<QString, qint64> counts;
    const qsizetype scanned = std::min<qsizetype>(m_messages.size(), tagStatsMessageLimit);
    for (qsizetype i = 0; i < scanned; ++i) {
        const EmailMessage &m = m_messages.at(i);
        if (!locked.isEmpty() && locked.contains(m.accountId))
            continue;
        // Messages tagged [a, b], [a] and [a, b] give a = 3 and b = 2, so a comes first after the
        // sort.
        for (const QString &tag : m.aiTags)
            ++counts[tag];
    }
    TagCounts stats;
    stats.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        stats.append({it.key(), it.value()});
    std::stable_sort(stats.begin(), stats.end(),
                     [](const TagCount &a, const TagCount &b) { return a.second > b.second; });
    setCachedTagStats(std::move(stats));
}

} // namespace orvelle
