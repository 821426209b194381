#pragma once
// EmailStatsService: the figures of the statistics sheet, counted over every stored row of
// email_messages in one read (one consistent state). Day bounds use the local time zone, as does
// SQLite's 'localtime'. Sent figures are not computed and stay 0. Never throws: the database not
// open gives all zeros; a failing statement is logged and the figures read so far are returned.
#include "database/email_database.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>

namespace orvelle {

struct EmailStats {
    struct Sender {
        QString name;
        QString email;
        qint64 count = 0;
    };
    struct Day {
        QString date; // YYYY-MM-DD, local
        qint64 received = 0;
        qint64 sent = 0;
    };

    qint64 totalEmails = 0;
    qint64 unreadCount = 0;
    qint64 sentCount = 0;
    qint64 receivedToday = 0;
    qint64 receivedThisWeek = 0;
    qint64 receivedThisMonth = 0;
    qint64 sentToday = 0;
    qint64 repliedCount = 0;
    qint64 starredCount = 0;
    QList<Sender> topSenders;  // most frequent first, at most 10
    QList<Day> dailyVolume;    // oldest day first, days with mail only
};

class EmailStatsService
{
public:
    static EmailStatsService &shared();
    explicit EmailStatsService(EmailDatabase &database);

    // Accounts in excludedAccountIds (the locked private ones) are left out of every figure.
    QCoro::Task<EmailStats> loadStats(QList<QUuid> excludedAccountIds = {});

private:
    EmailDatabase &m_database;
};

} // namespace orvelle
