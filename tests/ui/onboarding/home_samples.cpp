/*
 * Builds repeatable mail data around one fixed instant, so ages and day groups do not depend on
 * the machine's clock, zone or locale. The environment hands the model that same instant, and each
 * message is dated by counting back from it, so the two must stay in step.
 */
#include "home_samples.h"

#include "mail_seed.h"

namespace orvelle::test {

QDateTime homeNow()
{
    return QDateTime(QDate(2026, 3, 4), QTime(15, 0), QTimeZone("Asia/Shanghai")).toUTC();
}

QTimeZone homeZone()
{
    return QTimeZone("Asia/Shanghai");
}

HomeDashboardModel::Environment homeEnvironment()
{
    return {[] { return homeNow(); }, [] { return homeZone(); },
            [] { return QLocale(QLocale::Chinese, QLocale::China); }};
}

EmailMessage homeMessage(int minutesAgo, bool withSummary, bool read, int tags)
{
    // The counter lives for the whole process, so ids, senders and subjects depend on how many
    // messages were built earlier. Every third message has no sender name, only an address.
    static int n = 0;
    ++n;
    EmailMessage m;
    m.id = MailSeed::stableId(QStringLiteral("home:%1").arg(n));
    m.from.email = QStringLiteral("sender%1@example.org").arg(n % 7);
    if (n % 3)
        m.from.name = QStringLiteral("Sender %1").arg(n % 7);
    m.subject = QStringLiteral("Quarterly planning notes, part %1").arg(n);
    m.date = homeNow().addSecs(-60LL * minutesAgo);
    m.isRead = read;
    if (withSummary)
        m.aiSummary = QStringLiteral("The team agreed on the budget for the next quarter; two open questions on hiring "
                                     "remain and need an answer before Friday.");
    for (int i = 0; i < tags; ++i)
        m.aiTags.append(QStringLiteral("tag%1").arg(i + 1));
    return m;
}

QList<EmailMessage> homeSamples()
{
    QList<EmailMessage> out;
    // From 15:00 on Wednesday, 240 gives 11:00 today, 60 * 26 gives 13:00 yesterday and 60 * 24 *
    // 3 gives Sunday.
    const int minutes[] = {20, 95, 240, 60 * 26, 60 * 30, 60 * 24 * 3, 60 * 24 * 5, 60 * 24 * 12};
    int i = 0;
    for (const int m : minutes) {
        EmailMessage msg = homeMessage(m, true, i % 2 == 1, i % 4 + 1);
        msg.isStarred = i % 3 == 0;
        msg.isImportant = i == 2;
        msg.aiPriority = EmailPriority(i % 4);
        out.append(msg);
        ++i;
    }
    return out;
}

} // namespace orvelle::test
