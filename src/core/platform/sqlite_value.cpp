/*
 * Implements the values, rows and errors that statements hand out. A value is read either
 * strictly, through an accessor that answers only for its own storage class, or leniently, through
 * a conversion that switches on the class and falls back to 0 or empty. Rows look up columns by
 * index or name in a name list they share, and throw SqliteError when nothing matches. An error
 * keeps its codes and builds its printable text once, on construction.
 */
#include "platform/sqlite_value.h"

#include <sqlite3.h>

namespace orvelle {

std::optional<qint64> SqliteValue::integer() const
{
    if (auto v = std::get_if<qint64>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> SqliteValue::real() const
{
    if (auto v = std::get_if<double>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QString> SqliteValue::text() const
{
    if (auto v = std::get_if<QString>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> SqliteValue::blob() const
{
    if (auto v = std::get_if<QByteArray>(&m_value))
        return *v;
    return std::nullopt;
}

qint64 SqliteValue::toInteger() const
{
    // type() is the variant's index cast to Type, so the std::get calls rely on the enum and the
    // variant listing the classes in the same order.
    switch (type()) {
    case Type::null: return 0;
    case Type::integer: return std::get<qint64>(m_value);
    case Type::real: return qint64(std::get<double>(m_value));
    case Type::text: {
        const QString t = std::get<QString>(m_value).trimmed();
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        // Whole numbers are tried first, since going through a double would lose digits beyond
        // 2^53. "12.7" fails that attempt and gives 12 by way of 12.7; "abc" gives 0.
        return ok ? v : qint64(t.toDouble());
    }
    case Type::blob: return QString::fromUtf8(std::get<QByteArray>(m_value)).trimmed().toLongLong();
    }
    return 0;
}

double SqliteValue::toReal() const
{
    switch (type()) {
    case Type::null: return 0;
    case Type::integer: return double(std::get<qint64>(m_value));
    case Type::real: return std::get<double>(m_value);
    case Type::text: return std::get<QString>(m_value).trimmed().toDouble();
    case Type::blob: return QString::fromUtf8(std::get<QByteArray>(m_value)).trimmed().toDouble();
    }
    return 0;
}

QString SqliteValue::toText() const
{
    switch (type()) {
    case Type::null: return QString();
    case Type::integer: return QString::number(std::get<qint64>(m_value));
    // 17 significant digits are enough to read back the same double, at the price of 0.1 showing
    // as 0.10000000000000001.
    case Type::real: return QString::number(std::get<double>(m_value), 'g', 17);
    case Type::text: return std::get<QString>(m_value);
    case Type::blob: return QString::fromUtf8(std::get<QByteArray>(m_value));
    }
    return QString();
}

// Numbers become the bytes of their decimal text, so 42 gives the two bytes "42".
QByteArray SqliteValue::toBlob() const
{
    if (auto v = std::get_if<QByteArray>(&m_value))
        return *v;
    return isNull() ? QByteArray() : toText().toUtf8();
}

const char *sqliteTypeName(SqliteValue::Type type)
{
    switch (type) {
    case SqliteValue::Type::null: return "NULL";
    case SqliteValue::Type::integer: return "INTEGER";
    case SqliteValue::Type::real: return "REAL";
    case SqliteValue::Type::text: return "TEXT";
    case SqliteValue::Type::blob: return "BLOB";
    }
    return "?";
}

SqliteError::SqliteError(int code, int extendedCode, QString message, QString sql)
    : m_code(code), m_extendedCode(extendedCode), m_message(std::move(message)), m_sql(std::move(sql))
{
    // what() is noexcept and returns a bare pointer, so the bytes must already exist and live as
    // long as the error.
    m_what = description().toUtf8();
}

// Compares the primary code, so the constructor's first argument must be one: the statement masks
// 517 (SQLITE_BUSY_SNAPSHOT) down to 5, SQLITE_BUSY.
bool SqliteError::isBusy() const
{
    return m_code == SQLITE_BUSY || m_code == SQLITE_LOCKED;
}

bool SqliteError::isInterrupted() const
{
    return m_code == SQLITE_INTERRUPT;
}

bool SqliteError::isConstraint() const
{
    return m_code == SQLITE_CONSTRAINT;
}

QString SqliteError::description() const
{
    return QStringLiteral("%1 (code %2/extended %3)").arg(m_message).arg(m_code).arg(m_extendedCode);
}

SqliteRow::SqliteRow(QSharedPointer<const QStringList> names, QList<SqliteValue> values)
    : m_names(std::move(names)), m_values(std::move(values))
{
}

// Gives a null string for a bad index, where value() throws.
QString SqliteRow::columnName(int index) const
{
    return m_names && index >= 0 && index < m_names->size() ? m_names->at(index) : QString();
}

int SqliteRow::indexOf(const QString &name) const
{
    if (!m_names)
        return -1;
    const int exact = int(m_names->indexOf(name));
    if (exact >= 0)
        return exact;
    for (int i = 0; i < m_names->size(); ++i) {
        if (m_names->at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The reference points into this row and is valid only while the row lives unchanged.
const SqliteValue &SqliteRow::value(int index) const
{
    if (index < 0 || index >= m_values.size())
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE, QStringLiteral("column index %1 out of range").arg(index));
    return m_values.at(index);
}

const SqliteValue &SqliteRow::value(const QString &name) const
{
    const int index = indexOf(name);
    if (index < 0)
        throw SqliteError(SQLITE_RANGE, SQLITE_RANGE, QStringLiteral("no column named \"%1\"").arg(name));
    // The index was found among the names, so this relies on there being a value for each name, as
    // SqliteStatement::row() provides.
    return m_values.at(index);
}

} // namespace orvelle
