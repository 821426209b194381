#pragma once
// Display-free rules of the mail settings tab: the VIP sender list edits, the search over the
// remembered image choices, the blocked-sender list of the preferred account and the quiet-hour
// labels. Pure functions; thread-safe.
#include "rules/blocked_sender.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle::settings {

// The list after adding typed (trimmed of spaces and tabs only); nullopt when nothing is to be
// added (blank, or already listed by exact comparison; another letter case is another entry).
std::optional<QStringList> addingVIPSender(const QStringList &list, const QString &typed);
// The list without any entry equal to address; the others keep their order.
QStringList removingVIPSender(const QStringList &list, const QString &address);

// The remembered image choices the manager lists: by key, ascending; with a search (as typed, not
// trimmed), only keys containing it without regard to case.
QList<QPair<QString, bool>> filteredImagePreferences(const QMap<QString, bool> &preferences, const QString &search);

// The entries of the preferred account (every entry when there is none), in the given order.
QList<BlockedSender> blockedSendersFor(const QList<BlockedSender> &all, const std::optional<QUuid> &preferredAccount);

// "00:00" … "23:00".
QString hourLabel(int hour);
QStringList hourLabels();

} // namespace orvelle::settings
