#pragma once
// Date texts of the to-do panels, formatted by ICU in the default locale and time zone (TZ).
// "Today" and "tomorrow" are calendar days of the local zone, so a day of 23 or 25 hours counts
// as one day. Any thread.
#include <QDateTime>
#include <QString>

namespace orvelle {

// The inbox panels: "<today> HH:mm", "<tomorrow> HH:mm", else "M/d HH:mm" (past days too).
QString inboxShortDateText(const QDateTime &date, const QDateTime &now);
QString inboxShortDateText(const QDateTime &date);

// The action card: the whole translated pattern of "action.date.today.format",
// "action.date.tomorrow.format" or "action.date.full.format".
QString actionCardDateText(const QDateTime &date, const QDateTime &now);
QString actionCardDateText(const QDateTime &date);

// Formats date with an ICU pattern (quoted literals allowed) in the default locale and zone.
QString formatIcuPattern(const QDateTime &date, const QString &pattern);

} // namespace orvelle
