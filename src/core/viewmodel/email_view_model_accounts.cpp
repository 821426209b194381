// Accounts and folders of the window: bringing the selected account on screen, its folders from the
// store or the server, the default folder, deleting a folder, the account's message count.
#include "viewmodel/email_view_model.h"

#include "database/room_wait.h"
#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/email_store_first_reads.h"
#include "transport/email_service.h"
#include "viewmodel/error_sentence.h"

#include <QPointer>
#include <algorithm>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr auto folderReadPause = std::chrono::milliseconds(50);
constexpr int folderReads = 6;

std::optional<EmailFolder> defaultFolderOf(const QList<EmailFolder> &folders)
{
    for (const EmailFolder &f : folders)
        if (f.type == EmailFolderType::inbox)
            return f;
    if (folders.isEmpty())
        return std::nullopt;
    return folders.constFirst();
}

// Detached follow-ups: each holds the view model weakly and ends once it is gone.
QCoro::Task<> refreshFoldersQuietly(QPointer<EmailViewModel> vm, EmailAccount account)
{
    if (!vm)
        co_return;
    auto loading = vm->loadFolders(std::move(account), true);
    co_await std::move(loading);
}

QCoro::Task<> loadDefaultFolderLater(QPointer<EmailViewModel> vm, QUuid accountId)
{
    if (!vm)
        co_return;
    auto loading = vm->selectDefaultFolder(accountId);
    co_await std::move(loading);
}

QCoro::Task<> rebuildList(QPointer<EmailViewModel> vm)
{
    if (!vm)
        co_return;
    auto rebuilding = vm->processMessagesInBackground(false);
    co_await std::move(rebuilding);
}

// Recounts while the store keeps changing: at least this far apart, and totalCountCostFactor times
// the last count's cost up to the most (so a huge account still shows a count that moves).
constexpr timing::Milliseconds totalCountSpacing{300};
constexpr timing::Milliseconds totalCountSpacingMax{30000};
// A recount reads every row of the account, so its cost grows with the table while a batch's
// write does not: at 40 times its cost, the recounts of a first sync took a fortieth of the time
// and, past some 40 000 messages, more of the database thread per saved header than the write
// itself. At 400 times they stay a small share of each header however large the account grows.
constexpr qint64 totalCountCostFactor = 400;

QCoro::Task<> countAccountMessages(QPointer<EmailViewModel> vm, QUuid accountId)
{
    if (!vm)
        co_return;
    // The count read early at start shows with the first list; the recount below confirms it.
    auto early = EmailStoreFirstReads::takeAccountCount(vm->emailStore().database(), accountId);
    const std::optional<qint64> counted = co_await std::move(early);
    if (!vm)
        co_return;
    if (counted && vm->selectedAccountId() == accountId)
        vm->setTotalMessageCountForAccount(*counted);
    // At start the list's first page goes first on the database's queue; the counts follow it.
    if (EmailStore *store = &vm->emailStore(); store->isAwaitingFirstPage()) {
        co_await timing::SignalWait(store, &EmailStore::firstPageRead, EmailStore::firstPageWait);
        if (!vm)
            co_return;
    }
    const qint64 started = timing::scheduler().monotonicMs();
    auto refreshing = vm->emailStore().refreshFolderCounts(accountId);
    co_await std::move(refreshing);
    if (!vm)
        co_return;
    auto counting = vm->emailStore().getTotalMessageCountAsync(accountId);
    const qint64 total = co_await std::move(counting);
    if (vm)
        vm->noteTotalCountCost(timing::scheduler().monotonicMs() - started);
    // A count that finishes after the user moved to another account is not that account's.
    if (!vm || vm->selectedAccountId() != accountId)
        co_return;
    vm->setTotalMessageCountForAccount(total);
}
} // namespace

QCoro::Task<> EmailViewModel::loadAccounts()
{
    QPointer<EmailViewModel> self(this);
    if (!m_selectedAccountId)
        co_return;
    const std::optional<EmailAccount> account = m_emailStore->account(*m_selectedAccountId);
    if (!account)
        co_return;
    if (isAccountLocked(account)) {
        setFolders({});
        setMessages({});
        setThreads({});
        setSelectedMessageId(std::nullopt);
        setSelectedThreadId(std::nullopt);
        setIsLoading(false);
        setIsLoadingFolders(false);
        co_return;
    }
    if (m_services.testHost) {
        setFolders(m_emailStore->folders(account->id));
        auto rebuilding = processMessagesInBackground(false);
        co_await std::move(rebuilding);
        co_return;
    }

    startIdle(*account);
    // All Mail shows the stored rows at once: they are read from the database, not from the
    // folders; the default folder's first receive comes after.
    const bool listStarted = !m_selectedFolderId && !m_selectedVirtualFolder;
    if (listStarted)
        rebuildList(self);
    // The store may still be loading the folders: a few short looks before asking the server.
    QList<EmailFolder> found = m_emailStore->folders(account->id);
    for (int reads = 1; found.isEmpty() && reads < folderReads; ++reads) {
        co_await timing::sleepFor(folderReadPause);
        if (!self)
            co_return;
        found = self->m_emailStore->folders(account->id);
    }
    if (!found.isEmpty()) {
        self->setFolders(found);
        if (!listStarted && !self->m_selectedFolderId)
            rebuildList(self);
        auto selecting = self->selectDefaultFolder(account->id);
        co_await std::move(selecting);
        if (!self)
            co_return;
        refreshFoldersQuietly(self, *account);
    } else {
        auto loading = self->loadFolders(*account, false);
        co_await std::move(loading);
    }
    if (!self)
        co_return;
    if (!self->m_selectedFolderId) {
        auto rebuilding = self->processMessagesInBackground(false);
        co_await std::move(rebuilding);
    } else {
        auto loading = self->loadMessagesAsync();
        co_await std::move(loading);
    }
}

QCoro::Task<> EmailViewModel::loadFolders(EmailAccount account, bool silent)
{
    QPointer<EmailViewModel> self(this);
    if (!silent) {
        setIsLoadingFolders(true);
        setErrorMessage(std::nullopt);
    }
    auto fail = [silent](EmailViewModel *vm, const QString &description, const QString &sentence) {
        log::error("❌", component, QStringLiteral("加载文件夹失败: ") + description);
        if (silent)
            return;
        vm->setErrorMessage(sentence);
        vm->setIsLoadingFolders(false);
    };

    auto fetching = m_emailService->fetchFolders(account);
    const auto fetched = co_await std::move(fetching);
    if (!self)
        co_return;
    if (!fetched) {
        fail(self, fetched.error().localizedDescription(),
             ErrorSentence::of(ErrorSentence::Action::loadFolders, fetched.error(), account));
        co_return;
    }
    // A full disk refuses a new account's first folder records: they wait for room, as a Sync's
    // do (the window says why meanwhile), and the folders show once there is.
    for (const EmailFolder &folder : *fetched) {
        auto merging = roomWait::untilRoom(self->m_emailStore->database(), self.data(), component,
                                           QStringLiteral("保存文件夹 ") + folder.name,
                                           [self, folder] { return self->m_emailStore->findOrMergeFolder(folder); });
        const auto merged = co_await std::move(merging);
        if (!self || !merged)
            co_return;
        if (!*merged) {
            fail(self, merged->error().localizedDescription(),
                 ErrorSentence::of(ErrorSentence::Action::loadFolders, merged->error()));
            co_return;
        }
    }
    auto ensuring =
        roomWait::untilRoom(self->m_emailStore->database(), self.data(), component, QStringLiteral("本地已发送文件夹"),
                            [self, id = account.id] { return self->m_emailStore->ensureLocalSentFolder(id); });
    const auto waited = co_await std::move(ensuring);
    if (!self || !waited)
        co_return;
    const auto &ensured = *waited;
    if (!ensured) {
        fail(self, ensured.error().localizedDescription(),
             ErrorSentence::of(ErrorSentence::Action::loadFolders, ensured.error()));
        co_return;
    }

    if (!silent)
        self->setIsLoadingFolders(false);
    if (self->m_selectedAccountId == account.id)
        self->setFolders(self->m_emailStore->folders(account.id));
    loadDefaultFolderLater(self, account.id);
    if (!self || self->m_selectedFolderId)
        co_return;
    rebuildList(self);
}

QCoro::Task<> EmailViewModel::selectDefaultFolder(QUuid accountId)
{
    const std::optional<EmailFolder> folder = defaultFolderOf(m_emailStore->folders(accountId));
    if (!folder)
        co_return;
    if (!m_emailStore->messages().value(folder->id).isEmpty())
        co_return;
    const bool visible = m_selectedFolderId == folder->id;
    auto loading = loadMessagesAsync(false, folder->id, visible);
    co_await std::move(loading);
}

QCoro::Task<> EmailViewModel::deleteFolder(EmailFolder folder)
{
    QPointer<EmailViewModel> self(this);
    if (!folder.isServerCustomFolder()) {
        setErrorMessage(localized::text(QStringLiteral("系统文件夹不能删除")));
        co_return;
    }
    if (m_emailStore->getTotalMessageCount(folder.id) != 0) {
        setErrorMessage(localized::text(QStringLiteral("无法删除非空文件夹")));
        co_return;
    }
    auto deleting = m_emailStore->deleteFolder(folder);
    const auto deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    if (!deleted) {
        const QString description = deleted.error().localizedDescription();
        log::error("❌", component, QStringLiteral("删除文件夹失败: ") + description);
        self->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::deleteFolder, deleted.error()));
        co_return;
    }
    if (self->m_selectedFolderId == folder.id) {
        self->setSelectedFolderId(std::nullopt);
        auto rebuilding = self->processMessagesInBackground(false);
        co_await std::move(rebuilding);
        if (!self)
            co_return;
    }
    log::info("✅", component, QStringLiteral("文件夹已删除: ") + folder.name);
}

void EmailViewModel::refreshTotalMessageCount(bool now)
{
    if (!m_selectedAccountId) {
        if (m_totalCountThrottle)
            m_totalCountThrottle->cancel();
        setTotalMessageCountForAccount(0);
        return;
    }
    // Another account than the last one counted is counted at once: its count is not a later one.
    if (now || m_totalCountAccount != m_selectedAccountId) {
        if (m_totalCountThrottle)
            m_totalCountThrottle->cancel();
        m_totalCountAccount = m_selectedAccountId;
        countAccountMessages(QPointer<EmailViewModel>(this), *m_selectedAccountId);
        return;
    }
    if (!m_totalCountThrottle)
        m_totalCountThrottle = new timing::ThrottleLatest(totalCountSpacing, this);
    // The count runs for the account selected when it runs.
    m_totalCountThrottle->submit([self = QPointer<EmailViewModel>(this)] {
        if (self && self->m_selectedAccountId)
            countAccountMessages(self, *self->m_selectedAccountId);
    });
}

void EmailViewModel::noteTotalCountCost(qint64 costMs)
{
    // Counting every message of a large account grows with it; spaced at a multiple of its cost,
    // the counts take a bounded share of the database's time however large the account is.
    if (!m_totalCountThrottle)
        return;
    const qint64 spacing =
        std::clamp<qint64>(totalCountCostFactor * costMs, totalCountSpacing.count(), totalCountSpacingMax.count());
    m_totalCountThrottle->setInterval(timing::Milliseconds(spacing));
}

std::optional<EmailFolder> EmailViewModel::findFolder(const QUuid &id) const
{
    for (const EmailFolder &f : m_folders)
        if (f.id == id)
            return f;
    if (m_selectedAccountId)
        for (const EmailFolder &f : m_emailStore->folders(*m_selectedAccountId))
            if (f.id == id)
                return f;
    return std::nullopt;
}

bool EmailViewModel::isDraftMessage(const EmailMessage &message) const
{
    if (message.isDraft)
        return true;
    const std::optional<QUuid> folderId = message.folderId ? message.folderId : m_selectedFolderId;
    if (!folderId)
        return false;
    std::optional<EmailFolder> folder = findFolder(*folderId);
    if (!folder)
        for (const EmailFolder &f : m_emailStore->folders(message.accountId))
            if (f.id == *folderId) {
                folder = f;
                break;
            }
    if (!folder)
        return false;
    return folder->type == EmailFolderType::drafts || folder->path == EmailStore::localDraftsFolderPath;
}

} // namespace orvelle
