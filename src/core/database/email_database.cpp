#include "database/email_database.h"

#include "platform/log.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>
#include <QStorageInfo>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvelle {

namespace {
constexpr char kComponent[] = "EmailDatabase";

// A checkpoint of `db`; a failure other than a busy or locked database is logged.
int checkpointDatabase(sqlite3 *db, const char *schema, int mode, int *frames = nullptr, int *copied = nullptr)
{
    const int rc = sqlite3_wal_checkpoint_v2(db, schema, mode, frames, copied);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
        log::warning("⚠️", kComponent, QStringLiteral("WAL 检查点失败: ") + QString::fromUtf8(sqlite3_errstr(rc)));
    return rc;
}

// Copies the WAL back into the file from a connection of its own, so the writer does not stop for
// it after a commit. PASSIVE checkpoints never wait for the writer; the writer restarts the WAL
// from its start once one has copied every frame and no reader still uses them. The emptying of a
// WAL that a burst of writes left large is copied here too: copying tens of megabytes back and
// syncing them would otherwise hold every job queued behind it on the worker. Only the cut itself
// is the writer's (`cut`, answered by cutDone): a WAL started over by another connection looks to
// the writer's connection like another process's commit (PRAGMA data_version moves), one started
// over by itself does not, while a commit of another process before it still does.
class WalCheckpointer
{
public:
    // caughtUp: the last copy took every frame the WAL held and none was asked for since; behind:
    // it could not (a reader still needed old frames, or it failed).
    enum class Progress { copying, caughtUp, behind };

    // Once the writes are over and indexed, a WAL file above this size is emptied; while a reader
    // of another process still uses it, the truncation is tried again a few times.
    static constexpr qint64 kTrimAbove = 4LL * 1024 * 1024;
    static constexpr int kTrimAttempts = 5;
    static constexpr auto kTrimRetry = std::chrono::seconds(2);

    // cut: asks the writer to start the WAL over once its frames are copied; it must not wait, and
    // the writer answers through cutDone.
    WalCheckpointer(QString path, int busyTimeoutMs, std::function<void()> beforeTrim, std::function<void()> afterCopy,
                    std::function<void()> cut, const std::atomic<bool> &held)
        : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs), m_beforeTrim(std::move(beforeTrim)),
          m_afterCopy(std::move(afterCopy)), m_cut(std::move(cut)), m_held(held), m_thread([this] { loop(); })
    {}
    ~WalCheckpointer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void request()
    {
        {
            std::lock_guard lock(m_mutex);
            m_requested = true;
            m_progress = Progress::copying;
        }
        m_wake.notify_all();
    }
    // Any thread.
    Progress progress() const { return m_progress.load(); }
    // Runs `checkpoint` on the caller's connection once the copy under way, if any, is over (or
    // the wait passed `waitMs`), with no copy or truncation started meanwhile: SQLite would refuse
    // the caller's checkpoint at once while another one runs.
    template<typename F> void runAlone(int waitMs, F &&checkpoint)
    {
        {
            std::unique_lock lock(m_mutex);
            m_callerHolds = true;
            m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !m_working; });
        }
        struct Release {
            WalCheckpointer *self;
            ~Release()
            {
                {
                    std::lock_guard lock(self->m_mutex);
                    self->m_callerHolds = false;
                }
                self->m_wake.notify_all();
            }
        } release{this};
        checkpoint();
    }
    // Empties a large WAL now, and again later while a reader still needs it.
    void requestTrim()
    {
        {
            std::lock_guard lock(m_mutex);
            m_trimAttempts = kTrimAttempts;
            m_nextTrim = std::chrono::steady_clock::now();
        }
        m_wake.notify_all();
    }
    // The writer's answer to `cut`: whether the WAL was started over (false: a reader or another
    // writer still needed it; tried again later).
    void cutDone(bool cut)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!std::exchange(m_cutPending, false))
                return;
            m_trimAttempts = cut ? 0 : m_trimAttempts - 1;
            m_nextTrim = std::chrono::steady_clock::now() + kTrimRetry;
        }
        m_wake.notify_all();
    }

private:
    void loop()
    {
        SqliteConnection connection;
        for (;;) {
            bool copy = false;
            bool trim = false;
            {
                std::unique_lock lock(m_mutex);
                const auto trimDue = [this] {
                    return m_trimAttempts > 0 && !m_cutPending && std::chrono::steady_clock::now() >= m_nextTrim;
                };
                while (!m_closing && (m_held.load() || m_callerHolds || (!m_requested && !trimDue()))) {
                    if (m_trimAttempts > 0 && !m_cutPending && !m_callerHolds && !m_held.load())
                        m_wake.wait_until(lock, m_nextTrim);
                    else
                        m_wake.wait(lock);
                }
                if (m_closing)
                    return;
                copy = std::exchange(m_requested, false);
                trim = trimDue();
                m_working = true;
            }
            std::optional<bool> trimmed; // none: handed to the writer
            bool copiedAll = false;
            try {
                if (!connection.isOpen()) {
                    connection = SqliteConnection(m_path, SqliteOpenMode::readWrite);
                    connection.setBusyTimeout(m_busyTimeoutMs);
                    // Until its first read a connection does not know the file is in WAL mode, and
                    // its checkpoints copy nothing.
                    connection.scalar(QStringLiteral("PRAGMA schema_version"));
                }
                if (copy) {
                    int frames = 0;
                    int copied = 0;
                    copiedAll = checkpoint(connection, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) == SQLITE_OK &&
                        copied == frames;
                }
                if (trim) {
                    if (m_beforeTrim)
                        m_beforeTrim();
                    trimmed = copyForCut();
                }
            } catch (const std::exception &e) {
                log::warning("⚠️", kComponent, QStringLiteral("WAL 检查点失败: ") + describe(e));
                connection.close();
                if (trim)
                    trimmed = false;
            }
            {
                std::lock_guard lock(m_mutex);
                m_working = false;
                if (copy && !m_requested)
                    m_progress = copiedAll ? Progress::caughtUp : Progress::behind;
                if (trim) {
                    if (trimmed.has_value())
                        m_trimAttempts = *trimmed ? 0 : m_trimAttempts - 1;
                    else
                        m_cutPending = true;
                    m_nextTrim = std::chrono::steady_clock::now() + kTrimRetry;
                }
            }
            m_wake.notify_all();
            if (trim && !trimmed.has_value())
                m_cut();
            if (copy && m_afterCopy)
                m_afterCopy();
        }
    }

    static int checkpoint(SqliteConnection &connection, int mode, int *frames = nullptr, int *copied = nullptr)
    {
        return checkpointDatabase(connection.handle(), "main", mode, frames, copied);
    }

    // True when the WAL is small already; otherwise copies its frames without the writer's lock, so
    // that the cut holds the writer only for the moment it takes to shorten the file, and answers
    // none: the cut is the writer's.
    std::optional<bool> copyForCut()
    {
        if (QFileInfo(m_path + QStringLiteral("-wal")).size() <= kTrimAbove)
            return true;
        SqliteConnection connection(m_path, SqliteOpenMode::readWrite);
        connection.setBusyTimeout(0);
        // A connection finds the file in WAL mode only on its first read; until then a checkpoint
        // on it does nothing.
        connection.scalar(QStringLiteral("PRAGMA schema_version"));
        checkpoint(connection, SQLITE_CHECKPOINT_PASSIVE);
        return std::nullopt;
    }

    QString m_path;
    int m_busyTimeoutMs;
    std::function<void()> m_beforeTrim;
    std::function<void()> m_afterCopy;
    std::function<void()> m_cut;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The first copy takes what an earlier session left and tells where the WAL stands.
    bool m_requested = true;
    std::atomic<Progress> m_progress{Progress::copying};
    bool m_closing = false;
    bool m_working = false;     // a copy or truncation is under way
    bool m_callerHolds = false; // runAlone: none may start
    // While set nothing is copied into the file: it is not checked yet, or it was found damaged.
    const std::atomic<bool> &m_held;
    int m_trimAttempts = 0;
    bool m_cutPending = false; // handed to the writer, not answered yet
    std::chrono::steady_clock::time_point m_nextTrim;
    std::thread m_thread;
};
} // namespace

// The worker thread, its FIFO of jobs and the connection only it touches.
class EmailDatabase::Worker
{
public:
    static int traceStatement(unsigned, void *self, void *statement, void *nanoseconds)
    {
        static_cast<Worker *>(self)->m_options.onStatement(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)),
                                                           qint64(*static_cast<sqlite3_int64 *>(nanoseconds)));
        return 0;
    }

    explicit Worker(Options options) : m_options(std::move(options))
    {
        m_thread = std::thread([this] { loop(); });
        // Opening is the first job; the constructor of EmailDatabase waits for it.
        std::promise<void> opened;
        auto done = opened.get_future();
        enqueue([this, &opened] {
            open();
            opened.set_value();
        });
        done.wait();
    }

    ~Worker()
    {
        stopBackgroundCheck();
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_all();
        m_thread.join();
        m_checkpointer.reset();
        const bool wasOpen = m_state == State::open && m_connection.isOpen();
        // A file not checked yet gets nothing of the WAL either; the next open checks both.
        if (m_holdCopies)
            keepFileAsIs();
        m_connection.close();
        if (wasOpen)
            noteCleanClose();
    }

    void enqueue(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    bool onWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    bool closing()
    {
        std::lock_guard lock(m_mutex);
        return m_closing;
    }

    // Runs on the worker: checks the state, wraps the job in the mode's transaction.
    void runJob(Mode mode, const Job &job)
    {
        // The check beside the worker found the file damaged: from this job on it is not used.
        if (m_damageFound && m_state == State::open)
            takeDamaged();
        // A full disk or a folder that cannot be written may be cleared while the program runs:
        // the file is opened again (now and then, not for every job) until it opens.
        if (m_state != State::open &&
            (m_fault == EmailDatabaseError::Code::diskFull || m_fault == EmailDatabaseError::Code::readOnly)) {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastOpenAttempt >= kReopenSpacing) {
                m_checkpointer.reset();
                m_connection.close();
                open();
                if (m_state == State::open)
                    log::info("✅", kComponent, QStringLiteral("数据库已恢复可用"));
            }
        }
        if (m_state != State::open && m_fault)
            throw EmailDatabaseError(*m_fault, m_faultDetail);
        if (m_state == State::notOpened)
            throw EmailDatabaseError(EmailDatabaseError::Code::notInitialized);
        if (m_state == State::unusable)
            throw EmailDatabaseError(EmailDatabaseError::Code::unusable, openErrorText());
        // An error that rolled the shared transaction back (SQLite does for a few) fails its jobs.
        if (m_sharedOpen && sqlite3_get_autocommit(m_connection.handle()))
            commitShared();
        switch (mode) {
        case Mode::plain:
            // Outside any transaction: what a shared transaction holds is committed first.
            commitShared();
            m_indexBehind = true;
            m_lastWrite = std::chrono::steady_clock::now();
            job(m_connection);
            return;
        case Mode::write:
            if (m_sharedOpen) {
                // Joins the shared transaction and commits it: this job's answer waits for nothing else.
                inSavepoint(job);
                if (const std::exception_ptr error = commitShared())
                    std::rethrow_exception(error);
                return;
            }
            m_connection.transaction([&](SqliteConnection &c) { job(c); }, SqliteTransactionKind::immediate);
            m_indexBehind = true;
            m_lastWrite = std::chrono::steady_clock::now();
            return;
        case Mode::sharedCommitWrite:
            if (!m_sharedOpen) {
                m_connection.execute(QStringLiteral("BEGIN IMMEDIATE"));
                m_sharedOpen = true;
                m_sharedSince = std::chrono::steady_clock::now();
            }
            inSavepoint(job);
            return;
        case Mode::read: {
            std::optional<SqliteTransaction> transaction;
            if (!m_sharedOpen)
                transaction.emplace(m_connection, SqliteTransactionKind::deferred);
            m_connection.setQueryOnly(true);
            struct QueryOnlyReset {
                SqliteConnection &c;
                ~QueryOnlyReset() { c.setQueryOnly(false); }
            } reset{m_connection};
            job(m_connection);
            if (transaction)
                transaction->commit();
            return;
        }
        }
    }

    // Runs `done` with the job's outcome: a job that wrote into the shared transaction hears once
    // that transaction is committed (or failed), any other at once.
    void answer(Mode mode, std::exception_ptr error, std::function<void(std::exception_ptr)> done)
    {
        if (mode == Mode::sharedCommitWrite && !error && m_sharedOpen) {
            m_sharedAnswers.push_back(std::move(done));
        } else {
            noteOutcome(mode, error);
            done(std::move(error));
        }
    }

    // What a finished job tells of the file: a damaged page, a write refused for want of room, or
    // a write that went in once there was room again.
    void noteOutcome(Mode mode, const std::exception_ptr &error)
    {
        if (!error) {
            if (mode != Mode::read && m_diskFull && !diskIsFull())
                setDiskFull(false);
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const SqliteError &e) {
            if (e.code() == SQLITE_CORRUPT || e.code() == SQLITE_NOTADB) {
                // The whole file is checked at once: when the check fails too, the file is
                // taken out of use as a damaged one found at open is.
                if (!m_sawDamage.exchange(true))
                    startBackgroundCheck(std::chrono::milliseconds(0));
            }
            if (e.code() == SQLITE_FULL || (e.code() == SQLITE_IOERR && diskIsFull()))
                setDiskFull(true);
        } catch (...) {
        }
    }

    void setDiskFull(bool full)
    {
        if (m_diskFull.exchange(full) == full)
            return;
        log::warning(full ? "⚠️" : "✅", kComponent,
                     full ? DatabaseFaultText::diskFull() : QStringLiteral("磁盘已有空间，写入恢复"));
        std::lock_guard lock(m_writeFaultMutex);
        for (const auto &handler : m_writeFaultHandlers)
            handler();
    }

    // Commits the shared transaction, if one is open, and answers its jobs; the commit's error (null
    // when it succeeded or none was open). A failed commit is rolled back and fails every job in it.
    std::exception_ptr commitShared()
    {
        if (!m_sharedOpen)
            return nullptr;
        if (m_damageFound && m_state == State::open) {
            takeDamaged();
            return std::make_exception_ptr(EmailDatabaseError(EmailDatabaseError::Code::damaged, m_path));
        }
        m_sharedOpen = false;
        std::exception_ptr error;
        try {
            m_connection.execute(QStringLiteral("COMMIT"));
        } catch (...) {
            error = std::current_exception();
            try {
                m_connection.execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
        }
        noteOutcome(Mode::write, error);
        m_indexBehind = true;
        m_lastWrite = std::chrono::steady_clock::now();
        for (auto &done : std::exchange(m_sharedAnswers, {}))
            done(error);
        return error;
    }

    enum class State { notOpened, open, unusable };
    // Why the file is not open, for any thread that asks.
    QString openErrorText() const
    {
        std::lock_guard lock(m_faultMutex);
        return m_openError;
    }

    std::atomic<State> m_state{State::notOpened};
    QString m_path;
    QString m_openError; // under m_faultMutex
    // Why the file is not usable, when it is one of the faults a person can clear (worker thread
    // while opening; read by others only once the opening is over).
    std::optional<EmailDatabaseError::Code> m_fault;
    QString m_faultDetail;
    mutable std::mutex m_faultMutex;
    std::chrono::steady_clock::time_point m_lastOpenAttempt;
    static constexpr std::chrono::seconds kReopenSpacing{3};
    // A job met a damaged page: the file is not recorded as closed cleanly.
    std::atomic<bool> m_sawDamage{false};
    // The file's check beside the worker failed: nothing more is written into it (any thread).
    std::atomic<bool> m_damageFound{false};
    // Nothing is copied from the WAL into the file while it waits for its check or was found
    // damaged: what the session wrote stays in the WAL until then (any thread).
    std::atomic<bool> m_holdCopies{false};
    // The file passed its check in this session, at open or beside the worker, or was new. Only
    // then is a clean close recorded: the record lets the next open leave the check out.
    std::atomic<bool> m_fileChecked{false};
    std::mutex m_damageHandlersMutex;
    std::vector<std::function<void()>> m_damageHandlers;
    QString m_damageVerdict; // under m_faultMutex
    // The check beside the worker: its thread, and the connection it may be interrupted on.
    static constexpr auto kBackgroundCheckDelay = std::chrono::milliseconds(2000);
    std::mutex m_checkMutex;
    std::condition_variable m_checkWake;
    std::thread m_checkThread;
    sqlite3 *m_checkHandle = nullptr;
    bool m_checkStop = false;    // closing: no check starts, the one under way ends
    bool m_checkRunning = false; // a check thread has not ended yet
    bool m_checkSoon = false;    // the check under way is to start without its delay
    // The last write that needed room was refused by a full disk (cleared by a write once there is room).
    std::atomic<bool> m_diskFull{false};
    std::mutex m_writeFaultMutex;
    std::vector<std::function<void()>> m_writeFaultHandlers;

private:
    // A job's writes inside the open transaction; rolled back alone when it throws.
    void inSavepoint(const Job &job)
    {
        m_connection.execute(QStringLiteral("SAVEPOINT shared_commit_job"));
        try {
            job(m_connection);
        } catch (...) {
            try {
                m_connection.execute(QStringLiteral("ROLLBACK TO shared_commit_job"));
                m_connection.execute(QStringLiteral("RELEASE shared_commit_job"));
            } catch (...) {
            }
            throw;
        }
        m_connection.execute(QStringLiteral("RELEASE shared_commit_job"));
    }

    // A shared transaction is committed once no job has come for kSharedCommitWait, or when it has
    // been open for kSharedCommitSpan: the next part of a sync is usually queued within a few
    // milliseconds, and the commit (every page the parts changed, written once) is the larger part
    // of what a part costs the worker once the folder holds many messages.
    static constexpr auto kSharedCommitWait = std::chrono::milliseconds(15);
    static constexpr auto kSharedCommitSpan = std::chrono::milliseconds(500);
    // Search documents of saved messages are written when the worker has been idle this long, in
    // slices short enough that a job arriving meanwhile waits little.
    static constexpr auto kIndexQuietPeriod = std::chrono::milliseconds(300);
    static constexpr int kIndexSlice = 500;
    // A WAL file left larger by a burst of writes is cut back to this size when it restarts.
    static constexpr qint64 kWalSizeLimit = 64LL * 1024 * 1024;
    // Once the worker has been idle this long, the page cache goes back to the heap, and the heap's
    // free pages to the system. The cache is a copy of file pages the system keeps cached anyway and
    // holds up to cache_size (32 MiB) after a list of large bodies or a count over a big folder;
    // the pages it and the rows decoded from it freed stay with glibc's arenas (only a heap's top
    // is returned by itself). A process that sits idle keeps neither. A second is longer than the
    // gaps between the jobs of a sync or a list rebuild: past it, that burst of work is over.
    static constexpr auto kCacheReleaseQuiet = std::chrono::seconds(1);
    // Reads of the first this many bytes of the file go through a shared mapping (tuneConnection).
    static constexpr qint64 kMmapSize = 32LL * 1024 * 1024;
    // Large commits the WAL may hold for the checkpointer at once: the one it copies and the one
    // written meanwhile (a rule run right after a sync batch).
    static constexpr int kWalLargeCommits = 2;
    // How long the cut waits for a copy under way on the checkpointer before it is tried later.
    static constexpr int kCutWaitMs = 200;

public:
    static constexpr int walCheckpointFrames = 1000;
    static constexpr int walLimitFrames = 16000;

public:
    // One slice in its own write transaction; false when nothing was left (or indexing failed,
    // which is retried after the next write).
    bool indexSlice()
    {
        try {
            int taken = 0;
            m_connection.transaction(
                [&](SqliteConnection &c) { taken = EmailDatabase::indexPendingSearchDocuments(c, kIndexSlice); },
                SqliteTransactionKind::immediate);
            return taken > 0;
        } catch (const std::exception &e) {
            log::warning("⚠️", kComponent, QStringLiteral("搜索索引更新失败: ") + describe(e));
            return false;
        }
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            if (m_sharedOpen) {
                std::unique_lock lock(m_mutex);
                const auto now = std::chrono::steady_clock::now();
                const auto deadline = std::min(now + kSharedCommitWait, m_sharedSince + kSharedCommitSpan);
                const bool more = m_wake.wait_until(lock, deadline, [this] { return m_closing || !m_jobs.empty(); });
                if (!more || m_closing || std::chrono::steady_clock::now() >= m_sharedSince + kSharedCommitSpan) {
                    lock.unlock();
                    commitShared();
                    continue;
                }
            }
            {
                std::unique_lock lock(m_mutex);
                // Reads do not hold the indexing back, writes do: a run of saves goes first.
                if (m_indexBehind && m_jobs.empty() && !m_closing && m_state == State::open) {
                    const bool busy = m_wake.wait_until(lock, m_lastWrite + kIndexQuietPeriod,
                                                        [this] { return m_closing || !m_jobs.empty(); });
                    if (!busy) {
                        lock.unlock();
                        m_indexBehind = indexSlice();
                        m_cacheInUse = true;
                        if (!m_indexBehind)
                            m_walTrimDue = true;
                        continue;
                    }
                }
                // The writes are over and indexed: the WAL they grew is given back (a VACUUM, which
                // writes the whole file into it, too), beside the jobs rather than in front of them.
                if (m_walTrimDue && !m_indexBehind) {
                    m_walTrimDue = false;
                    if (m_checkpointer)
                        m_checkpointer->requestTrim();
                }
                const bool watching = m_watchInterval.count() > 0 && m_state == State::open;
                if (m_cacheInUse && m_jobs.empty() && !m_closing && m_state == State::open) {
                    const auto releaseAt = m_lastJobEnd + kCacheReleaseQuiet;
                    const auto until = watching ? std::min(releaseAt, m_nextWatch) : releaseAt;
                    const bool busy = m_wake.wait_until(lock, until, [this] { return m_closing || !m_jobs.empty(); });
                    if (!busy) {
                        lock.unlock();
                        if (std::chrono::steady_clock::now() < releaseAt) {
                            watchOtherConnections();
                            continue;
                        }
                        sqlite3_db_release_memory(m_connection.handle());
                        releaseMappedPages();
#ifdef __GLIBC__
                        malloc_trim(0);
#endif
                        m_cacheInUse = false;
                        continue;
                    }
                }
                if (watching) {
                    if (!m_wake.wait_until(lock, m_nextWatch, [this] { return m_closing || !m_jobs.empty(); })) {
                        lock.unlock();
                        watchOtherConnections();
                        continue;
                    }
                } else {
                    m_wake.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
                }
                if (m_jobs.empty())
                    return; // closing and drained
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
            m_cacheInUse = true;
            m_lastJobEnd = std::chrono::steady_clock::now();
            // A steady stream of jobs never leaves the worker idle: the check also runs between them.
            if (m_watchInterval.count() > 0 && m_lastJobEnd >= m_nextWatch)
                watchOtherConnections();
        }
    }

public:
    // Worker thread only. Reads PRAGMA data_version (it moves with every commit of another
    // connection, never with this one's) and calls the handler when it moved since the last
    // reading. Skipped inside the shared write transaction, which would read its own snapshot.
    // The reading touches the WAL index and the file's first page, not the page cache's rows, so
    // it leaves the cache to be given back as before.
    void watchOtherConnections()
    {
        m_nextWatch = std::chrono::steady_clock::now() + m_watchInterval;
        if (m_sharedOpen || m_state != State::open || !m_watchHandler)
            return;
        qint64 version = -1;
        try {
            version = m_connection.scalar(QStringLiteral("PRAGMA data_version")).toInteger();
        } catch (const std::exception &e) {
            log::warning("⚠️", kComponent, QStringLiteral("data_version 读取失败: ") + describe(e));
            return;
        }
        const bool moved = m_seenVersion >= 0 && version != m_seenVersion;
        m_seenVersion = version;
        if (moved)
            m_watchHandler();
    }

    // Worker thread only: the watch of other connections' commits (interval zero: none).
    std::chrono::milliseconds m_watchInterval{0};
    std::function<void()> m_watchHandler;
    std::chrono::steady_clock::time_point m_nextWatch;
    qint64 m_seenVersion = -1;
    std::chrono::steady_clock::time_point m_lastJobEnd = std::chrono::steady_clock::now();

private:
    // The fault a failure to open or set up the file stands for, if it is one a person can act on.
    std::optional<EmailDatabaseError::Code> faultOf(const std::exception &e) const
    {
        if (const auto *sqlite = dynamic_cast<const SqliteError *>(&e)) {
            switch (sqlite->code()) {
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB:
                return EmailDatabaseError::Code::damaged;
            case SQLITE_FULL:
                return EmailDatabaseError::Code::diskFull;
            case SQLITE_READONLY:
                return EmailDatabaseError::Code::readOnly;
            case SQLITE_CANTOPEN:
            case SQLITE_IOERR:
            case SQLITE_PERM:
                if (!writableFolder())
                    return EmailDatabaseError::Code::readOnly;
                if (sqlite->code() == SQLITE_IOERR && diskIsFull())
                    return EmailDatabaseError::Code::diskFull;
                return std::nullopt;
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // The file's folder (or the nearest one that exists) can be written, and so can the file.
    bool writableFolder() const
    {
        QFileInfo file(m_path);
        if (file.exists() && !file.isWritable())
            return false;
        QString folder = file.absolutePath();
        while (!folder.isEmpty() && !QFileInfo::exists(folder))
            folder = QFileInfo(folder).absolutePath() == folder ? QString() : QFileInfo(folder).absolutePath();
        return folder.isEmpty() || ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
    }
    bool diskIsFull() const
    {
        const QStorageInfo storage(QFileInfo(m_path).absolutePath());
        return storage.isValid() && storage.bytesAvailable() < 64 * 1024;
    }
    void noteFault(EmailDatabaseError::Code fault)
    {
        std::lock_guard lock(m_faultMutex);
        m_fault = fault;
        m_faultDetail = fault == EmailDatabaseError::Code::readOnly ? QFileInfo(m_path).absolutePath() : m_path;
        log::error("❌", kComponent, EmailDatabaseError(fault, m_faultDetail).description());
    }

    // The file's identity and last change as the system keeps them: the change time cannot be set
    // back by anyone, so an equal stamp means nothing was written into the file since.
    static QByteArray fileStamp(const QString &path)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return {};
        return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' +
            QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
            QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' +
            QByteArray::number(qint64(st.st_ctim.tv_nsec));
    }
    QString cleanStampPath() const
    {
        return m_path + QStringLiteral("-closed");
    }

    // After the last connection closed (SQLite removed the WAL, having copied it back), the file
    // as it is now is recorded as sound: the next open may skip the full check. Not after a session
    // that read a damaged page, nor while another process still has the file open.
    void noteCleanClose()
    {
        if (m_path.isEmpty() || m_path == QLatin1String(":memory:") || m_sawDamage)
            return;
        if (!m_fileChecked) {
            log::info("ℹ️", kComponent, QStringLiteral("本次未完成数据库完整检查，下次打开时检查"));
            return;
        }
        if (QFileInfo::exists(m_path + QStringLiteral("-wal"))) {
            log::info("ℹ️", kComponent, QStringLiteral("关闭时另有连接使用数据库，下次打开时完整检查"));
            return;
        }
        const QByteArray stamp = fileStamp(m_path);
        if (stamp.isEmpty())
            return;
        QSaveFile out(cleanStampPath());
        if (out.open(QIODevice::WriteOnly)) {
            out.write(stamp + '\n');
            if (out.commit())
                log::info("✅", kComponent, QStringLiteral("数据库已正常关闭"));
        }
    }

    // True when the last session closed the file cleanly and nothing changed it since. The record
    // is used once: a session that is killed leaves none behind.
    bool closedCleanlyAsIs() const
    {
        QFile in(cleanStampPath());
        if (!in.open(QIODevice::ReadOnly))
            return false;
        const QByteArray recorded = in.readAll().trimmed();
        in.close();
        QFile::remove(cleanStampPath());
        const QString wal = m_path + QStringLiteral("-wal");
        if (QFileInfo::exists(wal) && QFileInfo(wal).size() > 0)
            return false;
        return !recorded.isEmpty() && recorded == fileStamp(m_path);
    }

    // A damaged file is closed without the checkpoint of a last close, which would copy the WAL
    // into it.
    void keepFileAsIs()
    {
        if (m_connection.isOpen())
            sqlite3_db_config(m_connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }

    // The full check of a file whose check at open was left out: damage that moved no file time
    // since the clean close (the disk's own, a backup put back with its times) would otherwise be
    // found only by the read that meets it. It runs on a thread and connection of its own at the
    // lowest priority, a moment after the open, so neither the first lists nor the writers wait
    // for it. delay zero: at once (a job met a damaged page). Worker thread.
    void startBackgroundCheck(std::chrono::milliseconds delay)
    {
        std::thread finished;
        {
            std::lock_guard lock(m_checkMutex);
            if (m_checkStop)
                return;
            if (m_checkRunning) {
                if (delay.count() == 0) {
                    m_checkSoon = true;
                    m_checkWake.notify_all();
                }
                return;
            }
            finished = std::move(m_checkThread);
            m_checkRunning = true;
            m_checkSoon = delay.count() == 0;
        }
        if (finished.joinable())
            finished.join();
        std::lock_guard lock(m_checkMutex);
        if (m_checkStop) {
            m_checkRunning = false;
            return;
        }
        m_checkThread = std::thread([this, delay] { backgroundCheck(delay); });
    }

    // Ends a check under way (it counts as not done) and waits for its thread. Any thread.
    void stopBackgroundCheck()
    {
        std::thread running;
        {
            std::lock_guard lock(m_checkMutex);
            m_checkStop = true;
            if (m_checkHandle)
                sqlite3_interrupt(m_checkHandle);
            running = std::move(m_checkThread);
        }
        m_checkWake.notify_all();
        if (running.joinable())
            running.join();
    }

    void backgroundCheck(std::chrono::milliseconds delay)
    {
        struct Done {
            Worker *self;
            ~Done()
            {
                std::lock_guard lock(self->m_checkMutex);
                self->m_checkRunning = false;
            }
        } done{this};
        // The lowest processor and disk priority of the normal class, for this thread only.
        const auto tid = pid_t(::syscall(SYS_gettid));
        ::setpriority(PRIO_PROCESS, id_t(tid), 19);
        constexpr int kIoprioWhoProcess = 1, kIoprioClassBestEffort = 2, kIoprioClassShift = 13;
        ::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, (kIoprioClassBestEffort << kIoprioClassShift) | 7);
        {
            std::unique_lock lock(m_checkMutex);
            m_checkWake.wait_for(lock, delay, [this] { return m_checkStop || m_checkSoon; });
            if (m_checkStop)
                return;
        }
        const auto started = std::chrono::steady_clock::now();
        std::optional<QString> verdict;
        try {
            SqliteConnection connection(m_path, SqliteOpenMode::readOnly);
            // Never the connection that copies the WAL into the file, even if it closes last.
            sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            // Each page is read once: a small cache, and no mapping that would count in memory.
            connection.executeScript(QStringLiteral("PRAGMA cache_size = -1024; PRAGMA mmap_size = 0"));
            struct Interruptible {
                Worker *self;
                Interruptible(Worker *w, sqlite3 *handle) : self(w)
                {
                    std::lock_guard lock(self->m_checkMutex);
                    if (self->m_checkStop)
                        sqlite3_interrupt(handle);
                    self->m_checkHandle = handle;
                }
                ~Interruptible()
                {
                    std::lock_guard lock(self->m_checkMutex);
                    self->m_checkHandle = nullptr;
                }
            } interruptible(this, connection.handle());
            const auto row = connection.queryOne(QStringLiteral("PRAGMA quick_check(1)"));
            verdict = row ? row->value(0).toText() : QString();
        } catch (const SqliteError &e) {
            if (e.code() == SQLITE_CORRUPT || e.code() == SQLITE_NOTADB)
                verdict = e.description();
            else if (e.code() != SQLITE_INTERRUPT)
                log::warning("⚠️", kComponent, QStringLiteral("数据库完整检查未完成: ") + e.description());
        } catch (const std::exception &e) {
            log::warning("⚠️", kComponent, QStringLiteral("数据库完整检查未完成: ") + describe(e));
        }
        if (!verdict) {
            // Not done: the next open checks the file. Meanwhile the WAL is copied as usual, so
            // that it does not grow for the rest of the session.
            bool closing = false;
            {
                std::lock_guard lock(m_checkMutex);
                closing = m_checkStop;
            }
            if (!closing && !m_damageFound && m_holdCopies.exchange(false))
                enqueue([this] {
                    if (m_checkpointer)
                        m_checkpointer->request();
                });
            return;
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (*verdict == QLatin1String("ok")) {
            m_fileChecked = true;
            log::info("✅", kComponent, QStringLiteral("数据库完整检查通过（%1 ms）").arg(ms.count()));
            if (m_holdCopies.exchange(false))
                enqueue([this] {
                    if (m_checkpointer)
                        m_checkpointer->request();
                });
            return;
        }
        // Also while closing: the worker still runs what is queued before it ends.
        log::error("❌", kComponent, QStringLiteral("数据库完整检查发现损坏: ") + *verdict);
        {
            std::lock_guard lock(m_faultMutex);
            m_damageVerdict = QStringLiteral("quick_check: ") + *verdict;
        }
        m_sawDamage = true;
        m_holdCopies = true;
        m_damageFound = true;
        enqueue([this] {
            if (m_state == State::open)
                takeDamaged();
        });
    }

    // Worker thread: the file found damaged while open is from now on what a file that failed its
    // check at open is. What the shared transaction held is rolled back, its jobs fail; nothing is
    // copied into the file, and its WAL stays beside it.
    void takeDamaged()
    {
        const auto damaged = std::make_exception_ptr(EmailDatabaseError(EmailDatabaseError::Code::damaged, m_path));
        if (m_sharedOpen) {
            m_sharedOpen = false;
            try {
                m_connection.execute(QStringLiteral("ROLLBACK"));
            } catch (...) {
            }
            for (auto &done : std::exchange(m_sharedAnswers, {}))
                done(damaged);
        }
        keepFileAsIs();
        if (m_connection.isOpen())
            sqlite3_wal_hook(m_connection.handle(), nullptr, nullptr);
        m_checkpointer.reset();
        m_connection.close();
        noteFault(EmailDatabaseError::Code::damaged);
        QString verdict;
        {
            std::lock_guard lock(m_faultMutex);
            verdict = m_damageVerdict;
        }
        failOpen(verdict);
        std::vector<std::function<void()>> handlers;
        {
            std::lock_guard lock(m_damageHandlersMutex);
            handlers = m_damageHandlers;
        }
        for (const auto &handler : handlers)
            handler();
    }

    void open()
    {
        m_lastOpenAttempt = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(m_faultMutex);
            m_fault.reset();
            m_faultDetail.clear();
        }
        m_path = m_options.path;
        if (m_path.isEmpty()) {
            QString error;
            m_path = EmailDatabase::defaultPath(&error);
            if (m_path.isEmpty()) {
                // No folder for the file: a profile that cannot be written, most likely.
                m_path = EmailDatabase::intendedPath();
                if (!writableFolder())
                    noteFault(EmailDatabaseError::Code::readOnly);
                failOpen(error);
                return;
            }
        }
        bool checkLater = false;
        try {
            // Read before anything touches the file (a change of its mode moves its change time).
            const bool unchanged = closedCleanlyAsIs();
            m_connection = SqliteConnection(m_path, SqliteOpenMode::readWriteCreate);
            // An older file may carry wider permissions; mail stays private to the user.
            const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
            if ((QFile::permissions(m_path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser)) != own)
                QFile::setPermissions(m_path, own);
            m_connection.setForeignKeysEnabled(true);
            m_connection.setBusyTimeout(m_options.busyTimeoutMs);
            if (m_options.onStatement)
                sqlite3_trace_v2(m_connection.handle(), SQLITE_TRACE_PROFILE, &Worker::traceStatement, this);
            // The lists read from the database tell by these counts whether a read would find
            // anything new.
            m_connection.countRowWrites();
            // A damaged file is found now, not by the first list that reads a broken page; it is
            // then left exactly as it is (no schema setup writes into it). The check reads the
            // whole file, so it is left out when the file is byte for byte what the last session
            // closed cleanly; it then runs beside the worker a moment later.
            checkLater = unchanged && m_path != QLatin1String(":memory:") && QFileInfo(m_path).size() > 0;
            m_holdCopies = checkLater;
            if (m_path != QLatin1String(":memory:") && QFileInfo(m_path).size() > 0 && !unchanged) {
                const auto check = m_connection.queryOne(QStringLiteral("PRAGMA quick_check(1)"));
                const QString verdict = check ? check->value(0).toText() : QString();
                if (verdict != QLatin1String("ok")) {
                    keepFileAsIs();
                    m_connection.close();
                    noteFault(EmailDatabaseError::Code::damaged);
                    failOpen(QStringLiteral("quick_check: ") + verdict);
                    return;
                }
            }
            if (!checkLater)
                m_fileChecked = true;
        } catch (const std::exception &e) {
            const auto fault = faultOf(e);
            if (fault == EmailDatabaseError::Code::damaged)
                keepFileAsIs();
            m_connection.close();
            if (fault)
                noteFault(*fault);
            failOpen(describe(e));
            return;
        }

        QString lastError;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            try {
                if (m_options.beforeSetupAttempt)
                    m_options.beforeSetupAttempt(attempt);
                if (m_connection.journalMode().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                    m_connection.enableWalMode();
                tuneConnection();
                m_connection.transaction([](SqliteConnection &c) { EmailDatabase::createTables(c); },
                                         SqliteTransactionKind::immediate);
                startCheckpointer();
                m_state = State::open;
                if (checkLater)
                    startBackgroundCheck(kBackgroundCheckDelay);
                return;
            } catch (const std::exception &e) {
                lastError = describe(e);
                if (const auto fault = faultOf(e))
                    noteFault(*fault);
                log::error("❌", kComponent, QStringLiteral("初始化数据库失败: ") + lastError);
                if (attempt == 1)
                    log::warning("⚠️", kComponent, QStringLiteral("重试数据库结构初始化"));
            }
        }
        // Never carry on with the schema the file had before: every later writer naming a new
        // column would fail for the whole session.
        if (m_fault == EmailDatabaseError::Code::damaged)
            keepFileAsIs();
        m_connection.close();
        setOpenError(lastError);
        m_state = State::unusable;
    }

    // WAL with NORMAL sync keeps every committed transaction across a crash of the process (only an
    // OS crash or power loss may drop the last few), without an fsync per commit. A larger page
    // cache keeps a batch of inserts from spilling pages; checkpoints are left to startCheckpointer.
    // Reads of the first 32 MiB of the file go through a shared mapping of the OS's cache (no read()
    // and copy per page); pages still in the WAL are read from the WAL as before. The window stays
    // small because a mapped page counts in the process's memory, and each touch maps its cached
    // neighbours too: over a whole mapped file a few thousand row look-ups held some 100 MiB, where
    // the page cache holds only the pages read.
    void tuneConnection()
    {
        m_connection.executeScript(QStringLiteral("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -32768; "
                                                  "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = %1; "
                                                  "PRAGMA journal_size_limit = %2")
                                       .arg(kMmapSize)
                                       .arg(kWalSizeLimit));
    }

    // Every mapped page of the file counts in the process's memory for as long as the mapping
    // stands, though the system keeps those pages cached anyway. Unmapping it (the window is
    // mapped again, untouched, by the next read) leaves only what a read touches next, at the cost
    // of a minor fault per page. SQLite keeps the mapping while a statement holds a page of it.
    void releaseMappedPages()
    {
        try {
            m_connection.executeScript(QStringLiteral("PRAGMA mmap_size = 0; PRAGMA mmap_size = %1").arg(kMmapSize));
        } catch (const std::exception &e) {
            log::warning("⚠️", kComponent, QStringLiteral("释放文件映射失败: ") + describe(e));
        }
    }

    // Checkpoints leave the writer: after a commit that leaves walCheckpointFrames or more frames in
    // the WAL another connection copies them back (PASSIVE). Should the WAL grow past walLimitFrames
    // (the copy cannot keep up, or a reader holds old frames), the writer itself runs a RESTART
    // checkpoint, which waits for readers within the busy timeout. A single large commit into a WAL
    // that held little else (a rule run that rewrites a thousand rows with their bodies) is neither:
    // it is copied beside the writer too, and the limit counts the frames beyond it. So is a second
    // one written while the first is copied; beyond that, the writer restarts the WAL itself.
    static int onWalCommit(void *context, sqlite3 *db, const char *schema, int frames)
    {
        auto *self = static_cast<Worker *>(context);
        if (self->m_holdCopies)
            return SQLITE_OK;
        const int last = std::exchange(self->m_walFrames, frames);
        // Fewer frames than after the last commit: this one started the WAL over.
        const int before = frames < last ? 0 : last;
        if (before < walLimitFrames) {
            self->m_walHandedOver = 0;
            self->m_walLargeCommits = 0;
        }
        if (frames < walCheckpointFrames || !self->m_checkpointer)
            return SQLITE_OK;
        WalCheckpointer &copier = *self->m_checkpointer;
        if (frames - self->m_walHandedOver >= walLimitFrames && before - self->m_walHandedOver < walCheckpointFrames &&
            self->m_walLargeCommits < kWalLargeCommits && copier.progress() != WalCheckpointer::Progress::behind) {
            self->m_walHandedOver += frames - before;
            ++self->m_walLargeCommits;
        }
        if (frames - self->m_walHandedOver < walLimitFrames) {
            copier.request();
            return SQLITE_OK;
        }
        int rc = SQLITE_OK;
        copier.runAlone(self->m_options.busyTimeoutMs,
                        [&] { rc = checkpointDatabase(db, schema, SQLITE_CHECKPOINT_RESTART); });
        if (rc == SQLITE_OK)
            self->m_walFrames = 0; // the next write starts the WAL over
        else
            copier.request();
        return SQLITE_OK;
    }

    void startCheckpointer()
    {
        if (m_path == QLatin1String(":memory:"))
            return;
        m_checkpointer = std::make_unique<WalCheckpointer>(
            m_path, m_options.busyTimeoutMs, m_options.beforeWalTrim, m_options.afterWalCopy, [this] { enqueueCut(); },
            m_holdCopies);
        sqlite3_wal_hook(m_connection.handle(), &Worker::onWalCommit, this);
    }

    // From the checkpointer's thread. Not queued once the worker is closing (it drains what is
    // queued before it ends, and a cut then is no use).
    void enqueueCut()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closing)
                return;
            m_jobs.push_back([this] { cutWal(); });
        }
        m_wake.notify_one();
    }

    // Worker thread: starts the WAL over from this connection (its frames are copied already, the
    // few written since are copied now). It never waits for a reader or another writer: that is
    // tried again later.
    void cutWal()
    {
        if (!m_checkpointer)
            return;
        int rc = SQLITE_BUSY;
        if (m_state == State::open && !m_sharedOpen && !m_holdCopies) {
            sqlite3_busy_timeout(m_connection.handle(), 0);
            m_checkpointer->runAlone(kCutWaitMs, [&] {
                rc = checkpointDatabase(m_connection.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE);
            });
            sqlite3_busy_timeout(m_connection.handle(), m_options.busyTimeoutMs);
        }
        m_checkpointer->cutDone(rc != SQLITE_BUSY && rc != SQLITE_LOCKED);
    }

    void failOpen(const QString &error)
    {
        log::error("❌", kComponent, QStringLiteral("初始化数据库失败: ") + error);
        setOpenError(error);
        m_state = State::notOpened;
    }

    // Written on this thread when a reopen fails, read by any thread that asks why.
    void setOpenError(const QString &error)
    {
        std::lock_guard lock(m_faultMutex);
        m_openError = error;
    }

    Options m_options;
    SqliteConnection m_connection;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_closing = false;
    std::chrono::steady_clock::time_point m_lastWrite = std::chrono::steady_clock::now(); // worker thread only
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    // Worker thread only: the frames in the WAL after this connection's last commit; of them, those
    // of the large commits handed to the checkpointer since the WAL last started over, and how many
    // such commits there were.
    int m_walFrames = 0;
    int m_walHandedOver = 0;
    int m_walLargeCommits = 0;
    // Worker thread only: the shared transaction of tryWriteSharingCommitAsync jobs.
    bool m_sharedOpen = false;
    std::chrono::steady_clock::time_point m_sharedSince;
    std::vector<std::function<void(std::exception_ptr)>> m_sharedAnswers;

public:
    // Worker thread only. Starts true: a file may hold notes from a process that ended first.
    bool m_indexBehind = true;
    // Worker thread only: the WAL is to be emptied once the writes are indexed.
    bool m_walTrimDue = false;
    // Worker thread only: a job ran since the page cache was last given back.
    bool m_cacheInUse = false;
};

EmailDatabase &EmailDatabase::shared()
{
    static EmailDatabase instance{Options{}};
    return instance;
}

QString EmailDatabase::intendedPath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/pellor/Email/email.db");
}

std::optional<EmailDatabaseError> EmailDatabase::fault() const
{
    if (isOpen())
        return std::nullopt;
    std::lock_guard lock(m_worker->m_faultMutex);
    if (!m_worker->m_fault)
        return std::nullopt;
    return EmailDatabaseError(*m_worker->m_fault, m_worker->m_faultDetail);
}

std::optional<EmailDatabaseError> EmailDatabase::writeFault() const
{
    if (!isOpen() || !m_worker->m_diskFull)
        return std::nullopt;
    return EmailDatabaseError(EmailDatabaseError::Code::diskFull);
}

void EmailDatabase::onWriteFaultChanged(std::function<void()> handler)
{
    std::lock_guard lock(m_worker->m_writeFaultMutex);
    m_worker->m_writeFaultHandlers.push_back(std::move(handler));
}

void EmailDatabase::onDamageFound(std::function<void()> handler)
{
    std::lock_guard lock(m_worker->m_damageHandlersMutex);
    m_worker->m_damageHandlers.push_back(std::move(handler));
}

QString EmailDatabase::defaultPath(QString *error)
{
    const paths::PathResult dir = paths::dataDir(QStringLiteral("pellor/Email"));
    if (!dir.ok()) {
        if (error)
            *error = dir.error;
        return QString();
    }
    return dir.path + QStringLiteral("/email.db");
}

EmailDatabase::EmailDatabase(Options options) : m_worker(std::make_unique<Worker>(std::move(options))) {}

EmailDatabase::EmailDatabase(const QString &path) : EmailDatabase(Options{path, 5000, {}}) {}

EmailDatabase::~EmailDatabase() = default;

bool EmailDatabase::isOpen() const
{
    return m_worker->m_state == Worker::State::open;
}

QString EmailDatabase::path() const
{
    return m_worker->m_path;
}

QString EmailDatabase::openError() const
{
    return isOpen() ? QString() : m_worker->openErrorText();
}

void EmailDatabase::runSync(Mode mode, Job job)
{
    if (m_worker->onWorkerThread())
        throw std::logic_error("EmailDatabase: a database closure must not call the database again");
    std::promise<std::exception_ptr> done;
    auto result = done.get_future();
    Worker *worker = m_worker.get();
    m_worker->enqueue([worker, mode, &job, &done] {
        std::exception_ptr error;
        try {
            worker->runJob(mode, job);
        } catch (...) {
            error = std::current_exception();
        }
        worker->answer(mode, error, [&done](std::exception_ptr e) { done.set_value(e); });
    });
    if (const std::exception_ptr error = result.get())
        std::rethrow_exception(error);
}

QFuture<std::exception_ptr> EmailDatabase::runAsync(Mode mode, Job job)
{
    auto promise = std::make_shared<QPromise<std::exception_ptr>>();
    QFuture<std::exception_ptr> future = promise->future();
    promise->start();
    if (m_worker->onWorkerThread()) {
        promise->addResult(std::make_exception_ptr(
            std::logic_error("EmailDatabase: a database closure must not call the database again")));
        promise->finish();
        return future;
    }
    if (!isOpen()) {
        // Checked on the calling thread, as the async operations begin there.
        try {
            m_worker->runJob(mode, job);
        } catch (...) {
            promise->addResult(std::current_exception());
        }
        promise->finish();
        return future;
    }
    Worker *worker = m_worker.get();
    m_worker->enqueue([worker, mode, job = std::move(job), promise] {
        std::exception_ptr error;
        try {
            worker->runJob(mode, job);
        } catch (...) {
            error = std::current_exception();
        }
        worker->answer(mode, error, [promise](std::exception_ptr e) {
            promise->addResult(e);
            promise->finish();
        });
    });
    return future;
}

void EmailDatabase::catchUpSearchIndex()
{
    Worker *worker = m_worker.get();
    runSync(Mode::plain, [worker](SqliteConnection &) {
        while (worker->indexSlice()) {
        }
        worker->m_indexBehind = false;
    });
}

void EmailDatabase::watchOtherConnections(std::chrono::milliseconds interval, std::function<void()> handler)
{
    Worker *worker = m_worker.get();
    auto install = [worker, interval, handler = std::move(handler)]() mutable {
        worker->m_watchHandler = std::move(handler);
        worker->m_watchInterval = worker->m_watchHandler ? interval : std::chrono::milliseconds(0);
        worker->m_seenVersion = -1;
        // The first reading is the base the later ones are compared with.
        worker->watchOtherConnections();
    };
    if (m_worker->onWorkerThread())
        install();
    else
        m_worker->enqueue(std::move(install));
}

void EmailDatabase::performMaintenance(bool vacuum)
{
    if (!isOpen())
        return;
    Worker *worker = m_worker.get();
    m_worker->enqueue([worker, vacuum] {
        if (worker->closing())
            return;
        try {
            worker->runJob(Mode::write, [](SqliteConnection &c) { c.execute(QStringLiteral("PRAGMA optimize")); });
            log::info("✅", kComponent, QStringLiteral("PRAGMA optimize 完成"));
            if (vacuum) {
                // SQLite refuses VACUUM inside a transaction.
                worker->runJob(Mode::plain, [](SqliteConnection &c) { c.execute(QStringLiteral("VACUUM")); });
                log::info("✅", kComponent, QStringLiteral("VACUUM 完成"));
                // What it noted is indexed by the worker once idle, as after any write.
                worker->runJob(Mode::write, [](SqliteConnection &c) { EmailDatabase::noteStaleSearchDocuments(c); });
            }
        } catch (const std::exception &e) {
            log::warning("⚠️", kComponent, QStringLiteral("后台优化失败: ") + describe(e));
        }
    });
}

} // namespace orvelle
