#pragma once
// The texts and rules of the sender profile panel: the header name, the relative date of a row,
// the size of an attachment, the consequences of a trained category, and the VIP list rules
// (a case-insensitive match of the address). Pure; any thread.
#include "database/stored_contact.h"
#include "model/email_contact.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle {

// The contact's name when present, else the part before "@", else the whole address.
QString senderProfileDisplayName(const EmailContact &contact);

// "<today> HH:mm", "<yesterday>", "%d 天前" for 1 to 29 elapsed 24-hour days, else "yyyy/M/d".
// A later day than today reads as its date.
QString relativeDateText(const QDateTime &date, const QDateTime &now);
QString relativeDateText(const QDateTime &date);

// Bytes in file style, decimal units: "512 bytes", "12 KB", "3.4 MB", "1.25 GB".
QString fileSizeText(qint64 bytes);

// The training section's lines joined by "。"; empty when there is none.
QString senderProfileConsequencesText(const std::optional<SenderCategory> &category, bool isVIPSender);

// Whether some entry equals the address ignoring case (the address is not trimmed here).
bool isVIPSender(const QStringList &vipSenders, const QString &email);
// The list with the lower-cased, trimmed address appended; none when it is already there.
std::optional<QStringList> vipListAdding(const QStringList &vipSenders, const QString &email);
// The list without every entry equal to the lower-cased, trimmed address; order kept.
QStringList vipListRemoving(const QStringList &vipSenders, const QString &email);

} // namespace orvelle
