// The window's list rebuilds: a folder from the store's loaded copies, All Mail and the virtual
// folders from the database. Each notes the selection and its own number when it starts and drops
// its result when the selection moved on or a rebuild started later has already published.
#include "viewmodel/email_view_model.h"
#include "viewmodel/first_list_reads.h"
#include "viewmodel/message_list_job.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "store/email_store_first_reads.h"
#include "store/folder_message_count_cache.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
constexpr const char *allFoldersComponent = "EmailViewModel-AllFolders";

// A message counts as having a body when it is flagged as loaded or carries non-empty HTML or
// text. The flag alone is enough, so a message loaded with an empty body still counts.
bool hasBody(const EmailMessage &m)
{
    return m.isBodyLoaded || (m.htmlBody && !m.htmlBody->isEmpty()) || (m.textBody && !m.textBody->isEmpty());
}

// Nanoseconds divided by 1e6 and written with three decimals: 1234567 ns gives "1.235".
QString elapsedMs(const QElapsedTimer &timer)
{
    return QString::number(double(timer.nsecsElapsed()) / 1e6, 'f', 3);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// HTML is measured in preference to text, even when it is present but empty. The result is used
// for logging.
qsizetype bodyCharacters(const EmailMessage &m)
{
    if (m.htmlBody)
        return text::graphemeCount(*m.htmlBody);
    if (m.textBody)
        return text::graphemeCount(*m.textBody);
    return 0;
}

qsizetype countWithBody(const QList<EmailMessage> &page)
{
    return std::count_if(page.cbegin(), page.cend(), hasBody);
}

// Rows read past the first 1000 once the user pages beyond them, one page ahead of the list.
// Unfiltered and newest first, the pages are the newest rows as the database orders them: one page
// ahead gives the same pages and the same answer to whether more follow, and a start reads a
// fifth of the rows.
int databaseLimit(int currentPage, EmailViewModel::EmailFilterMode filter, EmailViewModel::EmailSortMode sort)
{
    // Pages count from 0, so the limit covers the shown page and one more: page 0 asks for two
    // pages of rows, page 3 for five.
    const int ahead = (currentPage + 2) * EmailViewModel::pageSize;
    if (filter == EmailViewModel::EmailFilterMode::all && sort == EmailViewModel::EmailSortMode::dateDesc)
        return ahead;
    // Any other filter or sort can pick its rows from anywhere in the rows read, so the read never
    // goes below allMailDatabaseLimit and grows past it once the user pages that far.
    return std::max(EmailViewModel::allMailDatabaseLimit, ahead);
}
} // namespace

// Hands the store's early read the same row limit readAllMailAggregated works out for page 0 with
// the default filter and sort. Both go through databaseLimit, so a change to the limit reaches the
// two together.
void startFirstListReads(std::function<EmailDatabase &()> database)
{
    // An empty function means the shared database. It is wrapped in a lambda, so shared() is not
    // called here but when the reads ask for the database.
    if (!database)
        database = []() -> EmailDatabase & { return EmailDatabase::shared(); };
    // A window opens on All Mail's first page in the default filter and sort.
    EmailStoreFirstReads::start(
        std::move(database),
        databaseLimit(0, EmailViewModel::EmailFilterMode::all, EmailViewModel::EmailSortMode::dateDesc));
}

void finishFirstListReads()
{
    EmailStoreFirstReads::finish();
}

// The counter goes up before it is copied, so a rebuild started later holds a higher number. The
// ticket also copies the selection and the load generation, which isRebuildCurrent compares after
// a wait.
EmailViewModel::RebuildTicket EmailViewModel::beginRebuild()
{
    return RebuildTicket{++m_rebuildCounter, m_selectedAccountId, m_selectedFolderId, m_selectedVirtualFolder,
                         m_loadGeneration};
}

// Two conditions must hold: the selection and generation are those of the start, and no rebuild
// with the same or a higher number has published. If rebuilds 4 and 5 run together and 5 publishes
// first, 4 fails the test because 4 is not above 5; if 4 publishes first, 5 still passes.
bool EmailViewModel::isRebuildCurrent(const RebuildTicket &ticket, const char *operation) const
{
    const bool sameSelection = ticket.accountId == m_selectedAccountId && ticket.folderId == m_selectedFolderId &&
        ticket.virtualFolder == m_selectedVirtualFolder && ticket.generation == m_loadGeneration;
    if (sameSelection && ticket.number > m_lastPublishedRebuild)
        return true;
    log::info("⏭️", component,
              QStringLiteral("%1 已过期（%2），跳过 UI 写回")
                  .arg(QLatin1String(operation),
                       sameSelection ? QStringLiteral("已有更新的列表") : QStringLiteral("选择已切换")));
    return false;
}

// Carries bodies from the list on screen into a freshly built page, so a rebuild from header-only
// rows does not drop text that was already loaded. It reads m_messages as it stands at the call,
// so callers run it after their last wait, just before publishing.
EmailViewModel::MessageList EmailViewModel::keepingLoadedBodies(MessageList page, const char *logComponent,
                                                                bool logEach) const
{
    if (m_messages.isEmpty())
        return page;
    // Only ids with a loaded body can give one: mostly a few of 100 000 header-only rows. The first
    // entry with the id decides.
    QHash<QUuid, qsizetype> current;
    // The first pass collects the ids that have a body somewhere in the list, with -1 for
    // "position not yet known". When there are none, the page goes back untouched.
    for (qsizetype i = 0; i < m_messages.size(); ++i)
        if (hasBody(m_messages.at(i)))
            current.insert(m_messages.at(i).id, -1);
    if (current.isEmpty())
        return page;
    // The second pass stores the first position of each collected id, whether or not that entry
    // has the body. With id X header-only at 2 and loaded at 7, X maps to 2; the hasBody test
    // further down then skips it and the row stays without a body.
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        const auto found = current.find(m_messages.at(i).id);
        if (found != current.end() && *found < 0)
            *found = i;
    }
    for (EmailMessage &row : page) {
        // A row that arrives with its own body keeps it; the copy on screen is not preferred over
        // it.
        if (hasBody(row))
            continue;
        const auto found = current.constFind(row.id);
        if (found == current.constEnd())
            continue;
        const EmailMessage &loaded = m_messages.at(*found);
        if (!hasBody(loaded))
            continue;
        row.textBody = loaded.textBody;
        row.htmlBody = loaded.htmlBody;
        // Set outright instead of copied, because hasBody also accepts an entry whose text is
        // there while its flag is off.
        row.isBodyLoaded = true;
        row.bodyCachedAt = loaded.bodyCachedAt;
        row.containsRemoteResources = loaded.containsRemoteResources;
        // An empty preview on the old entry must not wipe the one the new row brought.
        if (!loaded.preview.isEmpty())
            row.preview = loaded.preview;
        if (logEach)
            log::info(
                "🔄", logComponent,
                QStringLiteral("保留邮件正文: id=%1, bodyChars=%2").arg(uuid::toText(row.id)).arg(bodyCharacters(row)));
    }
    return page;
}

// Picks the rebuild by selection: a virtual folder comes first, then All Mail when no folder is
// selected, and otherwise the folder job below. keepHasMoreMessages set to true leaves the "has
// more" flag as it is.
QCoro::Task<> EmailViewModel::processMessagesInBackground(bool keepHasMoreMessages)
{
    // The window can be destroyed while the coroutine is suspended. After a co_await, self has to
    // be tested before a member is touched.
    QPointer<EmailViewModel> self(this);
    if (m_selectedVirtualFolder) {
        auto loading = loadVirtualFolder(*m_selectedVirtualFolder, keepHasMoreMessages);
        co_await std::move(loading);
        co_return;
    }
    if (!m_selectedFolderId) {
        auto loading = loadAllMailAggregated(keepHasMoreMessages);
        co_await std::move(loading);
        co_return;
    }

    // Taken before the inputs are copied and with no wait in between, so the ticket and the job
    // describe the same selection.
    const RebuildTicket ticket = beginRebuild();
    listjob::FolderJob job;
    job.folderId = *m_selectedFolderId;
    job.folder = findFolder(job.folderId);
    job.source = m_emailStore->messages().value(job.folderId);
    job.deletedDrafts = m_emailStore->deletedDraftIds();
    job.filter = m_filterMode;
    job.sort = m_sortMode;
    job.currentPage = m_currentPage;
    const FolderJobCache &cache = m_folderJobCache;
    const std::optional<EmailFolderType> folderType = job.folder ? std::optional(job.folder->type) : std::nullopt;
    // Survivors of the last job are reused when folder, folder type, source list and deleted
    // drafts are all unchanged. Comparing the source by data pointer and size is enough because
    // the cache holds its own shared copy: that keeps the buffer alive, and a writer elsewhere
    // detaches instead of changing it in place.
    if (cache.survivors && cache.folderId == job.folderId && cache.folderType == folderType &&
        cache.source.constData() == job.source.constData() && cache.source.size() == job.source.size() &&
        cache.deletedDrafts == job.deletedDrafts) {
        job.cached = std::static_pointer_cast<const QList<listjob::Survivor>>(cache.survivors);
        job.cachedCandidates = cache.candidates;
    }
    // These shared copies are taken before job is moved into the lambda; the cache entry and the
    // count of listed rows need them after the wait.
    const QList<EmailMessage> source = job.source;
    const QSet<QUuid> deletedDrafts = job.deletedDrafts;
    QElapsedTimer timer;
    timer.start();

    // The inclusion test runs in the job too: the main thread only hands over shared copies.
    auto work = [job = std::move(job), probe = m_services.listJobProbe]() {
        if (probe)
            probe();
        return listjob::runFolderJob(job);
    };
    auto running = QtConcurrent::run(std::move(work));
    listjob::PageResult result = co_await running;
    if (!self)
        co_return;
    log::info("📊", component,
              QStringLiteral("后台处理完成，耗时: %1ms，结果: %2封").arg(elapsedMs(timer)).arg(result.page.size()));
    // Stored before the currency test on purpose: the entry is keyed by the inputs of the job, so
    // it stays usable even when this page is dropped because the selection moved on.
    if (result.survivors)
        self->m_folderJobCache =
            FolderJobCache{source, *ticket.folderId, folderType, deletedDrafts, result.survivors, result.total};
    if (!self->isRebuildCurrent(ticket, "processMessagesInBackground"))
        co_return;
    self->notePublished(ticket);
    self->setMessages(self->keepingLoadedBodies(std::move(result.page), component, true));
    // The store holds only what was fetched so far: older mail the server still has keeps the
    // list loadable, and so does stored mail past the rows the store lists in memory.
    if (!keepHasMoreMessages)
        self->setHasMoreMessages(result.hasMore || self->serverMayHoldOlder(*ticket.folderId) ||
                                 self->storeHoldsOlder(*ticket.folderId, source.size()));
    self->refreshTotalMessageCount();
}

// An unknown folder, a local folder and a folder with no entry in m_serverHoldsOlder all answer
// false.
bool EmailViewModel::serverMayHoldOlder(const QUuid &folderId) const
{
    const std::optional<EmailFolder> folder = findFolder(folderId);
    if (!folder || folder->isLocalFolder())
        return false;
    return m_serverHoldsOlder.value(folderId, false);
}

bool EmailViewModel::storeHoldsOlder(const QUuid &folderId, qsizetype listed) const
{
    const std::optional<EmailFolder> folder = findFolder(folderId);
    if (!folder || folder->isLocalFolder())
        return false;
    const std::optional<qint64> stored = m_emailStore->countCache().count(folderId);
    // With no count in the cache the answer is false. With 1200 messages stored and 1000 listed it
    // is true; with equal numbers it is false.
    return stored && *stored > listed;
}

bool EmailViewModel::shouldIncludeMessage(const EmailMessage &message, const std::optional<EmailFolder> &folder,
                                          const QUuid &folderId) const
{
    return listjob::includesInFolder(message, folder, folderId, m_emailStore->isDeletedDraft(message.id));
}

void EmailViewModel::applyReadStateToLoadedLists(bool isRead, const EmailMessage &message, const QSet<QUuid> &ids)
{
    // One in-place change per list, so each list notifies once; the shown rows follow row by row.
    const QDateTime now = clock::now();
    // An entry matches by id or by isSameMessage, so another copy of the same mail under a
    // different id changes too. All matches get the same updatedAt, taken once above.
    patchLoadedMessages(
        [&](const EmailMessage &entry) { return ids.contains(entry.id) || isSameMessage(entry, message); },
        [&](EmailMessage &entry) {
            entry.isRead = isRead;
            entry.updatedAt = now;
        },
        PatchScope::messagesAndSearchResults);
}

// Compares what decides the published result, including whether the "has more" flag is written.
// m_storeChanges is left out on purpose: the caller tests it separately to tell a read of current
// data from one that began before a store change.
bool EmailViewModel::isSameAllMailList(const AllMailRun &run, bool keepHasMoreMessages) const
{
    return run.accountId == m_selectedAccountId && run.page == m_currentPage && run.filter == m_filterMode &&
        run.sort == m_sortMode && run.keepHasMoreMessages == keepHasMoreMessages && run.generation == m_loadGeneration;
}

// A request takes one of three ways. If the same list is being read from unchanged data, it waits
// for that read. If the data changed since, it waits for the follow-up already queued or becomes
// that follow-up. Otherwise it reads at once. However many requests arrive during one read, they
// share a single further read.
QCoro::Task<> EmailViewModel::loadAllMailAggregated(bool keepHasMoreMessages)
{
    QPointer<EmailViewModel> self(this);
    // Done when this rebuild has published (or dropped) its list.
    auto finished = std::make_shared<QPromise<void>>();
    if (m_selectedAccountId && m_allMailRun && isSameAllMailList(*m_allMailRun, keepHasMoreMessages)) {
        if (m_allMailRun->storeChanges == m_storeChanges) {
            // The same list from the same data: the rebuild on its way publishes it.
            log::debug("📊", component, QStringLiteral("「所有邮件」聚合已在进行，等待同一结果"));
            // The future is copied out first because m_allMailRun is reset when that run ends,
            // while this coroutine is still waiting on it.
            QFuture<void> done = m_allMailRun->done;
            co_await done;
            co_return;
        }
        if (m_allMailFollowUp && isSameAllMailList(*m_allMailFollowUp, keepHasMoreMessages)) {
            QFuture<void> done = m_allMailFollowUp->done;
            co_await done;
            co_return;
        }
        // The store changed since that read began: one more read, after it, for all who ask meanwhile.
        finished->start();
        // The serial marks this follow-up as the owner of the slot, so after the wait it clears
        // its own entry and not one that replaced it.
        const quint64 serial = ++m_allMailRunSerial;
        m_allMailFollowUp =
            AllMailRun{m_selectedAccountId, m_currentPage,  m_filterMode, m_sortMode,        keepHasMoreMessages,
                       m_loadGeneration,    m_storeChanges, serial,       finished->future()};
        // The follow-up starts after the running read has finished, so its rows include the store
        // changes that made it necessary.
        QFuture<void> running = m_allMailRun->done;
        co_await running;
        if (!self) {
            // Others may be waiting on this promise, so it is finished even though the window is
            // gone and no list will come.
            finished->finish();
            co_return;
        }
        // The slot is freed before reading. From here on, new requests are compared with the run
        // that readAllMailAggregated registers.
        if (self->m_allMailFollowUp && self->m_allMailFollowUp->serial == serial)
            self->m_allMailFollowUp.reset();
    }
    // A follow-up started its promise before it waited; a direct read starts it here. From this
    // point readAllMailAggregated is responsible for finishing it.
    if (!finished->future().isStarted())
        finished->start();
    auto reading = self->readAllMailAggregated(keepHasMoreMessages, finished);
    co_await std::move(reading);
}

// First tries to keep the list on screen by comparing row stamps. Failing that, it reads the rows
// from the database, builds the page on a worker thread and publishes it. The ticket is tested
// after the slow steps, so an outdated run stops early.
QCoro::Task<> EmailViewModel::readAllMailAggregated(bool keepHasMoreMessages, std::shared_ptr<QPromise<void>> finished)
{
    QPointer<EmailViewModel> self(this);
    const std::optional<QUuid> accountId = m_selectedAccountId;
    const int page = m_currentPage;
    const RebuildTicket ticket = beginRebuild();
    // Without an account there is nothing to read: an empty list is published, and waiting
    // requests are released first.
    if (!accountId) {
        finished->finish();
        notePublished(ticket);
        setMessages({});
        if (!keepHasMoreMessages)
            setHasMoreMessages(false);
        co_return;
    }
    // Registers this run so that later requests can join it. m_storeChanges is recorded as it is
    // before the read; a change during the read makes the numbers differ and leads to a follow-up.
    const quint64 serial = ++m_allMailRunSerial;
    m_allMailRun = AllMailRun{accountId,        page,           m_filterMode, m_sortMode,        keepHasMoreMessages,
                              m_loadGeneration, m_storeChanges, serial,       finished->future()};
    // However the rebuild ends, those waiting for it go on.
    const auto release = qScopeGuard([self, finished, serial] {
        finished->finish();
        // A newer run may have taken the slot meanwhile. If run 7 ends after run 8 registered, the
        // serials differ and the entry of run 8 stays.
        if (self && self->m_allMailRun && self->m_allMailRun->serial == serial)
            self->m_allMailRun.reset();
    });
    const EmailFilterMode filter = m_filterMode;
    const EmailSortMode sort = m_sortMode;
    if (showsAllMailList(*accountId, page, filter, sort)) {
        // The list on screen is this list: when none of the rows it was read from has been
        // written since, a read would give it again.
        const MessageQueries::ListedRowsStamp shown = m_allMailShown->stamp;
        auto stamping = m_emailStore->listedRowsStamp();
        const std::optional<MessageQueries::ListedRowsStamp> now = co_await stamping;
        if (!self)
            co_return;
        // When no stamp can be had, nothing proves the rows unchanged, and the full read follows.
        const bool unchanged = now && *now == shown;
        // A sync that stores older mail than the full list shows (a first sync goes newest first)
        // leaves its rows as they are: reading them again for every batch would cost each batch
        // the whole list.
        const bool onlyOlder = now && !unchanged && self->showsAllMailList(*accountId, page, filter, sort) &&
            self->allMailOnlyGainedOlder(shown, *now);
        // showsAllMailList is asked again after the wait, since the list may have been written or
        // the selection changed in the meantime.
        if ((unchanged || onlyOlder) && self->showsAllMailList(*accountId, page, filter, sort)) {
            if (!self->isRebuildCurrent(ticket, "loadAllMailAggregated"))
                co_return;
            if (onlyOlder) {
                log::debug("📊", component, QStringLiteral("「所有邮件」只多了更早的邮件，保留当前列表"));
                // Moves the stamp forward, so the next comparison covers what was written after
                // this point and not the older mail already accounted for.
                self->m_allMailShown->stamp = *now;
            } else {
                log::debug("📊", component, QStringLiteral("「所有邮件」的邮件未变，保留当前列表"));
            }
            self->notePublished(ticket);
            const QSet<QUuid> deletedDrafts = self->m_emailStore->deletedDraftIds();
            // The kept list skips the filter a full read applies before publishing, so drafts
            // deleted since are taken out here. The list is modified just when it contains one.
            if (std::any_of(self->m_messages.cbegin(), self->m_messages.cend(),
                            [&](const EmailMessage &m) { return deletedDrafts.contains(m.id); }))
                self->modifyMessages([&](MessageList &list) {
                    list.removeIf([&](const EmailMessage &m) { return deletedDrafts.contains(m.id); });
                });
            if (!keepHasMoreMessages)
                self->setHasMoreMessages(self->m_allMailShown->hasMore);
            self->refreshTotalMessageCount();
            co_return;
        }
    }
    log::info("📊", component,
              QStringLiteral("开始 DB 直查聚合「所有邮件」（accountId=%1）").arg(uuid::toText(*accountId)));
    QElapsedTimer timer;
    timer.start();

    auto fetching = self->m_emailStore->fetchStampedAggregateMessages(*accountId, databaseLimit(page, filter, sort));
    EmailStore::StampedMessages read = co_await fetching;
    if (!self)
        co_return;
    QList<EmailMessage> rows = std::move(read.rows);
    log::info("📊", component, QStringLiteral("DB 直查返回 %1 封").arg(rows.size()));
    // Tested before the page is built, which spares a worker the filtering and sorting of a result
    // nobody will see.
    if (!self->isRebuildCurrent(ticket, "loadAllMailAggregated"))
        co_return;

    // The worker gets copies of everything it uses and does not touch the window. The lambda is
    // mutable because shareCachedBodies changes the rows in place.
    auto work = [rows = std::move(rows), cached = self->m_emailStore->messages(), filter, sort, page,
                 probe = self->m_services.listJobProbe]() mutable {
        if (probe)
            probe();
        listjob::shareCachedBodies(rows, cached);
        listjob::PageResult built = listjob::buildPage(rows, filter, sort, page);
        log::info(
            "📊", allFoldersComponent,
            QStringLiteral("合并后邮件统计: 总数=%1, 有正文=%2").arg(built.page.size()).arg(countWithBody(built.page)));
        return built;
    };
    auto building = QtConcurrent::run(std::move(work));
    listjob::PageResult result = co_await building;
    if (!self)
        co_return;
    log::info("📊", component,
              QStringLiteral("邮件合并完成，总计: %1封，耗时: %2ms").arg(result.total).arg(elapsedMs(timer)));
    if (!self->isRebuildCurrent(ticket, "loadAllMailAggregated"))
        co_return;

    // Serves the log alone: it records whether the selected message has a body in the old list and
    // in the new page, before bodies are carried over.
    if (self->m_selectedMessageId) {
        const QUuid selected = *self->m_selectedMessageId;
        auto byId = [&selected](const EmailMessage &m) { return m.id == selected; };
        const auto existing = std::find_if(self->m_messages.cbegin(), self->m_messages.cend(), byId);
        const auto fresh = std::find_if(result.page.cbegin(), result.page.cend(), byId);
        log::info("📋", allFoldersComponent,
                  QStringLiteral("选中邮件检查: existingHasBody=%1, newHasBody=%2")
                      .arg(boolText(existing != self->m_messages.cend() && hasBody(*existing)),
                           boolText(fresh != result.page.cend() && hasBody(*fresh))));
    }
    MessageList kept = self->keepingLoadedBodies(std::move(result.page), allFoldersComponent, true);
    // A draft can be deleted while the read is under way and still be among its rows, so the store
    // is asked again just before publishing.
    kept.removeIf([store = self->m_emailStore](const EmailMessage &m) { return store->isDeletedDraft(m.id); });
    self->notePublished(ticket);
    self->setMessages(std::move(kept));
    // m_messagesWrites is read after setMessages, so it stands for the list as just published, and
    // showsAllMailList fails once the number moves. Without a stamp the record is cleared, and the
    // next request reads in full.
    if (read.stamp)
        self->m_allMailShown =
            AllMailShown{*accountId, page, filter, sort, *read.stamp, self->m_messagesWrites, result.hasMore};
    else
        self->m_allMailShown.reset();
    if (!keepHasMoreMessages)
        self->setHasMoreMessages(result.hasMore);
    self->refreshTotalMessageCount();
}

// Decides whether the rows written between two stamps all fall behind the list on screen. hasMore
// must be true: a list that ends before its limit would have to show older mail as well. A false
// answer merely costs a full read.
bool EmailViewModel::allMailOnlyGainedOlder(const MessageQueries::ListedRowsStamp &from,
                                            const MessageQueries::ListedRowsStamp &to) const
{
    // Only the full, unfiltered newest-first list keeps its rows: the rows after it are older.
    if (!m_allMailShown || !m_allMailShown->hasMore || m_allMailShown->filter != EmailFilterMode::all ||
        m_allMailShown->sort != EmailSortMode::dateDesc || m_messages.isEmpty())
        return false;
    QDateTime oldest;
    QSet<QString> keys;
    keys.reserve(m_messages.size());
    for (const EmailMessage &m : m_messages) {
        // A row without a valid date has no place in the date order, so "older than the list"
        // cannot be decided.
        if (!m.date.isValid())
            return false;
        if (!oldest.isValid() || m.date < oldest)
            oldest = m.date;
        // The keys of the listed rows go to the store together with the oldest date, so the answer
        // does not rest on the date alone.
        keys.insert(EmailStore::listKey(m));
    }
    return m_emailStore->onlyOlderRowsInserted(from, to, oldest, keys);
}

// True when the list on screen is the one m_allMailShown describes: not written since, same
// account, page, filter and sort, and still All Mail with no folder or virtual folder selected.
bool EmailViewModel::showsAllMailList(const QUuid &accountId, int page, EmailFilterMode filter,
                                      EmailSortMode sort) const
{
    return m_allMailShown && m_allMailShown->listWrite == m_messagesWrites && m_allMailShown->accountId == accountId &&
        m_allMailShown->page == page && m_allMailShown->filter == filter && m_allMailShown->sort == sort &&
        m_selectedAccountId == accountId && !m_selectedFolderId && !m_selectedVirtualFolder;
}

// Same course as the All Mail read, but without stamps or joining: every call reads the database,
// and the ticket drops the results that are outdated.
QCoro::Task<> EmailViewModel::loadVirtualFolder(EmailVirtualFolderKind kind, bool keepHasMoreMessages)
{
    QPointer<EmailViewModel> self(this);
    const RebuildTicket ticket = beginRebuild();
    const std::optional<QUuid> accountId = m_selectedAccountId;
    const int page = m_currentPage;
    if (!accountId) {
        notePublished(ticket);
        setMessages({});
        if (!keepHasMoreMessages)
            setHasMoreMessages(false);
        co_return;
    }
    const EmailFilterMode filter = m_filterMode;
    const EmailSortMode sort = m_sortMode;
    log::info("📊", component, QStringLiteral("开始 DB 直查虚拟文件夹: %1").arg(orvelle::rawValue(kind)));
    QElapsedTimer timer;
    timer.start();

    auto fetching =
        m_emailStore->fetchVirtualFolderMessagesFromDatabase(*accountId, kind, databaseLimit(page, filter, sort));
    QList<EmailMessage> rows = co_await fetching;
    if (!self)
        co_return;
    if (!self->isRebuildCurrent(ticket, "loadVirtualFolder"))
        co_return;

    auto work = [rows = std::move(rows), filter, sort, page, probe = self->m_services.listJobProbe]() {
        if (probe)
            probe();
        return listjob::buildPage(rows, filter, sort, page);
    };
    auto building = QtConcurrent::run(std::move(work));
    listjob::PageResult result = co_await building;
    if (!self)
        co_return;
    // The selection can also change while the page is being built, so the test made after the read
    // is repeated.
    if (!self->isRebuildCurrent(ticket, "loadVirtualFolder"))
        co_return;

    MessageList kept = self->keepingLoadedBodies(std::move(result.page), component, false);
    kept.removeIf([store = self->m_emailStore](const EmailMessage &m) { return store->isDeletedDraft(m.id); });
    self->notePublished(ticket);
    self->setMessages(std::move(kept));
    if (!keepHasMoreMessages)
        self->setHasMoreMessages(result.hasMore);
    log::info(
        "📊", component,
        QStringLiteral("虚拟文件夹加载完成: %1 封，耗时: %2ms").arg(self->m_messages.size()).arg(elapsedMs(timer)));
    self->refreshTotalMessageCount();
}

} // namespace orvelle
