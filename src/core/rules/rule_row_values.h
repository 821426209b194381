#pragma once
// Two helpers for code that runs its own statements on the rule and message tables (the rule
// service, the automation tools, the sender profiles). Pure functions.
#include "platform/sqlite_value.h"

#include <QList>
#include <QStringList>
#include <QVariantList>
#include <optional>

namespace orvelle {

// Positional statement arguments, in order: texts as text, integers and Booleans as integers,
// other numbers as reals, byte buffers as blobs; null (or anything else) as NULL.
QList<SqliteValue> databaseValues(const QVariantList &values);

// A JSON list column read as texts: a blob, or a text, holding a JSON array of strings. Anything
// else (NULL, a number, text that is not such an array) gives the empty list. Never fails.
QStringList decodeStringArray(const std::optional<SqliteValue> &value);

} // namespace orvelle
