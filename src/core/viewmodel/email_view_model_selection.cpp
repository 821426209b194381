// Selection and switching: account, folder, All Mail, virtual folder, thread and message. A switch
// changes the selection at once and shows what the store holds; slower loads follow in tasks whose
// results are dropped once the selection moved on.
#include "viewmodel/email_view_model.h"
#include "viewmodel/error_sentence.h"

#include "database/email_thread_service.h"
#include "platform/log.h"
#include "preferences/user_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"

#include <QElapsedTimer>
#include <QPointer>
#include <algorithm>

namespace orvelle {

namespace {
constexpr const char *component = "EmailViewModel";
// On a cache hit the first page is already on screen, so the full rebuild waits this long and the
// switch itself stays short.
constexpr auto cacheRefreshPause = std::chrono::milliseconds(50);
// Longer than the cache pause, so on a cache hit the rebuild from the store starts before the
// server is asked.
constexpr auto serverLoadPause = std::chrono::milliseconds(100);
// Counted in rows before duplicates are merged. Four pages leave room for copies of the same mail
// to collapse while a full page may still remain.
constexpr qsizetype cacheWindow = 4 * EmailViewModel::pageSize;

// Divides nanoseconds by a million and keeps three decimals: 1234567 ns becomes "1.235".
QString elapsedMs(const QElapsedTimer &timer)
{
    return QString::number(double(timer.nsecsElapsed()) / 1e6, 'f', 3);
}

// The flag alone is not enough: a message marked as loaded whose text and HTML are both absent or
// empty counts as having no body, so selectMessage asks for it again.
bool hasBody(const EmailMessage &m)
{
    return m.isBodyLoaded && ((m.textBody && !m.textBody->isEmpty()) || (m.htmlBody && !m.htmlBody->isEmpty()));
}

// Looks only in the list of the folder the message names. A message without a folder, a folder
// with no list in the store and an id missing from that list all give nullopt, and the callers
// then fall back to the copy they hold.
std::optional<EmailMessage> storeCopy(const EmailStore &store, const EmailMessage &message)
{
    if (!message.folderId)
        return std::nullopt;
    const auto list = store.messages().constFind(*message.folderId);
    if (list == store.messages().constEnd())
        return std::nullopt;
    for (const EmailMessage &m : *list)
        if (m.id == message.id)
            return m;
    return std::nullopt;
}

// With folders in the store the account opens from there: the default folder is selected first,
// then the list is rebuilt for it. Without them the folders have to be loaded first. The view
// model may be destroyed during each wait, so the pointer is tested again before it is used.
QCoro::Task<> afterSelectingAccount(QPointer<EmailViewModel> vm, EmailAccount account)
{
    if (!vm)
        co_return;
    if (!vm->emailStore().folders(account.id).isEmpty()) {
        auto selecting = vm->selectDefaultFolder(account.id);
        co_await std::move(selecting);
        if (!vm)
            co_return;
        auto rebuilding = vm->processMessagesInBackground(false);
        co_await std::move(rebuilding);
    } else {
        auto loading = vm->loadFolders(account, false);
        co_await std::move(loading);
    }
}

QCoro::Task<> refreshAfterCacheHit(QPointer<EmailViewModel> vm)
{
    co_await timing::sleepFor(cacheRefreshPause);
    if (!vm)
        co_return;
    auto rebuilding = vm->processMessagesInBackground(false);
    co_await std::move(rebuilding);
}

QCoro::Task<> serverLoadAfterSwitch(QPointer<EmailViewModel> vm)
{
    co_await timing::sleepFor(serverLoadPause);
    if (!vm)
        co_return;
    auto loading = vm->loadMessagesAsync();
    co_await std::move(loading);
}

// Cancelling the handle does not cut the wait short; it is looked at once the wait ends. Zero
// seconds skips the sleep and goes straight to the checks, so the message is marked without delay.
QCoro::Task<> markAfterDelay(QPointer<EmailViewModel> vm, TaskHandle handle, EmailMessage message, qint64 seconds)
{
    if (seconds > 0)
        co_await timing::sleepFor(std::chrono::seconds(seconds));
    if (!vm || handle.isCancelled())
        co_return;
    // Covers switches that change the selection without cancelling the handle, such as
    // selectThread. An empty selection differs from the id too, so nothing is marked then.
    if (vm->selectedMessageId() != message.id)
        co_return;
    auto marking = vm->markAsRead(std::move(message));
    co_await std::move(marking);
}

QCoro::Task<> loadBodyThenAnalyse(QPointer<EmailViewModel> vm, EmailMessage message)
{
    if (!vm)
        co_return;
    auto loading = vm->loadMessageBody(message);
    co_await std::move(loading);
    if (!vm)
        co_return;
    // The copy passed in dates from before the load. The entry with the same id in the current
    // list is preferred because it can carry the loaded body, and the old copy serves when the
    // message is no longer listed.
    EmailMessage current = message;
    for (const EmailMessage &m : vm->messages())
        if (m.id == message.id) {
            current = m;
            break;
        }
    const UserPreferences &prefs = vm->preferences();
    // One enabled feature whose result is still missing is enough. With tagging on and tags
    // present, but priority detection on and no priority yet, the analysis runs.
    const bool wanted = (prefs.get<Setting::emailAISmartTaggingEnabled>() && current.aiTags.isEmpty()) ||
        (prefs.get<Setting::emailAISummaryEnabled>() && !current.aiSummary) ||
        (prefs.get<Setting::emailAIPriorityDetectionEnabled>() && !current.aiPriority);
    // Drafts and mail under privacy mode, global or for the account, are kept from analysis
    // whatever the settings say. A body that did not load stops it as well.
    if (vm->isDraftMessage(current) || vm->isPrivacyModeActive() || vm->isPrivacyModeEnabled(current.accountId) ||
        !wanted || !current.isBodyLoaded)
        co_return;
    auto analysing = vm->analyzeMessageWithAI(current);
    co_await std::move(analysing);
}
} // namespace

void EmailViewModel::selectAccount(const EmailAccount &account)
{
    // Must run before the new id is set, because selectedAccount() still has to return the account
    // being left. Selecting the same account again does not lock it.
    if (const std::optional<EmailAccount> previous = selectedAccount(); previous && previous->id != account.id)
        m_privacyLockService->lock(previous);
    setSelectedAccountId(account.id);
    setSelectedVirtualFolder(std::nullopt);
    setSelectedMessageId(std::nullopt);
    const QList<EmailFolder> accountFolders = m_emailStore->folders(account.id);
    std::optional<QUuid> folderId;
    for (const EmailFolder &f : accountFolders)
        if (f.type == EmailFolderType::inbox) {
            folderId = f.id;
            break;
        }
    // Without an inbox the first folder is taken. With no folders in the store the selection stays
    // empty until afterSelectingAccount has loaded them.
    if (!folderId && !accountFolders.isEmpty())
        folderId = accountFolders.constFirst().id;
    setSelectedFolderId(folderId);
    m_currentPage = 0;
    setMessages({});
    ++m_loadGeneration;
    cancelPendingMarkAsRead();
    // A locked account stays selected, but its folders, messages, threads and count are emptied.
    // The loading flags are lowered too, since returning here starts no load that would do it
    // later.
    if (isAccountLocked(account)) {
        setFolders({});
        setMessages({});
        setThreads({});
        setTotalMessageCountForAccount(0);
        setIsLoading(false);
        setIsLoadingFolders(false);
        return;
    }
    // A QCoro task starts running at the call and goes on after the returned object is dropped. It
    // gets the pointer and the account by value, so it depends on nothing in this stack frame.
    afterSelectingAccount(QPointer<EmailViewModel>(this), account);
}

// Works in two stages: a page built from the store's list if it has one, otherwise a spinner and a
// database read, then a server load for folders that are not local. On a locked account the
// message selection and the list are cleared and the folder selection is left as it was.
void EmailViewModel::selectFolder(const EmailFolder &folder)
{
    if (isSelectedAccountLocked()) {
        setSelectedMessageId(std::nullopt);
        setMessages({});
        return;
    }
    touchPrivacyLockForSelectedAccount();
    log::info("📂", component, QStringLiteral("开始切换文件夹: ") + folder.name);
    QElapsedTimer timer;
    timer.start();
    setSelectedVirtualFolder(std::nullopt);
    setSelectedFolderId(folder.id);
    setSelectedMessageId(std::nullopt);
    m_currentPage = 0;
    // Provisional: the new folder's extent is not known yet, so paging starts open and the loaded
    // date range starts over.
    setHasMoreMessages(true);
    m_loadedDateRange.reset();
    ++m_loadGeneration;
    cancelPendingMarkAsRead();

    // The store keeps a folder's loaded list newest first, so the newest page lies in its head: the
    // switch shows a window of it at once, and the full rebuild 50 ms later reads every copy.
    MessageList cached;
    // A folder the store does not know yields an empty list here, which leads to the database
    // branch below.
    const MessageList &source = m_emailStore->messages().value(folder.id);
    for (const EmailMessage &m : source) {
        if (cached.size() >= cacheWindow)
            break;
        // Rows the filter refuses do not use up the window, so the scan may go well beyond its
        // size in a folder where few rows match.
        if (shouldIncludeMessage(m, folder, folder.id))
            cached.append(m);
    }
    QPointer<EmailViewModel> self(this);
    if (!cached.isEmpty()) {
        // Merging comes before the cut, or copies would take up places on the page. With a page of
        // 50, 70 rows holding 10 duplicates leave 60, of which the newest 50 are shown.
        MessageList shown = deduplicateMessages(cached);
        sortMessages(shown, EmailSortMode::dateDesc);
        if (shown.size() > pageSize)
            shown.resize(pageSize);
        setMessages(shown);
        setIsLoading(false);
        log::info("📂", component,
                  QStringLiteral("立即显示缓存（已去重）: %1 封邮件，原始: %2 封，耗时: %3ms")
                      .arg(m_messages.size())
                      .arg(cached.size())
                      .arg(elapsedMs(timer)));
        refreshAfterCacheHit(self);
    } else {
        // Also reached when the store has rows but the filter refused them. The list is not
        // emptied here, so the previous rows stay visible under the spinner until the rebuild
        // replaces them.
        const quint64 token = raiseLoading();
        log::info("📂", component, QStringLiteral("无缓存，保留当前数据，显示loading"));
        // The lambda captures nothing and takes its state as parameters. Captures live in the
        // closure, which is gone when this block ends, while parameters are kept in the
        // coroutine's own frame across its waits.
        auto databaseLoad = [](QPointer<EmailViewModel> vm, QUuid folderId, QElapsedTimer started,
                               quint64 loadingToken) -> QCoro::Task<> {
            if (!vm)
                co_return;
            auto reading = vm->emailStore().loadMessages(folderId, false);
            co_await std::move(reading);
            if (!vm)
                co_return;
            auto rebuilding = vm->processMessagesInBackground(false);
            co_await std::move(rebuilding);
            if (!vm)
                co_return;
            // Only the load that raised the spinner last takes it down.
            vm->clearLoading(loadingToken);
            log::info("📂", component, QStringLiteral("数据库加载完成，耗时: %1ms").arg(elapsedMs(started)));
        };
        databaseLoad(self, folder.id, timer, token);
    }
    // The tasks above begin running inside this call, and the signals they cause may lead to the
    // view model being deleted.
    if (!self)
        return;
    if (!folder.isLocalFolder())
        serverLoadAfterSwitch(self);
}

// All Mail has no marker of its own: it is the state in which neither a folder nor a virtual
// folder is selected, so both are cleared before the rebuild starts.
void EmailViewModel::selectAllMail()
{
    if (isSelectedAccountLocked()) {
        setSelectedFolderId(std::nullopt);
        setSelectedVirtualFolder(std::nullopt);
        setSelectedMessageId(std::nullopt);
        setMessages({});
        return;
    }
    setSelectedVirtualFolder(std::nullopt);
    setSelectedFolderId(std::nullopt);
    setSelectedMessageId(std::nullopt);
    m_currentPage = 0;
    setHasMoreMessages(true);
    ++m_loadGeneration;
    // The aggregated list decides hasMoreMessages itself: true only while rows lie beyond the page.
    auto rebuild = [](QPointer<EmailViewModel> vm) -> QCoro::Task<> {
        auto rebuilding = vm->processMessagesInBackground(false);
        co_await std::move(rebuilding);
    };
    rebuild(QPointer<EmailViewModel>(this));
}

// A virtual folder is a view over what the store holds, so the switch only rebuilds the list and
// starts no server load. Clearing the folder id keeps the two kinds of selection exclusive.
void EmailViewModel::selectVirtualFolder(EmailVirtualFolderKind kind)
{
    if (isSelectedAccountLocked()) {
        setSelectedFolderId(std::nullopt);
        setSelectedVirtualFolder(std::nullopt);
        setSelectedMessageId(std::nullopt);
        setMessages({});
        return;
    }
    touchPrivacyLockForSelectedAccount();
    setSelectedFolderId(std::nullopt);
    setSelectedVirtualFolder(kind);
    setSelectedMessageId(std::nullopt);
    m_currentPage = 0;
    setHasMoreMessages(true);
    m_loadedDateRange.reset();
    ++m_loadGeneration;
    cancelPendingMarkAsRead();
    // The token ties the spinner to this switch: if a later one raises it again, the end of this
    // rebuild does not take it down.
    const quint64 token = raiseLoading();
    auto rebuild = [](QPointer<EmailViewModel> vm, quint64 loadingToken) -> QCoro::Task<> {
        auto rebuilding = vm->processMessagesInBackground(false);
        co_await std::move(rebuilding);
        if (vm)
            vm->clearLoading(loadingToken);
    };
    rebuild(QPointer<EmailViewModel>(this), token);
}

void EmailViewModel::replaceMessageInList(const EmailMessage &message)
{
    const auto found =
        std::find_if(m_messages.cbegin(), m_messages.cend(), [&](const EmailMessage &m) { return m.id == message.id; });
    if (found == m_messages.cend())
        return;
    const qsizetype index = found - m_messages.cbegin();
    // Serves the log line only. Unlike hasBody, the loaded flag alone is enough here, even with
    // empty texts.
    const bool body = message.isBodyLoaded || (message.textBody && !message.textBody->isEmpty()) ||
        (message.htmlBody && !message.htmlBody->isEmpty());
    // The subject is mail content: only at debug level, and never for a private account.
    if (!isPrivacyModeEnabled(message.accountId) && !isAccountLocked(m_emailStore->account(message.accountId)))
        log::debug("🔄", component,
                   QStringLiteral("replaceMessageInList: %1, hasBody=%2, htmlBody长度=%3")
                       .arg(message.subject, body ? QStringLiteral("true") : QStringLiteral("false"),
                            QString::number(message.htmlBody ? message.htmlBody->size() : 0)));
    patchLoadedMessage(message.id, [&message](EmailMessage &entry) { entry = message; });
}

// Brings the flags of a copy held by the caller up to date, with the store ahead of the visible
// list. If neither knows the id, the message is left untouched.
void EmailViewModel::syncMessageFromStore(EmailMessage &message) const
{
    const std::optional<EmailMessage> stored = storeCopy(*m_emailStore, message);
    std::optional<EmailMessage> listed;
    for (const EmailMessage &m : m_messages)
        if (m.id == message.id) {
            listed = m;
            break;
        }
    const std::optional<EmailMessage> &source = stored ? stored : listed;
    if (!source)
        return;
    // Read wins: store unread and list read gives read, so a change that has reached just one side
    // is not undone. The flag the message came with does not count.
    message.isRead = (stored && stored->isRead) || (listed && listed->isRead);
    message.isStarred = source->isStarred;
    message.isSpam = source->isSpam;
    message.isDeleted = source->isDeleted;
}

void EmailViewModel::selectThread(const QUuid &threadId)
{
    setSelectedThreadId(threadId);
    setSelectedMessageId(std::nullopt);
}

// Without a selected account the threads are emptied. A failed load keeps the threads shown so far
// and sets an error message.
QCoro::Task<> EmailViewModel::loadThread()
{
    QPointer<EmailViewModel> self(this);
    if (!m_selectedAccountId) {
        setThreads({});
        co_return;
    }
    try {
        auto loading = m_threadService->loadThreads(*m_selectedAccountId);
        // An exception thrown inside the awaited task comes out at this co_await, which is why the
        // wait itself lies within the try block.
        QList<EmailThread> loaded = co_await std::move(loading);
        if (self)
            self->setThreads(std::move(loaded));
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        const QString description = QString::fromUtf8(e.what());
        log::error("❌", component, QStringLiteral("加载线程失败: ") + description);
        self->setErrorMessage(
            ErrorSentence::of(ErrorSentence::Action::loadThread, EmailStoreError::databaseText(description)));
    }
}

// The selection and the reply panel change at once; read state, delayed marking and body loading
// follow from the event queue, so the view can react to the selection first.
void EmailViewModel::selectMessage(const EmailMessage &message)
{
    touchPrivacyLock(message.accountId);
    setSelectedMessageId(message.id);
    if (m_showReplyPanel) {
        setShowReplyPanel(false);
        setReplyDraft(std::nullopt);
    }
    QPointer<EmailViewModel> self(this);
    // The rest runs after the current event, as the selection's own follow-up.
    QMetaObject::invokeMethod(
        this,
        [self, message] {
            if (!self)
                return;
            const EmailMessage working = storeCopy(self->emailStore(), message).value_or(message);
            // The row was handed over as unread while the store already has it read, so the loaded
            // lists are corrected right away, without waiting for the delay below.
            if (working.isRead && !message.isRead)
                self->applyReadStateToLoadedLists(true, working, {message.id});
            // The previous message's timer is dropped before a new one may be registered, even
            // when the new message needs no marking.
            self->cancelPendingMarkAsRead();
            if (!(message.isRead && working.isRead)) {
                const qint64 delay = self->preferences().get<Setting::emailMarkAsReadDelaySeconds>();
                // A negative setting turns automatic marking off, 0 marks at once, and 3 waits
                // three seconds.
                if (delay >= 0) {
                    TaskHandle handle;
                    // Registered before the task starts, so the next selection can find the handle
                    // and cancel it.
                    self->setPendingMarkAsReadTask(handle);
                    markAfterDelay(self, handle, working, delay);
                }
            }
            if (!self)
                return;
            if (!hasBody(working))
                loadBodyThenAnalyse(self, working);
        },
        Qt::QueuedConnection);
}

} // namespace orvelle
