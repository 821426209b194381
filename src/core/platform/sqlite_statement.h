#pragma once
// A prepared statement (RAII over sqlite3_stmt), move-only. Parameters bind by 1-based position or
// by name (":id", "@id", "$id", or "id", which tries those prefixes in turn). Errors throw
// SqliteError (see sqlite_value.h). Belongs to the thread of its connection; it must not outlive
// the connection that prepared it.
#include "platform/sqlite_value.h"

#include <QPair>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace orvelle {

// Arguments of one execution: positional values, or named ones.
struct SqliteArguments {
    SqliteArguments() = default;
    SqliteArguments(std::initializer_list<SqliteValue> values) : positional(values) {}
    SqliteArguments(QList<SqliteValue> values) : positional(std::move(values)) {}
    SqliteArguments(QList<QPair<QString, SqliteValue>> values) : named(std::move(values)) {}
    static SqliteArguments byName(std::initializer_list<QPair<QString, SqliteValue>> values)
    {
        return SqliteArguments(QList<QPair<QString, SqliteValue>>(values));
    }

    QList<SqliteValue> positional;
    QList<QPair<QString, SqliteValue>> named;
};

class SqliteStatement
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3 *db, const QString &sql); // prepares; throws on a syntax error
    // The same; while *queryOnly holds, stepping a statement that would write throws SQLITE_READONLY.
    SqliteStatement(sqlite3 *db, const QString &sql, std::shared_ptr<const bool> queryOnly);
    // Throws SQLITE_READONLY for a prepared statement that would write; EXPLAIN only describes one,
    // writing or not, and passes.
    static void refuseWrite(sqlite3_stmt *statement, const QString &sql);
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    bool isValid() const { return m_stmt != nullptr; }
    QString sql() const { return m_sql; }
    bool isReadOnly() const;
    int parameterCount() const;

    void bind(int index, const SqliteValue &value);
    void bind(const QString &name, const SqliteValue &value);
    // Resets, clears earlier bindings and binds all arguments; too many positional values throw.
    // Their texts stay bound until the bindings are cleared (the next bindAll, clearBindings, or
    // the end of execute() and query()).
    void bindAll(const SqliteArguments &arguments);
    void clearBindings();
    void reset();

    // Advances to the next row: true while a row is available, false when done.
    bool step();
    // Runs to completion (rows are discarded), then resets.
    void execute(const SqliteArguments &arguments = {});
    // Runs and returns every row, then resets.
    QList<SqliteRow> query(const SqliteArguments &arguments = {});

    // Current row (valid after step() returned true).
    int columnCount() const;
    QString columnName(int index) const;
    int columnIndex(const QString &name) const; // -1 when absent
    SqliteValue::Type columnType(int index) const;
    SqliteValue value(int index) const;
    SqliteValue value(const QString &name) const;
    // The column's text as SQLite holds it (UTF-8), without a copy; valid until the next step or
    // reset. Null for a NULL value.
    QByteArrayView textBytes(int index) const;
    // The column's type with its text bytes (text only, as textBytes gives them) or its number
    // (integer or real), read in one go: for decoders of thousands of rows.
    struct Cell {
        SqliteValue::Type type = SqliteValue::Type::null;
        QByteArrayView text;
        double number = 0;
    };
    Cell cell(int index) const;
    // The first `count` columns at once, each as cell() gives it, into out[0, count).
    void cells(Cell *out, int count) const;
    SqliteRow row() const;

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    [[noreturn]] void fail(int rc) const;
    void checkColumn(int index) const;
    Cell cellAt(int index) const;
    void checkParameter(int index) const;
    int parameterIndex(const QString &name) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_sql;
    mutable QSharedPointer<const QStringList> m_names;
    std::shared_ptr<const bool> m_queryOnly;
    // The UTF-8 of the texts bindAll bound, read by SQLite in place: a batch of rows binds thousands
    // of texts, and copying each (into a QByteArray, then into SQLite) took half the binding's time.
    QByteArray m_boundText;
};

} // namespace orvelle
