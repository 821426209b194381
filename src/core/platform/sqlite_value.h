#pragma once
// Values, rows and errors of the SQLite layer (sqlite_connection.h, sqlite_statement.h).
// SqliteValue holds exactly one of SQLite's five storage classes, so NULL, 0 and "" stay apart.
// Error style of the whole layer: every failing call throws SqliteError; it never leaves the
// platform and database layers (the database owner turns it into its own error value).
#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace orvelle {

class SqliteValue
{
public:
    enum class Type { null, integer, real, text, blob };

    SqliteValue() = default;
    SqliteValue(std::nullptr_t) {}
    template<typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    SqliteValue(T value) : m_value(qint64(value)) {}
    SqliteValue(bool value) : m_value(qint64(value ? 1 : 0)) {}
    SqliteValue(double value) : m_value(value) {}
    SqliteValue(const QString &value) : m_value(value) {}
    SqliteValue(const char *utf8) : m_value(QString::fromUtf8(utf8)) {}
    SqliteValue(const QByteArray &value) : m_value(value) {}
    template<typename T>
    SqliteValue(const std::optional<T> &value) { if (value) *this = SqliteValue(*value); }

    Type type() const { return Type(m_value.index()); }
    bool isNull() const { return type() == Type::null; }

    // Strict accessors give the value only for their own storage class (else nullopt).
    std::optional<qint64> integer() const;
    std::optional<double> real() const;
    std::optional<QString> text() const;
    // The text itself, without a copy; null for every other storage class.
    const QString *textData() const { return std::get_if<QString>(&m_value); }
    std::optional<QByteArray> blob() const;

    // Lenient conversions in SQLite's manner: NULL gives 0 / empty, numbers and texts convert.
    qint64 toInteger() const;
    double toReal() const;
    bool toBool() const { return toInteger() != 0; }
    QString toText() const;          // blob as UTF-8
    QByteArray toBlob() const;       // text as UTF-8

    bool operator==(const SqliteValue &other) const { return m_value == other.m_value; }
    bool operator!=(const SqliteValue &other) const { return !(*this == other); }

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_value;
};

const char *sqliteTypeName(SqliteValue::Type type);

// A SQLite failure: primary and extended result codes with SQLite's message (and the statement).
class SqliteError : public std::exception
{
public:
    SqliteError(int code, int extendedCode, QString message, QString sql = QString());

    int code() const { return m_code; }
    int extendedCode() const { return m_extendedCode; }
    QString message() const { return m_message; }
    QString sql() const { return m_sql; }
    bool isBusy() const;       // SQLITE_BUSY or SQLITE_LOCKED
    bool isConstraint() const; // SQLITE_CONSTRAINT
    bool isInterrupted() const; // SQLITE_INTERRUPT (a time limit passed)
    // "message (code N/extended M)", readable in a log line.
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    int m_extendedCode;
    QString m_message;
    QString m_sql;
    QByteArray m_what;
};

// One result row copied out of a statement, readable by column index or name.
class SqliteRow
{
public:
    SqliteRow() = default;
    SqliteRow(QSharedPointer<const QStringList> names, QList<SqliteValue> values);

    int columnCount() const { return int(m_values.size()); }
    QString columnName(int index) const;
    // Index of a column name (exact first, then case-insensitive as SQL names are); -1 if none.
    int indexOf(const QString &name) const;
    bool contains(const QString &name) const { return indexOf(name) >= 0; }

    // Out of range or unknown names throw SqliteError (SQLITE_RANGE): a typo must not read as NULL.
    const SqliteValue &value(int index) const;
    const SqliteValue &value(const QString &name) const;
    const SqliteValue &operator[](int index) const { return value(index); }
    const SqliteValue &operator[](const QString &name) const { return value(name); }
    const QList<SqliteValue> &values() const { return m_values; }

private:
    QSharedPointer<const QStringList> m_names;
    QList<SqliteValue> m_values;
};

} // namespace orvelle
