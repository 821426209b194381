#pragma once
// One SQLite connection (RAII over sqlite3*), move-only. Owns a cache of prepared statements keyed
// by SQL text. Not thread-safe: one thread at a time (the database owner serialises access).
// Errors throw SqliteError (see sqlite_value.h). A database file created here gets mode 0600;
// SQLite gives its journal and WAL files the same mode.
// Defaults are SQLite's own: no busy timeout, rollback journal, foreign keys off, until the
// owner calls setBusyTimeout(), enableWalMode(), setForeignKeysEnabled(). The functions of
// sqlite_functions.h are there from the opening on.
#include "platform/sqlite_statement.h"

#include <functional>
#include <memory>
#include <unordered_map>

namespace orvelle {

enum class SqliteOpenMode { readOnly, readWrite, readWriteCreate };

struct SqliteColumnInfo {
    int cid = 0;
    QString name;
    QString type;          // declared type as written, e.g. "TEXT"
    bool notNull = false;
    SqliteValue defaultValue; // the default's SQL text, or NULL when none
    int primaryKeyIndex = 0;  // 1-based position in the primary key, 0 when not part of it
};

struct SqliteIndexInfo {
    QString name;
    bool unique = false;
    QString origin;   // "c" CREATE INDEX, "u" UNIQUE constraint, "pk" PRIMARY KEY
    bool partial = false;
    QStringList columns;
};

enum class SqliteTransactionKind { deferred, immediate, exclusive };

// "?,?,…,?" with n marks, for an IN list of bound values.
QString sqlPlaceholders(qsizetype n);

class SqliteConnection
{
public:
    SqliteConnection();
    // Opens (and for readWriteCreate creates) the file; ":memory:" opens a private in-memory database.
    explicit SqliteConnection(const QString &path, SqliteOpenMode mode = SqliteOpenMode::readWriteCreate);
    SqliteConnection(SqliteConnection &&other) noexcept;
    SqliteConnection &operator=(SqliteConnection &&other) noexcept;
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;
    ~SqliteConnection();

    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }
    bool isReadOnly() const;
    void close(); // finalises cached statements first

    // Settings the owner applies once after opening.
    void setBusyTimeout(int milliseconds);
    void enableWalMode();          // throws when the journal mode did not become "wal"
    QString journalMode();
    void setForeignKeysEnabled(bool enabled);
    bool foreignKeysEnabled();

    // While on, every statement that would write fails with SQLITE_READONLY, as under
    // PRAGMA query_only, which is not used because each change of it expires every prepared
    // statement of the connection (the cached ones are then compiled again on their next use).
    void setQueryOnly(bool on);
    bool isQueryOnly() const { return m_queryOnly && *m_queryOnly; }

    // Runs one or more statements without parameters (schema scripts).
    void executeScript(const QString &sql);
    // One statement with arguments; execute() discards rows, query() returns them.
    void execute(const QString &sql, const SqliteArguments &arguments = {});
    QList<SqliteRow> query(const QString &sql, const SqliteArguments &arguments = {});
    std::optional<SqliteRow> queryOne(const QString &sql, const SqliteArguments &arguments = {});
    // First column of the first row; NULL when there is no row.
    SqliteValue scalar(const QString &sql, const SqliteArguments &arguments = {});

    SqliteStatement prepare(const QString &sql);
    // The connection's cached statement for this SQL, reset and with bindings cleared. The reference
    // stays valid until close(); do not use one cached statement in two places at once.
    SqliteStatement &cached(const QString &sql);
    int cachedStatementCount() const { return int(m_cache.size()); }

    qint64 lastInsertRowId() const;
    int changes() const;          // rows changed by the most recent INSERT/UPDATE/DELETE
    bool inTransaction() const;   // false in autocommit mode

    // Rows written to one table of the main database through this connection, as SQLite reports
    // them: rowid tables only; rows written by triggers and foreign-key actions count, an UPDATE
    // that stores the same values counts, and so do rows of a transaction rolled back later. A
    // DELETE without WHERE of a table without triggers or foreign keys is not reported (SQLite
    // erases such a table whole). Counted from countRowWrites() on.
    struct RowWrites {
        quint64 inserts = 0;
        quint64 updates = 0;
        quint64 deletes = 0;
        bool operator==(const RowWrites &) const = default;
    };
    void countRowWrites();
    RowWrites rowWrites(const QString &table) const;
    // Runs write with its rows left out of the counts: for columns no reader of the counts shows.
    void withoutCountingRows(const std::function<void()> &write);

    // Introspection (PRAGMA table_list is not in every SQLite, so tables come from sqlite_schema).
    QStringList tableNames();     // user tables, sorted, without sqlite_* tables
    bool tableExists(const QString &table);
    QList<SqliteColumnInfo> columns(const QString &table);  // PRAGMA table_info
    bool columnExists(const QString &table, const QString &column);
    QList<SqliteIndexInfo> indexes(const QString &table);   // PRAGMA index_list + index_info

    // Runs fn(*this) inside a transaction; commits when it returns, rolls back and rethrows when
    // it throws. Not nestable (a second BEGIN fails).
    template<typename Fn>
    auto transaction(Fn &&fn, SqliteTransactionKind kind = SqliteTransactionKind::immediate)
        -> decltype(fn(*this));

    struct sqlite3 *handle() const { return m_db; }

private:
    [[noreturn]] void fail(int rc, const QString &sql = QString()) const;

    struct sqlite3 *m_db = nullptr;
    QString m_path;
    struct KeyHash {
        size_t operator()(const QString &s) const noexcept { return qHash(s); }
    };
    std::unordered_map<QString, std::unique_ptr<SqliteStatement>, KeyHash> m_cache;
    std::shared_ptr<bool> m_queryOnly = std::make_shared<bool>(false);
    struct RowWriteCounts;
    std::unique_ptr<RowWriteCounts> m_rowWrites; // on the heap: SQLite keeps its address
};

// BEGIN on construction; ROLLBACK on destruction unless commit() succeeded.
class SqliteTransaction
{
public:
    explicit SqliteTransaction(SqliteConnection &connection,
                               SqliteTransactionKind kind = SqliteTransactionKind::immediate);
    SqliteTransaction(const SqliteTransaction &) = delete;
    SqliteTransaction &operator=(const SqliteTransaction &) = delete;
    ~SqliteTransaction();

    void commit();
    void rollback();
    bool isActive() const { return m_active; }

private:
    SqliteConnection &m_connection;
    bool m_active = false;
};

// While it lives, a statement of the connection that runs past the limit stops with
// SQLITE_INTERRUPT (SqliteError::isInterrupted()), so a costly query ends with an error instead of
// holding the database. One per connection at a time; same thread as the statements.
class SqliteTimeLimit
{
public:
    SqliteTimeLimit(SqliteConnection &connection, int milliseconds);
    SqliteTimeLimit(const SqliteTimeLimit &) = delete;
    SqliteTimeLimit &operator=(const SqliteTimeLimit &) = delete;
    ~SqliteTimeLimit();

private:
    static int check(void *self);
    SqliteConnection &m_connection;
    qint64 m_deadline; // milliseconds on the monotonic clock
};

template<typename Fn>
auto SqliteConnection::transaction(Fn &&fn, SqliteTransactionKind kind) -> decltype(fn(*this))
{
    SqliteTransaction guard(*this, kind);
    if constexpr (std::is_void_v<decltype(fn(*this))>) {
        fn(*this);
        guard.commit();
    } else {
        auto result = fn(*this);
        guard.commit();
        return result;
    }
}

} // namespace orvelle
