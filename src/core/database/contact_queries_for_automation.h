#pragma once
// The statements the automation tools run on contacts; on the connection given.
#include "platform/sqlite_connection.h"

#include <optional>

namespace orvelle::ContactQueries {

// name, category, note, trained_at, frequency of the address in any letter case.
std::optional<SqliteRow> trainingOf(SqliteConnection &db, const QString &lowerCasedAddress);
// Every column, of one category when given, the most frequent first.
QList<SqliteRow> byFrequency(SqliteConnection &db, const std::optional<QString> &category, qint64 limit);
// Sets the category (NULL clears it, with trained_at) or the note of every contact of the address
// in any letter case; a new address gets a manual contact, upserted on its email key so that a row
// written meanwhile by another process is updated in place.
void trainCategory(SqliteConnection &db, const QString &address, const SqliteValue &category,
                   const SqliteValue &trainedAt, double now);
void trainNote(SqliteConnection &db, const QString &address, const SqliteValue &note, double now);

} // namespace orvelle::ContactQueries
