/*
 * Works out what the mail settings tab shows and stores, by taking values and returning new ones.
 * The inputs are not changed, so a caller has to store a returned list itself for an edit to last.
 */
#include "viewmodel/email_settings_logic.h"

#include <algorithm>

namespace orvelle::settings {

namespace {
// QString::trimmed() would also strip line breaks and other Unicode spaces; here those stay part
// of the entry.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    // For a text of blanks only, the first loop has already moved begin to end, so this one does
    // not run and the result is empty.
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}
} // namespace

std::optional<QStringList> addingVIPSender(const QStringList &list, const QString &typed)
{
    const QString address = trimSpacesAndTabs(typed);
    if (address.isEmpty() || list.contains(address, Qt::CaseSensitive))
        return std::nullopt;
    QStringList out = list;
    out.append(address);
    return out;
}

QStringList removingVIPSender(const QStringList &list, const QString &address)
{
    QStringList out;
    for (const QString &entry : list)
        if (entry != address)
            out.append(entry);
    return out;
}

QList<QPair<QString, bool>> filteredImagePreferences(const QMap<QString, bool> &preferences, const QString &search)
{
    QList<QPair<QString, bool>> out;
    const QString folded = search.toCaseFolded();
    // QMap iterates in ascending key order.
    for (auto it = preferences.begin(); it != preferences.end(); ++it)
        if (search.isEmpty() || it.key().toCaseFolded().contains(folded))
            out.append({it.key(), it.value()});
    return out;
}

QList<BlockedSender> blockedSendersFor(const QList<BlockedSender> &all, const std::optional<QUuid> &preferredAccount)
{
    if (!preferredAccount)
        return all;
    QList<BlockedSender> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const BlockedSender &b) { return b.accountId == *preferredAccount; });
    return out;
}

QString hourLabel(int hour)
{
    // Two digits in base 10, padded with zeros: 7 gives "07:00" and 23 gives "23:00".
    return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
}

QStringList hourLabels()
{
    QStringList out;
    // The position of a label equals its hour, so index 22 holds "22:00".
    for (int h = 0; h < 24; ++h)
        out.append(hourLabel(h));
    return out;
}

} // namespace orvelle::settings
