// Message paging: a folder's first page and further, older pages from the server, saved through
// the store's one sync path; a local folder from the database; All Mail's further pages from the
// database. A load notes the selection when it starts and writes nothing back to the window once
// the selection moved on; the mail it fetched is saved either way.
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"
#include "viewmodel/new_mail_follow_ups.h"

#include "database/email_thread_service.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "store/email_store.h"
#include "store/email_store_receiving.h"
#include "store/folder_message_count_cache.h"
#include "transport/email_service.h"

#include <QElapsedTimer>
#include <QPointer>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr int furtherPageLimit = 200;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// How many of the folder's messages the store holds, read in place.
qsizetype loadedCount(const EmailStore &store, const QUuid &folderId)
{
    const auto it = store.messages().constFind(folderId);
    return it == store.messages().constEnd() ? 0 : it->size();
}

void logStaleLoad()
{
    log::info("⏭️", component, QStringLiteral("loadMessagesAsync 已过期（generation 切换），跳过 UI 写回"));
}

} // namespace

quint64 EmailViewModel::raiseLoading()
{
    setIsLoading(true);
    return ++m_loadingToken;
}

void EmailViewModel::clearLoading(quint64 token)
{
    if (token == m_loadingToken)
        setIsLoading(false);
}

quint64 EmailViewModel::raiseLoadingMore()
{
    setIsLoadingMore(true);
    return ++m_loadingMoreToken;
}

void EmailViewModel::clearLoadingMore(quint64 token)
{
    if (token == m_loadingMoreToken)
        setIsLoadingMore(false);
}

QCoro::Task<> EmailViewModel::loadMessagesAsync(bool loadMore, std::optional<QUuid> folderId, bool updatesVisibleList)
{
    QPointer<EmailViewModel> self(this);
    const std::optional<EmailAccount> account = selectedAccount();
    if (!account)
        co_return;
    if (clearListOfLockedAccount(account))
        co_return;
    touchPrivacyLockForSelectedAccount();
    const RebuildTicket snapshot{0, m_selectedAccountId, m_selectedFolderId, m_selectedVirtualFolder, m_loadGeneration};
    const std::optional<QUuid> targetId = folderId ? folderId : m_selectedFolderId;
    const std::optional<EmailFolder> folder = targetId ? findFolder(*targetId) : std::nullopt;
    if (!folder) {
        if (!m_selectedFolderId && !folderId && loadMore) {
            ++m_currentPage;
            auto rebuilding = processMessagesInBackground(true);
            co_await std::move(rebuilding);
        }
        co_return;
    }
    // Only a load of whatever is selected touches the paging state; a background load of a named
    // folder never does.
    const bool visible = updatesVisibleList && !folderId;

    if (folder->isLocalFolder()) {
        auto loading = loadLocalFolderPage(*folder, loadMore, visible, snapshot);
        co_await std::move(loading);
        co_return;
    }

    const PageLoadFlags flags = startServerPage(*folder, loadMore, visible);
    setErrorMessage(std::nullopt);
    const int limit = loadMore ? furtherPageLimit : pageSize;
    log::info(
        "📥", component,
        QStringLiteral("开始同步邮件: %1, loadMore: %2, limit: %3").arg(folder->name, boolText(loadMore)).arg(limit));
    QElapsedTimer timer;
    timer.start();

    // A save merges into the folder's loaded list only: a shown folder the store has not loaded yet
    // is read from the database first, so the page lands in the list.
    if (visible && !m_emailStore->messages().contains(folder->id)) {
        auto reading = m_emailStore->loadMessages(folder->id, false);
        co_await std::move(reading);
        if (!self)
            co_return;
    }
    // The store's one sync path, list then save. A first page is the folder's newest UIDs and a
    // further page the UIDs below those stored, neither bounded by date, so older mail is reached.
    auto syncing = self->m_emailStore->receiving().syncOlderFolderMessages(*account, *folder, limit,
                                                                           self->m_emailService, !loadMore);
    auto synced = co_await std::move(syncing);
    if (!self)
        co_return;
    if (!synced) {
        self->failServerPage(synced.error().localizedDescription(), snapshot, flags);
        co_return;
    }
    const QList<EmailMessage> &fetched = synced->fetched;
    const qsizetype n = fetched.size();
    log::info("📥", component,
              QStringLiteral("同步完成，耗时: %1s，获取 %2 封")
                  .arg(QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 2))
                  .arg(n));
    self->noteServerHoldsOlder(folder->id, n, loadMore, limit);

    if (self->endIfStale(snapshot, flags))
        co_return;
    if (n == 0) {
        auto finishing = self->finishEmptyServerPage(folder->id, loadMore, visible, snapshot);
        co_await std::move(finishing);
        if (self)
            self->endPageFlags(flags);
        co_return;
    }

    if (visible && loadMore) {
        auto listing = self->listStoredPages(folder->id);
        co_await std::move(listing);
        if (!self)
            co_return;
    }
    if (visible || !self->m_selectedFolderId) {
        auto rebuilding = self->processMessagesInBackground(false);
        co_await std::move(rebuilding);
        if (!self)
            co_return;
        if (self->endIfStale(snapshot, flags))
            co_return;
    }
    if (visible)
        self->updateHasMoreAfterPage(folder->id, n, loadMore, limit);

    self->followUpNewMail(synced->saved, *folder);
    if (self)
        self->endPageFlags(flags);
}

void EmailViewModel::followUpNewMail(const QList<EmailMessage> &saved, const EmailFolder &folder)
{
    QPointer<EmailViewModel> self(this);
    const QList<EmailMessage> fresh = newmail::followUpCandidates(saved);
    // The store counted the saved mail into its conversations as it saved it.
    if (!fresh.isEmpty())
        newmail::announce(self, fresh, folder.type == EmailFolderType::inbox);
}

bool EmailViewModel::clearListOfLockedAccount(const std::optional<EmailAccount> &account)
{
    if (!isAccountLocked(account))
        return false;
    setMessages({});
    setSelectedMessageId(std::nullopt);
    setIsLoading(false);
    setIsLoadingMore(false);
    return true;
}

bool EmailViewModel::isLoadCurrent(const RebuildTicket &snapshot) const
{
    return m_loadGeneration == snapshot.generation && m_selectedAccountId == snapshot.accountId &&
        m_selectedFolderId == snapshot.folderId && m_selectedVirtualFolder == snapshot.virtualFolder;
}

bool EmailViewModel::endIfStale(const RebuildTicket &snapshot, const PageLoadFlags &flags)
{
    if (isLoadCurrent(snapshot))
        return false;
    logStaleLoad();
    endPageFlags(flags);
    return true;
}

void EmailViewModel::failServerPage(const QString &description, const RebuildTicket &snapshot,
                                    const PageLoadFlags &flags)
{
    log::error("❌", component, QStringLiteral("加载邮件失败: ") + description);
    if (!isLoadCurrent(snapshot)) {
        logStaleLoad();
    } else {
        setErrorMessage(ErrorSentence::of(ErrorSentence::Action::loadMessages, description));
    }
    endPageFlags(flags);
}

QCoro::Task<> EmailViewModel::loadLocalFolderPage(EmailFolder folder, bool loadMore, bool visible,
                                                  RebuildTicket snapshot)
{
    QPointer<EmailViewModel> self(this);
    auto reading = m_emailStore->loadMessages(folder.id, loadMore);
    co_await std::move(reading);
    if (!self)
        co_return;
    if (visible || !self->m_selectedFolderId) {
        auto rebuilding = self->processMessagesInBackground(false);
        co_await std::move(rebuilding);
        if (!self)
            co_return;
    }
    if (visible && self->isLoadCurrent(snapshot)) {
        self->setIsLoading(false);
        self->setIsLoadingMore(false);
        self->setHasMoreMessages(false);
    }
}

EmailViewModel::PageLoadFlags EmailViewModel::startServerPage(const EmailFolder &folder, bool loadMore, bool visible)
{
    PageLoadFlags flags;
    const QDateTime now = clock::now();
    if (loadMore) {
        if (visible) {
            flags.more = raiseLoadingMore();
            ++m_currentPage;
        }
        // The date older mail is wanted from: the folder's oldest loaded message less 60 days.
        std::optional<EmailMessage> oldest;
        for (const EmailMessage &m : m_emailStore->messages().value(folder.id))
            if (!oldest || m.date < oldest->date)
                oldest = m;
        if (oldest)
            log::info("📥", component,
                      QStringLiteral("加载更多：从 %1 往前加载更早的邮件").arg(oldest->date.toString(Qt::ISODate)));
        if (visible)
            m_loadedDateRange =
                oldest ? oldest->date.toLocalTime().addDays(-60).toUTC() : now.toLocalTime().addDays(-30).toUTC();
    } else if (visible) {
        flags.loading = raiseLoading();
        m_currentPage = 0;
        m_loadedDateRange = now.toLocalTime().addDays(-30).toUTC();
    }
    return flags;
}

void EmailViewModel::endPageFlags(const PageLoadFlags &flags)
{
    if (flags.loading)
        clearLoading(*flags.loading);
    if (flags.more)
        clearLoadingMore(*flags.more);
}

void EmailViewModel::noteServerHoldsOlder(const QUuid &folderId, qsizetype n, bool loadMore, int limit)
{
    // What the server said about older mail holds whoever looks at the folder now.
    const bool storeEmpty = loadedCount(*m_emailStore, folderId) == 0;
    bool olderOnServer = true;
    if (n == 0)
        olderOnServer = false;
    else if (!loadMore)
        // The newest page says nothing about mail below what a further page already reached.
        olderOnServer = n >= pageSize && m_serverHoldsOlder.value(folderId, true);
    else if (storeEmpty)
        olderOnServer = n >= limit;
    m_serverHoldsOlder.insert(folderId, olderOnServer);
}

QCoro::Task<> EmailViewModel::finishEmptyServerPage(QUuid folderId, bool loadMore, bool visible,
                                                    RebuildTicket snapshot)
{
    QPointer<EmailViewModel> self(this);
    if (visible)
        setHasMoreMessages(false);
    log::info("📄", component,
              loadMore ? QStringLiteral("加载更多时未获取到邮件，已加载所有邮件")
                       : QStringLiteral("首次加载未获取到邮件"));
    // Nothing older on the server, but stored mail past the shown pages is still listed.
    if (visible && loadMore) {
        auto listing = listStoredPages(folderId);
        co_await std::move(listing);
        if (!self)
            co_return;
        if (self->isLoadCurrent(snapshot)) {
            auto rebuilding = self->processMessagesInBackground(false);
            co_await std::move(rebuilding);
        }
    }
}

void EmailViewModel::updateHasMoreAfterPage(const QUuid &folderId, qsizetype n, bool loadMore, int limit)
{
    bool more = true;
    if (!loadMore) {
        more = n >= pageSize;
        log::info("📄", component,
                  more ? QStringLiteral("首次加载：返回 %1 封，可能还有更多").arg(n)
                       : QStringLiteral("首次加载：返回 %1 封，少于 pageSize %2，可能没有更多").arg(n).arg(pageSize));
    } else if (loadedCount(*m_emailStore, folderId) == 0) {
        more = n >= limit;
        log::info("📄", component, QStringLiteral("加载更多：返回 %1 封，hasMoreMessages=%2").arg(n).arg(boolText(more)));
    } else if (n < limit) {
        log::info("📄", component, QStringLiteral("加载更多：返回 %1 封，可能已到底，但保持可加载状态").arg(n));
    } else {
        log::info("📄", component, QStringLiteral("加载更多：返回 %1 封，可能还有更多").arg(n));
    }
    setHasMoreMessages(more);
}

QCoro::Task<> EmailViewModel::listStoredPages(QUuid folderId)
{
    // The store lists a large folder's older mail only up to a window; what paging reached beyond
    // it is read from the database so that the shown pages hold it.
    const qsizetype wanted = qsizetype(m_currentPage + 1) * pageSize;
    const qsizetype listed = loadedCount(*m_emailStore, folderId);
    const std::optional<qint64> stored = m_emailStore->countCache().count(folderId);
    if (listed >= wanted || !stored || *stored <= listed)
        co_return;
    auto reading = m_emailStore->loadMessages(folderId, true);
    co_await std::move(reading);
}

void EmailViewModel::loadMoreMessages()
{
    // While a search is shown, its own further results come first; the folder's after them.
    if (isSearchActive() && loadMoreSearchResults())
        return;
    if (m_isLoadingMore || !m_hasMoreMessages) {
        log::info("📄", component,
                  QStringLiteral("loadMoreMessages 跳过：isLoadingMore=%1, hasMoreMessages=%2")
                      .arg(boolText(m_isLoadingMore), boolText(m_hasMoreMessages)));
        return;
    }
    QPointer<EmailViewModel> self(this);
    const quint64 token = raiseLoadingMore();
    if (m_selectedVirtualFolder) {
        ++m_currentPage;
        auto page = [](QPointer<EmailViewModel> vm, quint64 moreToken) -> QCoro::Task<> {
            auto rebuilding = vm->processMessagesInBackground(false);
            co_await std::move(rebuilding);
            if (vm)
                vm->clearLoadingMore(moreToken);
        };
        page(self, token);
        return;
    }
    if (!m_selectedFolderId) {
        ++m_currentPage;
        auto page = [](QPointer<EmailViewModel> vm, quint64 moreToken) -> QCoro::Task<> {
            auto rebuilding = vm->processMessagesInBackground(true);
            co_await std::move(rebuilding);
            if (!vm)
                co_return;
            auto loading = vm->loadMoreAggregatedFromDatabase();
            co_await std::move(loading);
            if (vm)
                vm->clearLoadingMore(moreToken);
        };
        page(self, token);
        return;
    }
    // The load raises its own token; whatever way it ends, this page's flag comes down.
    auto page = [](QPointer<EmailViewModel> vm, quint64 moreToken) -> QCoro::Task<> {
        auto loading = vm->loadMessagesAsync(true);
        co_await std::move(loading);
        if (vm)
            vm->clearLoadingMore(moreToken);
    };
    page(self, token);
}

QCoro::Task<> EmailViewModel::loadMoreAggregatedFromDatabase()
{
    QPointer<EmailViewModel> self(this);
    if (!m_selectedAccountId)
        co_return;
    const QList<EmailFolder> accountFolders = m_emailStore->folders(*m_selectedAccountId);
    qsizetype total = 0;
    for (const EmailFolder &f : accountFolders) {
        const qsizetype before = loadedCount(*self->m_emailStore, f.id);
        auto reading = self->m_emailStore->loadMessages(f.id, before > 0);
        co_await std::move(reading);
        if (!self)
            co_return;
        total += loadedCount(*self->m_emailStore, f.id) - before;
    }
    if (total == 0)
        log::info("📄", component,
                  QStringLiteral("从数据库加载更多邮件完成，本地已无更多，停止自动分页（hasMoreMessages = false）"));
    else
        log::info("📄", component, QStringLiteral("从数据库加载更多邮件完成，加载了 %1 封，可能还有更多").arg(total));
    // All Mail reads the database itself: its page builder decides whether rows lie beyond the page.
    auto rebuilding = self->processMessagesInBackground(false);
    co_await std::move(rebuilding);
}

} // namespace orvelle
