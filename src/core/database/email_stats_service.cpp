/*
 * Builds the statistics figures in one asynchronous read. loadStats fixes the time bounds and the
 * account filter first, then hands both to a job that runs the counts, the sender ranking and the
 * daily volume one after another. The job writes into a result shared with the coroutine, which
 * returns it whether or not the read succeeded.
 */
#include "database/email_stats_service.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"

#include <memory>

namespace orvelle {

EmailStatsService &EmailStatsService::shared()
{
    static EmailStatsService instance(EmailDatabase::shared());
    return instance;
}

EmailStatsService::EmailStatsService(EmailDatabase &database) : m_database(database) {}

QCoro::Task<EmailStats> EmailStatsService::loadStats(QList<QUuid> excludedAccountIds)
{
    if (!m_database.isOpen())
        co_return EmailStats{};

    // Today starts at local midnight, while week and month reach back from the current time of
    // day: at 15:00 on the 10th the week starts at 15:00 on the 3rd. addMonths stops at a month's
    // last day, so 31 March gives 28 or 29 February.
    const QDateTime now = clock::now().toLocalTime();
    const double today = clock::toSeconds(now.date().startOfDay());
    const QDateTime weekTime = now.addDays(-7);
    const QDateTime monthTime = now.addMonths(-1);
    const double week = clock::toSeconds(weekTime.isValid() ? weekTime : now);
    const double month = clock::toSeconds(monthTime.isValid() ? monthTime : now);

    // Every statement counts only the accounts not left out (bound, one mark per account).
    QString scope = QStringLiteral(" WHERE 1");
    // Both forms of the scope are a WHERE clause that further conditions can extend with AND. Two
    // excluded accounts give NOT IN (?, ?) with their two ids bound.
    SqliteArguments scopeArgs;
    if (!excludedAccountIds.isEmpty()) {
        QStringList marks;
        for (const QUuid &id : std::as_const(excludedAccountIds)) {
            marks << QStringLiteral("?");
            scopeArgs.positional.append(SqliteValue(uuid::toText(id)));
        }
        scope = QStringLiteral(" WHERE account_id NOT IN (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
    }

    // Filled as the statements complete, so a failure keeps what was read before it.
    auto stats = std::make_shared<EmailStats>();
    auto counting = m_database.tryReadAsync([stats, today, week, month, scope, scopeArgs](SqliteConnection &db) {
        // The scope's marks come first in each statement, so its values must lead the list;
        // swapped, a date would be compared with account_id.
        auto with = [&scopeArgs](SqliteArguments more) {
            SqliteArguments all = scopeArgs;
            all.positional += more.positional;
            return all;
        };
        auto count = [&](const QString &condition, const SqliteArguments &args = {}) {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages") + scope + condition, with(args))
                .toInteger();
        };
        stats->totalEmails = count(QString());
        stats->unreadCount = count(QStringLiteral(" AND is_read = 0"));
        stats->starredCount = count(QStringLiteral(" AND is_starred = 1"));
        stats->repliedCount = count(QStringLiteral(" AND has_been_replied = 1"));
        const QString since = QStringLiteral(" AND date >= ? AND is_draft = 0");
        stats->receivedToday = count(since, {today});
        stats->receivedThisWeek = count(since, {week});
        stats->receivedThisMonth = count(since, {month});
        // Grouped by address alone: an address with several display names is one entry, and SQLite
        // takes the name from one of its rows.
        for (const SqliteRow &r :
             db.query(QStringLiteral("SELECT from_name, from_email, COUNT(*) AS cnt FROM email_messages") + scope +
                          QStringLiteral(" AND is_draft = 0 AND is_spam = 0 GROUP BY from_email "
                                         "ORDER BY cnt DESC LIMIT 10"),
                      with({}))) {
            stats->topSenders.append({r[QStringLiteral("from_name")].text().value_or(QString()),
                                      r[QStringLiteral("from_email")].text().value_or(QString()),
                                      r[QStringLiteral("cnt")].integer().value_or(0)});
        }
        // The bound is a moment and not a midnight, so the first day can be partial and up to
        // eight calendar days can appear.
        for (const SqliteRow &r :
             db.query(QStringLiteral("SELECT date(date, 'unixepoch', 'localtime') AS day, COUNT(*) AS cnt "
                                     "FROM email_messages") +
                          scope + QStringLiteral(" AND date >= ? AND is_draft = 0 GROUP BY day ORDER BY day ASC"),
                      with({week}))) {
            stats->dailyVolume.append({r[QStringLiteral("day")].text().value_or(QString()),
                                       r[QStringLiteral("cnt")].integer().value_or(0), 0});
        }
    });
    if (const auto counted = co_await std::move(counting); !counted)
        log::warning("⚠️", "EmailStatsService", QStringLiteral("统计查询失败: ") + counted.error().message);
    co_return *stats;
}

} // namespace orvelle
