#pragma once
// EmailStore: the main-thread home of the accounts, their folders and the loaded pages of each
// folder's messages. Views and services read its state on the main thread and follow its
// signals; every change of its mail data goes through its operations, which also write the
// database. shared() builds the process-wide store on EmailDatabase::shared() and
// FolderMessageCountCache::shared(); tests construct one on their own database and cache (both
// must outlive the store). Construction does no database work.
//
// Signals: accountsChanged/foldersChanged/messagesChanged right after the value was assigned
// (after accountChanged/accountFoldersChanged/folderMessagesChanged naming what changed);
// changed() after every assignment too and, through notifyChangeOnMain(), once more in a later
// event-loop turn when an operation has finished its in-memory change. A folder's first page read
// from the database (and its rest) changes no stored mail: it announces the folder's list only
// (folderMessagesChanged, messagesChanged), and changed() only when the folder's count was not the
// one known; counts read anew announce countsChanged().
//
// Asynchronous operations are QCoro tasks that run their SQL on the database queue and resume on
// the main thread; they guard the store across every co_await and end quietly when it is gone.
// Reads and counts never throw: failures are logged and answered with a fallback.
//
// Parts: this class holds the published state, its signals and the in-memory lookups; the
// operations live in one part per job (loading(), counts(), receiving(), readState(), updates(),
// accountsFolders(), drafts(), upkeep()), and the operations the rest of the program calls are
// forwarded to them from here.
//
// Rows: the store's row and SQL work lives with the table owners in database/ (the row codecs and
// MessageQueries, FolderQueries, AccountQueries, DraftQueries); the rules for when two records are
// copies of one mail are in store/message_identity.h.
#include "database/email_database.h"
#include "database/email_message_rows.h"
#include "database/message_queries_loading.h"
#include "model/email_account.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "model/email_virtual_folder_kind.h"
#include "model/mail_store_keys.h"
#include "model/server_flags.h"
#include "platform/result.h"
#include "store/email_store_error.h"
#include "store/message_identity.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvelle {

class FolderMessageCountCache;
class EmailReceivePipeline;
class EmailStoreLoading;
class EmailStoreCounts;
class EmailStoreReceiving;
class EmailStoreReadState;
class EmailStoreUpdates;
class EmailStoreAccountsFolders;
class EmailStoreDrafts;
class EmailStoreUpkeep;
class EmailCredentialStore;
class EmailDeduplicationService;
class EmailService;
class EmailServiceError;
class UserDefaults;

class EmailStore : public QObject
{
    Q_OBJECT
public:
    static inline const QString localSentFolderPath = QString(::orvelle::localSentFolderPath);
    static inline const QString localDraftsFolderPath = QString(::orvelle::localDraftsFolderPath);

    // Paging of loadMessages.
    static constexpr int firstPageSize = 100;
    static constexpr int nextPageSize = 500;
    static constexpr int backgroundRestSize = 900;

    static EmailStore &shared();
    EmailStore(EmailDatabase &database, FolderMessageCountCache &countCache, QObject *parent = nullptr);
    ~EmailStore() override;

    // Installs this store where the lower layers look for it: the mail service's store access,
    // the database layer's message source and the thread exporter's message source.
    void installAsShared();

    EmailDatabase &database() const { return m_database; }
    FolderMessageCountCache &countCache() const { return m_countCache; }

    // The parts that do the store's work.
    EmailStoreLoading &loading() const { return *m_loading; }
    EmailStoreCounts &counts() const { return *m_counts; }
    EmailStoreReceiving &receiving() const { return *m_receiving; }
    EmailStoreReadState &readState() const { return *m_readState; }
    EmailStoreUpdates &updates() const { return *m_updates; }
    EmailStoreAccountsFolders &accountsFolders() const { return *m_accountsFolders; }
    EmailStoreDrafts &drafts() const { return *m_drafts; }
    EmailStoreUpkeep &upkeep() const { return *m_upkeep; }

    // Published state.
    const QList<EmailAccount> &accounts() const { return m_accounts; }
    // Whether a list of accounts was ever published (the first load is done).
    bool accountsPublished() const { return m_accountsPublished; }
    const QHash<QUuid, QList<EmailFolder>> &folders() const { return m_folders; }
    const QHash<QUuid, QList<EmailMessage>> &messages() const { return m_messages; }

    // In-memory lookups (no database, no signal).
    std::optional<EmailAccount> account(const QUuid &id) const;
    std::optional<EmailAccount> defaultAccount() const;
    std::optional<EmailAccount> preferredAccount() const;
    QList<EmailFolder> folders(const QUuid &accountId) const;
    std::optional<EmailFolder> folder(const QUuid &folderId) const;
    std::optional<EmailMessage> message(const QUuid &id) const;
    QList<EmailMessage> messages(const QUuid &folderId, int limit = 50, int offset = 0) const;
    // The first loaded copy of each id, in the order of `ids`; ids not loaded are left out. One
    // pass over the loaded lists.
    QList<EmailMessage> messages(const QList<QUuid> &ids) const;
    QList<EmailMessage> recentMessages(int limit = 100) const;

    void notifyChangeOnMain();
    // countsChanged() in a later event-loop turn: folder counts read anew from the database.
    void notifyCountsOnMain();

    // From the start-up sequence until the first page of a folder list has been read (or the
    // sequence found no folder, or firstPageWait passed): the counts that no first paint needs
    // (badge, account totals) wait, so the page's read is not queued behind them on the database.
    static constexpr std::chrono::milliseconds firstPageWait{2000};
    bool isAwaitingFirstPage() const { return m_awaitingFirstPage; }
    // Runs `work` once the first page was read, at once when nothing is awaited; dropped with
    // `context`.
    void afterFirstPage(QObject *context, std::function<void()> work);

    // Takes every copy with the message's id, or with its uid when both have one, out of the
    // folder's loaded list.
    void removeMessageFromMemory(const EmailMessage &message, const QUuid &folderId);
    // The folder's count once its loaded list went from `before` to `after` rows. The list may be
    // only the newest pages of the folder: the count moves by the difference, never below the list.
    void moveCountWithList(const QUuid &folderId, qsizetype before, qsizetype after);

    // ---- Forwarded to loading() (asynchronous; never throw) ----
    QCoro::Task<> loadAccounts();
    QCoro::Task<> loadFolders();
    QCoro::Task<> refreshFolderCounts(std::optional<QUuid> accountId = std::nullopt);
    QCoro::Task<> reloadFolderMessages(QUuid accountId);
    QCoro::Task<> loadMessages(QUuid folderId, bool loadMore = false);
    QCoro::Task<std::optional<EmailMessage>> storedMessage(QUuid id);

    // ---- Forwarded to counts() ----
    qint64 getTotalMessageCount(const QUuid &folderId);
    qint64 getAccountMessageCount(const QUuid &accountId);
    QCoro::Task<qint64> getTotalMessageCountAsync(QUuid accountId);
    qint64 getVirtualFolderMessageCount(const QUuid &accountId, EmailVirtualFolderKind kind);
    qint64 accountMessageCountInMemory(const QUuid &accountId) const;
    qint64 virtualFolderCountInMemory(const QUuid &accountId, EmailVirtualFolderKind kind) const;
    QCoro::Task<QList<EmailMessage>> fetchAggregateMessagesFromDatabase(QUuid accountId, int limit);
    QCoro::Task<QList<EmailMessage>> fetchVirtualFolderMessagesFromDatabase(QUuid accountId,
                                                                            EmailVirtualFolderKind kind, int limit);
    // The All Mail rows with the stamp of the rows they were read from (none when the read failed).
    struct StampedMessages {
        QList<EmailMessage> rows;
        std::optional<MessageQueries::ListedRowsStamp> stamp;
    };
    QCoro::Task<StampedMessages> fetchStampedAggregateMessages(QUuid accountId, int limit);
    // The stamp of those rows now, without reading them; none when it cannot be taken.
    QCoro::Task<std::optional<MessageQueries::ListedRowsStamp>> listedRowsStamp();
    // The rows one write of fetched mail inserted, and nothing else, between the stamps around it.
    struct InsertedRows {
        MessageQueries::ListedRowsStamp before;
        MessageQueries::ListedRowsStamp after;
        QDateTime newest;
        QSet<QString> keys; // listKey of each
    };
    void noteInsertedRows(InsertedRows rows);
    // Whether everything written from `from` to `to` was such inserts, all of mail older than
    // `olderThan` with no key among `shownKeys`: a list of the newest mail read at `from` is then
    // still the list at `to`.
    bool onlyOlderRowsInserted(const MessageQueries::ListedRowsStamp &from, const MessageQueries::ListedRowsStamp &to,
                               const QDateTime &olderThan, const QSet<QString> &shownKeys) const;
    // The key under which the All Mail list counts copies of one mail once.
    static QString listKey(const EmailMessage &message);

    // ---- Forwarded to receiving() ----
    // Merges one fetched batch of `folder` into the loaded lists and publishes them (junk verdicts
    // and routing, read state of stored copies, merge, off-thread sort), then saves the batch:
    // stored copies of the same folder are merged (user state kept, a read flag never lowered),
    // new messages pass the rules and are written in one write, routed ones are moved on the
    // server. A junk verdict stores the message as junk; one failing message does not stop the
    // others. Answers the messages that were really new (junk included, isSpam set), or the error
    // text when the batch could not be written at all. The database work is a few statements per
    // batch, not per message. An open folder's list keeps to the newest mail it lists: mail older
    // than all of it joins only while the list holds the whole folder and fewer than
    // firstPageSize + backgroundRestSize messages (the rest is counted and listed by paging).
    QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>> saveFetchedMessages(QList<EmailMessage> messages,
                                                                                  EmailFolder folder);
    // For saves that follow one another (the parts of a folder sync): writeQueued is called once,
    // as soon as the batch's row write is on the database queue (not at all when there is none), so
    // the next batch's steps may run while it is written; the database runs the writes in order.
    // Once `stopped` is set (on the database thread, by an earlier batch whose write failed) the
    // batch writes nothing and fails; a write of this batch that fails sets it. With sharedCommit
    // the write joins the commit of the writes right after it (answered once that commit is in),
    // else it commits at once. A batch whose folder list leaves mail to the count (a partial
    // list) hands over only once it has counted it, so the next batch reads the count it left.
    struct SaveHandOff {
        std::function<void()> writeQueued;
        std::shared_ptr<std::atomic<bool>> stopped;
        bool sharedCommit = true;
    };
    QCoro::Task<Result<QList<EmailMessage>, EmailStoreError>>
    saveFetchedMessages(QList<EmailMessage> messages, EmailFolder folder, SaveHandOff handOff);
    // The higher layers' part of receiving (junk filter, rules, AI queue, server moves).
    void setReceivePipeline(std::shared_ptr<EmailReceivePipeline> pipeline);
    // The pipeline the process-wide store gets when shared() creates it (installed at once when it
    // already exists), so start-up can install it without creating the store early.
    using PipelineFactory = std::function<std::shared_ptr<EmailReceivePipeline>(EmailStore &store)>;
    static void setSharedReceivePipelineFactory(PipelineFactory factory);
    EmailReceivePipeline &receivePipeline() const { return *m_pipeline; }
    // The installed pipeline itself, for a decorator that wraps it.
    std::shared_ptr<EmailReceivePipeline> receivePipelineHandle() const { return m_pipeline; }
    // The factory installed for the process-wide store (empty when none), so that a higher layer
    // can install one that decorates it.
    static PipelineFactory sharedReceivePipelineFactory();
    // A local move whose server move has not finished: the source's next fetch does not bring the
    // copy back. Cleared by the server move's result (recordServerMove / its failure).
    void notePendingServerMove(const EmailMessage &moved, const QUuid &sourceFolderId);
    bool isPendingMoveFrom(const EmailMessage &fetched, const QUuid &folderId) const;
    // The server moved the copy into `target` (new UID, or none until the next sync), or the move
    // failed and the copy is still in `source` under `sourceUid`: row and loaded lists follow.
    QCoro::Task<Status<EmailStoreError>> recordServerMove(QUuid messageId, EmailFolder target,
                                                          std::optional<quint32> newUid);
    QCoro::Task<> recordServerMoveFailure(QUuid messageId, EmailFolder source, quint32 sourceUid);

    // ---- Flags both ways (\Seen, \Flagged) between a server folder and its rows ----
    // The folder's HIGHESTMODSEQ and UIDVALIDITY of the last report, with `withUids` its stored UIDs.
    QCoro::Task<Result<FolderFlagBasis, EmailStoreError>> serverFlagBasis(QUuid accountId, QUuid folderId,
                                                                          bool withUids = true);
    // Takes a report of the server's flags three-way (a row without a local change takes the
    // server's flags; a local change is kept) and records `mark`; the local flags to send, those of
    // rows the report left out included. Loaded lists, change notices and the badge follow.
    QCoro::Task<Result<QList<FlagPush>, EmailStoreError>>
    takeServerFlags(EmailFolder folder, QList<ReportedFlags> report, FolderFlagMark mark);
    // The account's local flags the server has not been told, by folder.
    QCoro::Task<Result<QHash<QUuid, QList<FlagPush>>, EmailStoreError>> unsentFlags(QUuid accountId);
    // The server took these flags: they are what it last reported.
    QCoro::Task<Status<EmailStoreError>> recordPushedFlags(EmailFolder folder, QList<FlagPush> pushed);

    // ---- Forwarded to readState(): read state across copies ----
    // The user's own mark, remembered until quit; it wins over snapshots stored after it.
    void recordReadStateOverride(const EmailMessage &message, bool isRead);
    QList<QPair<EmailMessage, bool>> applyReadStateOverrides(quint64 revision, const QList<EmailMessage> &messages) const;
    quint64 readStateRevision() const { return m_readStateRevision; } // state, not forwarded
    // Fetched copies: the user's mark when there is one, else read when fetched read or any stored
    // copy is read.
    QCoro::Task<QList<EmailMessage>> inheritReadStateFromCopies(QList<EmailMessage> messages);
    // Writes the marks newer than `revision` over the stored copies of the batch.
    QCoro::Task<Status<EmailStoreError>> persistReadStateChanges(quint64 revision, QList<EmailMessage> messages);
    // The explicit mark: every loaded and stored copy; the ids of all copies matched.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> setReadStateForMessageCopies(EmailMessage message, bool isRead);
    // The same for many messages in one database transaction, with one change notice and one badge
    // recount: every copy of each message, its read-state override, and the ids of all copies changed.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> setReadStateForMessageCopies(QList<EmailMessage> messages,
                                                                                   bool isRead);
    // Its two steps, for batches that write in several transactions. The loaded copies of all the
    // messages: the overrides, and the changed lists built off the main thread (a list changed
    // meanwhile is changed in place); the ids of the loaded copies changed.
    QCoro::Task<QSet<QUuid>> setLoadedReadStateForMessageCopies(QList<EmailMessage> messages, bool isRead);
    // Every stored copy in one transaction, one change notice and one badge recount; the ids of the
    // stored copies.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> writeReadStateForMessageCopies(QList<EmailMessage> messages,
                                                                                     bool isRead);

    // ---- Forwarded to updates(): user state across copies, message updates ----
    bool messageBelongsInFolder(const EmailMessage &message, const QUuid &folderId) const;
    // Spreads the user state of `message` (read wins) to every loaded and stored copy; copies
    // leave lists they no longer belong in. The ids of all copies matched.
    QCoro::Task<Result<QSet<QUuid>, EmailStoreError>> syncUserStateForMessageCopies(EmailMessage message);
    QCoro::Task<> updateThreadIds(QString threadId, EmailMessage message, std::optional<QUuid> fallbackFolderId);
    // keep: the loaded copy's and the stored row's user state win (a fetched body, AI results).
    // apply: the message's user state is what the user set: a changed read flag is an explicit
    // mark, the rest is written and spread to every copy; an error when any of it was not stored.
    enum class UserStateChange { keep, apply };
    QCoro::Task<Status<EmailStoreError>> updateMessage(EmailMessage message,
                                                       UserStateChange userState = UserStateChange::keep);
    // The AI results of one message, written field by field: only the fields given are set, on the
    // row with that id and on its loaded copies (published once). Nothing is ever inserted: when
    // the row is gone the answer is `gone` and a log line says so. Database failures are errors.
    struct AIFieldChanges {
        std::optional<QStringList> aiTags;
        std::optional<EmailPriority> aiPriority;
        std::optional<QString> aiSummary;
        std::optional<QStringList> aiActionItems;
        std::optional<EmailCategory> aiCategory;
        bool isEmpty() const { return !aiTags && !aiPriority && !aiSummary && !aiActionItems && !aiCategory; }
    };
    enum class AIFieldsWrite { written, gone };
    QCoro::Task<Result<AIFieldsWrite, EmailStoreError>> updateAIFields(QUuid messageId, AIFieldChanges changes);
    // Files the message under the destination in memory and in its row; every field is kept (the
    // AI category and action items too) but the source folder's UID, which the copy no longer has
    // there. Pass the original message (with its UID) to the server move.
    QCoro::Task<Result<EmailMessage, EmailStoreError>>
    moveMessageLocally(EmailMessage message, QUuid sourceFolderId, QUuid destinationFolderId,
                       std::function<void(EmailMessage &)> adjust = {});

    // Collaborators of the operations. Null pointers mean the shared instances; the two hooks
    // are installed by the push and badge services (empty: nothing to do). Delays are settable
    // so that tests need not wait for them.
    struct Services {
        EmailService *mailService = nullptr;
        EmailCredentialStore *credentials = nullptr;
        UserDefaults *defaults = nullptr;
        EmailDeduplicationService *deduplication = nullptr; // null: one on this store's database
        std::function<void(const QUuid &accountId)> stopIdle;
        std::function<void()> scheduleBadgeRefresh;
        std::chrono::milliseconds maintenanceDelay{std::chrono::seconds(60)};
        std::chrono::milliseconds cleanupDelay{std::chrono::seconds(120)};
        std::chrono::milliseconds preloadPause{50};
    };
    void setServices(Services services);
    const Services &services() const { return m_services; }

    static inline const QString lastSqliteVacuumDateKey = QStringLiteral("EmailStore.lastSqliteVacuumDate");
    static inline const QString lastDuplicateCleanupDateKey = QStringLiteral("EmailStore.lastDuplicateCleanupDate");
    static inline const QString didMigrateOrphanMessagesKey = QStringLiteral("EmailStore.didMigrateOrphanMessagesV3");
    static constexpr qint64 upkeepIntervalSeconds = 86400;
    static constexpr int preloadFolderLimit = 8;

    // ---- Forwarded to accountsFolders(), drafts(), upkeep() (main thread; operations that can
    // fail answer with an EmailStoreError value instead of throwing, the others log and fall back) ----
    QCoro::Task<Status<EmailStoreError>> addAccount(EmailAccount account,
                                                    std::shared_ptr<const std::atomic<bool>> withdrawn = {});
    QCoro::Task<Status<EmailStoreError>> updateAccount(EmailAccount account,
                                                       std::shared_ptr<const std::atomic<bool>> withdrawn = {});
    QCoro::Task<Status<EmailStoreError>> deleteAccount(EmailAccount account);
    QCoro::Task<Result<EmailFolder, EmailStoreError>> findOrMergeFolder(EmailFolder folder);
    QCoro::Task<Result<EmailFolder, EmailStoreError>> findOrCreateFolderByPath(EmailFolder folder);
    QCoro::Task<Status<EmailStoreError>> saveFolder(EmailFolder folder);
    QCoro::Task<Status<EmailStoreError>> deleteFolder(EmailFolder folder);
    std::optional<EmailFolder> localSentFolder(const QUuid &accountId) const;
    std::optional<EmailFolder> localDraftsFolder(const QUuid &accountId) const;
    QCoro::Task<Status<EmailStoreError>> ensureLocalSentFolder(QUuid accountId);
    QCoro::Task<Result<EmailFolder, EmailStoreError>> ensureLocalDraftsFolder(QUuid accountId);

    bool isDeletedDraft(const QUuid &messageId) const;
    const QSet<QUuid> &deletedDraftIds() const { return m_deletedDraftIds; } // state, not forwarded
    QCoro::Task<Status<EmailStoreError>> saveDraft(QUuid draftId, QUuid accountId, QList<EmailContact> to,
                                                   QList<EmailContact> cc, QList<EmailContact> bcc, QString subject,
                                                   QString body, std::optional<QString> htmlBody,
                                                   QList<EmailAttachment> attachments);
    QCoro::Task<std::optional<EmailMessage>> loadDraft(QUuid messageId);
    QCoro::Task<Status<EmailStoreError>> deleteDraft(QUuid messageId);
    QCoro::Task<QList<EmailMessage>> listDrafts(QUuid accountId);

    // ---- The outbox (see OutboxQueries) ----
    // Settles the sends a killed process left: accepted ones go to the local Sent folder and their
    // drafts (with their attachment copies) go; the others keep their drafts. The number settled.
    // The application's store runs it first in its start-up sequence.
    // A send killed between its end and the server's answer, of which no copy was found, keeps its
    // draft, and its row waits for settleUnansweredSends.
    QCoro::Task<int> settleInterruptedSends();
    // Those sends, once accounts and folders are loaded: each account's server Sent folders are
    // searched for the message's Message-ID. Found, it was accepted (to Sent, the draft goes);
    // not found, the draft stays, listed in maybeSentDrafts() (until taken) with
    // sendsMaybeDelivered() unless the server is known to file what it accepts; the server not
    // reached, the draft stays, is listed, and the search is made again at the next start. The
    // number settled. The application's store starts it after its start-up loads.
    QCoro::Task<int> settleUnansweredSends();
    // The subjects of those drafts, once: whoever shows them to the person takes them.
    QStringList takeMaybeSentDrafts();
    static void setSettlesOutboxAtStart(bool settles);
    static bool settlesOutboxAtStart();
    // Deletes the folders under <data>/pellor/Email/ComposeAttachments that hold these files (a
    // file elsewhere is left alone); blocking, for a worker thread. The number of folders removed.
    static int removeComposeAttachmentCopies(const QStringList &files);

    // Forwarded to receiving(). Sync and save, the one path of every folder sync: the folder's newest headers from the server
    // (limit as EmailService::syncMessages takes it), saved through saveFetchedMessages. A larger
    // folder's remainder is saved by the service in the background through the same path.
    // With `completion`, the step then compares the server's UIDs with the stored ones and, when
    // the folder had stored mail before, saves the newest `olderLimit` of those still missing
    // (older mail, and batches a failed background run left out); remainingCount is what is still
    // missing after it (0: the folder is complete).
    // service: the mail service to ask (null: this store's). beforeFetch: see
    // EmailService::FolderPass. Main thread.
    struct FolderSyncOutcome {
        QList<EmailMessage> fetched;       // every header the server listed in this slice
        QList<EmailMessage> saved;         // those really new, under the ids of their stored rows
        QList<EmailMessage> older;         // the missing ones fetched after the slice (completion only)
        std::optional<int> remainingCount; // completion only
    };
    struct FolderCompletion {
        int olderLimit = 200;
    };
    // EmailService::BeforeFetch.
    using BeforeFetch = std::function<QCoro::Task<void>(QList<quint32> uids, std::optional<quint32> uidValidity)>;
    QCoro::Task<Result<FolderSyncOutcome, EmailStoreError>> syncFolder(EmailAccount account, EmailFolder folder,
                                                                       std::optional<int> limit = std::nullopt,
                                                                       EmailService *service = nullptr,
                                                                       std::optional<FolderCompletion> completion = {},
                                                                       BeforeFetch beforeFetch = {});
    // Forwarded to receiving(). The rest of a folder in the background: the server UIDs the folder
    // stores none of, newest first, saved by the service's background remainder
    // (EmailService::startFolderRemainder). Answers how many it took (0: complete). service: null,
    // this store's. Main thread.
    QCoro::Task<Result<int, EmailStoreError>> completeFolderInBackground(EmailAccount account, EmailFolder folder,
                                                                         EmailService *service = nullptr);

    // Start-up repairs and the preload (they log their failures and never fail).
    QCoro::Task<> migrateGmailSMTPSettings();
    QCoro::Task<> migrateOrphanMessagesIfNeeded();
    QCoro::Task<> preloadImportantFolders();

    QCoro::Task<std::optional<EmailMessage>> resolveMessageForBodyFetch(EmailMessage message);
    // The loaded copies of the message let a long body go (heldBody::release); the stored row keeps
    // it. Nothing was written, so nothing is announced. Answers whether a copy held one.
    bool releaseLongBody(const QUuid &id);
    // Whether a loaded copy of the message holds a long body (the message being read).
    bool holdsLongBody(const QUuid &id) const;
    // False while no loaded list holds a long body: set as one is put in, worked out again at each
    // release, so that a release finds nothing to look for most of the time. The epoch counts its
    // changes: a list copied from the store's since a reader last looked may hold one even once it
    // is clear.
    bool mayHoldLongBody() const { return m_mayHoldLongBody; }
    quint64 longBodyEpoch() const { return m_longBodyEpoch; }
    // The loaded copies of the message take the body read back from its stored row, unless they
    // hold one; unannounced, as the view model shows it through its own lists.
    void holdBody(const EmailMessage &stored);
    QCoro::Task<Result<int, EmailStoreError>> deduplicateFolderMessages(std::optional<QUuid> accountId = std::nullopt,
                                                                        std::optional<QUuid> folderId = std::nullopt);

    // shared() starts the sequence.
    QCoro::Task<> runStartupSequence();
    QCoro::Task<> runDatabaseMaintenanceTask();
    QCoro::Task<> runDuplicateCleanupTask();
    static bool isUpkeepDue(const std::optional<QDateTime> &last, const QDateTime &now);

Q_SIGNALS:
    // takeMaybeSentDrafts() has subjects to show.
    void sendsMaybeDelivered();
    void accountsChanged();
    void foldersChanged();
    void messagesChanged();
    void changed();
    // Which part changed, emitted just before the matching signal above: an account published
    // anew (added, changed or removed), the folder list of an account published anew, and the
    // loaded list of a folder set or dropped (accountId null when the folder is not known).
    void accountChanged(QUuid accountId);
    void accountFoldersChanged(QUuid accountId);
    void folderMessagesChanged(QUuid accountId, QUuid folderId);
    // updateMessage wrote the message's row (also one no loaded list holds).
    void messageStored(QUuid messageId);
    // The start-up's first page was read (see isAwaitingFirstPage).
    void firstPageRead();
    // The folder count cache took counts read anew from the database (no mail was written, so no
    // changed()).
    void countsChanged();

private:
    // The parts work on the state directly, through the helpers below.
    friend class EmailStoreLoading;
    friend class EmailStoreCounts;
    friend class EmailStoreReceiving;
    friend class EmailStoreReadState;
    friend class EmailStoreUpdates;
    friend class EmailStoreAccountsFolders;
    friend class EmailStoreDrafts;
    friend class EmailStoreUpkeep;

    void setAccounts(QList<EmailAccount> accounts);
    void awaitFirstPage();
    void endAwaitingFirstPage();
    void setFolders(QHash<QUuid, QList<EmailFolder>> folders);
    // Assigns a folder's list; a list equal to the one held (no list and an empty one are equal)
    // announces nothing and answers false. A list read as the database holds it (a folder's first
    // page and its rest) announces the folder's list but not changed(): nothing was written, so
    // the lists read from the database stay as they are.
    enum class ListOrigin { changed, readFromDatabase };
    bool setFolderMessages(const QUuid &folderId, QList<EmailMessage> list, ListOrigin origin = ListOrigin::changed);
    // Changes the held list's rows at the positions in place and announces the list as
    // setFolderMessages does: the list is copied only when a reader still holds it, and not compared.
    void changeFolderMessages(const QUuid &folderId, const QList<qsizetype> &positions,
                              const std::function<void(EmailMessage &)> &change);
    QUuid accountOfFolder(const QUuid &folderId) const;
    void removeFolderMessages(const QUuid &folderId);
    void refreshBadge();
    EmailService &mailService() const;
    EmailCredentialStore &credentialStore() const;
    UserDefaults &upkeepDefaults() const;

    EmailDatabase &m_database;
    QStringList m_maybeSentDrafts;
    FolderMessageCountCache &m_countCache;
    QList<EmailAccount> m_accounts;
    bool m_accountsPublished = false;
    QHash<QUuid, QList<EmailFolder>> m_folders;
    QHash<QUuid, QList<EmailMessage>> m_messages;
    bool m_mayHoldLongBody = false;
    quint64 m_longBodyEpoch = 0;
    void noteLongBody();
    QSet<QUuid> m_deletedDraftIds;
    quint64 m_readStateRevision = 0;
    QHash<QString, QPair<quint64, bool>> m_readStateOverrides;
    // Bumped whenever a folder's list is replaced by a fresh load, so an older background rest
    // does not append to a newer list.
    QHash<QUuid, quint64> m_listGeneration;
    QList<InsertedRows> m_insertedRows; // the latest, oldest first
    bool m_awaitingFirstPage = false;
    // Bumped on every assignment of a folder's list, so a merge that awaited can tell that other
    // work changed the list meanwhile.
    QHash<QUuid, quint64> m_listRevision;
    std::shared_ptr<EmailReceivePipeline> m_pipeline;
    Services m_services;
    std::shared_ptr<EmailDeduplicationService> m_ownDeduplication;

    std::unique_ptr<EmailStoreLoading> m_loading;
    std::unique_ptr<EmailStoreCounts> m_counts;
    std::unique_ptr<EmailStoreReceiving> m_receiving;
    std::unique_ptr<EmailStoreReadState> m_readState;
    std::unique_ptr<EmailStoreUpdates> m_updates;
    std::unique_ptr<EmailStoreAccountsFolders> m_accountsFolders;
    std::unique_ptr<EmailStoreDrafts> m_drafts;
    std::unique_ptr<EmailStoreUpkeep> m_upkeep;
};

} // namespace orvelle
