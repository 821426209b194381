#pragma once
// Date texts of the message list: the relative label of a message row and of headers, and the date
// and participants texts of a conversation row. Pure over their inputs; the overloads without `now`
// read the clock seam (platform/clock.h). Local calendar days in the process's time zone; names in
// the default locale. Any thread.
#include "model/email_contact.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace orvelle {

// Today: the short time; yesterday: "昨天 " and the short time; after now minus seven calendar days
// (a later date too): "EEE HH:mm"; this year: "MM/dd"; otherwise "yyyy/MM/dd".
QString formatRelativeMessageDate(const QDateTime &date);
QString formatRelativeMessageDate(const QDateTime &date, const QDateTime &now);

// Today: "HH:mm"; yesterday: "date.yesterday"; the same week of the year as now (the locale's
// calendar decides where weeks start): the full weekday; otherwise "MM/dd".
QString conversationDateText(const QDateTime &date);
QString conversationDateText(const QDateTime &date, const QDateTime &now);

// The first names of the first three participants (else the address before "@"), joined by ", ".
QString conversationParticipantsText(const QList<EmailContact> &participants);

} // namespace orvelle
