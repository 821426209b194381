#pragma once
// EmailService: runs every server operation of the system. Syncs, searches, folder listings, sends
// and connection tests open their own IMAP (or SMTP) session (connect, log in, operate, disconnect
// on every path). The short message operations (bodies, raw sources, header fields, attachments,
// read flags, delete, star, moves) borrow a logged-in session from a small pool per account
// (ImapSessionPool): lent to one operation at a time, checked with NOOP before it is lent again,
// kept with its selected mailbox, closed after an idle minute and dropped after any failure. The
// password is read from the credential store for every operation, pooled or not, and a session
// opened with other settings (password, server, proxy) is never lent out. No password is kept
// outside the sessions themselves.
//
// Error style of the subsystem: asynchronous operations are QCoro tasks returning
// Result<T, EmailServiceError> (Reply<T>); nothing throws out of the service.
// Threads: call the operations from a thread with a running Qt event loop (normally the main
// thread); they resume there. Blocking libetpan work (and the credential read) runs on the
// service's own thread pool through runInBackground()/runOnSession(), never on the caller's thread.
// The service must outlive the tasks it started (the shared instance lives until the process ends;
// tests keep theirs until their tasks finished).
//
// Sync gate: only one syncMessages of a given account and folder runs at a time (FIFO per key
// "<account UUID>|<folder UUID>"); different folders never wait for each other.
// Background remainder: a folder sync that lists more than initialLoadLimit UIDs returns the newest
// at once and saves the rest in batches through EmailStoreAccess. One remainder runs per account
// AND folder: a new remainder replaces (cancels) only the one of the same folder, so a second large
// folder never abandons the first one's. A failed batch is retried once; UIDs still failing are
// reported through backgroundSyncFinished() and a log line.
// Timeouts really end the wait: a deadline aborts the session's socket and reports timedOut.
#include "content/email_body_content.h"
#include "model/email_account.h"
#include "model/email_attachment.h"
#include "model/email_folder.h"
#include "model/email_message.h"
#include "platform/result.h"
#include "transport/email_send_request.h"
#include "transport/email_service_error.h"
#include "transport/email_store_access.h"
#include "transport/imap_session_pool.h"
#include "transport/libetpan/lib_etpan_imap_session.h"
#include "transport/libetpan/lib_etpan_smtp_session.h"
#include "transport/libetpan/mail_session_config.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <QUuid>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace orvelle {

class EmailDatabase;
class EmailMailboxSyncGate;

// One background remainder of a folder sync. cancel() only asks; the task stops at its next check
// (before each batch and after each pause). Any thread.
class BackgroundSyncTask
{
public:
    BackgroundSyncTask(QUuid accountId, QUuid folderId) : accountId(accountId), folderId(folderId) {}
    const QUuid accountId;
    const QUuid folderId;
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return m_finished.load(); }
    void markFinished() { m_finished.store(true); }

private:
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
};

class EmailService : public QObject
{
    Q_OBJECT
    struct OperationDeadline;

public:
    template <typename T>
    using Reply = QCoro::Task<Result<T, EmailServiceError>>;
    using ImapSession = std::shared_ptr<LibEtPanIMAPSession>;

    // Largest message source decoded whole (10 MiB) and the body fetch timer.
    static constexpr qint64 maximumBodySize = 10485760;
    static constexpr int bodyFetchTimeoutSeconds = 45;

    struct Options {
        int initialLoadLimit = 1000;
        int remainderBatchSize = 50;
        std::chrono::milliseconds remainderPause{100};
        std::chrono::milliseconds bodyFetchTimeout{std::chrono::seconds(bodyFetchTimeoutSeconds)};
        int imapTimeoutSeconds = 0; // stream timeout of IMAP sessions; 0 = the session's default (300)
        int smtpTimeoutSeconds = 0; // 0 = the session's default (30)
        int maxThreads = 16;        // blocking session calls may wait for minutes: keep this generous
        // The stored password of an account (nullopt: none stored; error: the read failed). Runs on
        // a worker thread. Default: EmailCredentialStore::shared().
        std::function<Result<std::optional<QString>, QString>(const QUuid &accountId)> passwordProvider;
        // Default: the "emailProxy*" keys of UserDefaults::standard() (absent enabled key: no proxy).
        std::function<MailProxySettings()> proxyProvider;
        // Default: EmailStoreAccess::installed().
        std::function<std::shared_ptr<EmailStoreAccess>()> store;
        // Database of the folder resolver's fallback query; null = EmailDatabase::shared().
        EmailDatabase *database = nullptr;
        // Last word on every session configuration (tests: protocol log, CA, timeouts).
        std::function<void(MailSessionConfig &config, const EmailAccount &account)> configureSession;
        // Stops every IDLE loop (installed by the IDLE service); used by cleanupAllBackgroundTasks.
        std::function<void()> stopAllIdle;
        // Idle logged-in sessions kept per account for the message operations (0: a session of
        // its own for every operation), and how long one may stay idle.
        int pooledSessionsPerAccount = 2;
        std::chrono::milliseconds pooledSessionIdleLimit{std::chrono::seconds(60)};
    };

    struct ResolvedFolder {
        EmailFolder folder;
        quint32 uid = 0;
    };

    static EmailService &shared();
    explicit EmailService(Options options, QObject *parent = nullptr);
    ~EmailService() override;

    int initialLoadLimit() const { return m_options.initialLoadLimit; }
    // Installs Options::stopAllIdle after construction (start-up, main thread, before any use).
    void setStopAllIdle(std::function<void()> stop) { m_options.stopAllIdle = std::move(stop); }
    void setInitialLoadLimit(int limit) { m_options.initialLoadLimit = limit; }
    const Options &options() const { return m_options; }

    // ---- Frame ----

    // Two stages, "接收服务器 (IMAP)" then "发送服务器 (SMTP)"; only empty host/password fails.
    Reply<EmailConnectionTestReport> testConnection(EmailAccount account, QString password);
    // A connected, logged-in session; the caller disconnects it (disconnectSession).
    Reply<ImapSession> createIMAPSession(EmailAccount account);
    // A session lent to one message operation: an idle pooled one that still answers NOOP, else a
    // new one. endLease keeps it for the next operation when `keep` (the operation succeeded),
    // else disconnects it with the operation's "🔌" line.
    struct SessionLease {
        ImapSession session;
        QUuid accountId;
        QByteArray fingerprint;
        std::shared_ptr<OperationDeadline> deadline;
    };
    // `folder`: the mailbox the operation will select, so an idle session that has it selected is
    // lent first.
    Reply<SessionLease> leaseSession(EmailAccount account, std::shared_ptr<OperationDeadline> deadline = nullptr,
                                     QString folder = QString());
    QCoro::Task<void> endLease(SessionLease lease, bool keep, QString operation);
    // The message's server folder and UID: its own folder in the store, else a stored copy with the
    // same Message-ID (database); nothing when neither is known. Never fails.
    QCoro::Task<std::optional<ResolvedFolder>> resolveFolder(EmailAccount account, EmailMessage message);
    // For many messages at once: the account's stored folders by id, read once, and the messages
    // whose folder is among them and that have a UID resolved without a lookup (the rest go
    // through resolveFolder).
    QHash<QUuid, EmailFolder> storedFoldersById(const QUuid &accountId) const;
    static std::optional<ResolvedFolder> resolveStored(const QHash<QUuid, EmailFolder> &folders,
                                                       const EmailMessage &message);

    // Session configuration for the account with the given password (encryption, proxy, timeout).
    MailSessionConfig imapConfig(const EmailAccount &account, const QString &password) const;
    MailSessionConfig smtpConfig(const EmailAccount &account, const QString &password) const;
    // The account's password from the credential store, read on a worker: authenticationFailed
    // "密码未找到" when the keyring answered that none is stored; "无法读取钥匙串中的密码: <why>"
    // when the read itself failed (no Secret Service, locked keyring).
    Reply<QString> readPassword(QUuid accountId);

    // Runs fn() on the service's pool; the caller resumes on its own thread with fn's value.
    template <typename Fn>
    auto runInBackground(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &>>;
    // Runs fn(session) on the pool. With a deadline, the session is aborted when it passes (the
    // blocking call then returns at once) and *timedOutFlag, when given, is set.
    template <typename Fn>
    auto runOnSession(ImapSession session, Fn fn, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                      std::shared_ptr<std::atomic<bool>> timedOutFlag = nullptr)
        -> QCoro::Task<std::invoke_result_t<Fn &, LibEtPanIMAPSession &>>;
    // Logs "🔌 [EmailService] 断开 IMAP 连接 (<operation>)" (unless operation is empty) and logs out
    // on the pool; awaited so that the connection is closed when it returns.
    QCoro::Task<void> disconnectSession(ImapSession session, QString operation);

    // ---- Sync ----

    // Newest headers of a folder: the newest `limit` (200) or those since `since` (30 calendar days
    // ago by default); more than initialLoadLimit: the rest in the background.
    // With `save`, the slice is fetched in parts of savedSlicePart UIDs and each built part is handed
    // to `save` (in order, one at a time) while the next part is fetched; a save that answers false
    // stops the sync (an error; the parts saved before stay saved). The reply lists every part.
    using FetchedSliceSave = std::function<QCoro::Task<bool>(QList<EmailMessage>)>;
    static constexpr int savedSlicePart = 1000;
    // The reach of a folder pass given neither a limit nor a date.
    static constexpr int defaultSliceSize = 200;
    static constexpr int defaultSinceDays = 30;
    Reply<QList<EmailMessage>> syncMessages(EmailAccount account, EmailFolder folder,
                                            std::optional<QDateTime> since = std::nullopt,
                                            std::optional<int> limit = std::nullopt, FetchedSliceSave save = {});
    // syncMessages as one pass of the store's folder sync, on a pooled session: SELECT, one UID
    // listing of the whole folder (stored rows whose UID it lacks leave the folder, see
    // settleVanishedRows), and one header fetch. With storedUids, the older mail the store lacks
    // (newest first, at most olderLimit, no date bound) rides along in that fetch and `older`
    // holds it; remainingCount is what is still missing after it. keepEveryDate: no fetched
    // header is dropped for its date. serverCount: how many messages the folder holds on the server,
    // when the listing covered the whole folder.
    // beforeFetch, when given, runs once the listing is in, before the pass writes anything, with
    // the UIDs of the newest slice and the folder's UIDVALIDITY.
    using BeforeFetch = std::function<QCoro::Task<void>(QList<quint32> uids, std::optional<quint32> uidValidity)>;
    struct FolderPass {
        std::optional<QSet<quint32>> storedUids;
        int olderLimit = 0;
        bool keepEveryDate = false;
        BeforeFetch beforeFetch;
    };
    struct FolderPassResult {
        QList<EmailMessage> fetched;
        QList<EmailMessage> older;
        std::optional<int> remainingCount;
        std::optional<int> serverCount;
    };
    Reply<FolderPassResult> syncFolderPass(EmailAccount account, EmailFolder folder, std::optional<QDateTime> since,
                                           std::optional<int> limit, FolderPass pass, FetchedSliceSave save = {});
    // One page of the folder's server UIDs that are not stored (storedUids), newest first, at most
    // `limit` (0: only count), with beforeUid only UIDs below it; no date filter, under the same
    // per-folder gate as syncMessages. remainingCount: the missing UIDs after this page (0: the
    // folder is complete). A fetch that did not complete is an error, never a short page.
    struct MissingMessagesPage {
        QList<EmailMessage> messages;
        int remainingCount = 0;
    };
    Reply<MissingMessagesPage> syncMissingMessages(EmailAccount account, EmailFolder folder, QSet<quint32> storedUids,
                                                   int limit, std::optional<quint32> beforeUid = std::nullopt);
    // The rest of a folder after its first slice: the server UIDs that are not stored, newest
    // first, fetched and saved by a background remainder (batches, pauses, no date bound) that
    // replaces the folder's running one. Listed under the folder's sync gate; answers how many UIDs
    // the remainder took (0: the folder is complete and nothing starts).
    Reply<int> startFolderRemainder(EmailAccount account, EmailFolder folder, QSet<quint32> storedUids);
    // Headers of the UIDs above afterUID (the highest `limit` of them), no date filter, no gate.
    // beforeFetch, when given, runs once the listing shows mail above afterUID (those UIDs), before
    // this pass writes anything. A folder whose SELECT reports the UIDVALIDITY, message count and
    // UIDNEXT of the last listing that held every stored UID, whose store took no UID since, and
    // whose highest listed UID was afterUID or below, is not listed or compared again.
    Reply<QList<EmailMessage>> syncNewMessages(EmailAccount account, EmailFolder folder, quint32 afterUID,
                                               int limit = 200, BeforeFetch beforeFetch = {});
    // Headers of the highest `limit` UIDs below beforeUid, no date filter, under the folder's sync
    // gate (older mail for paging; a page of syncMissingMessages). Nothing when the server holds
    // nothing older.
    Reply<QList<EmailMessage>> syncOlderMessages(EmailAccount account, EmailFolder folder, quint32 beforeUid,
                                                 int limit = 200);

    // Background remainder table. setBackgroundSyncTask replaces (and cancels, outside the lock)
    // the task of the same account and folder.
    void setBackgroundSyncTask(std::shared_ptr<BackgroundSyncTask> task, QUuid accountId);
    QList<std::shared_ptr<BackgroundSyncTask>> backgroundSyncTasks(QUuid accountId) const;
    // Removes and cancels every remainder of the account; nothing when there is none.
    void cancelBackgroundSync(QUuid accountId);
    void cleanupBackgroundTasks(QUuid accountId);
    void cleanupAllBackgroundTasks();

    // ---- Bodies and attachments ----

    // Whole source within the body timeout (45 s), decoded from at most maximumBodySize bytes;
    // attachments listed from the whole source.
    Reply<EmailBodyContent> fetchMessageBody(EmailAccount account, EmailFolder folder, EmailMessage message);
    Reply<EmailBodyContent> fetchMessageBodyFromServer(EmailAccount account, EmailFolder folder, quint32 uid);
    // Undecoded source, any size (BODY.PEEK[]: never marks the message read).
    Reply<QByteArray> fetchRawMessage(EmailAccount account, EmailFolder folder, EmailMessage message);
    // The named header fields of the message (one BODY.PEEK[HEADER.FIELDS (...)] of its UID, so
    // the message is never marked read): (lower-case name, unfolded value) in message order.
    // Fails for a local folder, a message without UID, a UID the server does not answer, or any
    // connection, selection or fetch failure.
    using HeaderFields = QList<QPair<QString, QString>>;
    Reply<HeaderFields> fetchHeaderFields(EmailAccount account, EmailFolder folder, EmailMessage message,
                                          QStringList names);
    // Header lines as the server sent them, unfolded (RFC 5322 §2.2.3).
    static HeaderFields parseHeaderFields(const QByteArray &lines);
    // Decoded attachment written to a new 0600 file in the private temporary folder; its path.
    Reply<QString> downloadAttachment(EmailAccount account, EmailFolder folder, EmailMessage message,
                                      EmailAttachment attachment);
    // Single safe path component, never empty, never "." or "..".
    static QString sanitizedFileName(const QString &name);
    // "<8 hex of a new UUID>-<sanitized name>" inside the private temporary folder (not created).
    static Result<QString, EmailServiceError> temporaryAttachmentURL(const QString &name);

    // ---- Header dictionary to message (see EmailHeaderParser) ----
    static EmailMessage makeMessage(const ImapHeaderDictionary &headers, const QUuid &accountId,
                                    const QUuid &folderId, quint32 uid);

    // ==== Read flags, folder listing, search, delete/star/junk, server moves and sending ====
    // (email_service_flags.cpp, email_service_folders.cpp, email_service_move.cpp,
    // email_service_send.cpp.) They change the server only, except that a completed server move
    // is recorded through EmailStoreAccess::recordServerMove (the copy takes the new UID or none).
    using SmtpSession = std::shared_ptr<LibEtPanSMTPSession>;

    // \Seen on one message; a local-only folder succeeds without a session.
    Reply<std::monostate> markAsRead(EmailAccount account, EmailFolder folder, EmailMessage message);
    Reply<std::monostate> setReadState(EmailAccount account, EmailFolder folder, EmailMessage message, bool isRead);
    // \Seen on many messages: grouped by resolved folder, one session per folder, each UID once.
    // Failures are counted ("有 N 封邮件未能同步到服务器"): networkError when the server refused
    // or failed, invalidConfiguration when only messages without a known folder and UID failed.
    Reply<std::monostate> batchMarkAsRead(EmailAccount account, QList<EmailMessage> messages);

    // ---- Flags both ways (email_service_flag_sync.cpp) ----
    // On a session with the folder selected, at a receive: the server's \Seen and \Flagged
    // (those changed since the last report with CONDSTORE, else those of every stored UID) taken
    // three-way by the store, then the local flags the server lacks sent and recorded. A failure
    // is logged and leaves the receive as it is (the next one tries again).
    QCoro::Task<void> reconcileFolderFlags(ImapSession session, EmailAccount account, EmailFolder folder);
    // Sends local flags of one folder's UIDs on a leased session; those the server took are
    // recorded as what it last reported. A local-only folder succeeds without a session.
    Reply<std::monostate> pushFolderFlags(EmailAccount account, EmailFolder folder, QList<FlagPush> pushes);
    // Every local flag of the account the server has not been told (the store knows which), sent
    // folder by folder: what a local change calls once it is written. Failures are logged and
    // left for the next receive.
    QCoro::Task<void> pushUnsentFlags(EmailAccount account);
    // The same for many messages (their folder and UID resolved as for batchMarkAsRead), each flag
    // given set to the value given; failures counted as batchMarkAsRead counts them.
    Reply<std::monostate> batchSetFlags(EmailAccount account, QList<EmailMessage> messages, std::optional<bool> seen,
                                        std::optional<bool> flagged);

    // Every mailbox of the account, typed by special-use attribute, else by name.
    Reply<QList<EmailFolder>> fetchFolders(EmailAccount account);
    // CREATE of a new mailbox; "/" in name separates levels and becomes the server's hierarchy
    // delimiter. Returns the mailbox path as the server now lists it (decoded).
    Reply<QString> createFolder(EmailAccount account, QString name);
    // Which of these Message-IDs the server holds in any of the folders (their normalised keys);
    // a folder the server refuses to select holds none. Fails only when the server could not be
    // asked.
    Reply<QSet<QString>> findMessageIds(EmailAccount account, QList<EmailFolder> folders, QStringList messageIds);
    // Server text search in one folder (limit 0: all hits); records are not stored.
    Reply<QList<EmailMessage>> searchMessages(EmailAccount account, EmailFolder folder, QString query, int limit);

    // \Deleted + UID EXPUNGE of the message's UID in its resolved folder.
    Reply<std::monostate> deleteMessage(EmailAccount account, EmailMessage message);
    // Sets \Flagged when message.isStarred is false, clears it when true.
    Reply<std::monostate> toggleStar(EmailAccount account, EmailMessage message);
    // Into the account's first spam folder / back to its first inbox (store order), via moveMessage.
    Reply<std::optional<quint32>> moveToJunk(EmailAccount account, EmailMessage message);
    Reply<std::optional<quint32>> moveFromJunk(EmailAccount account, EmailMessage message);

    // Moves the message on the server into `target`; the value is its UID there when the server
    // reported one (COPYUID). Same folder: nothing to do, the current UID. Local-only source or
    // target: no server contact, nothing. A missing target mailbox is created and the move tried
    // once more; nothing is recorded unless the server move succeeded.
    Reply<std::optional<quint32>> moveMessage(EmailAccount account, EmailMessage message, EmailFolder target);
    // Moves the messages one after another in a detached task; returns at once. completion runs
    // once at the end (at once, on the caller's thread, for an empty list); backgroundMoveFinished
    // reports the outcome.
    void moveMessagesInBackground(QUuid accountId, QUuid targetFolderId, QList<EmailMessage> messages,
                                  std::optional<QUuid> sourceFolderId = std::nullopt,
                                  std::function<void()> completion = {});

    // A connected, logged-in SMTP session; the caller disconnects it.
    Reply<SmtpSession> createSMTPSession(EmailAccount account);
    // Sends one message (attachments read now; any unreadable one fails the send). On success the
    // server accepted the message.
    Reply<std::monostate> sendMessage(EmailAccount account, EmailSendRequest request);
    Reply<std::monostate> sendMessage(EmailAccount account, QList<EmailContact> to, QList<EmailContact> cc,
                                      QList<EmailContact> bcc, QString subject, QString body,
                                      std::optional<QString> htmlBody, QList<EmailAttachment> attachments,
                                      bool readReceipt, std::optional<QString> inReplyTo,
                                      std::optional<QString> references);

Q_SIGNALS:
    // A background move batch ended: moved and failed counts, the ids of the copies that failed.
    void backgroundMoveFinished(QUuid accountId, QUuid targetFolderId, int succeeded, int failed,
                                QList<QUuid> failedMessageIds);

public:
    // ==== end of the flags/moves/sending block ====

    std::shared_ptr<EmailStoreAccess> store() const;
    EmailDatabase &database() const;
    QThreadPool &threadPool() { return m_pool; }
    // Idle pooled sessions of the account; closes them (also done by cleanupBackgroundTasks).
    int pooledSessionCount(QUuid accountId) const { return m_sessions->idleCount(accountId); }
    void dropPooledSessions(QUuid accountId) { m_sessions->drop(accountId); }

Q_SIGNALS:
    // A background remainder ended (finished or cancelled); failedUids could not be saved even
    // after one retry. Emitted on the thread that started the sync.
    void backgroundSyncFinished(QUuid accountId, QUuid folderId, int synced, QList<quint32> failedUids,
                                bool cancelled);

private:
    // Deadline of one operation: when it expires, the session in use is aborted.
    struct OperationDeadline {
        std::atomic<bool> expired{false};
        std::mutex mutex;
        ImapSession current;
        void attach(ImapSession session)
        {
            std::lock_guard lock(mutex);
            current = std::move(session);
            if (expired.load() && current)
                current->abort();
        }
        void expire()
        {
            expired.store(true);
            std::lock_guard lock(mutex);
            if (current)
                current->abort();
        }
    };
    Reply<ImapSession> openSession(EmailAccount account, std::shared_ptr<OperationDeadline> deadline);
    Reply<ImapSession> connectAndLogIn(MailSessionConfig config, std::shared_ptr<OperationDeadline> deadline);
    Reply<EmailBodyContent> decodeFetchedBody(QByteArray bytes);
    // The decoding of decodeFetchedBody (a worker's part).
    static EmailBodyContent decodedBody(const QByteArray &bytes);
    Reply<QString> writeAttachment(QString filename, QByteArray bytes);
    Reply<QByteArray> fetchSource(EmailAccount account, EmailFolder folder, quint32 uid, QString operation,
                                  std::shared_ptr<OperationDeadline> deadline);
    QCoro::Task<void> runRemainder(std::shared_ptr<BackgroundSyncTask> task, EmailAccount account,
                                   EmailFolder folder, QList<quint32> uids, QDateTime since);
    QCoro::Task<Result<int, EmailServiceError>> runRemainderBatch(EmailAccount account, EmailFolder folder,
                                                                  QList<quint32> batch, QDateTime since);
    // The end of a remainder run: the sessions it opened ahead and did not use, then the logouts
    // of the fetched batches.
    QCoro::Task<void> endRemainderSessions(std::optional<Reply<ImapSession>> opening,
                                           std::optional<Reply<ImapSession>> connecting,
                                           std::vector<QCoro::Task<void>> closing);
    // The halves of a remainder batch, so that the next batch's login overlaps this batch's fetch
    // and its fetch overlaps this batch's save. openRemainderSession selects the folder too;
    // selectRemainderFolder selects it on a session that is logging in.
    Reply<ImapSession> openRemainderSession(EmailAccount account, EmailFolder folder);
    Reply<ImapSession> selectRemainderFolder(Reply<ImapSession> connecting, EmailFolder folder);
    // Answers once the batch's headers are read (their builds still running on the pool). With
    // `closing`, the batch's session logs out as a task left there (the caller awaits it); without,
    // before the answer.
    Reply<QList<QFuture<QList<EmailMessage>>>> fetchRemainderBatch(Reply<ImapSession> opening, QUuid accountId,
                                                                   QUuid folderId, QList<quint32> batch,
                                                                   QDateTime since,
                                                                   std::vector<QCoro::Task<void>> *closing);
    // With `queued`, the batch is saved in turn (EmailStoreAccess::saveFetchedMessagesInTurn):
    // `queued` is called once the next batch's save may start, at the latest when this one ends.
    QCoro::Task<Result<int, EmailServiceError>> saveRemainderBatch(QList<EmailMessage> built, EmailFolder folder,
                                                                   std::function<void()> queued = {});
    // What a remainder run has saved, left out and whether it was cancelled.
    struct RemainderTally {
        int total = 0;
        int synced = 0;
        QList<quint32> failed;
        bool cancelled = false;
    };
    // Takes a batch's save answer: a failed batch is fetched and saved once more (then, with
    // pauseAfterRetry, the pause follows); false when the run stops (the task was cancelled).
    QCoro::Task<bool> settleRemainderBatch(std::shared_ptr<BackgroundSyncTask> task, EmailAccount account,
                                           EmailFolder folder, QList<quint32> batch, QDateTime since,
                                           QCoro::Task<Result<int, EmailServiceError>> saving, bool pauseAfterRetry,
                                           RemainderTally *tally);
    static QCoro::Task<Result<int, EmailServiceError>> failedFetch(EmailServiceError error);
    // What a failed header batch falls back to: with a failure line, the UIDs whose chunk never
    // arrived are fetched one at a time (single failures logged when asked); without, the batch fails.
    struct FetchFallback {
        const char *failureLine = nullptr;
        bool logSingleFailures = false;
    };
    // Headers of the UIDs turned into messages; each fetched chunk is built on the pool while the
    // next one is read. The order of the UIDs' answers stays. fetchHeaderSlices answers once the
    // session has read every answer, with the builds still running (in order).
    using HeaderSlices = QList<QFuture<QList<EmailMessage>>>;
    Reply<HeaderSlices> fetchHeaderSlices(ImapSession session, QList<quint32> uids, QUuid accountId, QUuid folderId,
                                          std::optional<QDateTime> since, FetchFallback fallback);
    Reply<QList<EmailMessage>> fetchAndBuild(ImapSession session, QList<quint32> uids, QUuid accountId,
                                             QUuid folderId, std::optional<QDateTime> since, FetchFallback fallback,
                                             bool logProgress);
    // fetchAndBuild part by part, each part saved by `save` while the next is fetched.
    Reply<QList<EmailMessage>> fetchBuildAndSave(ImapSession session, QList<quint32> uids, QUuid accountId,
                                                 QUuid folderId, QDateTime since, FetchedSliceSave save);
    QCoro::Task<bool> isLocal(EmailFolder folder);
    // A folder lists what the server holds (email_service_vanished.cpp): the stored rows of
    // `folder` whose UID is not in serverUids, its complete listing, are looked for by Message-ID
    // in the folder and the account's other server folders on this session (which has `folder`
    // selected again afterwards) and filed where found, else removed. False when the session
    // failed; a failure changes no row.
    struct VanishedSettlement {
        bool reselected = true;     // false: `folder` may no longer be selected on the session
        QSet<quint32> storedBefore; // the UIDs the folder's live rows had before this pass
        bool allHeld = false;       // the listing held every one of them
        std::optional<qint64> uidChanges; // the store's count of UIDs taken, read before them
    };
    QCoro::Task<VanishedSettlement> settleVanishedRows(ImapSession session, EmailFolder folder,
                                                       QList<quint32> serverUids);
    // The other side of a move that ended on the server unrecorded (or made by another client):
    // mail new in `folder` whose Message-ID a row of another folder carries, under a UID that
    // folder no longer holds, takes that row (its id, note, tags, labels) here. Leaves another
    // mailbox selected on the session; failures change nothing.
    QCoro::Task<void> settleMovedHere(ImapSession session, EmailFolder folder, QList<EmailMessage> fetched,
                                      QSet<quint32> storedBefore);

    // What the last comparison of a folder's listing with its stored UIDs saw, when the listing
    // held every stored UID.
    struct ListingState {
        std::optional<quint32> uidValidity;
        std::optional<quint32> exists;
        std::optional<quint32> uidNext;
    };
    struct ListedFolder {
        quint32 uidValidity = 0;
        quint32 exists = 0;
        quint32 uidNext = 0;
        quint32 highestUid = 0;
        qint64 uidChanges = 0;
    };
    QMutex m_listedFoldersLock;
    QHash<QUuid, ListedFolder> m_listedFolders;
    // The folder's last comparison when no row took a UID in it since (the store's count).
    QCoro::Task<std::optional<ListedFolder>> lastComparison(EmailFolder folder);
    static bool sameState(const ListedFolder &listed, const ListingState &state);
    void noteComparison(const QUuid &folderId, const ListingState &state, const QList<quint32> &uids,
                        const VanishedSettlement &settled);

    Options m_options;
    QThreadPool m_pool;
    std::unique_ptr<EmailMailboxSyncGate> m_gate;
    std::unique_ptr<ImapSessionPool> m_sessions;
    mutable QMutex m_backgroundSyncTasksLock;
    QHash<QUuid, QHash<QUuid, std::shared_ptr<BackgroundSyncTask>>> m_backgroundSyncTasks;
};

// ---- templates ----

// The wrappers are plain functions that hand the callable to the pool at once; only the QFuture
// crosses into a coroutine (CONTRIBUTING.md: closures and co_await).
template <typename R>
QCoro::Task<R> awaitFuture(QFuture<R> future, [[maybe_unused]] std::shared_ptr<void> keepAlive = nullptr)
{
    if constexpr (std::is_void_v<R>) {
        co_await future;
    } else {
        R result = co_await future;
        co_return result;
    }
}

template <typename Fn>
auto EmailService::runInBackground(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &>>
{
    using R = std::invoke_result_t<Fn &>;
    return awaitFuture<R>(QtConcurrent::run(&m_pool, std::move(fn)));
}

// Aborts a session when its deadline passes; lives on the awaiting thread.
class SessionDeadline : public QObject
{
public:
    SessionDeadline(std::shared_ptr<LibEtPanIMAPSession> session, std::chrono::milliseconds after,
                    std::shared_ptr<std::atomic<bool>> flag);
    ~SessionDeadline() override;

private:
    std::shared_ptr<LibEtPanIMAPSession> m_session;
    std::shared_ptr<std::atomic<bool>> m_flag;
    int m_timer = 0;
    void timerEvent(QTimerEvent *) override;
};

template <typename Fn>
auto EmailService::runOnSession(ImapSession session, Fn fn, std::optional<std::chrono::milliseconds> deadline,
                                std::shared_ptr<std::atomic<bool>> timedOutFlag)
    -> QCoro::Task<std::invoke_result_t<Fn &, LibEtPanIMAPSession &>>
{
    using R = std::invoke_result_t<Fn &, LibEtPanIMAPSession &>;
    std::shared_ptr<SessionDeadline> guard;
    if (deadline)
        guard = std::make_shared<SessionDeadline>(session, *deadline,
                                                  timedOutFlag ? timedOutFlag : std::make_shared<std::atomic<bool>>(false));
    return awaitFuture<R>(QtConcurrent::run(&m_pool, [session, fn = std::move(fn)]() mutable { return fn(*session); }),
                          guard);
}

} // namespace orvelle
