#pragma once
// Display texts looked up by key in the application's string tables. The tables belong to the
// preferences layer, which installs its lookup at start-up and again on a language switch; until
// then (and in tests) no key has an entry. Thread-safe: the lookup is swapped under a lock.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace orvelle::localized {

// Returns the entry of a key in the current language, or nullopt when the tables have none.
using Lookup = std::function<std::optional<QString>(const QString &key)>;
void setLookup(Lookup lookup);

// The entry of key; the key itself when there is none.
QString text(const QString &key);
// The entry of key; fallback when there is none.
QString text(const QString &key, const QString &fallback);
// The entry of key for a count: "<key>#one" for a count of 1 where the language has a singular
// form of its own (only the tables of such languages hold that entry), else text(key, fallback).
QString counted(const QString &key, qint64 count, const QString &fallback);
// Fills the "%@", "%d" and "%lld" placeholders of format with args in order, in one pass (text in
// args is never scanned for placeholders again; numbers come as their text). "%N$@" (and "%N$d",
// "%N$lld") takes argument N. Missing args leave the placeholder as it is.
QString format(const QString &format, const QStringList &args);

} // namespace orvelle::localized
