/*
 * Builds the texts of a sender's profile and computes the changes to the VIP list. The functions
 * share no state; the list functions leave the given list alone and return a new one, which the
 * caller has to store. Addresses are compared in lower case on both sides, so entries match
 * however they were typed.
 */
#include "followup/sender_profile_presenters.h"

#include "followup/action_item_dates.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "rules/sender_category_service.h"

#include <QLocale>

namespace orvelle {

QString senderProfileDisplayName(const EmailContact &contact)
{
    if (contact.name && !contact.name->isEmpty())
        return *contact.name;
    // The first non-empty piece wins, so an address that begins with "@" shows the part after it.
    // The whole text is returned only when no piece has content.
    for (const QString &piece : contact.email.split(QLatin1Char('@')))
        if (!piece.isEmpty())
            return piece;
    return contact.email;
}

QString relativeDateText(const QDateTime &date, const QDateTime &now)
{
    // Calendar days in local time are compared before elapsed time: a mail of 23:50 seen at 00:10
    // is only 20 minutes old, yet reads as yesterday.
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return localized::text(QStringLiteral("date.today"), QStringLiteral("今天")) + QLatin1Char(' ') +
            formatIcuPattern(date, QStringLiteral("HH:mm"));
    if (day == today.addDays(-1))
        return localized::text(QStringLiteral("date.yesterday"), QStringLiteral("昨天"));
    // Elapsed 24-hour days: late evening two calendar days back, seen early in the morning, is 1.
    const qint64 seconds = date.secsTo(now);
    // A date in the future gives 0 here and so falls into the plain date below.
    const qint64 days = seconds > 0 ? seconds / 86400 : 0;
    if (days > 29 || days <= 0)
        return formatIcuPattern(date, QStringLiteral("yyyy/M/d"));
    return localized::format(localized::counted(QStringLiteral("date.daysAgo"), days, QStringLiteral("%d 天前")),
                             {QString::number(days)});
}

QString relativeDateText(const QDateTime &date)
{
    return relativeDateText(date, clock::now());
}

QString fileSizeText(qint64 bytes)
{
    const QLocale locale;
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(locale.toString(bytes));
    const double kb = double(bytes) / 1000.0;
    // The limit is where rounding would reach 1000: 999499 bytes still give "999 KB", while 999500
    // move on to one megabyte instead of showing "1000 KB". The 999.95 below does the same for one
    // decimal.
    if (kb < 999.5)
        return QStringLiteral("%1 KB").arg(locale.toString(qint64(kb + 0.5)));
    const double mb = kb / 1000.0;
    if (mb < 999.95)
        return QStringLiteral("%1 MB").arg(locale.toString(mb, 'f', 1));
    return QStringLiteral("%1 GB").arg(locale.toString(mb / 1000.0, 'f', 2));
}

QString senderProfileConsequencesText(const std::optional<SenderCategory> &category, bool vip)
{
    QStringList lines;
    if (category) {
        switch (*category) {
        case SenderCategory::newsletter:
        case SenderCategory::paperTrail: {
            // The text needs a tag name, so a category without an automatic tag shows its display
            // name instead.
            const QString tag = SenderCategoryService::autoTag(*category).value_or(displayName(*category));
            lines.append(
                localized::format(localized::text(QStringLiteral("sender.profile.applies.markReadTag"),
                                                  QStringLiteral("今后来自此发件人的邮件会自动标已读并打 %@ 标签")),
                                  {tag}));
            break;
        }
        case SenderCategory::vip:
            lines.append(localized::text(QStringLiteral("sender.profile.applies.vip"),
                                         QStringLiteral("今后该发件人的邮件会被标记为重要")));
            break;
        case SenderCategory::lowPriority:
            lines.append(localized::text(QStringLiteral("sender.profile.applies.lowPriority"),
                                         QStringLiteral("今后该发件人的邮件会自动标已读,但不归档")));
            break;
        }
    }
    // Independent of the category: a sender trained as VIP who is also in the list gets both
    // lines.
    if (vip)
        lines.append(localized::text(QStringLiteral("sender.profile.applies.vipNotify"),
                                     QStringLiteral("VIP-only 通知模式下也会推送")));
    // The full stop stands only between lines, so a single line ends without one.
    return lines.join(QChar(0x3002));
}

bool isVIPSender(const QStringList &vipSenders, const QString &email)
{
    const QString key = email.toLower();
    for (const QString &entry : vipSenders)
        if (entry.toLower() == key)
            return true;
    return false;
}

std::optional<QStringList> vipListAdding(const QStringList &vipSenders, const QString &email)
{
    const QString key = email.toLower().trimmed();
    // No value, rather than an unchanged list, tells the caller that there is nothing to save.
    for (const QString &entry : vipSenders)
        if (entry.toLower() == key)
            return std::nullopt;
    QStringList out = vipSenders;
    out.append(key);
    return out;
}

QStringList vipListRemoving(const QStringList &vipSenders, const QString &email)
{
    // The key is built as in vipListAdding, so an address added there is found again here. When
    // nothing matches, the result equals the input.
    const QString key = email.toLower().trimmed();
    QStringList out;
    for (const QString &entry : vipSenders)
        if (entry.toLower() != key)
            out.append(entry);
    return out;
}

} // namespace orvelle
