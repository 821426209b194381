/*
 * Holds one window's mail state, announces each published write, and derives the conversation
 * groups and the displayed rows from a base list: the search results while a search is active,
 * else the loaded messages. A write stores its value, emits its own signal and stateChanged(), and
 * for some properties ends in refreshDerivedLists(). That marks the groups for a build on first
 * read, computes the displayed rows and arms the snooze timer. Both derived lists carry a
 * revision, raised before their signal, by which item models notice a replacement. Once the
 * database is known to be damaged, m_storeDamaged makes writes of messages and search results end
 * empty.
 */
#include "viewmodel/email_view_model.h"
#include "platform/main_thread.h"

#include "ai/email_auto_reply_scheduler.h"
#include "database/email_database.h"
#include "database/email_thread_service.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "preferences/localization_manager.h"
#include "preferences/user_preferences.h"
#include "receive/email_notification_service.h"
#include "rules/email_image_display_preferences.h"
#include "rules/email_privacy_lock_service.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <utility>

namespace orvelle {

namespace {
// Calls T::shared() only for a null pointer, so a service passed in leaves the process-wide one
// untouched here.
template<typename T> T *orShared(T *given)
{
    return given ? given : &T::shared();
}
} // namespace

EmailViewModel::EmailViewModel(QObject *parent) : EmailViewModel(Services{}, parent) {}

// The steps depend on their order: the service pointers come first because the later steps read
// through them, and startUp() comes last, when the snooze timer, the display settings, the damage
// flag and the damage callback are in place.
EmailViewModel::EmailViewModel(Services services, QObject *parent) : QObject(parent), m_services(std::move(services))
{
    ORVELLE_ASSERT_MAIN_THREAD();
    // The services in the order of their properties (46 to 53).
    m_emailStore = orShared(m_services.store);
    m_emailService = orShared(m_services.mailService);
    m_preferences = orShared(m_services.preferences);
    m_privacyLockService = orShared(m_services.privacyLock);
    m_imageDisplayPreferences = orShared(m_services.imageDisplayPreferences);
    m_threadService = orShared(m_services.threadService);
    // The defaults are written into m_services itself, so idleService() and services() hand out
    // what is really used. Under a test host both stay as they were passed in.
    if (!m_services.testHost) {
        if (!m_services.idle)
            m_services.idle = &IdlePushService::shared();
        if (!m_services.handleAutoReply)
            m_services.handleAutoReply = [](EmailMessage message) {
                return EmailAutoReplyScheduler::shared().handleNewMessages(std::move(message));
            };
    }

    // One shot is enough: the rebuild it triggers ends in armSnoozeTimer(), which starts it again
    // for the next due moment.
    m_snoozeTimer.setSingleShot(true);
    connect(&m_snoozeTimer, &timing::Timer::timeout, this, &EmailViewModel::refreshDerivedLists);

    // These are starting values only. The two setters change this window's state and do not write
    // back to the preferences.
    setShowAttachments(m_preferences->get<Setting::emailShowAttachments>());
    setShowImages(m_preferences->get<Setting::emailShowImages>());
    // Damage found while the window runs (the check a moment after the start, or a read that met a
    // broken page) is reported from the database's worker.
    if (const auto fault = m_emailStore->database().fault();
        fault && fault->code() == EmailDatabaseError::Code::damaged)
        m_storeDamaged = true;
    // The callback can run after this object is gone and on another thread, so it does not touch
    // the view model there. It posts to the application object, which lives on the main thread,
    // and the QPointer is tested only inside the posted call, on the thread where the view model
    // is also destroyed.
    QPointer<EmailViewModel> self(this);
    m_emailStore->database().onDamageFound([self] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self] {
                    if (self)
                        self->takeDamagedStoreOutOfView();
                },
                Qt::QueuedConnection);
    });
    startUp();
}

// Cuts the connections while the members still exist. Qt's own disconnect runs in ~QObject, after
// the members are destroyed, and covers only connections in which this object is the sender,
// receiver or context.
EmailViewModel::~EmailViewModel()
{
    if (m_idleStatusObserver)
        disconnect(*m_idleStatusObserver);
    for (const QMetaObject::Connection &connection : std::as_const(m_cancellables))
        disconnect(connection);
}

// Looked up on each call instead of in the constructor, so the process-wide notification service
// is not touched until something asks for it.
EmailNotificationService &EmailViewModel::notificationService() const
{
    return m_services.notifications ? *m_services.notifications : EmailNotificationService::shared();
}

// ---- Published writes ----

#define ORVELLE_VM_SETTER(Type, name, Name, followUp)                                                                  \
    void EmailViewModel::set##Name(Type value)                                                                         \
    {                                                                                                                  \
        Q_ASSERT(thread() == QThread::currentThread());                                                                \
        m_##name = std::move(value);                                                                                   \
        Q_EMIT name##Changed();                                                                                        \
        Q_EMIT stateChanged();                                                                                         \
        followUp;                                                                                                      \
    }                                                                                                                  \
    void EmailViewModel::modify##Name(const std::function<void(Type &)> &change)                                       \
    {                                                                                                                  \
        Q_ASSERT(thread() == QThread::currentThread());                                                                \
        change(m_##name);                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
        Q_EMIT stateChanged();                                                                                         \
        followUp;                                                                                                      \
    }

// A statement without effect, because the macro puts followUp in front of a semicolon and needs
// something valid there.
#define ORVELLE_NO_FOLLOW_UP (void)0

// Each line defines the setter and the modifier declared by ORVELLE_VM_PUBLISHED. The follow-up
// runs after both signals, so a directly connected slot of searchTextChanged still sees the
// derived lists of the old query. The properties messages, searchResults, conversationGroups and
// displayedMessages are written out by hand below, since their writes do more than the macro can.
ORVELLE_VM_SETTER(std::optional<QUuid>, selectedAccountId, SelectedAccountId, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(std::optional<QUuid>, selectedFolderId, SelectedFolderId, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(std::optional<EmailVirtualFolderKind>, selectedVirtualFolder, SelectedVirtualFolder,
                  ORVELLE_NO_FOLLOW_UP)
// The message read before lets a long body go once another is read.
ORVELLE_VM_SETTER(std::optional<QUuid>, selectedMessageId, SelectedMessageId, releaseLongBodyOfLastRead())
ORVELLE_VM_SETTER(bool, isMultiSelectMode, IsMultiSelectMode, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(UuidSet, selectedMessageIds, SelectedMessageIds, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, isLoading, IsLoading, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, isLoadingFolders, IsLoadingFolders, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(double, syncProgress, SyncProgress, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(QString, syncStatus, SyncStatus, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(QString, searchText, SearchText, refreshDerivedLists())
ORVELLE_VM_SETTER(bool, showAdvancedSearch, ShowAdvancedSearch, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(SearchFilter, advancedFilter, AdvancedFilter, refreshDerivedLists())
ORVELLE_VM_SETTER(bool, showAttachments, ShowAttachments, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, showImages, ShowImages, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(std::optional<QString>, errorMessage, ErrorMessage, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, isSendingReply, IsSendingReply, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, isSendingCompose, IsSendingCompose, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(double, sendProgress, SendProgress, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(QString, sendStatusText, SendStatusText, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, isPolishingCompose, IsPolishingCompose, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, isPolishingReply, IsPolishingReply, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(UuidSet, optimizingMessageIds, OptimizingMessageIds, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(TextById, optimizedHTMLCache, OptimizedHTMLCache, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(UuidSet, translatingMessageIds, TranslatingMessageIds, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(TextById, translatedBodyCache, TranslatedBodyCache, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(SizeById, truncatedMessageInfo, TruncatedMessageInfo, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(TextById, bodyLoadFailures, BodyLoadFailures, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(IdleStatusById, idleStatusByAccount, IdleStatusByAccount, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(TagCounts, cachedTagStats, CachedTagStats, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(std::optional<ReplyDraft>, replyDraft, ReplyDraft, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, showReplyPanel, ShowReplyPanel, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, showCcBcc, ShowCcBcc, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(std::optional<ReplyDraft>, composeDraft, ComposeDraft, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, showComposePanel, ShowComposePanel, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(QList<EmailAccount>, accounts, Accounts, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(QList<EmailFolder>, folders, Folders, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, showEmptyFolders, ShowEmptyFolders, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(ViewMode, viewMode, ViewMode, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(QList<EmailThread>, threads, Threads, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(std::optional<QUuid>, selectedThreadId, SelectedThreadId, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(std::optional<EmailCategory>, selectedCategory, SelectedCategory,
                  setDisplayedMessages(computeDisplayedMessages(clock::now())))
ORVELLE_VM_SETTER(bool, showCategoryTabs, ShowCategoryTabs, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(EmailFilterMode, filterMode, FilterMode, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(EmailSortMode, sortMode, SortMode, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, isLoadingMore, IsLoadingMore, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(bool, hasMoreMessages, HasMoreMessages, ORVELLE_NO_FOLLOW_UP)
ORVELLE_VM_SETTER(qint64, totalMessageCountForAccount, TotalMessageCountForAccount, ORVELLE_NO_FOLLOW_UP)

#undef ORVELLE_VM_SETTER
#undef ORVELLE_NO_FOLLOW_UP

// The two lists of rows: once the database is found damaged, whatever a load or a merge still
// brings is dropped here, in one place, rather than shown as the mailbox.
void EmailViewModel::setMessages(MessageList value)
{
    // Goes through the modifier so that the damage check, the signals and the rebuild exist once.
    // The lambda has finished when the call returns, which makes the capture by reference valid.
    modifyMessages([&value](MessageList &messages) { messages = std::move(value); });
}

void EmailViewModel::modifyMessages(const std::function<void(MessageList &)> &change)
{
    Q_ASSERT(thread() == QThread::currentThread());
    change(m_messages);
    if (m_storeDamaged)
        m_messages.clear();
    Q_EMIT messagesChanged();
    Q_EMIT stateChanged();
    // AllMailShown::listWrite keeps a value of this counter; a later difference tells that
    // messages was written again since that list was published.
    ++m_messagesWrites;
    // Needed even during a search, although the base is then searchResults and the new messages do
    // not become the source of the displayed rows.
    refreshDerivedLists();
}

// Results matter to the derived lists only while a search is active.
void EmailViewModel::setSearchResults(MessageList value)
{
    modifySearchResults([&value](MessageList &results) { results = std::move(value); });
}

void EmailViewModel::modifySearchResults(const std::function<void(MessageList &)> &change)
{
    Q_ASSERT(thread() == QThread::currentThread());
    change(m_searchResults);
    if (m_storeDamaged)
        m_searchResults.clear();
    Q_EMIT searchResultsChanged();
    Q_EMIT stateChanged();
    // Any other write of the results drops the pages still waiting.
    if (!m_publishingSearchPage) {
        // The waiting rows and their offset must go together, because searchResultCount() adds one
        // and subtracts the other. With 50 new results, no waiting rows and an old offset of 200
        // it would answer 50 + 0 - 200 = -150.
        releaseOffMain(std::exchange(m_searchRest, MessageList()));
        m_searchRestOffset = 0;
        m_searchCountPending = false;
    }
    if (isSearchActive())
        refreshDerivedLists();
}

void EmailViewModel::takeDamagedStoreOutOfView()
{
    // The flag is already up when the constructor found the damage, before this object had loaded
    // anything, or after an earlier report. In both cases the write functions keep the lists
    // empty, so nothing is left to do.
    if (m_storeDamaged)
        return;
    // Raised before the writes below, so that a slot reacting to them cannot bring rows back:
    // modifyMessages() and modifySearchResults() now clear whatever they are given.
    m_storeDamaged = true;
    log::warning("⚠️", "EmailViewModel", QStringLiteral("邮件数据库已损坏：列表清空，不再显示其中的邮件"));
    // Cancelled explicitly, since emptying the property only drops the handle and would let the
    // waiting rebuild go on.
    if (m_updateMessagesTask) {
        m_updateMessagesTask->cancel();
        setUpdateMessagesTask(std::nullopt);
    }
    setSelectedMessageIds({});
    setSelectionAnchorId(std::nullopt);
    setSelectedThreadId(std::nullopt);
    // Must be cleared as well as the lists: selectedMessage() looks into the store's folder list
    // first and could still answer a row from there after messages is empty.
    setSelectedMessageId(std::nullopt);
    // Search results go before messages, so that the rebuild run by setMessages() finds an empty
    // base whether or not a search is active.
    setSearchResults({});
    setMessages({});
    // The search's waiting pages were dropped with its results, so from here canPageList() answers
    // false and the list offers no further page.
    setHasMoreMessages(false);
    setIsLoadingMore(false);
    setIsLoading(false);
}

// ---- Derived lists ----

bool EmailViewModel::isSearchActive() const
{
    // Not trimmed: a query of spaces is a search.
    return !m_searchText.isEmpty() || !m_advancedFilter.isEmpty();
}

void EmailViewModel::refreshDerivedLists()
{
    // One instant serves all three steps. With separate clock reads, a snooze ending in between
    // could count as over for the rows but not for the groups or the timer.
    const QDateTime now = clock::now();
    publishConversationGroupsPending(now);
    publishDisplayedMessages(computeDisplayedMessages(now), std::nullopt);
    armSnoozeTimer(now);
}

// ---- The two derived lists and their revisions ----

const QList<ConversationGroup> &EmailViewModel::conversationGroups() const
{
    if (m_conversationGroupsPending) {
        m_conversationGroupsPending = false;
        // Built for the instant of the rebuild, not of this read, so groups opened much later
        // still agree with the displayed rows of the same rebuild. The method is const but fills
        // mutable members, so it needs the same thread as the writes.
        m_conversationGroups = groupConversations(derivedBase(), m_conversationGroupsInstant);
    }
    return m_conversationGroups;
}

void EmailViewModel::setConversationGroups(QList<ConversationGroup> value)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Noted before the flag is cleared: only groups that had really been built can serve as the
    // previous list, and while a build is pending there are none.
    const bool known = !m_conversationGroupsPending;
    m_conversationGroupsPending = false;
    m_previousGroups = std::exchange(m_conversationGroups, std::move(value));
    if (!known)
        m_previousGroups.clear();
    ++m_groupsRevision;
    m_groupsPatch.reset();
    Q_EMIT conversationGroupsChanged();
    Q_EMIT stateChanged();
    m_previousGroups.clear();
}

void EmailViewModel::modifyConversationGroups(const std::function<void(QList<ConversationGroup> &)> &change)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Read through the getter, which first builds a pending list, so change works on current
    // groups. Working on a copy also leaves the old list intact for previousConversationGroups().
    QList<ConversationGroup> value = conversationGroups();
    change(value);
    setConversationGroups(std::move(value));
}

void EmailViewModel::publishConversationGroupsPending(const QDateTime &now)
{
    // Only the first rebuild after a read has built groups to hand over. If the groups are read at
    // revision 5, revision 6 offers them as the previous list, while revision 7 with no read in
    // between offers an empty one.
    if (!m_conversationGroupsPending)
        m_previousGroups = std::exchange(m_conversationGroups, QList<ConversationGroup>());
    // Set before the signal, so that a slot calling conversationGroups() gets the new groups built
    // on the spot. If nobody reads them, the next rebuild just replaces the instant and no
    // grouping is paid for.
    m_conversationGroupsPending = true;
    m_conversationGroupsInstant = now;
    ++m_groupsRevision;
    m_groupsPatch.reset();
    Q_EMIT conversationGroupsChanged();
    Q_EMIT stateChanged();
    m_previousGroups.clear();
}

void EmailViewModel::setDisplayedMessages(MessageList value)
{
    Q_ASSERT(thread() == QThread::currentThread());
    publishDisplayedMessages(std::move(value), std::nullopt);
}

void EmailViewModel::modifyDisplayedMessages(const std::function<void(MessageList &)> &change)
{
    Q_ASSERT(thread() == QThread::currentThread());
    // The change goes to a copy, so the published rows stay unchanged and can be offered as the
    // previous list while the signal runs.
    MessageList value = m_displayedMessages;
    change(value);
    publishDisplayedMessages(std::move(value), std::nullopt);
}

// With a patch, value is ignored: the rows must already have been changed inside
// m_displayedMessages, and the previous list stays empty. Without one, value replaces the whole
// list.
void EmailViewModel::publishDisplayedMessages(MessageList value, std::optional<RowPatch> patch)
{
    // The list replaced stays alive only while the signal runs, so that no copy shares the rows a
    // later patch changes in place.
    if (!patch)
        m_previousDisplayed = std::exchange(m_displayedMessages, std::move(value));
    ++m_displayedRevision;
    m_displayedPatch = std::move(patch);
    Q_EMIT displayedMessagesChanged();
    Q_EMIT stateChanged();
    m_previousDisplayed = MessageList();
}

void EmailViewModel::armSnoozeTimer(const QDateTime &now)
{
    // Mail snoozed until a later moment comes back by itself: rebuild when the earliest one is due.
    std::optional<qint64> earliest;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Scans the base list and not the displayed rows, because a message that is still snoozed may
    // be missing from the latter.
    for (const EmailMessage &m : derivedBase()) {
        if (!m.snoozedUntil)
            continue;
        const qint64 due = m.snoozedUntil->toMSecsSinceEpoch();
        // Moments at or before now count as over, which keeps the interval below positive. With
        // now at 1000 and due moments 900, 4000 and 2500, earliest becomes 2500 and the timer gets
        // 1500 ms.
        if (due > nowMs && (!earliest || due < *earliest))
            earliest = due;
    }
    // Stored before the early return, so that an old due moment does not linger once nothing is
    // snoozed.
    m_nextSnoozeDueMs = earliest;
    if (!earliest) {
        m_snoozeTimer.stop();
        return;
    }
    m_snoozeTimer.start(timing::Milliseconds(*earliest - nowMs));
}

// ---- Computed properties ----

std::optional<EmailAccount> EmailViewModel::selectedAccount() const
{
    if (!m_selectedAccountId)
        return std::nullopt;
    // Asks the store on each call instead of the accounts property, so the account's flags are the
    // store's current ones.
    return m_emailStore->account(*m_selectedAccountId);
}

bool EmailViewModel::isSelectedAccountLocked() const
{
    return isAccountLocked(selectedAccount());
}

// The global setting decides first, whatever the account says. With no account selected, or one
// the store does not know, only that setting counts.
bool EmailViewModel::isPrivacyModeActive() const
{
    if (m_preferences->get<Setting::emailSuperPrivacyMode>())
        return true;
    const std::optional<EmailAccount> account = selectedAccount();
    return account && account->isPrivacyModeEnabled;
}

// Tells the account's own flag only, and false for an unknown id. Code that must also respect
// super privacy mode has to check that setting separately.
bool EmailViewModel::isPrivacyModeEnabled(const QUuid &accountId) const
{
    const std::optional<EmailAccount> account = m_emailStore->account(accountId);
    return account && account->isPrivacyModeEnabled;
}

// The store's copy in the selected folder wins over the one in messages, which may be older. With
// no folder selected, or when its list lacks the id, messages is searched; searchResults is not
// looked at. The answer is a copy, so changing it changes no list.
std::optional<EmailMessage> EmailViewModel::selectedMessage() const
{
    if (!m_selectedMessageId)
        return std::nullopt;
    if (m_selectedFolderId) {
        const auto list = m_emailStore->messages().constFind(*m_selectedFolderId);
        if (list != m_emailStore->messages().constEnd())
            for (const EmailMessage &m : *list)
                if (m.id == *m_selectedMessageId)
                    return m;
    }
    for (const EmailMessage &m : m_messages)
        if (m.id == *m_selectedMessageId)
            return m;
    return std::nullopt;
}

// ---- Enumerations ----

namespace {
// raw is the text that rawValue() gives and fromRaw() accepts, key names the entry in the string
// tables, and defaultLabel is the UTF-8 text shown when they have none.
struct ModeLabel {
    const char *raw;
    const char *key;
    const char *defaultLabel;
};
// Indexed by int(mode), so the rows must keep the order of EmailFilterMode: hasAttachments is 3
// and takes the fourth row.
constexpr ModeLabel filterLabels[] = {
    {"all", "email.filter.all", "全部"},
    {"unread", "email.filter.unread", "未读"},
    {"starred", "email.filter.starred", "星标"},
    {"hasAttachments", "email.filter.attachments", "有附件"},
};
// The same rule for EmailSortMode, where unreadFirst is 2. A new mode needs its row here as well
// as its place in allSortModes().
constexpr ModeLabel sortLabels[] = {
    {"dateDesc", "email.sort.newest", "最新优先"},
    {"dateAsc", "email.sort.oldest", "最早优先"},
    {"unreadFirst", "email.sort.unread_first", "未读优先"},
};

// The keys are plain ASCII, so Latin-1 reads them correctly; the default labels are Chinese and
// need fromUtf8().
QString labelOf(const ModeLabel &label)
{
    const QString key = QString::fromLatin1(label.key);
    const QString text = LocalizationManager::localizedString(key);
    // The tables answer the key itself when they have no entry.
    return text.isEmpty() || text == key ? QString::fromUtf8(label.defaultLabel) : text;
}
} // namespace

// fromRaw() searches this list too, so a mode left out here would have a raw text that cannot be
// read back.
QList<EmailViewModel::EmailFilterMode> EmailViewModel::allFilterModes()
{
    return {EmailFilterMode::all, EmailFilterMode::unread, EmailFilterMode::starred, EmailFilterMode::hasAttachments};
}

QList<EmailViewModel::EmailSortMode> EmailViewModel::allSortModes()
{
    return {EmailSortMode::dateDesc, EmailSortMode::dateAsc, EmailSortMode::unreadFirst};
}

QString EmailViewModel::rawValue(EmailFilterMode mode)
{
    return QString::fromLatin1(filterLabels[int(mode)].raw);
}

QString EmailViewModel::rawValue(EmailSortMode mode)
{
    return QString::fromLatin1(sortLabels[int(mode)].raw);
}

// The primary template has no definition, so a mode type works only through a specialization like
// this one, which the header declares for other callers. It inverts rawValue() by comparison:
// "starred" gives starred, while an unknown text gives nullopt and leaves the default to the
// caller.
template<>
std::optional<EmailViewModel::EmailFilterMode>
EmailViewModel::fromRaw<EmailViewModel::EmailFilterMode>(const QString &raw)
{
    for (EmailFilterMode mode : allFilterModes())
        if (raw == rawValue(mode))
            return mode;
    return std::nullopt;
}

template<>
std::optional<EmailViewModel::EmailSortMode> EmailViewModel::fromRaw<EmailViewModel::EmailSortMode>(const QString &raw)
{
    for (EmailSortMode mode : allSortModes())
        if (raw == rawValue(mode))
            return mode;
    return std::nullopt;
}

QString EmailViewModel::displayName(EmailFilterMode mode)
{
    return labelOf(filterLabels[int(mode)]);
}

QString EmailViewModel::displayName(EmailSortMode mode)
{
    return labelOf(sortLabels[int(mode)]);
}

} // namespace orvelle
