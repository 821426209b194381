#pragma once
// EmailDatabase: the one access object of the mail database file email.db
// ($XDG_DATA_HOME/pellor/Email/email.db, folders 0700, file 0600; never under /tmp).
//
// Serialisation: one SQLite connection owned by a dedicated worker thread. Every operation, sync
// or async, is a job on that thread's FIFO queue, so work runs one piece at a time in the order it
// arrived. Sync callers (any thread, e.g. the MCP server's) block until their job has run; async
// callers (QCoro tasks on a thread with an event loop, normally the main thread) resume on their
// own thread. A closure runs on the worker thread, gets the connection and must never call this
// object again (that would wait for itself; it throws std::logic_error instead).
//
// The connection runs with foreign keys on, WAL and a 5000 ms busy timeout, because the app and
// `orvelle --mcp-stdio` share the file. The schema setup (createTables) runs once at opening inside
// one write transaction; when it fails it is retried once, and if it fails again the database is
// unusable: every operation throws EmailDatabaseError::unusable (never used on the old schema).
// When the file cannot be opened every operation throws notInitialized.
//
// write(): one IMMEDIATE transaction, committed when the closure returns, rolled back and the
// closure's error rethrown when it throws. read(): one deferred transaction in which the connection
// refuses statements that write, so a write statement fails; its statements see one consistent state. tryWriteSharingCommitAsync():
// a savepoint in a write transaction shared with the jobs right after it (see there).
// The destructor runs the jobs still queued, then stops the worker.
#include "database/email_database_error.h"
#include "platform/result.h"
#include "platform/sqlite_connection.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace orvelle {

template<typename T>
using DatabaseJobResult = Result<std::conditional_t<std::is_void_v<T>, std::monostate, T>, DatabaseJobError>;

class EmailDatabase
{
public:
    struct Options {
        QString path;             // empty: the default place (defaultPath())
        int busyTimeoutMs = 5000;
        // Test seam: called on the worker thread before each schema setup attempt (1, then 2).
        std::function<void(int attempt)> beforeSetupAttempt;
        // Test seam: called before each attempt to empty a WAL that grew large, on the thread
        // that empties it.
        std::function<void()> beforeWalTrim;
        // Test seam: called after each copy of the WAL back into the file, on the thread that copies.
        std::function<void()> afterWalCopy;
        // Test and bench seam: called on the database thread as each run of a statement ends, with
        // its SQL text and the nanoseconds from its first step to its end.
        std::function<void(const char *sql, qint64 nanoseconds)> onStatement;
    };

    // The process-wide database on the default path, opened at first use by whichever thread
    // comes first; lives until the process ends.
    static EmailDatabase &shared();
    // <XDG data home>/pellor/Email/email.db; creates the folders (0700). Error text when there is
    // no usable place.
    static QString defaultPath(QString *error = nullptr);

    explicit EmailDatabase(Options options);
    explicit EmailDatabase(const QString &path);
    ~EmailDatabase();
    EmailDatabase(const EmailDatabase &) = delete;
    EmailDatabase &operator=(const EmailDatabase &) = delete;

    // True while the connection is open and usable.
    bool isOpen() const;
    // Full path of the file (dbPath); set before opening, also when opening then failed.
    QString path() const;
    // Why the database is not open (empty when open).
    QString openError() const;
    // The fault a person can act on (damaged file, read-only profile, full disk) while the database
    // is not open; its description() is the sentence to show. A full disk or a read-only folder is
    // tried again by the next operation once a few seconds passed, so it clears by itself.
    std::optional<EmailDatabaseError> fault() const;
    // While the database is open: writes that need room are refused by a full disk (the diskFull
    // fault; reads go on). Cleared by the first write that goes in once there is room again.
    std::optional<EmailDatabaseError> writeFault() const;
    // Calls the handler (on the database's thread) each time writeFault() comes or goes, for as
    // long as the database exists.
    void onWriteFaultChanged(std::function<void()> handler);
    // Calls the handler (on the database's thread) when the file, open until then, is found
    // damaged by the full check that runs beside the work a moment after an open that left it out
    // (or at once, after a job met a damaged page). From then on fault() holds the damaged fault,
    // as for a file that failed its check at open, and nothing more is written into the file.
    void onDamageFound(std::function<void()> handler);
    // Where the default file would be (without creating any folder).
    static QString intendedPath();

    template<typename Fn>
    auto write(Fn &&fn) -> std::invoke_result_t<Fn &, SqliteConnection &>
    {
        return runTyped(Mode::write, std::forward<Fn>(fn));
    }
    template<typename Fn>
    auto read(Fn &&fn) -> std::invoke_result_t<Fn &, SqliteConnection &>
    {
        return runTyped(Mode::read, std::forward<Fn>(fn));
    }
    // Same work as write()/read() off the calling thread; the awaiting coroutine resumes on its
    // own thread with the value or the error. Only the queue is touched after the call returns.
    template<typename Fn>
    auto writeAsync(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &, SqliteConnection &>>
    {
        return runTypedAsync(Mode::write, std::move(fn));
    }
    template<typename Fn>
    auto readAsync(Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &, SqliteConnection &>>
    {
        return runTypedAsync(Mode::read, std::move(fn));
    }

    // writeAsync/readAsync with the job's error as a value instead of an exception.
    template<typename Fn>
    auto tryWriteAsync(Fn fn) -> QCoro::Task<DatabaseJobResult<std::invoke_result_t<Fn &, SqliteConnection &>>>
    {
        return captureError(writeAsync(std::move(fn)));
    }
    template<typename Fn>
    auto tryReadAsync(Fn fn) -> QCoro::Task<DatabaseJobResult<std::invoke_result_t<Fn &, SqliteConnection &>>>
    {
        return captureError(readAsync(std::move(fn)));
    }
    // tryWriteAsync for one of a run of bulk writes (the parts of a sync): the job runs in a
    // savepoint of a write transaction that the jobs queued right after it share, committed once no
    // job follows within a moment (or the transaction has run for a while, or another kind of write
    // or a plain job comes). Its answer comes after that commit, so a job never counts as saved
    // before it is; a job that throws is rolled back alone. Reads in between see its rows.
    template<typename Fn>
    auto tryWriteSharingCommitAsync(Fn fn)
        -> QCoro::Task<DatabaseJobResult<std::invoke_result_t<Fn &, SqliteConnection &>>>
    {
        return captureError(runTypedAsync(Mode::sharedCommitWrite, std::move(fn)));
    }

    // Returns at once. From then on the database thread checks every `interval` (while idle, and
    // between jobs when they keep coming) whether another connection, normally the other process
    // on the same file, committed since the last check (PRAGMA data_version), and if so calls
    // `handler` on the database thread; the handler must not call this object and should only
    // post to its own thread. An empty handler ends the watch. The check itself is no job: it
    // neither waits behind the queue nor keeps the page cache from being given back.
    void watchOtherConnections(std::chrono::milliseconds interval, std::function<void()> handler);

    // Returns at once. Queues "PRAGMA optimize" (in a write transaction) and, when vacuum is true,
    // "VACUUM" outside any transaction, then the check of the search documents against the rows
    // (noteStaleSearchDocuments); logs each success, or one warning line on failure. Does
    // nothing when the database is not open; skipped when the object is being destroyed.
    void performMaintenance(bool vacuum);

    // The whole schema setup, in its fixed order (inside the caller's write transaction).
    static void createTables(SqliteConnection &db);
    // The migration block of createTables; called only by it.
    static void migrate(SqliteConnection &db);
    // Indexes up to `limit` of the messages noted in email_messages_fts_pending for search and
    // clears their notes (inside the caller's write transaction); returns how many it took.
    static int indexPendingSearchDocuments(SqliteConnection &db, int limit);
    // Notes for indexing every rowid whose search document is missing, differs from its row's
    // texts or has no row (inside the caller's write transaction); returns how many it noted. A
    // pass over every message and document: for after a VACUUM, which could renumber the rows.
    static qint64 noteStaleSearchDocuments(SqliteConnection &db);
    // Indexes every noted message now, in slices (one write transaction each). The worker does the
    // same by itself whenever it has been idle for a moment; this is for callers that must see the
    // index itself complete (maintenance, tests, benchmarks).
    void catchUpSearchIndex();

private:
    enum class Mode { read, write, plain, sharedCommitWrite };
    using Job = std::function<void(SqliteConnection &)>;

    // Runs job on the worker and waits; rethrows the job's error.
    void runSync(Mode mode, Job job);
    // Queues job; the future holds the job's error (null on success).
    QFuture<std::exception_ptr> runAsync(Mode mode, Job job);

    template<typename R>
    struct Slot {
        std::optional<R> value;
    };

    template<typename Fn>
    auto runTyped(Mode mode, Fn &&fn) -> std::invoke_result_t<Fn &, SqliteConnection &>
    {
        using R = std::invoke_result_t<Fn &, SqliteConnection &>;
        if constexpr (std::is_void_v<R>) {
            runSync(mode, [&fn](SqliteConnection &c) { fn(c); });
        } else {
            std::optional<R> result;
            runSync(mode, [&fn, &result](SqliteConnection &c) { result.emplace(fn(c)); });
            return std::move(*result);
        }
    }

    template<typename Fn>
    static QCoro::Task<std::invoke_result_t<Fn &, SqliteConnection &>> awaitTyped(QFuture<std::exception_ptr> future,
                                                                                  std::shared_ptr<void> slot)
    {
        using R = std::invoke_result_t<Fn &, SqliteConnection &>;
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*static_cast<Slot<R> *>(slot.get())->value);
    }

    template<typename Fn>
    auto runTypedAsync(Mode mode, Fn fn) -> QCoro::Task<std::invoke_result_t<Fn &, SqliteConnection &>>
    {
        using R = std::invoke_result_t<Fn &, SqliteConnection &>;
        if constexpr (std::is_void_v<R>) {
            auto shared = std::make_shared<Fn>(std::move(fn));
            return awaitTyped<Fn>(runAsync(mode, [shared](SqliteConnection &c) { (*shared)(c); }), nullptr);
        } else {
            auto slot = std::make_shared<Slot<R>>();
            auto shared = std::make_shared<Fn>(std::move(fn));
            QFuture<std::exception_ptr> f =
                runAsync(mode, [shared, slot](SqliteConnection &c) { slot->value.emplace((*shared)(c)); });
            return awaitTyped<Fn>(std::move(f), slot);
        }
    }

    template<typename R> static QCoro::Task<DatabaseJobResult<R>> captureError(QCoro::Task<R> job)
    {
        try {
            if constexpr (std::is_void_v<R>) {
                co_await std::move(job);
                co_return DatabaseJobResult<R>(std::monostate{});
            } else {
                co_return DatabaseJobResult<R>(co_await std::move(job));
            }
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            co_return DatabaseJobResult<R>(DatabaseJobError{describe(error), error});
        }
    }

    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace orvelle
