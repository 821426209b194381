/*
 * Each reader checks that the column exists before it touches the value, then tries the storage
 * types it can use. The date readers build on numberColumn(), so a time may be stored as real or
 * integer; optionalDateValue() is the way back for writing.
 */
#pragma once
// Column readers shared by the account and folder row codecs: a missing column or an unusable value
// gives the fallback, never an error. Internal to src/core/database.
#include "platform/clock.h"
#include "platform/sqlite_connection.h"
#include "platform/uuid.h"

#include <QDateTime>
#include <optional>

namespace orvelle::tolerant_columns {

// Text that does not parse as a UUID is treated like a missing one.
inline std::optional<QUuid> uuidColumn(const SqliteRow &row, const QString &column)
{
    if (!row.contains(column))
        return std::nullopt;
    const auto t = row[column].text();
    return t ? uuid::parse(*t) : std::nullopt;
}

inline QString textColumn(const SqliteRow &row, const QString &column, const QString &fallback = QString())
{
    if (!row.contains(column))
        return fallback;
    return row[column].text().value_or(fallback);
}

// Tries real first, then widens an integer to double, which is exact up to 2^53.
inline std::optional<double> numberColumn(const SqliteRow &row, const QString &column)
{
    if (!row.contains(column))
        return std::nullopt;
    const SqliteValue v = row[column];
    if (auto r = v.real())
        return *r;
    if (auto i = v.integer())
        return double(*i);
    return std::nullopt;
}

inline std::optional<QDateTime> optionalDate(const SqliteRow &row, const QString &column)
{
    if (auto n = numberColumn(row, column))
        return clock::fromSeconds(*n);
    return std::nullopt;
}

// Unlike optionalDate(), this cannot tell a missing time from a stored 0.
inline QDateTime dateOrEpoch(const SqliteRow &row, const QString &column)
{
    return clock::fromSeconds(numberColumn(row, column).value_or(0.0));
}

// Tries integer first, so large values do not pass through a double. A real loses its fraction:
// 3.9 gives 3, -3.9 gives -3.
inline qint64 integerColumn(const SqliteRow &row, const QString &column)
{
    if (!row.contains(column))
        return 0;
    const SqliteValue v = row[column];
    if (auto i = v.integer())
        return *i;
    if (auto r = v.real())
        return qint64(*r);
    return 0;
}

inline SqliteValue optionalDateValue(const std::optional<QDateTime> &d)
{
    return d ? SqliteValue(clock::toSeconds(*d)) : SqliteValue();
}

} // namespace orvelle::tolerant_columns
