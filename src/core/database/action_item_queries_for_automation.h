#pragma once
// The statements the automation tools run on email_action_items. Items of private accounts are
// neither listed nor changed; on the connection given.
#include "platform/sqlite_connection.h"

#include <optional>

namespace orvelle::ActionItemQueries {

// The visible items, of one state and one message when those are given, the newest first.
QList<SqliteRow> visibleItems(SqliteConnection &db, const std::optional<QString> &state,
                              const std::optional<QString> &messageId, qint64 limit);
qint64 countWithTitleKey(SqliteConnection &db, const QString &messageId, const QString &titleKey);
// A new open manual item.
void insertManual(SqliteConnection &db, const QString &id, const QString &messageId, const QString &accountId,
                  const QString &title, const QString &titleKey, const std::optional<double> &dueAt, double now);
void markDone(SqliteConnection &db, const QString &id, double now);
void snooze(SqliteConnection &db, const QString &id, double until, double now);
void reopen(SqliteConnection &db, const QString &id, double now);

} // namespace orvelle::ActionItemQueries
