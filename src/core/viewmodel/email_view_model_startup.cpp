// Start-up of the window's view model: the subscriptions to the store, the lock, the settings and
// its own properties, the first account, and the waits that follow. Queued subscriptions are
// queued connections; direct ones are direct connections that run after the value was stored.
#include "viewmodel/email_view_model.h"

#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"

#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr auto folderWaitPause = std::chrono::milliseconds(100);
constexpr int folderWaitRounds = 10;
constexpr auto searchDebounce = std::chrono::milliseconds(150);

QCoro::Task<> waitForFolders(QPointer<EmailViewModel> vm)
{
    for (int round = 0; round < folderWaitRounds; ++round) {
        co_await timing::sleepFor(folderWaitPause);
        if (!vm)
            co_return;
        if (!vm->selectedAccountId())
            continue;
        const QList<EmailFolder> found = vm->emailStore().folders(*vm->selectedAccountId());
        if (!found.isEmpty())
            vm->setFolders(found);
    }
}

QCoro::Task<> recountAfterFolders(QPointer<EmailViewModel> vm)
{
    co_await timing::sleepFor(folderWaitPause);
    if (!vm || !vm->selectedAccountId())
        co_return;
    const QList<EmailFolder> found = vm->emailStore().folders(*vm->selectedAccountId());
    if (!found.isEmpty())
        vm->setFolders(found);
    vm->refreshTotalMessageCount();
}

QCoro::Task<> debouncedRebuild(QPointer<EmailViewModel> vm, TaskHandle handle, timing::Milliseconds delay)
{
    if (!vm)
        co_return;
    co_await timing::sleepFor(delay);
    if (!vm)
        co_return;
    if (handle.isCancelled()) {
        log::info("🚫", component, QStringLiteral("更新任务被取消（防抖）"));
        co_return;
    }
    log::info("🔄", component, QStringLiteral("执行防抖后的邮件列表更新"));
    auto rebuilding = vm->processMessagesInBackground(false);
    co_await std::move(rebuilding);
}

QCoro::Task<> rebuildForModes(QPointer<EmailViewModel> vm)
{
    if (!vm)
        co_return;
    auto rebuilding = vm->processMessagesInBackground(false);
    co_await std::move(rebuilding);
    if (vm && !vm->searchText().isEmpty())
        vm->performSearch(vm->searchText(), EmailViewModel::SearchOrigin::rerun);
}

QCoro::Task<> reloadAccount(QPointer<EmailViewModel> vm)
{
    if (!vm || !vm->selectedAccountId())
        co_return;
    auto loading = vm->loadAccounts();
    co_await std::move(loading);
}
} // namespace

void EmailViewModel::startUp()
{
    QPointer<EmailViewModel> self(this);
    auto keep = [this](QMetaObject::Connection c) { m_cancellables.append(std::move(c)); };
    auto queued = [this](std::function<void()> handler) {
        QMetaObject::invokeMethod(this, std::move(handler), Qt::QueuedConnection);
    };

    // S1: the store's accounts.
    auto copyAccounts = [this] { setAccounts(m_emailStore->accounts()); };
    keep(connect(m_emailStore, &EmailStore::accountsChanged, this, copyAccounts, Qt::QueuedConnection));
    queued(copyAccounts);
    // S2: the lock's unlocked accounts.
    auto lockCheck = [this] {
        if (isSelectedAccountLocked()) {
            setMessages({});
            setSelectedMessageId(std::nullopt);
            setSelectedThreadId(std::nullopt);
            setThreads({});
        }
        Q_EMIT stateChanged();
    };
    keep(connect(m_privacyLockService, &EmailPrivacyLockService::unlockedAccountIdsChanged, this, lockCheck,
                 Qt::QueuedConnection));
    queued(lockCheck);
    // S3: the list changed, so the tag statistics are stale.
    keep(connect(this, &EmailViewModel::messagesChanged, this, &EmailViewModel::invalidateTagStats,
                 Qt::QueuedConnection));
    queued([this] { invalidateTagStats(); });
    // S4: the store's folders of the selected account.
    auto copyFolders = [this] {
        setFolders(m_selectedAccountId ? m_emailStore->folders().value(*m_selectedAccountId) : QList<EmailFolder>());
    };
    keep(connect(m_emailStore, &EmailStore::foldersChanged, this, copyFolders, Qt::QueuedConnection));
    queued(copyFolders);
    // Counted for the rebuilds that share one database read: not a subscription, it stays when
    // those are dropped.
    connect(m_emailStore, &EmailStore::changed, this, [this] { ++m_storeChanges; });
    // S5: every store change, debounced.
    keep(connect(m_emailStore, &EmailStore::changed, this, &EmailViewModel::scheduleDebouncedRebuild,
                 Qt::QueuedConnection));
    // A folder's list read from the database is no store change, but the shown folder is built
    // from that list; All Mail and the virtual folders read the database and need no rebuild.
    keep(connect(
        m_emailStore, &EmailStore::folderMessagesChanged, this,
        [this](const QUuid &, const QUuid &folderId) {
            if (!m_selectedVirtualFolder && m_selectedFolderId == folderId)
                scheduleDebouncedRebuild();
        },
        Qt::QueuedConnection));
    // The reader follows the store's copy of the selected message at once, not after the rebuild.
    keep(connect(
        m_emailStore, &EmailStore::folderMessagesChanged, this,
        [this](const QUuid &, const QUuid &folderId) {
            if (m_selectedMessageId && !m_selectedVirtualFolder && m_selectedFolderId == folderId)
                Q_EMIT selectedMessageChanged();
        },
        Qt::QueuedConnection));
    // S6: a filter or sort change rebuilds at once (no value on subscribe).
    auto modeChange = [self] { rebuildForModes(self); };
    keep(connect(this, &EmailViewModel::filterModeChanged, this, modeChange, Qt::QueuedConnection));
    keep(connect(this, &EmailViewModel::sortModeChanged, this, modeChange, Qt::QueuedConnection));
    // S7: the window's account list after its first value.
    keep(connect(this, &EmailViewModel::accountsChanged, this, &EmailViewModel::handleAccountListChange));
    // S8: the image choice of the selected message.
    keep(connect(this, &EmailViewModel::selectedMessageIdChanged, this, &EmailViewModel::chooseImages));
    chooseImages();
    // S9: super privacy turns images off.
    auto superPrivacy = [this] {
        if (m_preferences->get<Setting::emailSuperPrivacyMode>())
            setShowImages(false);
    };
    keep(connect(m_preferences, &UserPreferences::settingChanged, this, [superPrivacy](Setting setting) {
        if (setting == Setting::emailSuperPrivacyMode)
            superPrivacy();
    }));
    superPrivacy();
    // S10: the selected account.
    keep(connect(this, &EmailViewModel::selectedAccountIdChanged, this, &EmailViewModel::handleAccountChange));
    handleAccountChange();

    // The account to show.
    if (!m_selectedAccountId) {
        std::optional<EmailAccount> account = m_emailStore->defaultAccount();
        if (!account && !m_accounts.isEmpty())
            account = m_accounts.constFirst();
        if (account) {
            setSelectedAccountId(account->id);
            setFolders(m_emailStore->folders(account->id));
        }
    } else {
        setFolders(m_emailStore->folders(*m_selectedAccountId));
    }
    if (m_folders.isEmpty())
        waitForFolders(self);

    // S11: the query, 150 ms after the last keystroke.
    m_searchDebouncer = new timing::Debouncer(
        searchDebounce, [this] { performSearch(m_searchText); }, this);
    keep(connect(this, &EmailViewModel::searchTextChanged, m_searchDebouncer, &timing::Debouncer::trigger,
                 Qt::QueuedConnection));
    m_searchDebouncer->trigger();
    // S12: a new list repeats the search over it, or empties the results.
    auto researchList = [this] {
        if (!m_searchText.isEmpty())
            performSearch(m_searchText, SearchOrigin::rerun);
        else
            setSearchResults({});
    };
    keep(connect(this, &EmailViewModel::messagesChanged, this, researchList));
    researchList();

    backgroundFolderSync();
}

void EmailViewModel::scheduleDebouncedRebuild()
{
    if (m_updateMessagesTask)
        m_updateMessagesTask->cancel();
    TaskHandle handle;
    m_updateMessagesTask = handle;
    debouncedRebuild(QPointer<EmailViewModel>(this), handle,
                     timing::Milliseconds(qint64(updateDebounceInterval() * 1000)));
}

void EmailViewModel::handleAccountListChange()
{
    QPointer<EmailViewModel> self(this);
    const QList<EmailAccount> list = m_accounts;
    QMetaObject::invokeMethod(
        this,
        [self, list] {
            if (!self || self->selectedAccountId())
                return;
            std::optional<EmailAccount> account = self->emailStore().defaultAccount();
            if (!account && !list.isEmpty())
                account = list.constFirst();
            if (account)
                self->setSelectedAccountId(account->id);
        },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [self] { reloadAccount(self); }, Qt::QueuedConnection);
}

void EmailViewModel::chooseImages()
{
    if (isPrivacyModeActive()) {
        setShowImages(false);
        return;
    }
    const EmailMessage *message = nullptr;
    if (m_selectedMessageId)
        for (const EmailMessage &m : m_messages)
            if (m.id == *m_selectedMessageId) {
                message = &m;
                break;
            }
    const bool setting = m_preferences->get<Setting::emailShowImages>();
    if (!message) {
        setShowImages(setting);
        return;
    }
    setShowImages(m_imageDisplayPreferences->allowsRemoteImages(message->from).value_or(setting));
}

void EmailViewModel::handleAccountChange()
{
    if (!m_selectedAccountId) {
        setFolders({});
        setTotalMessageCountForAccount(0);
        return;
    }
    const QList<EmailFolder> found = m_emailStore->folders(*m_selectedAccountId);
    setFolders(found);
    refreshTotalMessageCount(true);
    if (found.isEmpty())
        recountAfterFolders(QPointer<EmailViewModel>(this));
}

} // namespace orvelle
