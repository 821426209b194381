// The full sync of one account with its progress texts, the refresh of the selected folder, and
// the one place where the window hands a finished message to the mail transport.
#include "viewmodel/email_view_model.h"

#include "viewmodel/error_sentence.h"
#include "viewmodel/new_mail_follow_ups.h"
#include "viewmodel/pending_send_delivery.h"

#include "database/account_sync_lock.h"
#include "database/room_wait.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timing.h"
#include "preferences/user_preferences.h"
#include "store/email_store.h"
#include "store/email_store_loading.h"
#include "transport/email_service.h"

#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr auto statusClearDelay = std::chrono::milliseconds(2000);
constexpr double folderListShare = 0.3;
// How long a Sync waits for another process's sync of the account (the MCP tool's own limit);
// past it that sync is taken to be stuck, and this one runs after all.
constexpr auto otherSyncWaitLimit = std::chrono::minutes(10);
// How far back the window's Sync reaches in each folder (a pass without a limit or date).
const AccountSyncLock::Reach windowReach{EmailService::defaultSliceSize, EmailService::defaultSinceDays};

// Ends a sync: 2.0 s later the status and progress go back to idle, unless a newer sync started.
void scheduleStatusClear(EmailViewModel *vm, quint64 run, const quint64 *latestRun)
{
    timing::Timer::singleShot(statusClearDelay, vm, [vm, run, latestRun] {
        if (*latestRun != run)
            return;
        vm->setSyncStatus(QString());
        vm->setSyncProgress(0);
    });
}
} // namespace

QCoro::Task<> EmailViewModel::syncAccount(EmailAccount account)
{
    QPointer<EmailViewModel> self(this);
    // The toolbar, the palette and any other caller share one Sync of an account: a second one
    // would list and write the same folders again, and on a full disk would wait beside the first.
    if (m_syncingAccounts.contains(account.id)) {
        log::info("🔄", component, QStringLiteral("同步已在进行，本次请求并入: ") + account.emailAddress);
        while (self && self->m_syncingAccounts.contains(account.id))
            co_await timing::SignalWait(self.data(), &EmailViewModel::accountSyncEnded);
        co_return;
    }
    m_syncingAccounts.insert(account.id);
    struct Running {
        QPointer<EmailViewModel> vm;
        QUuid id;
        ~Running()
        {
            if (!vm)
                return;
            vm->m_syncingAccounts.remove(id);
            Q_EMIT vm->accountSyncEnded(id);
        }
    } running{self, account.id};
    const quint64 run = ++m_syncRun;
    const quint64 loadingToken = raiseLoading();
    setSyncProgress(0);
    setSyncStatus(QStringLiteral("正在同步..."));
    setErrorMessage(std::nullopt);

    auto fail = [run, loadingToken](EmailViewModel *vm, const QString &shown) {
        vm->setErrorMessage(shown);
        vm->setSyncStatus(QStringLiteral("同步失败"));
        vm->clearLoading(loadingToken);
        scheduleStatusClear(vm, run, &vm->m_syncRun);
    };

    // Another process (`orvelle --mcp-stdio`) may be syncing the same account: this Sync then
    // waits for it and joins it, rather than list and write the same folders beside it. After a
    // sync there that failed, died, synced some folders only or reached back less far, this one
    // runs itself.
    const QString databasePath = m_emailStore->database().path();
    auto gate = std::make_unique<AccountSyncLock>(databasePath, account.id);
    while (gate->tryTake() == AccountSyncLock::Take::heldElsewhere) {
        const std::optional<AccountSyncLock::Holder> holder = gate->holder();
        log::info("🔄", component,
                  QStringLiteral("账号正由另一个进程同步，等待其结束后并入: %1 (%2)")
                      .arg(account.emailAddress, holder ? holder->description() : QStringLiteral("?")));
        auto waiting = AccountSyncLock::waitForOther(databasePath, account.id, otherSyncWaitLimit,
                                                     [self] { return !self.isNull(); });
        const AccountSyncLock::Wait waited = co_await std::move(waiting);
        if (!self || waited == AccountSyncLock::Wait::abandoned)
            co_return;
        if (waited == AccountSyncLock::Wait::timedOut) {
            log::warning("⚠️", component,
                         QStringLiteral("另一个进程的同步超时未结束，本次同步照常进行: ") + account.emailAddress);
            break;
        }
        // Joined only when that sync reached back at least as far as this one would: the newest
        // slice of the last days of every folder.
        if (AccountSyncLock::lastOutcome(databasePath, account.id).canBeJoinedFor(windowReach)) {
            auto joining = self->joinOtherProcessSync(account);
            co_await std::move(joining);
            if (!self)
                co_return;
            self->clearLoading(loadingToken);
            scheduleStatusClear(self, run, &self->m_syncRun);
            co_return;
        }
        log::info("🔄", component,
                  QStringLiteral("另一个进程的同步未完成或未覆盖本次同步范围，本次同步照常进行: ") +
                      account.emailAddress);
    }

    auto listing = m_emailService->fetchFolders(account);
    auto listed = co_await std::move(listing);
    if (!self)
        co_return;
    if (!listed) {
        fail(self, ErrorSentence::of(ErrorSentence::Action::sync, listed.error(), account));
        co_return;
    }
    const QList<EmailFolder> serverFolders = listed.value();
    const qsizetype n = serverFolders.size();
    setSyncProgress(folderListShare);
    setSyncStatus(QStringLiteral("已获取 ") + QString::number(n) + QStringLiteral(" 个文件夹"));

    for (qsizetype i = 0; i < n; ++i) {
        // A full disk is not gone a moment later: the folder's record waits for room (the window
        // says why meanwhile), and the Sync goes on by itself once there is; the folder's own
        // receive waits the same way.
        const EmailFolder &listedFolder = serverFolders.at(i);
        auto merging = roomWait::untilRoom(
            self->m_emailStore->database(), self.data(), component, QStringLiteral("同步文件夹 ") + listedFolder.name,
            [self, listedFolder] { return self->m_emailStore->findOrMergeFolder(listedFolder); });
        const auto merged = co_await std::move(merging);
        if (!self || !merged)
            co_return;
        if (!*merged) {
            fail(self, ErrorSentence::of(ErrorSentence::Action::sync, merged->error()));
            co_return;
        }
        const EmailFolder folder = merged->value();
        // The store's one sync path: the folder's headers listed and saved, with the really new
        // ones in its answer.
        auto syncing = self->m_emailStore->syncFolder(account, folder, std::nullopt, self->m_emailService);
        auto synced = co_await std::move(syncing);
        if (!self)
            co_return;
        if (!synced) {
            fail(self, ErrorSentence::of(ErrorSentence::Action::sync, synced.error()));
            co_return;
        }
        self->setSyncProgress(folderListShare + (1.0 - folderListShare) * double(i + 1) / double(n));
        self->setSyncStatus(QStringLiteral("正在同步 ") + folder.name + QStringLiteral("..."));
        const QList<EmailMessage> fresh = newmail::followUpCandidates(synced->saved);
        if (!fresh.isEmpty())
            newmail::announce(self, fresh, false);
        if (!self)
            co_return;
    }
    self->setSyncStatus(QStringLiteral("同步完成"));
    self->setSyncProgress(1.0);
    gate->markSucceeded(windowReach);

    // Only the two fields of the sync change: the stored account may have been edited meanwhile.
    // The mail is in; only the account's sync date waits for room, on the account as it stands
    // at each try.
    if (self->m_emailStore->account(account.id)) {
        auto stampSync = [self, id = account.id]() -> QCoro::Task<Status<EmailStoreError>> {
            std::optional<EmailAccount> stored = self->m_emailStore->account(id);
            if (!stored)
                co_return success<EmailStoreError>();
            stored->lastSyncDate = clock::now();
            stored->connectionStatus = ConnectionStatus::connected;
            auto storing = self->m_emailStore->updateAccount(*stored);
            co_return co_await std::move(storing);
        };
        auto updating = roomWait::untilRoom(self->m_emailStore->database(), self.data(), component,
                                            QStringLiteral("同步日期 ") + account.emailAddress, stampSync);
        const auto waited = co_await std::move(updating);
        if (!self || !waited)
            co_return;
        const Status<EmailStoreError> &updated = *waited;
        if (!updated) {
            fail(self, ErrorSentence::of(ErrorSentence::Action::sync, updated.error()));
            co_return;
        }
    } else {
        log::warning("⚠️", component,
                     QStringLiteral("同步结束时账号已不存在: ") + account.id.toString(QUuid::WithoutBraces));
    }

    if (self->m_selectedAccountId == account.id) {
        auto loading = self->loadMessagesAsync();
        co_await std::move(loading);
        if (!self)
            co_return;
    }
    self->clearLoading(loadingToken);
    scheduleStatusClear(self, run, &self->m_syncRun);
}

QCoro::Task<> EmailViewModel::joinOtherProcessSync(EmailAccount account)
{
    QPointer<EmailViewModel> self(this);
    log::info("🔄", component, QStringLiteral("另一个进程的同步已结束，从数据库读取: ") + account.emailAddress);
    // What the other process stored: read now, not at the follower's next look.
    auto following = m_emailStore->loading().followDatabase();
    co_await std::move(following);
    if (!self)
        co_return;
    if (self->m_selectedAccountId == account.id) {
        self->setFolders(self->m_emailStore->folders(account.id));
        if (self->m_selectedFolderId && !self->m_emailStore->messages().contains(*self->m_selectedFolderId)) {
            auto reading = self->m_emailStore->loadMessages(*self->m_selectedFolderId, false);
            co_await std::move(reading);
            if (!self)
                co_return;
        }
        auto rebuilding = self->processMessagesInBackground(false);
        co_await std::move(rebuilding);
        if (!self)
            co_return;
    }
    self->setSyncStatus(QStringLiteral("同步完成"));
    self->setSyncProgress(1.0);
}

QCoro::Task<> EmailViewModel::refreshSelectedFolder()
{
    const std::optional<EmailAccount> account = selectedAccount();
    if (!m_selectedFolderId || !account)
        co_return;
    QPointer<EmailViewModel> self(this);
    const QUuid folderId = *m_selectedFolderId;
    const quint64 loadingToken = raiseLoading();
    setErrorMessage(std::nullopt);

    std::optional<EmailFolder> folder;
    for (const EmailFolder &f : m_emailStore->folders(account->id))
        if (f.id == folderId) {
            folder = f;
            break;
        }
    if (!folder)
        folder = findFolder(folderId);
    if (!folder) {
        log::warning("⚠️", component, QStringLiteral("无法找到文件夹: ") + folderId.toString(QUuid::WithoutBraces));
        clearLoading(loadingToken);
        co_return;
    }
    // A folder of another account is never synced with this account's session.
    if (folder->accountId != account->id) {
        log::warning("⚠️", component,
                     QStringLiteral("刷新已拒绝：文件夹 %1 不属于账号 %2")
                         .arg(folderId.toString(QUuid::WithoutBraces), account->id.toString(QUuid::WithoutBraces)));
        clearLoading(loadingToken);
        co_return;
    }

    auto syncing = m_emailStore->syncFolder(*account, *folder, std::nullopt, m_emailService);
    auto synced = co_await std::move(syncing);
    if (!self)
        co_return;
    if (!synced) {
        self->setErrorMessage(ErrorSentence::of(ErrorSentence::Action::loadMessages, synced.error()));
        self->clearLoading(loadingToken);
        co_return;
    }
    const QList<EmailMessage> fresh = newmail::followUpCandidates(synced->saved);
    if (!fresh.isEmpty()) {
        auto announcing = newmail::announce(self, fresh, folder->type == EmailFolderType::inbox);
        co_await std::move(announcing);
        if (!self)
            co_return;
    }
    self->clearLoading(loadingToken);
}

QCoro::Task<Result<OutgoingMessage, EmailServiceError>>
EmailViewModel::sendViaService(std::optional<EmailAccount> account, OutgoingMessage message,
                               std::optional<QString> inReplyTo, std::optional<QString> references)
{
    using Outcome = Result<OutgoingMessage, EmailServiceError>;
    if (!account)
        account = selectedAccount();
    if (!account)
        co_return Outcome(EmailServiceError::invalidConfiguration(QStringLiteral("未选择账号")));
    message.account = *account;
    // The one read-receipt rule, shared with the delivery of undo-delayed sends.
    const bool readReceipt = PendingSendDelivery::wantsReadReceipt(*m_preferences, *account);
    auto sending = delivery().deliver(std::move(message), readReceipt, std::move(inReplyTo), std::move(references),
                                      m_emailService);
    co_return co_await std::move(sending);
}

} // namespace orvelle
