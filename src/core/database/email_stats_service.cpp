#include "database/email_stats_service.h"

#include "platform/clock.h"
#include "platform/log.h"

#include <memory>

namespace orvelle {

EmailStatsService &EmailStatsService::shared()
{
    static EmailStatsService instance(EmailDatabase::shared());
    return instance;
}

EmailStatsService::EmailStatsService(EmailDatabase &database) : m_database(database) {}

QCoro::Task<EmailStats> EmailStatsService::loadStats()
{
    if (!m_database.isOpen())
        co_return EmailStats{};

    const QDateTime now = clock::now().toLocalTime();
    const double today = clock::toSeconds(now.date().startOfDay());
    const QDateTime weekTime = now.addDays(-7);
    const QDateTime monthTime = now.addMonths(-1);
    const double week = clock::toSeconds(weekTime.isValid() ? weekTime : now);
    const double month = clock::toSeconds(monthTime.isValid() ? monthTime : now);

    // Filled as the statements complete, so a failure keeps what was read before it.
    auto stats = std::make_shared<EmailStats>();
    try {
        auto pending1 = m_database.readAsync([stats, today, week, month](SqliteConnection &db) {
            auto count = [&db](const QString &sql, const SqliteArguments &args = {}) {
                return db.scalar(sql, args).toInteger();
            };
            stats->totalEmails = count(QStringLiteral("SELECT COUNT(*) FROM email_messages"));
            stats->unreadCount = count(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_read = 0"));
            stats->starredCount = count(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE is_starred = 1"));
            stats->repliedCount = count(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE has_been_replied = 1"));
            const QString since = QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE date >= ? AND is_draft = 0");
            stats->receivedToday = count(since, {today});
            stats->receivedThisWeek = count(since, {week});
            stats->receivedThisMonth = count(since, {month});
            for (const SqliteRow &r : db.query(QStringLiteral(
                     "SELECT from_name, from_email, COUNT(*) AS cnt FROM email_messages "
                     "WHERE is_draft = 0 AND is_spam = 0 GROUP BY from_email ORDER BY cnt DESC LIMIT 10"))) {
                stats->topSenders.append({r[QStringLiteral("from_name")].text().value_or(QString()),
                                          r[QStringLiteral("from_email")].text().value_or(QString()),
                                          r[QStringLiteral("cnt")].integer().value_or(0)});
            }
            for (const SqliteRow &r : db.query(
                     QStringLiteral("SELECT date(date, 'unixepoch', 'localtime') AS day, COUNT(*) AS cnt "
                                    "FROM email_messages WHERE date >= ? AND is_draft = 0 GROUP BY day ORDER BY day ASC"),
                     {week})) {
                stats->dailyVolume.append({r[QStringLiteral("day")].text().value_or(QString()),
                                           r[QStringLiteral("cnt")].integer().value_or(0), 0});
            }
        });
        co_await std::move(pending1);
    } catch (const std::exception &e) {
        log::warning("⚠️", "EmailStatsService", QStringLiteral("统计查询失败: ") + describe(e));
    }
    co_return *stats;
}

} // namespace orvelle
