/*
 * Turns SQL text into rows or a thrown SqliteError over one sqlite3 handle. The one-call helpers
 * run through cached(), which compiles a text once and resets it before each use, while scripts
 * and transaction commands go through executeScript(). prepare() hands each statement the
 * connection's query-only flag, and executeScript() checks the same flag itself. The transaction
 * guard and the time limit refer back to the connection, so it must outlive them and stay where it
 * is.
 */
#include "platform/sqlite_connection.h"

#include "platform/sqlite_functions.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

namespace orvelle {

// For n = 3 the pieces are "?", ",?" and ",?", giving "?,?,?": 2n - 1 characters, within the 2n
// reserved. For n = 0 the result is empty.
QString sqlPlaceholders(qsizetype n)
{
    QString marks;
    marks.reserve(n * 2);
    for (qsizetype i = 0; i < n; ++i)
        marks += i ? QStringLiteral(",?") : QStringLiteral("?");
    return marks;
}

namespace {

// SQLite creates a new file with 0644 (less the umask); create it first so it is private from the
// start. SQLite then gives journal and WAL files the mode of the database file.
void precreatePrivateFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes this fail on an existing file, which keeps its mode and content. It also means
    // no second descriptor is opened on a live database: closing one would drop the POSIX locks
    // this process holds on it. A failure is ignored here because sqlite3_open_v2() goes on to the
    // same path and reports its own error. The empty file left behind is a valid new database to
    // SQLite.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// An empty path counts as memory too, where SQLite itself would make a temporary file on disk. The
// constructor opens all these forms as plain ":memory:", so anything after the "file::memory:"
// prefix is dropped.
bool isMemoryPath(const QString &path)
{
    return path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file::memory:"));
}

// Doubling the inner quotes keeps the name one identifier: a"b becomes "a""b".
QString quotedIdentifier(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

struct SqliteConnection::RowWriteCounts {
    std::unordered_map<std::string, RowWrites> byTable;
    // SQLite passes its own table name, the same pointer for a run of rows of one table.
    const char *lastName = nullptr;
    // Points into byTable. An unordered_map keeps its elements in place when it grows, so the
    // pointer stays good as tables are added.
    RowWrites *last = nullptr;
    // Rows reported while this is set are dropped, not made up for later.
    bool paused = false;

    // SQLite calls this from within sqlite3_step() for each row, so it must not use the
    // connection; it only touches the counts. Rows of temporary and attached databases are left
    // out.
    static void note(void *self, int op, const char *database, const char *table, sqlite3_int64)
    {
        auto *counts = static_cast<RowWriteCounts *>(self);
        if (counts->paused || std::strcmp(database, "main") != 0)
            return;
        if (table != counts->lastName) {
            counts->last = &counts->byTable[table];
            counts->lastName = table;
        }
        switch (op) {
        case SQLITE_INSERT:
            ++counts->last->inserts;
            break;
        case SQLITE_UPDATE:
            ++counts->last->updates;
            break;
        case SQLITE_DELETE:
            ++counts->last->deletes;
            break;
        default:
            break;
        }
    }
};

SqliteConnection::SqliteConnection() = default;

SqliteConnection::SqliteConnection(const QString &path, SqliteOpenMode mode) : m_path(path)
{
    // NOMUTEX leaves out SQLite's own lock on the connection, so the rule of one thread at a time
    // rests on the caller.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case SqliteOpenMode::readOnly: flags |= SQLITE_OPEN_READONLY; break;
    case SqliteOpenMode::readWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case SqliteOpenMode::readWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    // Without the memory check a real file named ":memory:" would appear in the working directory.
    if (mode == SqliteOpenMode::readWriteCreate && !isMemoryPath(path))
        precreatePrivateFile(path);
    const QByteArray native = isMemoryPath(path) ? QByteArray(":memory:") : QFile::encodeName(path);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(native.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int extended = db ? sqlite3_extended_errcode(db) : rc;
        // A failed open usually still yields a handle that must be closed. The message and
        // extended code are read above, before it goes.
        sqlite3_close_v2(db);
        throw SqliteError(rc & 0xff, extended, QStringLiteral("cannot open \"%1\": %2").arg(path, message));
    }
    sqlite3_extended_result_codes(db, 1);
    if (const int registered = registerSqlFunctions(db); registered != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so the handle is closed by hand.
        // m_db is set only once nothing more can fail.
        sqlite3_close_v2(db);
        throw SqliteError(
            registered, registered,
            QStringLiteral("cannot open \"%1\": %2").arg(path, QString::fromUtf8(sqlite3_errstr(registered))));
    }
    m_db = db;
}

// The cached statements move along with the handle they were compiled for, and the counts keep
// their heap address, which SQLite still holds for the hook. The source gets a fresh flag rather
// than a null one, because setQueryOnly() and journalMode() dereference it.
SqliteConnection::SqliteConnection(SqliteConnection &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_path(std::move(other.m_path)), m_cache(std::move(other.m_cache)),
      m_queryOnly(std::exchange(other.m_queryOnly, std::make_shared<bool>(false))),
      m_rowWrites(std::move(other.m_rowWrites))
{
}

SqliteConnection &SqliteConnection::operator=(SqliteConnection &&other) noexcept
{
    if (this != &other) {
        // Must come before the members are overwritten: the old statements and hook belong to the
        // old handle. The self check above keeps this from closing the very handle being moved.
        close();
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
        m_cache = std::move(other.m_cache);
        m_queryOnly = std::exchange(other.m_queryOnly, std::make_shared<bool>(false));
        m_rowWrites = std::move(other.m_rowWrites);
    }
    return *this;
}

SqliteConnection::~SqliteConnection()
{
    close();
}

// Can be called repeatedly. A statement from prepare() may still be alive at this point;
// sqlite3_close_v2() then puts off the real closing until that statement is finalised.
void SqliteConnection::close()
{
    m_cache.clear();
    if (m_db) {
        // Since the handle can live on after this call, the hook has to go before the counts it
        // points to are freed below.
        sqlite3_update_hook(m_db, nullptr, nullptr);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_rowWrites.reset();
}

// Call it directly after the failing SQLite call, as another call on the handle may replace the
// message. The low byte of rc is the primary code: 1555 (SQLITE_CONSTRAINT_PRIMARYKEY) is 6 * 256
// + 19, giving 19, SQLITE_CONSTRAINT.
void SqliteConnection::fail(int rc, const QString &sql) const
{
    const int extended = m_db ? sqlite3_extended_errcode(m_db) : rc;
    const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw SqliteError(rc & 0xff, extended, message, sql);
}

// A second call keeps the running totals. SQLite has one update hook per connection, so another
// hook set on the handle would end the counting.
void SqliteConnection::countRowWrites()
{
    if (!m_db || m_rowWrites)
        return;
    m_rowWrites = std::make_unique<RowWriteCounts>();
    sqlite3_update_hook(m_db, &RowWriteCounts::note, m_rowWrites.get());
}

void SqliteConnection::withoutCountingRows(const std::function<void()> &write)
{
    if (!m_rowWrites) {
        write();
        return;
    }
    // write must not close or move the connection, since m_rowWrites is used again afterwards. The
    // catch lifts the pause as well, or a failed write would stop the counting for good.
    m_rowWrites->paused = true;
    try {
        write();
    } catch (...) {
        m_rowWrites->paused = false;
        throw;
    }
    m_rowWrites->paused = false;
}

// The name must match the schema's spelling, including case, unlike in SQL. A table with no rows
// counted gives zeros.
SqliteConnection::RowWrites SqliteConnection::rowWrites(const QString &table) const
{
    if (!m_rowWrites)
        return {};
    const auto it = m_rowWrites->byTable.find(table.toStdString());
    return it == m_rowWrites->byTable.end() ? RowWrites() : it->second;
}

// Tells how SQLite opened the main database, not whether query-only is on. It can be true after
// readWrite, since SQLite falls back to read-only when the file cannot be written.
bool SqliteConnection::isReadOnly() const
{
    return m_db && sqlite3_db_readonly(m_db, "main") == 1;
}

void SqliteConnection::setBusyTimeout(int milliseconds)
{
    const int rc = sqlite3_busy_timeout(m_db, milliseconds);
    if (rc != SQLITE_OK)
        fail(rc);
}

void SqliteConnection::enableWalMode()
{
    const QString mode = scalar(QStringLiteral("PRAGMA journal_mode=WAL")).toText();
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        throw SqliteError(SQLITE_ERROR, SQLITE_ERROR,
                          QStringLiteral("journal mode is \"%1\", WAL was refused").arg(mode));
}

QString SqliteConnection::journalMode()
{
    // SQLite counts every journal_mode statement as one that may write, but asking only reads:
    // it runs on a query-only connection too.
    struct Restore {
        bool &flag;
        // Copied before the flag is cleared below, and put back by the destructor even when
        // scalar() throws.
        bool was;
        ~Restore() { flag = was; }
    } restore{*m_queryOnly, *m_queryOnly};
    *m_queryOnly = false;
    return scalar(QStringLiteral("PRAGMA journal_mode")).toText().toLower();
}

void SqliteConnection::setForeignKeysEnabled(bool enabled)
{
    executeScript(enabled ? QStringLiteral("PRAGMA foreign_keys=ON") : QStringLiteral("PRAGMA foreign_keys=OFF"));
}

bool SqliteConnection::foreignKeysEnabled()
{
    return scalar(QStringLiteral("PRAGMA foreign_keys")).toInteger() == 1;
}

// Writes through the pointer instead of replacing it, because prepare() passes this same pointer
// to the statements.
void SqliteConnection::setQueryOnly(bool on)
{
    *m_queryOnly = on;
}

// Both paths stop at the first error, and the statements before it have already run. A script that
// must apply as a whole needs a transaction around it.
void SqliteConnection::executeScript(const QString &sql)
{
    if (!m_db)
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, QStringLiteral("connection is closed"), sql);
    if (isQueryOnly()) {
        // Statement by statement, so that each is checked before it runs.
        const QByteArray utf8 = sql.toUtf8();
        const char *next = utf8.constData();
        const char *end = next + utf8.size();
        while (next < end) {
            sqlite3_stmt *raw = nullptr;
            const char *tail = nullptr;
            const int rc = sqlite3_prepare_v2(m_db, next, int(end - next), &raw, &tail);
            if (rc != SQLITE_OK)
                fail(rc, sql);
            // Advanced before the check for an empty statement; otherwise the continue would
            // compile the same blanks forever.
            next = tail ? tail : end;
            if (!raw)
                continue; // blanks or a comment
            // Finalises the statement also when refuseWrite() or fail() throws.
            const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(raw, &sqlite3_finalize);
            SqliteStatement::refuseWrite(raw, sql);
            int stepped = SQLITE_ROW;
            while (stepped == SQLITE_ROW)
                stepped = sqlite3_step(raw);
            if (stepped != SQLITE_DONE)
                fail(stepped, sql);
        }
        return;
    }
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        // The text belongs to SQLite's allocator and is already copied into message; the throw
        // below would skip a later free.
        sqlite3_free(error);
        throw SqliteError(rc & 0xff, sqlite3_extended_errcode(m_db), message, sql);
    }
}

SqliteStatement SqliteConnection::prepare(const QString &sql)
{
    if (!m_db)
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, QStringLiteral("connection is closed"), sql);
    return SqliteStatement(m_db, sql, m_queryOnly);
}

// The key is the exact text, so values should be bound, not written into the SQL: each variant
// adds an entry that stays until close(). SQL that fails to compile throws in prepare() and leaves
// no entry.
SqliteStatement &SqliteConnection::cached(const QString &sql)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.emplace(sql, std::make_unique<SqliteStatement>(prepare(sql))).first;
    SqliteStatement &statement = *it->second;
    // SQLite refuses to bind to a statement that is part-way through its rows, and a reset alone
    // keeps the old bindings, which would then show up in a call that binds fewer.
    statement.reset();
    statement.clearBindings();
    return statement;
}

void SqliteConnection::execute(const QString &sql, const SqliteArguments &arguments)
{
    cached(sql).execute(arguments);
}

QList<SqliteRow> SqliteConnection::query(const QString &sql, const SqliteArguments &arguments)
{
    return cached(sql).query(arguments);
}

std::optional<SqliteRow> SqliteConnection::queryOne(const QString &sql, const SqliteArguments &arguments)
{
    SqliteStatement &statement = cached(sql);
    statement.bindAll(arguments);
    std::optional<SqliteRow> row;
    if (statement.step())
        row = statement.row();
    // Only the first row is stepped to, so the statement is usually unfinished; left so, it would
    // hold its read lock until its next use.
    statement.reset();
    statement.clearBindings();
    return row;
}

// A missing row and a first column holding NULL look the same to the caller; queryOne() tells them
// apart.
SqliteValue SqliteConnection::scalar(const QString &sql, const SqliteArguments &arguments)
{
    const auto row = queryOne(sql, arguments);
    return row && row->columnCount() > 0 ? row->value(0) : SqliteValue();
}

qint64 SqliteConnection::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

// A SELECT leaves this number as it was, so read it right after the write it is meant for.
int SqliteConnection::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

// BEGIN switches autocommit off. SQLite switches it back on when it rolls back by itself, which is
// what SqliteTransaction::rollback() relies on.
bool SqliteConnection::inTransaction() const
{
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

QStringList SqliteConnection::tableNames()
{
    QStringList names;
    // In LIKE an underscore matches any character, so without the escape a user table named
    // "sqlites" would be left out as well.
    const auto rows = query(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    for (const SqliteRow &row : rows)
        names << row.value(0).toText();
    return names;
}

// Compares the name case-sensitively, and unlike tableNames() also finds the sqlite_* tables.
bool SqliteConnection::tableExists(const QString &table)
{
    return queryOne(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table}).has_value();
}

// An unknown table gives an empty list, not an error, so columnExists() returns false for it.
QList<SqliteColumnInfo> SqliteConnection::columns(const QString &table)
{
    // PRAGMA arguments cannot be bound; the name is quoted as an identifier instead.
    QList<SqliteColumnInfo> result;
    const auto rows = query(QStringLiteral("PRAGMA table_info(%1)").arg(quotedIdentifier(table)));
    for (const SqliteRow &row : rows) {
        SqliteColumnInfo info;
        info.cid = int(row.value(QStringLiteral("cid")).toInteger());
        info.name = row.value(QStringLiteral("name")).toText();
        info.type = row.value(QStringLiteral("type")).toText();
        info.notNull = row.value(QStringLiteral("notnull")).toInteger() != 0;
        info.defaultValue = row.value(QStringLiteral("dflt_value"));
        info.primaryKeyIndex = int(row.value(QStringLiteral("pk")).toInteger());
        result.append(info);
    }
    return result;
}

bool SqliteConnection::columnExists(const QString &table, const QString &column)
{
    const auto list = columns(table);
    return std::any_of(list.begin(), list.end(), [&](const SqliteColumnInfo &c) {
        return c.name.compare(column, Qt::CaseInsensitive) == 0;
    });
}

QList<SqliteIndexInfo> SqliteConnection::indexes(const QString &table)
{
    QList<SqliteIndexInfo> result;
    const auto rows = query(QStringLiteral("PRAGMA index_list(%1)").arg(quotedIdentifier(table)));
    for (const SqliteRow &row : rows) {
        SqliteIndexInfo info;
        info.name = row.value(QStringLiteral("name")).toText();
        info.unique = row.value(QStringLiteral("unique")).toInteger() != 0;
        info.origin = row.value(QStringLiteral("origin")).toText();
        info.partial = row.value(QStringLiteral("partial")).toInteger() != 0;
        // query() has already gathered the outer rows into a list, so running another statement
        // inside the loop does not disturb them.
        const auto columnRows = query(QStringLiteral("PRAGMA index_info(%1)").arg(quotedIdentifier(info.name)));
        for (const SqliteRow &c : columnRows)
            info.columns << c.value(QStringLiteral("name")).toText();
        result.append(info);
    }
    std::sort(result.begin(), result.end(), [](const SqliteIndexInfo &a, const SqliteIndexInfo &b) { return a.name < b.name; });
    return result;
}

SqliteTransaction::SqliteTransaction(SqliteConnection &connection, SqliteTransactionKind kind)
    : m_connection(connection)
{
    switch (kind) {
    case SqliteTransactionKind::deferred: connection.executeScript(QStringLiteral("BEGIN DEFERRED")); break;
    case SqliteTransactionKind::immediate: connection.executeScript(QStringLiteral("BEGIN IMMEDIATE")); break;
    case SqliteTransactionKind::exclusive: connection.executeScript(QStringLiteral("BEGIN EXCLUSIVE")); break;
    }
    // Reached only when BEGIN succeeded. If it throws, as it does inside an open transaction, the
    // outer transaction is left alone.
    m_active = true;
}

SqliteTransaction::~SqliteTransaction()
{
    if (m_active) {
        // An exception leaving a destructor would end the process, so a failed rollback stays
        // here.
        try {
            rollback();
        } catch (...) {
            // SQLite may already have rolled back by itself (e.g. after SQLITE_FULL); nothing to undo.
        }
    }
}

void SqliteTransaction::commit()
{
    if (!m_active)
        throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, QStringLiteral("no active transaction to commit"));
    m_connection.executeScript(QStringLiteral("COMMIT"));
    // Cleared only after COMMIT worked. When it fails, for instance with SQLITE_BUSY, the caller
    // may try again, or the destructor rolls back.
    m_active = false;
}

void SqliteTransaction::rollback()
{
    if (!m_active)
        return;
    // Cleared first, so that the destructor does not repeat a ROLLBACK that failed. The check
    // below avoids the error SQLite gives for a ROLLBACK without a transaction.
    m_active = false;
    if (m_connection.inTransaction())
        m_connection.executeScript(QStringLiteral("ROLLBACK"));
}

namespace {

// The steady clock keeps changes of the system time from moving a deadline.
qint64 monotonicMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The deadline is set once and shared by the statements run during this object's life, not renewed
// for each. Created at 1000 with a limit of 200, it lets a check at 1200 pass and stops the
// statement at 1201.
SqliteTimeLimit::SqliteTimeLimit(SqliteConnection &connection, int milliseconds)
    : m_connection(connection), m_deadline(monotonicMilliseconds() + milliseconds)
{
    // Every few thousand virtual-machine steps: cheap, and a fraction of a millisecond apart.
    sqlite3_progress_handler(m_connection.handle(), 4000, &SqliteTimeLimit::check, this);
}

// The connection must still be open here. SQLite keeps one progress handler per connection, so
// this removes whichever is set.
SqliteTimeLimit::~SqliteTimeLimit()
{
    sqlite3_progress_handler(m_connection.handle(), 0, nullptr, nullptr);
}

// A non-zero return makes SQLite stop the running statement.
int SqliteTimeLimit::check(void *self)
{
    return monotonicMilliseconds() > static_cast<SqliteTimeLimit *>(self)->m_deadline ? 1 : 0;
}

} // namespace orvelle
