#pragma once
// EmailViewModel: the state of one main window and the operations that select, load and list mail
// for it. One object per window, created and used on the main thread only; it reads the central
// store and writes mail only through the store's operations.
//
// Properties: the 76 stored properties in declaration order. A published one has a setter, an
// in-place modifier and a change signal; the value is stored first, then its signal and
// stateChanged() are emitted on every write, equal writes included, and an in-place change
// emits once. Five writes run a follow-up after the signals (searchText, advancedFilter and
// messages rebuild the derived lists, searchResults too while a search is active;
// selectedCategory recomputes displayedMessages). conversationGroups is built on its first read
// after a rebuild; patchLoadedMessages changes single rows without a rebuild.
//
// Services come in a Services struct; a null pointer means the process-wide instance. They must
// outlive the view model. Every wait goes through the timing seam (platform/timing.h).
//
// Tasks: coroutines take their parameters by value, guard the view model with a QPointer after
// every co_await and end without effect once it is gone. Work off the main thread gets value
// copies only. A TaskHandle is a cancel flag; dropping it cancels nothing.
//
// Operations of later parts of the class live in their own email_view_model_*.cpp files.
#include "ai/email_ai_service.h"
#include "database/message_queries_loading.h"
#include "model/email_account.h"
#include "model/email_category.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_thread.h"
#include "model/email_virtual_folder_kind.h"
#include "model/search_filter.h"
#include "platform/result.h"
#include "platform/timing.h"
#include "transport/email_service_error.h"
#include "viewmodel/conversation_group.h"
#include "viewmodel/idle_push_service.h"
#include "viewmodel/reply_draft.h"
#include "viewmodel/task_handle.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

class EmailAIService;
class ContactStore;
class EmailImageDisplayPreferences;
class EmailNotificationService;
class EmailPrivacyLockService;
class EmailService;
class EmailStore;
class EmailThreadService;
class EmailTranslationCacheService;
class PendingSendDelivery;
struct OutgoingMessage;
class UndoSendManager;
class UserPreferences;

// Published property: getter, setter, in-place modifier (one notification per call).
#define ORVELLE_VM_PUBLISHED(Type, name, Name)                                                                         \
public:                                                                                                                \
    const Type &name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void set##Name(Type value);                                                                                        \
    void modify##Name(const std::function<void(Type &)> &change);                                                      \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name

// Property that is not published: getter and setter, no signal.
#define ORVELLE_VM_PLAIN(Type, name, Name)                                                                             \
public:                                                                                                                \
    const Type &name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void set##Name(Type value)                                                                                         \
    {                                                                                                                  \
        m_##name = std::move(value);                                                                                   \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name

class EmailViewModel : public QObject
{
    Q_OBJECT
public:
    enum class ViewMode { list, thread };
    enum class EmailFilterMode { all, unread, starred, hasAttachments };
    enum class EmailSortMode { dateDesc, dateAsc, unreadFirst };

    using TagCount = QPair<QString, qint64>;
    using TagCounts = QList<TagCount>;
    using UuidSet = QSet<QUuid>;
    using TextById = QHash<QUuid, QString>;
    using SizeById = QHash<QUuid, qint64>;
    using TaskById = QHash<QUuid, TaskHandle>;
    using IdleStatusById = QHash<QUuid, IdleStatus>;
    using MessageList = QList<EmailMessage>;

    // The eight services, and the seams of push, notifications and automatic replies.
    struct Services {
        EmailStore *store = nullptr;
        EmailService *mailService = nullptr;
        EmailNotificationService *notifications = nullptr;
        UserPreferences *preferences = nullptr;
        EmailPrivacyLockService *privacyLock = nullptr;
        EmailImageDisplayPreferences *imageDisplayPreferences = nullptr;
        EmailThreadService *threadService = nullptr;
        // Push: null means IdlePushService::shared(), except under a test host (then none).
        IdlePushService *idle = nullptr;
        // Announces one really new message; empty: notifications->notifyNewMessage.
        std::function<void(const EmailMessage &message)> notifyNewMessage;
        // Offers one really new inbox message to the automatic reply; empty:
        // EmailAutoReplyScheduler::shared(), except under a test host (then none).
        std::function<QCoro::Task<>(EmailMessage message)> handleAutoReply;
        // Under a test host, loadAccounts only copies the store's folders and lists the mail once.
        bool testHost = false;
        // Runs inside every list job, off the main thread, before it works (tests hold jobs here).
        std::function<void()> listJobProbe;
        // Reading: the AI mail service and the translation cache (null: the process's own).
        EmailAIService *aiService = nullptr;
        EmailTranslationCacheService *translationCache = nullptr;
        // Hands AI action items to the follow-up store; empty: EmailActionStore::shared(), except
        // under a test host (then none).
        std::function<QCoro::Task<>(QStringList titles, QUuid messageId, QUuid accountId)> addAIItems;
        // Asks the dock badge to recount; empty: EmailDockBadgeService::shared(), except under a
        // test host (then none).
        std::function<void()> scheduleBadgeRefresh;
        // Writing and sending mail; null means the process-wide instance.
        ContactStore *contacts = nullptr;
        UndoSendManager *undoSend = nullptr;
        PendingSendDelivery *delivery = nullptr;
    };

    static constexpr int tagStatsMessageLimit = 10000;
    static constexpr int allMailDatabaseLimit = 1000;

    // The process-wide services.
    explicit EmailViewModel(QObject *parent = nullptr);
    explicit EmailViewModel(Services services, QObject *parent = nullptr);
    ~EmailViewModel() override;

    // ---- Stored properties, in declaration order ----
    ORVELLE_VM_PUBLISHED(std::optional<QUuid>, selectedAccountId, SelectedAccountId);
    ORVELLE_VM_PUBLISHED(std::optional<QUuid>, selectedFolderId, SelectedFolderId);
    ORVELLE_VM_PUBLISHED(std::optional<EmailVirtualFolderKind>, selectedVirtualFolder, SelectedVirtualFolder);
    ORVELLE_VM_PUBLISHED(std::optional<QUuid>, selectedMessageId, SelectedMessageId);
    ORVELLE_VM_PUBLISHED(bool, isMultiSelectMode, IsMultiSelectMode) = false;
    ORVELLE_VM_PUBLISHED(UuidSet, selectedMessageIds, SelectedMessageIds);
    ORVELLE_VM_PLAIN(std::optional<QUuid>, selectionAnchorId, SelectionAnchorId);
    ORVELLE_VM_PUBLISHED(bool, isLoading, IsLoading) = false;
    ORVELLE_VM_PUBLISHED(bool, isLoadingFolders, IsLoadingFolders) = false;
    ORVELLE_VM_PUBLISHED(double, syncProgress, SyncProgress) = 0.0;
    ORVELLE_VM_PUBLISHED(QString, syncStatus, SyncStatus);
    ORVELLE_VM_PUBLISHED(QString, searchText, SearchText);
    ORVELLE_VM_PUBLISHED(MessageList, searchResults, SearchResults);
    ORVELLE_VM_PUBLISHED(bool, showAdvancedSearch, ShowAdvancedSearch) = false;
    ORVELLE_VM_PUBLISHED(SearchFilter, advancedFilter, AdvancedFilter);
    ORVELLE_VM_PUBLISHED(bool, showAttachments, ShowAttachments) = false;
    ORVELLE_VM_PUBLISHED(bool, showImages, ShowImages) = false;
    ORVELLE_VM_PUBLISHED(std::optional<QString>, errorMessage, ErrorMessage);
    ORVELLE_VM_PUBLISHED(bool, isSendingReply, IsSendingReply) = false;
    ORVELLE_VM_PUBLISHED(bool, isSendingCompose, IsSendingCompose) = false;
    ORVELLE_VM_PUBLISHED(double, sendProgress, SendProgress) = 0.0;
    ORVELLE_VM_PUBLISHED(QString, sendStatusText, SendStatusText);
    ORVELLE_VM_PUBLISHED(bool, isPolishingCompose, IsPolishingCompose) = false;
    ORVELLE_VM_PUBLISHED(bool, isPolishingReply, IsPolishingReply) = false;
    ORVELLE_VM_PUBLISHED(UuidSet, optimizingMessageIds, OptimizingMessageIds);
    ORVELLE_VM_PUBLISHED(TextById, optimizedHTMLCache, OptimizedHTMLCache);
    ORVELLE_VM_PLAIN(TaskById, optimizationTasks, OptimizationTasks);
    ORVELLE_VM_PUBLISHED(UuidSet, translatingMessageIds, TranslatingMessageIds);
    ORVELLE_VM_PUBLISHED(TextById, translatedBodyCache, TranslatedBodyCache);
    ORVELLE_VM_PLAIN(TaskById, translationTasks, TranslationTasks);
    ORVELLE_VM_PUBLISHED(SizeById, truncatedMessageInfo, TruncatedMessageInfo);
    ORVELLE_VM_PUBLISHED(TextById, bodyLoadFailures, BodyLoadFailures);
    ORVELLE_VM_PLAIN(UuidSet, idleStartedAccounts, IdleStartedAccounts);
    ORVELLE_VM_PUBLISHED(IdleStatusById, idleStatusByAccount, IdleStatusByAccount);
    ORVELLE_VM_PLAIN(std::optional<TaskHandle>, pendingMarkAsReadTask, PendingMarkAsReadTask);
    ORVELLE_VM_PLAIN(std::optional<QMetaObject::Connection>, idleStatusObserver, IdleStatusObserver);
    ORVELLE_VM_PLAIN(std::optional<TaskHandle>, searchTask, SearchTask);
    ORVELLE_VM_PUBLISHED(TagCounts, cachedTagStats, CachedTagStats);
    ORVELLE_VM_PLAIN(bool, tagStatsDirty, TagStatsDirty) = true;
    ORVELLE_VM_PLAIN(quint64, searchGeneration, SearchGeneration) = 0;
    ORVELLE_VM_PLAIN(quint64, loadGeneration, LoadGeneration) = 0;
    ORVELLE_VM_PUBLISHED(std::optional<ReplyDraft>, replyDraft, ReplyDraft);
    ORVELLE_VM_PUBLISHED(bool, showReplyPanel, ShowReplyPanel) = false;
    ORVELLE_VM_PUBLISHED(bool, showCcBcc, ShowCcBcc) = false;
    ORVELLE_VM_PUBLISHED(std::optional<ReplyDraft>, composeDraft, ComposeDraft);
    ORVELLE_VM_PUBLISHED(bool, showComposePanel, ShowComposePanel) = false;

public:
    // 46-53: the services (fixed).
    EmailStore &emailStore() const { return *m_emailStore; }
    EmailService &emailService() const { return *m_emailService; }
    EmailNotificationService &notificationService() const;
    UserPreferences &preferences() const { return *m_preferences; }
    EmailPrivacyLockService &privacyLockService() const { return *m_privacyLockService; }
    EmailImageDisplayPreferences &imageDisplayPreferences() const { return *m_imageDisplayPreferences; }
    EmailThreadService &threadService() const { return *m_threadService; }
    IdlePushService *idleService() const { return m_services.idle; }
    const Services &services() const { return m_services; }

private:
    Services m_services;
    EmailStore *m_emailStore = nullptr;
    EmailService *m_emailService = nullptr;
    UserPreferences *m_preferences = nullptr;
    EmailPrivacyLockService *m_privacyLockService = nullptr;
    EmailImageDisplayPreferences *m_imageDisplayPreferences = nullptr;
    EmailThreadService *m_threadService = nullptr;

    ORVELLE_VM_PLAIN(QList<QMetaObject::Connection>, cancellables, Cancellables);
    ORVELLE_VM_PLAIN(std::optional<TaskHandle>, updateMessagesTask, UpdateMessagesTask);

public:
    // Seconds the debounced list rebuild waits (fixed).
    double updateDebounceInterval() const { return 0.5; }

    ORVELLE_VM_PUBLISHED(QList<EmailAccount>, accounts, Accounts);
    ORVELLE_VM_PUBLISHED(QList<EmailFolder>, folders, Folders);
    ORVELLE_VM_PUBLISHED(MessageList, messages, Messages);
    ORVELLE_VM_PUBLISHED(bool, showEmptyFolders, ShowEmptyFolders) = false;
    ORVELLE_VM_PUBLISHED(ViewMode, viewMode, ViewMode) = ViewMode::list;

public:
    // Published like the others; built from the base list on first read after a rebuild, so a
    // window in list mode never groups 100 000 rows it does not show.
    const QList<ConversationGroup> &conversationGroups() const;
    void setConversationGroups(QList<ConversationGroup> value);
    void modifyConversationGroups(const std::function<void(QList<ConversationGroup> &)> &change);

private:
    mutable QList<ConversationGroup> m_conversationGroups;
    mutable bool m_conversationGroupsPending = false;
    QDateTime m_conversationGroupsInstant;

    ORVELLE_VM_PUBLISHED(MessageList, displayedMessages, DisplayedMessages);

public:
    // Derived from searchText and advancedFilter (declared between displayedMessages and threads).
    bool isSearchActive() const;
    // Rebuilds conversationGroups, then displayedMessages, for one instant.
    void refreshDerivedLists();

    // One in-place change of the loaded rows that match, in messages (and in searchResults when
    // asked). Each list that holds such a row notifies once. The derived lists follow row by row
    // while no row enters or leaves them and their order holds; otherwise they rebuild as after a
    // full write.
    enum class PatchScope { messages, messagesAndSearchResults };
    void patchLoadedMessages(const std::function<bool(const EmailMessage &)> &matches,
                             const std::function<void(EmailMessage &)> &change,
                             PatchScope scope = PatchScope::messages);
    // The same for the first loaded row with the id in each list.
    void patchLoadedMessage(const QUuid &id, const std::function<void(EmailMessage &)> &change,
                            PatchScope scope = PatchScope::messages);

    // For item models: every write of displayedMessages or conversationGroups makes a revision.
    // A write that only changed rows in place records the revision it started from and the rows;
    // any other write records none. previousDisplayedMessages() is the list a write replaced, held
    // only while its signal runs (the same for the groups, when they had been built).
    struct RowPatch {
        quint64 fromRevision = 0;
        QList<qsizetype> rows;
    };
    quint64 displayedRevision() const { return m_displayedRevision; }
    const std::optional<RowPatch> &displayedPatch() const { return m_displayedPatch; }
    const MessageList &previousDisplayedMessages() const { return m_previousDisplayed; }
    quint64 conversationGroupsRevision() const { return m_groupsRevision; }
    const std::optional<RowPatch> &conversationGroupsPatch() const { return m_groupsPatch; }
    const QList<ConversationGroup> &previousConversationGroups() const { return m_previousGroups; }

private:
    void patchRows(const std::function<QList<qsizetype>(const MessageList &)> &rowsOf,
                   const std::function<void(EmailMessage &)> &change, PatchScope scope);
    void publishDisplayedMessages(MessageList value, std::optional<RowPatch> patch);
    void publishConversationGroupsPending(const QDateTime &now);
    // Patches the derived lists after rows of the base list changed; false when they must rebuild.
    bool patchDerivedLists(const QList<qsizetype> &baseRows, const MessageList &before, const QDateTime &now,
                           bool displayedDone);

    quint64 m_displayedRevision = 0;
    std::optional<RowPatch> m_displayedPatch;
    MessageList m_previousDisplayed;
    quint64 m_groupsRevision = 0;
    std::optional<RowPatch> m_groupsPatch;
    QList<ConversationGroup> m_previousGroups;
    // The earliest snooze end after the last rebuild: past it, a patch rebuilds instead.
    std::optional<qint64> m_nextSnoozeDueMs;

public:
    ORVELLE_VM_PUBLISHED(QList<EmailThread>, threads, Threads);
    ORVELLE_VM_PUBLISHED(std::optional<QUuid>, selectedThreadId, SelectedThreadId);
    ORVELLE_VM_PUBLISHED(std::optional<EmailCategory>, selectedCategory, SelectedCategory);
    ORVELLE_VM_PUBLISHED(bool, showCategoryTabs, ShowCategoryTabs) = true;
    ORVELLE_VM_PUBLISHED(EmailFilterMode, filterMode, FilterMode) = EmailFilterMode::all;
    ORVELLE_VM_PUBLISHED(EmailSortMode, sortMode, SortMode) = EmailSortMode::dateDesc;
    ORVELLE_VM_PUBLISHED(bool, isLoadingMore, IsLoadingMore) = false;
    ORVELLE_VM_PUBLISHED(bool, hasMoreMessages, HasMoreMessages) = true;
    ORVELLE_VM_PLAIN(int, currentPage, CurrentPage) = 0;

public:
    // Messages per page (fixed).
    static constexpr int pageSize = 200;

    ORVELLE_VM_PLAIN(std::optional<QDateTime>, loadedDateRange, LoadedDateRange);
    ORVELLE_VM_PUBLISHED(qint64, totalMessageCountForAccount, TotalMessageCountForAccount) = 0;

public:
    // ---- Computed properties ----
    std::optional<EmailAccount> selectedAccount() const;
    bool isSelectedAccountLocked() const;
    // The mail database was found damaged (at open, or by a check or read during the session): the
    // lists stay empty and nothing is selected, so no row of the damaged file is shown as mail.
    bool isStoreDamaged() const { return m_storeDamaged; }
    bool isPrivacyModeActive() const;
    bool isPrivacyModeEnabled(const QUuid &accountId) const;
    std::optional<EmailMessage> selectedMessage() const;

    // ---- Enumerations: raw texts, labels, all cases ----
    static QList<EmailFilterMode> allFilterModes();
    static QList<EmailSortMode> allSortModes();
    static QString rawValue(EmailFilterMode mode);
    static QString rawValue(EmailSortMode mode);
    // Exact, case-sensitive; any other text gives none.
    template<typename Mode> static std::optional<Mode> fromRaw(const QString &raw);
    // The label from the string tables, else the default label.
    static QString displayName(EmailFilterMode mode);
    static QString displayName(EmailSortMode mode);

    // ---- Conversations and the displayed list (pure over the current state) ----
    QList<ConversationGroup> buildConversationGroups(const QDateTime &now) const;
    MessageList computeDisplayedMessages(const QDateTime &now) const;
    static QString normalizedSubject(const QString &subject);
    // The grouping of buildConversationGroups over any base list.
    static QList<ConversationGroup> groupConversations(const MessageList &base, const QDateTime &now);
    // The grouping key: thread id, else Message-ID, else the message id's text.
    static QString conversationKey(const EmailMessage &message);
    // Counts, participants, latest message and subject of a group from its messages.
    static void summarizeConversation(ConversationGroup &group);
    // List mode to thread mode and back; nothing else changes.
    void toggleViewMode();
    // Opens a conversation: its one message, else its oldest unread (or newest) message under the
    // conversation's thread id (its key as a UUID, else a new id).
    void selectConversation(const ConversationGroup &group);
    void invalidateTagStats() { m_tagStatsDirty = true; }

    // ---- Ordering and de-duplication (pure) ----
    static void sortMessages(MessageList &messages, EmailSortMode mode);
    static MessageList deduplicateMessages(const MessageList &messages);
    static bool isSameMessage(const EmailMessage &a, const EmailMessage &b);
    // The fallback key's date text: seconds since 1970, shortest form, always with a fraction.
    static QString dateKeyText(const QDateTime &date);

    // ---- List processing ----
    QCoro::Task<> processMessagesInBackground(bool keepHasMoreMessages);
    bool shouldIncludeMessage(const EmailMessage &message, const std::optional<EmailFolder> &folder,
                              const QUuid &folderId) const;
    void applyReadStateToLoadedLists(bool isRead, const EmailMessage &message, const QSet<QUuid> &ids);
    QCoro::Task<> loadAllMailAggregated(bool keepHasMoreMessages);
    QCoro::Task<> loadVirtualFolder(EmailVirtualFolderKind kind, bool keepHasMoreMessages);

    // ---- Accounts and folders ----
    // Recounts the selected account's folders and messages. While the store keeps changing (a long
    // sync) the recounts are spaced by their own cost, the last change always counted; `now`
    // counts at once (another account chosen).
    void refreshTotalMessageCount(bool now = false);
    // How long the last of those recounts took, which spaces the next ones.
    void noteTotalCountCost(qint64 costMs);
    QCoro::Task<> selectDefaultFolder(QUuid accountId);
    std::optional<EmailFolder> findFolder(const QUuid &id) const;
    bool isDraftMessage(const EmailMessage &message) const;
    QCoro::Task<> loadAccounts();
    QCoro::Task<> loadFolders(EmailAccount account, bool silent = false);
    QCoro::Task<> deleteFolder(EmailFolder folder);

    // ---- Selection and paging ----
    void selectAccount(const EmailAccount &account);
    void selectFolder(const EmailFolder &folder);
    void selectAllMail();
    void selectVirtualFolder(EmailVirtualFolderKind kind);
    void replaceMessageInList(const EmailMessage &message);
    void syncMessageFromStore(EmailMessage &message) const;
    void selectThread(const QUuid &threadId);
    QCoro::Task<> loadThread();
    void selectMessage(const EmailMessage &message);
    void cancelPendingMarkAsRead();
    QCoro::Task<> markAsRead(EmailMessage message);
    QCoro::Task<> loadMessagesAsync(bool loadMore = false, std::optional<QUuid> folderId = std::nullopt,
                                    bool updatesVisibleList = true);
    void loadMoreMessages();
    QCoro::Task<> loadMoreAggregatedFromDatabase();
    // The loading flags: each raise hands out a token, and only the holder of the latest token
    // clears the flag, so a stale load never hides the spinner of a newer one.
    quint64 raiseLoading();
    void clearLoading(quint64 token);
    quint64 raiseLoadingMore();
    void clearLoadingMore(quint64 token);

    // ---- Search (email_view_model_search.cpp) ----
    // Only typing asks the server; a re-run over a changed list or mode matches locally and reuses
    // the server hits of the same query, account and folder. A re-run that cancelled a typed
    // search before its server answered asks the server in its place.
    enum class SearchOrigin { typing, rerun };
    void performSearch(const QString &query, SearchOrigin origin = SearchOrigin::typing);
    void performAdvancedSearch();
    void clearAdvancedSearch();
    MessageList searchBase(const QString &query) const;
    // The local matching of one query, over value copies, any thread: lower-cased by Unicode rules
    // and NFC on both sides; a "tag:" query matches whole tags. Stops early (empty) once cancelled.
    static MessageList matchSearchLocally(const MessageList &messages, const QString &query,
                                          const TaskHandle &cancel = TaskHandle());
    // The server hits appended to the local ones: each once, judged by isSameMessage and by
    // (account, folder, UID) against the list so far.
    static MessageList mergeServerHits(MessageList local, const MessageList &server);
    // The server hits kept for re-runs: those of the last published typed search of this query,
    // account and folder, else none.
    std::optional<MessageList> reusableServerHits(const QString &query, const QUuid &accountId,
                                                  const std::optional<QUuid> &folderId) const;
    void keepServerHits(const QString &query, const QUuid &accountId, const std::optional<QUuid> &folderId,
                        const MessageList &hits);
    // A typed search of this query, account and folder started and has not published server hits.
    void noteServerSearchAsked(const QString &query, const QUuid &accountId, const std::optional<QUuid> &folderId);
    bool isServerSearchUnanswered(const QString &query, const QUuid &accountId,
                                  const std::optional<QUuid> &folderId) const;
    // A search's result pages like a folder's list: searchResults holds the pages shown so far and
    // the rest of the sorted result waits until the list pages on. The count of all results may come
    // after the first page (the rest of the list is still being matched).
    bool hasMoreSearchResults() const { return m_searchRestOffset < m_searchRest.size(); }
    bool isCountingSearchResults() const { return m_searchCountPending; }
    qsizetype searchResultCount() const { return m_searchResults.size() + m_searchRest.size() - m_searchRestOffset; }
    // The next page of the result into searchResults; false when none waits.
    bool loadMoreSearchResults();
    // The folder's older mail or the search's further results: what the list's paging footer offers.
    bool canPageList() const { return m_hasMoreMessages || (isSearchActive() && hasMoreSearchResults()); }
    // Publishes the first shownRows of a sorted result and keeps the rest.
    void publishSearchResultPages(MessageList sorted, qsizetype shownRows);
    // Publishes a first page whose rest is still being matched, then that rest when it is known.
    void publishFirstSearchPage(MessageList firstPage);
    void completeSearchResultPages(MessageList rest);

    // ---- Sync and sending (email_view_model_sync.cpp, email_view_model_background.cpp) ----
    QCoro::Task<> refreshSelectedFolder();
    // One Sync per account at a time: asked again while one runs or waits for room, the request
    // joins it (awaiting it ends when the running Sync ends) and starts nothing. The same across
    // processes (AccountSyncLock): while another process syncs the account, the Sync shows its
    // usual status, waits for that one to end, then reads what it stored from the database (after
    // one that failed, died, synced some folders only or reached back less far, it runs itself).
    QCoro::Task<> syncAccount(EmailAccount account);
    QCoro::Task<> backgroundFolderSync();
    void loadMoreForAllFoldersInBackground();
    // The end of a Sync that another process ran: the store and the shown list read again.
    QCoro::Task<> joinOtherProcessSync(EmailAccount account);
    // The window's one hand-over of a finished message to the transport (the immediate send of
    // compose and reply): the given account, else the selected one (none: invalidConfiguration
    // "未选择账号", nothing sent); a read receipt asked for only when super privacy and the
    // account's privacy mode are off and receipts are on; sent by the delivery's durable outbox.
    // Answers the message as sent, with the account it went with.
    QCoro::Task<Result<OutgoingMessage, EmailServiceError>>
    sendViaService(std::optional<EmailAccount> account, OutgoingMessage message,
                   std::optional<QString> inReplyTo = std::nullopt, std::optional<QString> references = std::nullopt);
    QCoro::Task<> loadMessageBody(EmailMessage message);
    QCoro::Task<> analyzeMessageWithAI(EmailMessage message);

    // ---- Reading: body, AI results, layout and translation ----
    struct AIAnalysisPlan {
        EmailMessage message;
        bool needsTags = false;
        bool needsPriority = false;
        bool needsSummary = false;
    };
    bool isBodyTruncated(const QUuid &messageId) const;
    std::optional<QString> truncatedOriginalSizeText(const QUuid &messageId) const;
    void retryLoadMessageBody(const EmailMessage &message);
    QCoro::Task<bool> restoreLocalDraftBody(EmailMessage message);
    // loadMessageBody's fetch from the server through the located folder (`working` the row it is
    // fetched for) and its write to the store.
    QCoro::Task<> fetchAndApplyBody(EmailMessage message, EmailAccount account, EmailFolder folder,
                                    EmailMessage working, bool mayLogContent, QDateTime start);
    // Folders of the account only: a body is never fetched through another account's folder.
    std::optional<EmailFolder> locateFolderForBody(const std::optional<QUuid> &folderId, const QUuid &accountId) const;
    void applyExtractedTextBody(const QUuid &messageId, const QString &text);
    AIAnalysisPlan prepareAIAnalysis(const EmailMessage &message) const;
    // analyzeMessageWithAI's action items for `working` (the message with the results so far), added
    // to the action store; false when the analysis ends here (failed, or the view model is gone).
    QCoro::Task<bool> extractAIActionItems(EmailMessage working, ResolvedAIProfile configuration, EmailAIService *ai,
                                           QStringList *actionItems);
    // Whether mail of the account may go to an AI service: no super privacy, no privacy-mode
    // account, no locked one.
    bool isAIAllowed(const QUuid &accountId) const;
    void toggleOptimization(const EmailMessage &message);
    void cancelOptimization(const QUuid &messageId);
    std::optional<QString> optimizedHTML(const EmailMessage &message) const;
    bool hasOptimizedHTML(const EmailMessage &message) const;
    bool isOptimizing(const EmailMessage &message) const;
    void toggleTranslation(const EmailMessage &message, std::optional<QString> targetLanguage = std::nullopt);
    void translateMessage(const EmailMessage &message, const QString &targetLanguage,
                          std::optional<QString> sourceLanguage, bool reportErrors);
    void autoTranslateIfNeeded(const EmailMessage &message);
    void cancelTranslation(const QUuid &messageId);
    std::optional<QString> translatedBody(const EmailMessage &message) const;
    bool hasTranslation(const EmailMessage &message) const;
    bool isTranslating(const EmailMessage &message) const;
    EmailAIService &aiService() const;
    EmailTranslationCacheService &translationCacheService() const;

    // ---- Text conversions (pure, any thread) ----
    static constexpr qsizetype translationSourceLimit = 15000;
    static constexpr qsizetype autoTranslateMinimum = 40;
    static QString plainTextToHTML(const QString &text);
    static QString htmlToPlainText(const QString &html);
    static QString cleanHTMLForAI(const QString &html);
    static QString textForTranslation(const EmailMessage &message);
    // The text sent for translation: cut at the limit with the notice appended.
    static QString translationSource(const QString &text);
    // ---- Multi-selection and navigation (email_view_model_multiselect.cpp) ----
    void toggleMultiSelectMode();
    void toggleSelection(const QUuid &id);
    void extendSelection(const QUuid &id);
    void toggleSelectAll();
    void selectNextMessage();
    void selectPreviousMessage();
    void selectFirstMessage();
    void selectLastMessage();
    // What a batch acts on: the selected ids that the list shows now, in the list's order.
    QList<QUuid> selectedDisplayedIds() const;

    // ---- One message: star, delete, archive, junk (email_view_model_message_actions.cpp) ----
    // Server first, then the store, then the lists; the server call uses the message's own
    // account. With no account selected they do nothing.
    QCoro::Task<> toggleStar(EmailMessage message);
    QCoro::Task<> deleteMessage(EmailMessage message, bool deleteOnServer);
    QCoro::Task<> deleteSelectedMessages(bool deleteOnServer);
    QCoro::Task<> archiveMessage(EmailMessage message);
    QCoro::Task<> archiveSelectedMessages();
    QCoro::Task<> markAsJunk(EmailMessage message);
    QCoro::Task<> markAsNotJunk(EmailMessage message);

    // The attachment on disk: a stored copy inside the private attachments folder, else a new
    // download, whose path is then recorded on the store's copy of the message.
    QCoro::Task<Result<QString, EmailServiceError>> resolveAttachmentFile(EmailAttachment attachment,
                                                                          EmailMessage message);
    // Opens it with the desktop's handler (AttachmentOpener); launchers and executables are refused.
    QCoro::Task<> openAttachment(EmailAttachment attachment, EmailMessage message);
    // True when path (symlinks resolved) lies inside the private attachments folder.
    static bool isInsidePrivateAttachments(const QString &path);
    // The raw source from the server, else a locally built file, saved where the user chooses.
    QCoro::Task<> saveMessageAsEML(EmailMessage message);
    QCoro::Task<> saveBuiltEML(EmailMessage message);
    // / \ ? % * | " < > become "_", controls go, blanks trimmed, cut to 200 UTF-8 bytes by grapheme.
    static QString sanitizedFileName(const QString &text);

    // Shows or withholds the message's remote images; remembered, the choice is stored for the
    // sender's address and domain (the global emailShowImages is never changed). Super privacy
    // withholds them whatever is asked.
    void applyImageDisplayChoice(const EmailMessage &message, bool showImages, bool rememberChoice);

    // ---- Read state, star, move and tags of the selection (email_view_model_batches.cpp) ----
    QCoro::Task<> markSelectedAsUnread();
    QCoro::Task<> markSelectedMessagesAsRead();
    QCoro::Task<> markSelectedMessagesAsUnread();
    // Every unread message of the account, locally in chunks of markAllChunkSize per store
    // transaction, then on the server in one batch.
    QCoro::Task<> markAllMessagesAsRead(QUuid accountId);
    static constexpr int markAllChunkSize = 500;
    static constexpr int markAllLimit = 100000;
    QCoro::Task<> setStarStateForSelectedMessages(bool starred);
    QCoro::Task<> starSelectedMessages();
    QCoro::Task<> unstarSelectedMessages();
    QCoro::Task<> moveSelectedMessages(EmailFolder target);
    QCoro::Task<> addTagToSelectedMessages(QString tag);
    QCoro::Task<> removeAITag(QString tag, QUuid messageId);
    QCoro::Task<> renameAITag(QString oldTag, QString newTag, QUuid messageId);
    // Brings cachedTagStats up to date (only when dirty); locked accounts do not count.
    void tagStatistics();

    // ---- Private-account lock and push status ----
    bool isAccountLocked(const std::optional<EmailAccount> &account) const;
    void touchPrivacyLockForSelectedAccount();
    void touchPrivacyLock(const std::optional<QUuid> &accountId);
    QCoro::Task<bool> unlockPrivateAccount(QUuid accountId);
    void startIdle(const EmailAccount &account);

    // ---- Drafts, sending and AI polish (email_view_model_drafts/_send/_polish.cpp) ----
    // The two ways a message is written: the compose window (composeDraft) and the reply panel.
    enum class SendChannel { compose, reply };
    Q_ENUM(SendChannel)
    // A stretch of a draft body in UTF-16 code units, as a text editor reports its selection.
    struct TextRange {
        qsizetype location = 0;
        qsizetype length = 0;
    };
    struct ReplyBodyParts {
        QString authored;
        QString quoted;
    };
    using PolishMode = EmailAIService::PolishMode;

    void makeReplyDraft(const EmailMessage &message, ReplyDraft::ReplyType type);
    void startNewMessage();
    void editDraft(const EmailMessage &message);
    void updateComposeDraft(std::optional<QList<EmailContact>> to, std::optional<QList<EmailContact>> cc,
                            std::optional<QList<EmailContact>> bcc, std::optional<QString> subject,
                            std::optional<QString> body);
    void addComposeAttachment(const EmailAttachment &attachment);
    void removeComposeAttachment(const QUuid &attachmentId);
    void updateReplyDraft(std::optional<QList<EmailContact>> to, std::optional<QList<EmailContact>> cc,
                          std::optional<QList<EmailContact>> bcc, std::optional<QString> subject,
                          std::optional<QString> body);
    void addReplyAttachment(const EmailAttachment &attachment);
    void removeReplyAttachment(const QUuid &attachmentId);
    // "在 <date>，<from> 写道：" with the zh_CN medium date and short time.
    static QString replyAttribution(const QDateTime &date, const EmailContact &from);
    // The message a reply draft answers (set by makeReplyDraft, dropped with the draft).
    const std::optional<EmailMessage> &replyOriginal() const { return m_replyOriginal; }
    // Bumped whenever a slot takes another draft or is emptied by a close; a late result checks it.
    quint64 draftGeneration(SendChannel channel) const;

    // A refusal or a failure of the mail service; the error's localizedDescription() is shown.
    QCoro::Task<Status<EmailServiceError>> sendComposeMessage(EmailAccount account, QList<EmailContact> to,
                                                              QList<EmailContact> cc, QList<EmailContact> bcc,
                                                              QString subject, QString body,
                                                              std::optional<QString> htmlBody, bool sendImmediately);
    QCoro::Task<Status<EmailServiceError>> sendReplyMessage(EmailAccount account, EmailMessage original,
                                                            QList<EmailContact> to, QList<EmailContact> cc,
                                                            QList<EmailContact> bcc, QString subject, QString body,
                                                            std::optional<QString> htmlBody,
                                                            ReplyDraft::ReplyType replyType, bool sendImmediately);
    QCoro::Task<Status<EmailServiceError>> sendCompose(std::optional<EmailAccount> account, bool sendImmediately);
    QCoro::Task<Status<EmailServiceError>> sendReply(std::optional<EmailAccount> account, bool sendImmediately);
    QCoro::Task<> sendDraft(EmailMessage message);
    // Installs the process-wide undo-send delivery (once; it needs no view model).
    void configureUndoSendCallbacks();
    // Sets hasBeenReplied on every copy of the message (run once its reply was accepted).
    QCoro::Task<> markAsReplied(QUuid messageId);

    // The new body, or none when refused, failed or dropped because the draft moved on.
    QCoro::Task<std::optional<QString>> polishComposeWithAI(PolishMode mode, std::optional<QString> selectedText,
                                                            std::optional<TextRange> selectedRange);
    QCoro::Task<std::optional<QString>> polishReplyWithAI(PolishMode mode, std::optional<QString> selectedText,
                                                          std::optional<TextRange> selectedRange);
    static ReplyBodyParts splitReplyBody(const QString &body);

Q_SIGNALS:
    // After every published write and after a bare change notice (the lock check).
    void stateChanged();

    void selectedAccountIdChanged();
    void selectedFolderIdChanged();
    void selectedVirtualFolderChanged();
    void selectedMessageIdChanged();
    // The store changed the list of the selected folder, whose copy selectedMessage reads first
    // (a body written after the list entry, say); the view model's own writes give stateChanged.
    void selectedMessageChanged();
    void isMultiSelectModeChanged();
    void selectedMessageIdsChanged();
    void isLoadingChanged();
    void isLoadingFoldersChanged();
    void syncProgressChanged();
    void syncStatusChanged();
    // A Sync of this account ended (done, failed or given up).
    void accountSyncEnded(QUuid accountId);
    void searchTextChanged();
    void searchResultsChanged();
    void showAdvancedSearchChanged();
    void advancedFilterChanged();
    void showAttachmentsChanged();
    void showImagesChanged();
    void errorMessageChanged();
    void isSendingReplyChanged();
    void isSendingComposeChanged();
    void sendProgressChanged();
    void sendStatusTextChanged();
    void isPolishingComposeChanged();
    void isPolishingReplyChanged();
    void optimizingMessageIdsChanged();
    void optimizedHTMLCacheChanged();
    void translatingMessageIdsChanged();
    void translatedBodyCacheChanged();
    void truncatedMessageInfoChanged();
    void bodyLoadFailuresChanged();
    void idleStatusByAccountChanged();
    void cachedTagStatsChanged();
    void replyDraftChanged();
    void showReplyPanelChanged();
    void showCcBccChanged();
    void composeDraftChanged();
    void showComposePanelChanged();
    void accountsChanged();
    void foldersChanged();
    void messagesChanged();
    void showEmptyFoldersChanged();
    void viewModeChanged();
    void conversationGroupsChanged();
    void displayedMessagesChanged();
    void threadsChanged();
    void selectedThreadIdChanged();
    void selectedCategoryChanged();
    void showCategoryTabsChanged();
    void filterModeChanged();
    void sortModeChanged();
    void isLoadingMoreChanged();
    void hasMoreMessagesChanged();
    void totalMessageCountForAccountChanged();
    // A send of the channel succeeded (sent, or queued for undo) and the channel closed.
    void sendSucceeded(orvelle::EmailViewModel::SendChannel channel);

private:
    // What a list rebuild noted when it started (D12): the selection and its own number.
    struct RebuildTicket {
        quint64 number = 0;
        std::optional<QUuid> accountId;
        std::optional<QUuid> folderId;
        std::optional<EmailVirtualFolderKind> virtualFolder;
        quint64 generation = 0;
    };
    RebuildTicket beginRebuild();
    // True when nothing moved on since the ticket; otherwise logs "⏭️" and answers false.
    bool isRebuildCurrent(const RebuildTicket &ticket, const char *operation) const;
    void notePublished(const RebuildTicket &ticket) { m_lastPublishedRebuild = ticket.number; }
    // Rows of a new list take the bodies already loaded in the current list (by id).
    MessageList keepingLoadedBodies(MessageList page, const char *component, bool logEach) const;
    // A long body is held only while its message is selected (see heldBody).
    void releaseLongBodyOfLastRead();
    void releaseLongBody(const QUuid &id);
    std::optional<QUuid> m_lastReadId;
    // Set as a long body is put in this model's lists; see EmailStore::mayHoldLongBody.
    bool m_mayHoldLongBody = false;
    quint64 m_longBodyEpochSeen = 0;
    const MessageList &derivedBase() const { return isSearchActive() ? m_searchResults : m_messages; }
    void armSnoozeTimer(const QDateTime &now);
    // Start-up: the subscriptions, the first account and the waits that follow.
    void startUp();
    void scheduleDebouncedRebuild();
    void handleAccountListChange();
    void chooseImages();
    void handleAccountChange();
    void handleIdleStatus(const QUuid &accountId, const QString &status);

    // The de-duplicated rows of the last folder job, kept with a shared copy of its source list (the
    // store replaces a list to change it, so the same data means the same rows).
    struct FolderJobCache {
        QList<EmailMessage> source;
        QUuid folderId;
        std::optional<EmailFolderType> folderType;
        QSet<QUuid> deletedDrafts;
        std::shared_ptr<const void> survivors;
        qsizetype candidates = 0;
    };
    FolderJobCache m_folderJobCache;
    // The All Mail rebuild on its way: a rebuild of the same list asked for before the store changed
    // waits for it instead of reading the database again (start-up asks several times at once); those
    // asked for after a change share one read that starts when the one on its way has ended.
    struct AllMailRun {
        std::optional<QUuid> accountId;
        int page = 0;
        EmailFilterMode filter = EmailFilterMode::all;
        EmailSortMode sort = EmailSortMode::dateDesc;
        bool keepHasMoreMessages = false;
        quint64 generation = 0;
        quint64 storeChanges = 0;
        quint64 serial = 0;
        QFuture<void> done;
    };
    std::optional<AllMailRun> m_allMailRun;
    std::optional<AllMailRun> m_allMailFollowUp;
    bool isSameAllMailList(const AllMailRun &run, bool keepHasMoreMessages) const;
    QCoro::Task<> readAllMailAggregated(bool keepHasMoreMessages, std::shared_ptr<QPromise<void>> finished);
    quint64 m_allMailRunSerial = 0;
    quint64 m_storeChanges = 0; // the store's change signals so far
    // The All Mail list on screen and the stamp of the rows it was read from. A rebuild of the same
    // list while it is still the one shown (only changed in place since) and while those rows are
    // as they were reads nothing: the read would find the same rows.
    struct AllMailShown {
        QUuid accountId;
        int page = 0;
        EmailFilterMode filter = EmailFilterMode::all;
        EmailSortMode sort = EmailSortMode::dateDesc;
        MessageQueries::ListedRowsStamp stamp;
        quint64 listWrite = 0; // m_messagesWrites once it was published
        bool hasMore = false;
    };
    std::optional<AllMailShown> m_allMailShown;
    timing::ThrottleLatest *m_totalCountThrottle = nullptr;
    std::optional<QUuid> m_totalCountAccount; // of the last recount started
    bool showsAllMailList(const QUuid &accountId, int page, EmailFilterMode filter, EmailSortMode sort) const;
    // Whether the rows written between the two stamps were only older mail than the shown All Mail list.
    bool allMailOnlyGainedOlder(const MessageQueries::ListedRowsStamp &from,
                                const MessageQueries::ListedRowsStamp &to) const;
    quint64 m_messagesWrites = 0; // messages written as a whole list (in-place changes not counted)
    bool m_storeDamaged = false;
    // Empties the lists and the selection once the database is found damaged (main thread).
    void takeDamagedStoreOutOfView();
    // Per server folder, what its last server page said: whether older mail may still be on the
    // server (absent: not asked yet). A rebuild from the store keeps paging open while it is true.
    QHash<QUuid, bool> m_serverHoldsOlder;
    bool serverMayHoldOlder(const QUuid &folderId) const;
    // Whether the database holds more of a server folder than the `listed` rows the store has in memory.
    bool storeHoldsOlder(const QUuid &folderId, qsizetype listed) const;
    // Reads the folder's next stored rows into the store while the shown pages want more than it lists.
    QCoro::Task<> listStoredPages(QUuid folderId);
    // Steps of loadMessagesAsync: the loading flags a server page raised, whether the selection it
    // noted is still shown, a local folder's page, the paging state after a server page.
    struct PageLoadFlags {
        std::optional<quint64> loading;
        std::optional<quint64> more;
    };
    bool clearListOfLockedAccount(const std::optional<EmailAccount> &account);
    bool isLoadCurrent(const RebuildTicket &snapshot) const;
    // Not current: logs, lowers the flags and answers true.
    bool endIfStale(const RebuildTicket &snapshot, const PageLoadFlags &flags);
    void failServerPage(const QString &description, const RebuildTicket &snapshot, const PageLoadFlags &flags);
    QCoro::Task<> loadLocalFolderPage(EmailFolder folder, bool loadMore, bool visible, RebuildTicket snapshot);
    PageLoadFlags startServerPage(const EmailFolder &folder, bool loadMore, bool visible);
    void endPageFlags(const PageLoadFlags &flags);
    void noteServerHoldsOlder(const QUuid &folderId, qsizetype n, bool loadMore, int limit);
    QCoro::Task<> finishEmptyServerPage(QUuid folderId, bool loadMore, bool visible, RebuildTicket snapshot);
    void updateHasMoreAfterPage(const QUuid &folderId, qsizetype n, bool loadMore, int limit);
    // Threads and announces the mail a page saved that was really new.
    void followUpNewMail(const QList<EmailMessage> &saved, const EmailFolder &folder);
    // The server hits of the last published typed search, for re-runs of the same query.
    struct ServerSearchHits {
        QString query;
        QUuid accountId;
        std::optional<QUuid> folderId;
        MessageList hits;
    };
    std::optional<ServerSearchHits> m_serverSearchHits;
    std::optional<ServerSearchHits> m_unansweredServerSearch; // its hits stay empty
    // The sorted result past the pages in searchResults (from m_searchRestOffset on).
    MessageList m_searchRest;
    qsizetype m_searchRestOffset = 0;
    bool m_searchCountPending = false;
    bool m_publishingSearchPage = false; // searchResults written by the paging itself
    void setSearchPages(MessageList shown, MessageList rest, qsizetype restOffset, bool countPending);
    static void releaseOffMain(MessageList rows);
    // Number of the latest syncAccount: an older sync's delayed clear leaves a newer one's texts.
    quint64 m_syncRun = 0;
    // Accounts whose syncAccount runs now.
    QSet<QUuid> m_syncingAccounts;
    quint64 m_loadingToken = 0;
    quint64 m_loadingMoreToken = 0;
    quint64 m_rebuildCounter = 0;
    quint64 m_lastPublishedRebuild = 0;
    timing::Timer m_snoozeTimer;
    timing::Debouncer *m_searchDebouncer = nullptr;

    // Compose and reply (email_view_model_send.cpp).
    QCoro::Task<Status<EmailServiceError>> sendChannel(SendChannel channel, std::optional<EmailAccount> account,
                                                       bool sendImmediately);
    void closeChannel(SendChannel channel);
    void setChannelBusy(SendChannel channel, bool busy);
    // sendChannel's two ways once the draft passed its refusals: queued behind the undo delay, or
    // sent at once.
    QCoro::Task<Status<EmailServiceError>> queueChannelForUndo(SendChannel channel, OutgoingMessage outgoing,
                                                               qint64 delaySeconds);
    QCoro::Task<Status<EmailServiceError>> sendChannelNow(SendChannel channel, OutgoingMessage outgoing);
    void bumpDraftGeneration(SendChannel channel);
    PendingSendDelivery &delivery() const;
    UndoSendManager &undoSendManager() const;
    std::optional<EmailMessage> m_replyOriginal;
    quint64 m_composeGeneration = 0;
    quint64 m_replyGeneration = 0;
};

template<>
std::optional<EmailViewModel::EmailFilterMode>
EmailViewModel::fromRaw<EmailViewModel::EmailFilterMode>(const QString &raw);
template<>
std::optional<EmailViewModel::EmailSortMode> EmailViewModel::fromRaw<EmailViewModel::EmailSortMode>(const QString &raw);

#undef ORVELLE_VM_PUBLISHED
#undef ORVELLE_VM_PLAIN

} // namespace orvelle
