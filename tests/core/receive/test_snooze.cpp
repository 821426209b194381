/*
 * Turns snooze choices into wake-up instants and follows snoozed messages until they come back,
 * checking both against fixed times. The wake-up times are compared as instants, with extra rows
 * for the clock changes of Berlin or New York when the process runs in that zone. The service
 * cases use a database and a virtual clock: expired rows are found by SQL, but a row is woken only
 * if its message is also loaded in the store's memory. Waking clears snoozed_until, posts a
 * notification and adds to the count that checkFinished reports. Test messages must therefore be
 * saved first and loaded before a check.
 */
#include "database/message_queries_for_receive.h"
#include "../store/store_fixture.h"
#include "model/localized_text.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "receive/recording_notification_center.h"
#include "receive/snooze_duration.h"
#include "receive/snooze_service.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

// Lets the type be a column of the test data table and be read back with QFETCH. It has to stand
// at global scope, before the first use.
Q_DECLARE_METATYPE(orvelle::SnoozeDuration)

namespace {

// Reads a wall time in the zone of the process. The text is cut at fixed places: from
// "2025-06-11T19:59:00" come "2025-06-11" and, past the "T", "19:59:00". Text that does not parse
// gives an invalid QDateTime.
QDateTime local(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate).toTimeSpec(Qt::LocalTime).isValid()
        ? QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                    QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss")), Qt::LocalTime)
        : QDateTime();
}

// Cuts the text like local() but takes it as UTC, so the result is the same instant in every zone.
// The rows about clock changes need this, since a wall time can occur twice or not at all on such
// a day.
QDateTime utc(const QString &text)
{
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                     QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss")), Qt::UTC);
}

// The zone the process runs in (TZ), as ICU and Qt see it.
QString zone()
{
    return qEnvironmentVariable("TZ");
}

// Only the two texts of the wake-up notification exist, and "%@" takes the message's subject.
void installTexts()
{
    localized::setLookup([](const QString &key) -> std::optional<QString> {
        if (key == QLatin1String("snooze.expired.title"))
            return QStringLiteral("Back");
        if (key == QLatin1String("snooze.expired.body"))
            return QStringLiteral("“%@” is back");
        return std::nullopt;
    });
}

} // namespace

class TestSnoozeDuration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The titles equal their keys only while no lookup is installed, so this case depends on the
    // other classes clearing theirs in cleanup().
    void cases()
    {
        const QList<SnoozeDuration> all = SnoozeDuration::allCases();
        // Compared before the loop, because keys and icons are read with the same index and must
        // be as long as this list. Their order is that of allCases().
        QCOMPARE(all.size(), 5);
        const QStringList keys{"snooze.duration.one_hour", "snooze.duration.tonight", "snooze.duration.tomorrow",
                               "snooze.duration.next_week", "snooze.duration.custom"};
        const QStringList icons{"clock", "moon.stars", "sunrise", "calendar", "calendar.badge.clock"};
        for (qsizetype i = 0; i < all.size(); ++i) {
            QCOMPARE(all[i].titleKey(), keys[i]);
            QCOMPARE(all[i].icon(), icons[i]);
            QCOMPARE(all[i].title(), keys[i]); // no string tables installed: the key
        }
        // Shows that hash and equality tell all the cases apart: two equal values would leave
        // fewer than five in the set.
        QSet<SnoozeDuration> set(all.cbegin(), all.cend());
        QCOMPARE(set.size(), 5);
    }

    void oneHourAndCustom()
    {
        // Half an hour before Berlin's spring change at 01:00 UTC. One hour means 3600 elapsed
        // seconds, so the result is 01:30:00.123 UTC even though a Berlin clock moves from 01:30
        // to 03:30. The 123 ms must survive too.
        const QDateTime now = utc(QStringLiteral("2025-03-30T00:30:00")).addMSecs(123);
        QCOMPARE(SnoozeDuration(SnoozeDuration::oneHour).date(now), now.addSecs(3600));
        // A custom snooze has no time of its own, so there is nothing to compute and the result is
        // empty.
        QCOMPARE(SnoozeDuration(SnoozeDuration::custom).date(now), std::nullopt);
    }

    void wakeUpTimes_data()
    {
        QTest::addColumn<SnoozeDuration>("duration");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("expected");
        // Wall times that exist once in every zone.
        QTest::newRow("tonight at 19:59")
            << SnoozeDuration(SnoozeDuration::tonight) << local("2025-06-11T19:59:00") << local("2025-06-11T20:00:00");
        // At exactly 20:00 the evening has begun, and the result must lie after now, so it moves
        // to the next day.
        QTest::newRow("tonight at 20:00:00")
            << SnoozeDuration(SnoozeDuration::tonight) << local("2025-06-11T20:00:00") << local("2025-06-12T20:00:00");
        QTest::newRow("tonight at 23:30")
            << SnoozeDuration(SnoozeDuration::tonight) << local("2025-06-11T23:30:00") << local("2025-06-12T20:00:00");
        // Tomorrow is the next calendar day, not the next 08:00. Five minutes past midnight it
        // still skips the coming morning and is almost 32 hours away.
        QTest::newRow("tomorrow at 00:05")
            << SnoozeDuration(SnoozeDuration::tomorrow) << local("2025-06-11T00:05:00") << local("2025-06-12T08:00:00");
        QTest::newRow("tomorrow on New Year's Eve")
            << SnoozeDuration(SnoozeDuration::tomorrow) << local("2025-12-31T22:00:00") << local("2026-01-01T08:00:00");
        // The week starts on Monday, so from Sunday the 15th "next week" is only 22 hours away.
        QTest::newRow("next week on a Sunday")
            << SnoozeDuration(SnoozeDuration::nextWeek) << local("2025-06-15T10:00:00") << local("2025-06-16T08:00:00");
        // On a Monday the same day does not count, even one minute before 08:00. The result is the
        // Monday seven days later.
        QTest::newRow("next week on a Monday at 07:59")
            << SnoozeDuration(SnoozeDuration::nextWeek) << local("2025-06-16T07:59:00") << local("2025-06-23T08:00:00");
        QTest::newRow("next week on a Wednesday")
            << SnoozeDuration(SnoozeDuration::nextWeek) << local("2025-06-18T12:00:00") << local("2025-06-23T08:00:00");

        // The 2025 changes of the zone under test, as instants (UTC).
        const auto dst = [](const char *name, SnoozeDuration d, const char *now, const char *expected) {
            // Both times are given in UTC, so the expected value does not depend on the local time
            // conversion under test.
            QTest::newRow(name) << d << utc(QString::fromLatin1(now)) << utc(QString::fromLatin1(expected));
        };
        const SnoozeDuration tonight(SnoozeDuration::tonight), tomorrow(SnoozeDuration::tomorrow),
            nextWeek(SnoozeDuration::nextWeek);
        // Only one zone can be tested in a run, the one in TZ. With any other value the rows above
        // are the whole table.
        if (zone() == QLatin1String("Europe/Berlin")) {
            // 30 March: 02:00 CET becomes 03:00 CEST; 26 October: 03:00 CEST becomes 02:00 CET.
            dst("berlin: tomorrow the evening before spring", tomorrow, "2025-03-29T20:00:00", "2025-03-30T06:00:00");
            // It is 02:30 CET, and the same wall time does not exist on the next day. The result
            // must come from the date and 08:00, which is 06:00 UTC in summer time, and not from a
            // step through 02:30.
            dst("berlin: tomorrow into the skipped hour", tomorrow, "2025-03-29T01:30:00", "2025-03-30T06:00:00");
            dst("berlin: tonight on the spring day", tonight, "2025-03-30T08:00:00", "2025-03-30T18:00:00");
            // Here it is exactly 20:00 CET, so the result is 20:00 on the next day. That is CEST,
            // or 18:00 UTC, only 23 hours later: adding a fixed 24 hours would give 21:00.
            dst("berlin: tonight across spring", tonight, "2025-03-29T19:00:00", "2025-03-30T18:00:00");
            dst("berlin: next week across spring", nextWeek, "2025-03-26T11:00:00", "2025-03-31T06:00:00");
            // 00:30 UTC is the first 02:30 of that night, still in summer time. The next morning's
            // 08:00 is CET and so 07:00 UTC.
            dst("berlin: tomorrow from the first 02:30", tomorrow, "2025-10-26T00:30:00", "2025-10-27T07:00:00");
            // One hour later the clock shows 02:30 again, now in CET. The evening belongs to the
            // same date, 20:00 CET or 19:00 UTC.
            dst("berlin: tonight from the second 02:30", tonight, "2025-10-26T01:30:00", "2025-10-26T19:00:00");
            // The opposite of the spring row: from 20:00 CEST to 20:00 CET takes 25 hours.
            dst("berlin: tonight across autumn", tonight, "2025-10-25T18:00:00", "2025-10-26T19:00:00");
            dst("berlin: next week across autumn", nextWeek, "2025-10-22T10:00:00", "2025-10-27T07:00:00");
        } else if (zone() == QLatin1String("America/New_York")) {
            // 9 March: 02:00 EST becomes 03:00 EDT; 2 November: 02:00 EDT becomes 01:00 EST.
            dst("new york: tomorrow into the skipped hour", tomorrow, "2025-03-08T07:30:00", "2025-03-09T12:00:00");
            // 01:30 UTC on the 9th is still 20:30 EST on the 8th in New York. The next evening,
            // 20:00 EDT on the 9th, is already midnight UTC of the 10th, so using the UTC date for
            // the local day would be off by one.
            dst("new york: tonight across spring", tonight, "2025-03-09T01:30:00", "2025-03-10T00:00:00");
            dst("new york: tonight on the spring day", tonight, "2025-03-09T14:00:00", "2025-03-10T00:00:00");
            dst("new york: next week across spring", nextWeek, "2025-03-05T17:00:00", "2025-03-10T12:00:00");
            dst("new york: tomorrow from the first 01:30", tomorrow, "2025-11-02T05:30:00", "2025-11-03T13:00:00");
            // The second 01:30 of the night, in EST. 20:00 on that local date is 01:00 UTC on the
            // 3rd.
            dst("new york: tonight from the second 01:30", tonight, "2025-11-02T06:30:00", "2025-11-03T01:00:00");
            dst("new york: next week across autumn", nextWeek, "2025-10-29T16:00:00", "2025-11-03T13:00:00");
        }
    }

    void wakeUpTimes()
    {
        QFETCH(SnoozeDuration, duration);
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, expected);
        QVERIFY(now.isValid());
        const std::optional<QDateTime> got = duration.date(now);
        QVERIFY(got);
        // Both sides are turned into UTC so that instants are compared, whatever time spec the
        // result carries.
        QCOMPARE(got->toUTC(), expected.toUTC());
        // Wake-up times are full hours on the local clock. Seconds or milliseconds carried over
        // from now would show here.
        const QTime wall = got->toLocalTime().time();
        QCOMPARE(wall.minute(), 0);
        QCOMPARE(wall.second(), 0);
        QCOMPARE(wall.msec(), 0);
        // Strictly later: a result equal to now would let the message come back at once. The row
        // at 20:00:00 is the one that tests this limit.
        QVERIFY(*got > now);
    }

    void dateUsesTheClock()
    {
        // date() without an argument has to take its time from the clock, so with the clock at
        // 19:59:30 the answer is 20:00 on the same day. The reset below lets later cases see
        // running time again.
        clock::setFixed(local("2025-06-11T19:59:30"));
        QCOMPARE(SnoozeDuration(SnoozeDuration::tonight).date(), std::optional(local("2025-06-11T20:00:00")));
        clock::reset();
    }
};

namespace {

// The order of the members matters. The scheduler comes first, so the virtual clock is in force
// when the rest is built, and the service comes after the store and the center whose addresses it
// keeps. Destruction runs the other way round.
struct SnoozeFixture {
    timing::VirtualScheduler scheduler{utc(QStringLiteral("2025-06-11T12:00:00"))};
    StoreFixture store{QStringLiteral("snooze")};
    RecordingNotificationCenter center;
    SnoozeService service{{&store.store(), &store.db(), &center}};
    QUuid account;
    EmailFolder inbox;
    EmailFolder archive;
    // A folder that loadMemory() leaves out on purpose, for messages that exist only in the
    // database.
    EmailFolder unloaded;

    SnoozeFixture()
    {
        account = store.addAccount();
        inbox = store.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        archive = store.addFolder(account, QStringLiteral("Archive"), EmailFolderType::archive);
        unloaded = store.addFolder(account, QStringLiteral("Old"), EmailFolderType::custom);
    }
    // Saves to the database only, so loadMemory() has to follow before a check can wake the
    // message. Passing the same messageId twice makes two copies of one mail. Otherwise the id is
    // built from the row's own id, so that no two messages pass for copies.
    EmailMessage add(const EmailFolder &folder, const QString &subject, std::optional<QDateTime> until,
                     std::optional<QString> messageId = std::nullopt)
    {
        EmailMessage m = StoreFixture::message(account, folder.id, 10, messageId);
        m.subject = subject;
        m.snoozedUntil = until;
        if (!messageId)
            m.messageId = QStringLiteral("<%1@example.org>").arg(uuid::toText(m.id));
        store.save(m);
        return m;
    }
    void loadMemory()
    {
        await(store.store().loadAccounts());
        await(store.store().loadFolders());
        await(store.store().loadMessages(inbox.id));
        await(store.store().loadMessages(archive.id));
    }
    // Runs one check and returns how many messages it woke, or -1 if no result came within 10 s.
    // The spy is made first because the signal may come before checkExpiredSnoozes() returns.
    int check()
    {
        QSignalSpy finished(&service, &SnoozeService::checkFinished);
        auto running = service.checkExpiredSnoozes();
        if (finished.isEmpty() && !finished.wait(10000))
            return -1;
        return finished.first().first().toInt();
    }
    // Read from the table, not from the store's memory. A NULL column gives nullopt, meaning that
    // the message is not snoozed.
    std::optional<double> snoozedUntil(const QUuid &id)
    {
        return store.db().read([&](SqliteConnection &c) {
            return c.scalar(QStringLiteral("SELECT snoozed_until FROM email_messages WHERE id = ?"), {uuid::toText(id)})
                .real();
        });
    }
    QStringList bodies() const
    {
        QStringList out;
        for (const NotificationRequest &r : center.added())
            out << r.content.body;
        return out;
    }
};

} // namespace

class TestSnoozeService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { installTexts(); }
    void cleanup() { localized::setLookup({}); }

    void wakeStatementUsesThePartialIndex()
    {
        // The text is pinned because the plan depends on it: SQLite uses a partial index only when
        // the WHERE clause implies the index's own condition.
        QCOMPARE(MessageQueries::expiredSnoozesSql(),
                 QStringLiteral(
                     "SELECT id FROM email_messages\n    WHERE snoozed_until IS NOT NULL AND snoozed_until <= ?"));
        StoreFixture store(QStringLiteral("snooze-plan"));
        const QString plan = store.db().read([](SqliteConnection &c) {
            QStringList details;
            // EXPLAIN QUERY PLAN does not run the statement, so the bound time is only a filler
            // and the table may be empty.
            for (const SqliteRow &r :
                 c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + MessageQueries::expiredSnoozesSql(), {1.0}))
                details << r[QStringLiteral("detail")].toText();
            return details.join(u'\n');
        });
        QVERIFY2(plan.contains(QStringLiteral("USING INDEX idx_messages_snoozed_until")), qPrintable(plan));
    }

    void equalTimeWakesAndNotifies()
    {
        SnoozeFixture f;
        // The check runs 5 s from now; "Due now" is due exactly then.
        const QDateTime checkTime = clock::now().addSecs(5);
        // The limit is inclusive, and the pair tests it to the millisecond: this message is due at
        // the check's own time and must wake, the next one is due 1 ms later and must not.
        const EmailMessage due = f.add(f.inbox, QStringLiteral("Due now"), checkTime);
        const EmailMessage later = f.add(f.inbox, QStringLiteral("Later"), checkTime.addMSecs(1));
        const QDateTime now = clock::now();
        // Due an hour ago and without a subject. The notification then shows empty quotes, not a
        // placeholder.
        const EmailMessage empty = f.add(f.inbox, QString(), now.addSecs(-3600));
        f.loadMemory();
        const double before = f.store.db().read([&](SqliteConnection &c) {
            return c
                .scalar(QStringLiteral("SELECT updated_at FROM email_messages WHERE id = ?"), {uuid::toText(due.id)})
                .toReal();
        });
        // The service is not started, so this only moves the clock to checkTime. The check itself
        // is run by hand on the next line.
        f.scheduler.advance(5000ms);
        QCOMPARE(f.check(), 2);
        QCOMPARE(f.snoozedUntil(due.id), std::nullopt);
        QCOMPARE(f.snoozedUntil(empty.id), std::nullopt);
        QVERIFY(f.snoozedUntil(later.id));
        const QStringList bodies = f.bodies();
        QCOMPARE(bodies.size(), 2);
        // Compared as sets, because the statement has no ORDER BY and the order of waking is not
        // fixed.
        QCOMPARE(QSet<QString>(bodies.cbegin(), bodies.cend()),
                 (QSet<QString>{QStringLiteral("“” is back"), QStringLiteral("“Due now” is back")}));
        const NotificationRequest &r = f.center.added().first();
        QCOMPARE(r.content.title, QStringLiteral("Back"));
        QVERIFY(r.content.sound);
        QVERIFY(r.content.categoryIdentifier.isEmpty());
        QVERIFY(r.content.userInfo.isEmpty());
        QVERIFY(uuid::parse(r.identifier));
        // Each wake-up needs an identifier of its own, so that one notification is not mistaken
        // for an update of the other.
        QVERIFY(f.center.added().at(0).identifier != f.center.added().at(1).identifier);
        const double after = f.store.db().read([&](SqliteConnection &c) {
            return c
                .scalar(QStringLiteral("SELECT updated_at FROM email_messages WHERE id = ?"), {uuid::toText(due.id)})
                .toReal();
        });
        // Waking must also renew updated_at. The 5 s added to the clock since the save make the
        // difference visible.
        QVERIFY(after > before);
    }

    void messageNotInMemoryStaysSnoozed()
    {
        SnoozeFixture f;
        // Expired a minute ago, but in a folder that is not loaded. The check counts nothing and
        // leaves snoozed_until alone, so the same message is still found once its folder is in
        // memory.
        const EmailMessage hidden = f.add(f.unloaded, QStringLiteral("Hidden"), clock::now().addSecs(-60));
        f.loadMemory();
        QCOMPARE(f.check(), 0);
        QVERIFY(f.center.added().isEmpty());
        QVERIFY(f.snoozedUntil(hidden.id));
        await(f.store.store().loadMessages(f.unloaded.id));
        QCOMPARE(f.check(), 1);
        QCOMPARE(f.snoozedUntil(hidden.id), std::nullopt);
    }

    void failureOnTheSecondOfThreeStopsTheCheck()
    {
        SnoozeFixture f;
        StoreLogCapture log;
        const QDateTime now = clock::now();
        QList<EmailMessage> messages;
        // Due 300, 240 and 180 seconds ago, so all three have expired and the check would wake
        // them all if nothing failed.
        for (int i = 0; i < 3; ++i)
            messages << f.add(f.inbox, QStringLiteral("M%1").arg(i), now.addSecs(-300 + i * 60));
        f.loadMemory();
        // The order the check takes them in.
        const QList<QUuid> order = f.store.db().read([&](SqliteConnection &c) {
            QList<QUuid> ids;
            for (const SqliteRow &r : c.query(MessageQueries::expiredSnoozesSql(), {clock::toSeconds(now)}))
                ids << *uuid::parse(r[0].toText());
            return ids;
        });
        QCOMPARE(order.size(), 3);
        // Makes the update of the second row, and only that one, fail with an error. A TEMP
        // trigger exists only on the connection that created it, so the service's updates must run
        // on the one that write() uses.
        f.store.db().write([&](SqliteConnection &c) {
            c.execute(
                QStringLiteral("CREATE TEMP TRIGGER fail_second BEFORE UPDATE ON email_messages WHEN OLD.id = '%1' "
                               "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")
                    .arg(uuid::toText(order[1])));
        });
        // Only the first message counts. The error ends the loop, so the third stays snoozed
        // although its own update would have succeeded.
        QCOMPARE(f.check(), 1);
        QCOMPARE(f.snoozedUntil(order[0]), std::nullopt);
        QVERIFY(f.snoozedUntil(order[1]));
        QVERIFY(f.snoozedUntil(order[2]));
        QCOMPARE(f.center.added().size(), 1);
        QCOMPARE(log.count(QStringLiteral("❌ [SnoozeService] 检查过期 Snooze 失败: ")), 1);

        // With the trigger gone, the next check takes up the two that are left. Nothing was lost,
        // because their snoozed_until was not cleared.
        f.store.db().write([](SqliteConnection &c) { c.execute(QStringLiteral("DROP TRIGGER fail_second")); });
        QCOMPARE(f.check(), 2);
        QCOMPARE(f.snoozedUntil(order[1]), std::nullopt);
        QCOMPARE(f.snoozedUntil(order[2]), std::nullopt);
        // One from the first check and two from this one: the message woken earlier is not
        // announced again.
        QCOMPARE(f.center.added().size(), 3);
    }

    // Two rows with the same Message-ID in two loaded folders. Waking goes by row and not by mail,
    // so both are counted and announced.
    void twoCopiesGiveTwoNotifications()
    {
        SnoozeFixture f;
        const QString mid = QStringLiteral("<shared@example.org>");
        const QDateTime until = clock::now().addSecs(-1);
        const EmailMessage a = f.add(f.inbox, QStringLiteral("Copied"), until, mid);
        const EmailMessage b = f.add(f.archive, QStringLiteral("Copied"), until, mid);
        f.loadMemory();
        QCOMPARE(f.check(), 2);
        QCOMPARE(f.bodies(), (QStringList{QStringLiteral("“Copied” is back"), QStringLiteral("“Copied” is back")}));
        QCOMPARE(f.snoozedUntil(a.id), std::nullopt);
        QCOMPARE(f.snoozedUntil(b.id), std::nullopt);
    }

    void snoozeAndUnsnoozeWriteEveryCopy()
    {
        SnoozeFixture f;
        const QString mid = QStringLiteral("<both@example.org>");
        const EmailMessage a = f.add(f.inbox, QStringLiteral("Both"), std::nullopt, mid);
        const EmailMessage b = f.add(f.archive, QStringLiteral("Both"), std::nullopt, mid);
        f.loadMemory();
        const QDateTime until = utc(QStringLiteral("2025-06-12T06:00:00"));
        // Called with the inbox copy alone; the archive copy must follow through the shared
        // Message-ID. The message is taken from the store's memory, which is why loadMemory()
        // comes first.
        await(f.service.snooze(*f.store.store().message(a.id), until));
        QCOMPARE(f.snoozedUntil(a.id), std::optional(clock::toSeconds(until)));
        QCOMPARE(f.snoozedUntil(b.id), std::optional(clock::toSeconds(until)));
        // Fetched from the store again, so that the service receives the message in its snoozed
        // state and not the object from before.
        await(f.service.unsnooze(*f.store.store().message(a.id)));
        QCOMPARE(f.snoozedUntil(a.id), std::nullopt);
        QCOMPARE(f.snoozedUntil(b.id), std::nullopt);
        // Unsnoozing a message that is not snoozed posts nothing.
        await(f.service.unsnooze(*f.store.store().message(a.id)));
        QVERIFY(f.center.added().isEmpty());
    }

    void timerChecksEverySixtySeconds()
    {
        SnoozeFixture f;
        // Due after 30 s, but woken only by the check at 60 s: a message can come back up to one
        // interval late.
        f.add(f.inbox, QStringLiteral("Tick"), clock::now().addSecs(30));
        f.loadMemory();
        QSignalSpy finished(&f.service, &SnoozeService::checkFinished);
        f.service.start();
        QVERIFY(f.service.isStarted());
        f.scheduler.advance(59'999ms);
        // One millisecond before the interval ends, no check may have reported.
        QCOMPARE(finished.size(), 0);
        f.scheduler.advance(1ms);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 1);
        f.scheduler.advance(60s);
        // The second report comes at 120 s although nothing is left to wake, since an empty check
        // also sends checkFinished.
        QTRY_COMPARE(finished.size(), 2);
        f.service.stop();
        // Ten more intervals pass after stop(). The count must stay at two, which shows that the
        // timer is really gone.
        f.scheduler.advance(600s);
        QCOMPARE(finished.size(), 2);
    }
};

ORVELLE_TEST(TestSnoozeDuration)
ORVELLE_TEST(TestSnoozeService)
#include "test_snooze.moc"
