/*
 * Runs the follow-up and note services against a fixture database and checks rows, counters, lists
 * and posted notifications. A test writes mark columns straight into the rows or sets marks
 * through the service, then awaits a call or lets the scheduler fire a check, and reads the
 * outcome back. Rows and the in-memory store are separate: a test that needs messages in memory
 * calls loadAll() after adding them. Each test builds its own FollowUpFixture, so the one thing
 * carried between tests is the global text lookup, which init() clears.
 */
#include "../receive/receive_test_support.h"
#include "database/email_message_rows.h"
#include "follow_up_fixture.h"
#include "model/localized_text.h"
#include "receive/freedesktop_notification_center.h"
#include "test_registry.h"

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Seconds, the unit of the mark columns. Code that moves the scheduler has to multiply by 1000
// first, since that takes milliseconds.
constexpr double kHour = 3600;
constexpr double kDay = 86400;

double nowSeconds()
{
    return clock::nowSeconds();
}
} // namespace

// Covers the reply-later and waiting marks. They differ once a check has run: a due reply-later
// mark is cleared from the row, while a waiting mark stays and a stored time holds back the next
// reminder. Setters write the mark to both folder copies of a message.
class TestFollowUpService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and data row. The lookup is global, so the one
    // installed by replyLaterAddsOneActionItem would otherwise leak into the tests after it.
    void init() { localized::setLookup({}); }

    void overdueThreshold_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("overdue");
        // Marks 30 h, 49 h and 6 days old.
        QTest::newRow("0 reads as 1") << 0 << 3;
        QTest::newRow("1") << 1 << 3;
        QTest::newRow("negative reads as 1") << -3 << 3;
        // The setting is in days and the marks are 30, 49 and 144 hours old. Two days is 48 h,
        // which 49 and 144 exceed, so 2; five days is 120 h, which leaves 144 alone; seven days is
        // 168 h, which none reach.
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("5") << 5 << 1;
        QTest::newRow("7") << 7 << 0;
    }
    void overdueThreshold()
    {
        QFETCH(int, setting);
        QFETCH(int, overdue);
        FollowUpFixture f;
        f.preferences.set<Setting::followUpWaitingDays>(qint64(setting));
        for (double age : {30 * kHour, 49 * kHour, 6 * kDay})
            f.setColumn(f.add(QStringLiteral("W")).id, QStringLiteral("waiting_since"), nowSeconds() - age);
        // The service is not started here, so the counters come from this one call and no
        // scheduled check can change them.
        await(f.service.refreshCounts());
        QCOMPARE(f.service.waitingOnOverdueCount(), overdue);
        // Pending ignores the threshold: the three marks count whatever the setting is. No
        // reply-later mark exists, so the total is 3 as well.
        QCOMPARE(f.service.waitingOnPendingCount(), 3);
        QCOMPARE(f.service.totalPendingCount(), 3);
    }

    void countsReadOnlyTheMarksIndexes_data()
    {
        QTest::addColumn<int>("statement");
        QTest::addColumn<QString>("index");
        // The number is a position in followUpCountStatements(), so the order of that list
        // matters: reordering it pairs a statement with the wrong index name here.
        QTest::newRow("reply later due") << 0 << QStringLiteral("idx_messages_reply_later_live");
        QTest::newRow("waiting overdue") << 1 << QStringLiteral("idx_messages_waiting_live");
        QTest::newRow("reply later pending") << 2 << QStringLiteral("idx_messages_reply_later_live");
        QTest::newRow("waiting pending") << 3 << QStringLiteral("idx_messages_waiting_live");
    }
    void countsReadOnlyTheMarksIndexes()
    {
        QFETCH(int, statement);
        QFETCH(QString, index);
        FollowUpFixture f;
        const QString sql = MessageQueries::followUpCountStatements().at(statement);
        const QString plan = f.base.store.db().read([&](SqliteConnection &c) {
            QStringList details;
            // The arguments must match the placeholders: a statement with a "?" gets the current
            // time, one without gets an empty list.
            const SqliteArguments arguments =
                sql.contains(QLatin1Char('?')) ? SqliteArguments{nowSeconds()} : SqliteArguments{};
            for (const SqliteRow &r : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, arguments))
                details << r[QStringLiteral("detail")].toText();
            // SQLite returns the plan as several rows. Joined into one text, it can be searched
            // whole and printed whole when the check fails.
            return details.join(u'\n');
        });
        // A covering index: the count never reads the message rows themselves.
        QVERIFY2(plan.contains(QStringLiteral("USING COVERING INDEX ") + index), qPrintable(plan));
    }

    // The lists of marked mail walk the marks' indexes in their order (no sort, no pass over every
    // message).
    void listsWalkTheMarksIndexes_data()
    {
        QTest::addColumn<int>("list");
        QTest::addColumn<QString>("index");
        // The enum travels through the data table as an int and is cast back in the test.
        QTest::newRow("reply later") << int(MessageQueries::FollowUpList::replyLater)
                                     << QStringLiteral("idx_messages_reply_later_live");
        QTest::newRow("waiting") << int(MessageQueries::FollowUpList::waiting)
                                 << QStringLiteral("idx_messages_waiting_live");
        QTest::newRow("snoozed") << int(MessageQueries::FollowUpList::snoozed)
                                 << QStringLiteral("idx_messages_snoozed_until");
    }
    void listsWalkTheMarksIndexes()
    {
        QFETCH(int, list);
        QFETCH(QString, index);
        FollowUpFixture f;
        const QString sql = MessageQueries::followUpListSql(MessageQueries::FollowUpList(list));
        const QString plan = f.base.store.db().read([&](SqliteConnection &c) {
            QStringList details;
            for (const SqliteRow &r : c.query(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
                details << r[QStringLiteral("detail")].toText();
            return details.join(u'\n');
        });
        // Naming the index is enough here. Unlike the counts, the lists are not required to be
        // answered from a covering index.
        QVERIFY2(plan.contains(index), qPrintable(plan));
        // SQLite puts "USE TEMP B-TREE" in the plan when it has to sort the rows itself, for
        // example for an ORDER BY. Its absence shows that the index already delivers the order.
        QVERIFY2(!plan.contains(QStringLiteral("TEMP B-TREE")), qPrintable(plan));
    }

    // Both messages get identical marks, so deletion is the sole difference between them. The
    // reply-later time lies a day ahead and is therefore pending but not due, which is why the
    // check posts a single body, the waiting one.
    void deletedRowsAreNeitherCountedNorReminded()
    {
        FollowUpFixture f;
        const EmailMessage kept = f.add(QStringLiteral("Kept"));
        const EmailMessage gone = f.add(QStringLiteral("Gone"));
        for (const EmailMessage &m : {kept, gone}) {
            f.setColumn(m.id, QStringLiteral("waiting_since"), nowSeconds() - 10 * kDay);
            f.setColumn(m.id, QStringLiteral("reply_later_until"), nowSeconds() + kDay);
        }
        f.setColumn(gone.id, QStringLiteral("is_deleted"), 1);
        await(f.service.refreshCounts());
        QCOMPARE(f.service.waitingOnOverdueCount(), 1);
        QCOMPARE(f.service.waitingOnPendingCount(), 1);
        QCOMPARE(f.service.replyLaterPendingCount(), 1);
        f.service.start();
        QVERIFY(f.tick());
        QCOMPARE(f.bodies(), QStringList{QStringLiteral("「Kept」已经等 10 天")});
    }

    void deletedMailIsNeverDueForReplyLater()
    {
        FollowUpFixture f;
        const EmailMessage kept = f.add(QStringLiteral("Kept"));
        const EmailMessage gone = f.add(QStringLiteral("Gone"));
        for (const EmailMessage &m : {kept, gone})
            f.setColumn(m.id, QStringLiteral("reply_later_until"), nowSeconds() - 60);
        f.setColumn(gone.id, QStringLiteral("is_deleted"), 1);
        // Taken after the last setup write to this row, so a different value at the end can come
        // only from the check.
        const double goneUpdated = *f.column(gone.id, QStringLiteral("updated_at")).real();
        f.service.start();
        QVERIFY(f.tick());
        QCOMPARE(f.bodies(), QStringList{QStringLiteral("「Kept」到了你设的回复时间")});
        QVERIFY(f.column(kept.id, QStringLiteral("reply_later_until")).isNull());
        // The deleted row is left as it was: no write, no notification.
        QVERIFY(!f.column(gone.id, QStringLiteral("reply_later_until")).isNull());
        QCOMPARE(*f.column(gone.id, QStringLiteral("updated_at")).real(), goneUpdated);
    }

    // start() refreshes the counters right away but posts nothing; the first check waits for the
    // scheduler. The message is due from the beginning, so an early check would show up as a
    // notification.
    void startCountsAtOnceAndChecksOneIntervalLater()
    {
        FollowUpFixture f;
        const EmailMessage m = f.add(QStringLiteral("Due"));
        f.setColumn(m.id, QStringLiteral("reply_later_until"), nowSeconds() - 60);
        // The spy has to exist before start(), because a signal emitted inside that call would
        // otherwise be missed.
        QSignalSpy counted(&f.service, &EmailFollowUpService::countsChanged);
        f.service.start();
        // The count may already be in: a read that ends before its await resumes at once.
        QVERIFY(!counted.isEmpty() || counted.wait(10000));
        QCOMPARE(f.service.replyLaterDueCount(), 1);
        QVERIFY(f.center().added().isEmpty());
        QVERIFY(f.tick());
        QCOMPARE(f.bodies(), QStringList{QStringLiteral("「Due」到了你设的回复时间")});
        QCOMPARE(f.center().added().first().content.title, QStringLiteral("该回复了"));
        QVERIFY(f.column(m.id, QStringLiteral("reply_later_until")).isNull());
        QCOMPARE(f.service.replyLaterDueCount(), 0);
        // Nothing due any more: the next check posts and writes nothing.
        const double updated = *f.column(m.id, QStringLiteral("updated_at")).real();
        QVERIFY(f.tick());
        QCOMPARE(f.center().added().size(), 1);
        QCOMPARE(*f.column(m.id, QStringLiteral("updated_at")).real(), updated);
        // Starting twice must not double the checks: the scheduler still holds one pending entry.
        f.service.start();
        QCOMPARE(f.base.scheduler.pendingCount(), 1);
    }

    void dueReplyLater_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("notifications");
        QTest::newRow("two copies, two notifications") << true << true << 2;
        QTest::newRow("not loaded: cleared and announced") << true << false << 2;
        QTest::newRow("notifications off: cleared silently") << false << true << 0;
    }
    void dueReplyLater()
    {
        QFETCH(bool, notify);
        QFETCH(bool, loaded);
        QFETCH(int, notifications);
        FollowUpFixture f;
        f.preferences.set<Setting::followUpNotifyEnabled>(notify);
        const EmailMessage m = f.add(QStringLiteral("Both folders"), true);
        f.loadAll();
        // The mark is set on one message, yet the row of its copy in the other folder carries it
        // too and both are counted. That is why one call later leads to two notifications.
        await(f.service.setReplyLater(m, f.now().addSecs(60)));
        const QUuid copy = *f.copyOf(m.id);
        QVERIFY(f.column(copy, QStringLiteral("reply_later_until")).real().has_value());
        QCOMPARE(f.service.replyLaterPendingCount(), 2);
        std::unique_ptr<EmailFollowUpService> fresh;
        std::unique_ptr<EmailStore> emptyStore;
        if (!loaded) {
            // A store that holds nothing in memory.
            emptyStore = std::make_unique<EmailStore>(f.rows().db(), f.rows().cache());
            // Shares the database, preferences and notification center with the fixture's service
            // and differs in its store. What it posts and writes can therefore be checked through
            // the fixture as usual.
            fresh = std::make_unique<EmailFollowUpService>(EmailFollowUpService::Dependencies{
                &f.rows().db(), emptyStore.get(), &f.preferences, &f.base.actions, &f.base.gate, &f.center()});
        }
        EmailFollowUpService &service = fresh ? *fresh : f.service;
        service.start();
        // The spy watches the service chosen above, which may not be f.service, and is connected
        // before the scheduler moves so that a check finishing at once is still seen.
        QSignalSpy finished(&service, &EmailFollowUpService::checksFinished);
        f.base.scheduler.advance(EmailFollowUpService::checkInterval);
        QVERIFY(!finished.isEmpty() || finished.wait(10000));
        QCOMPARE(f.center().added().size(), notifications);
        QVERIFY(f.column(m.id, QStringLiteral("reply_later_until")).isNull());
        QVERIFY(f.column(copy, QStringLiteral("reply_later_until")).isNull());
        // The rows are cleared in all three cases, but memory changes only in the store the
        // running service was given. In the unloaded case the fixture's store still shows the
        // mark, which confirms that the check worked from the rows and not from that store.
        if (loaded)
            QVERIFY(!f.store().message(m.id)->replyLaterUntil.has_value());
        else
            QVERIFY(f.store().message(m.id)->replyLaterUntil.has_value());
    }

    // A waiting mark outlives its reminder, so something else must keep the checks from repeating
    // it. That is a time stored per message in the settings, under notifiedKeyPrefix plus the
    // message id.
    void waitingReminderOncePerDay()
    {
        FollowUpFixture f;
        f.preferences.set<Setting::followUpWaitingDays>(qint64(1));
        const EmailMessage a = f.add(QStringLiteral("Thirty hours"));
        const EmailMessage b = f.add(QStringLiteral("Forty-nine hours"));
        f.setColumn(a.id, QStringLiteral("waiting_since"), nowSeconds() - 30 * kHour);
        f.setColumn(b.id, QStringLiteral("waiting_since"), nowSeconds() - 49 * kHour);
        f.service.start();
        QVERIFY(f.tick());
        // The longest wait comes first, and days are whole days rounded down: 49 / 24 is 2.04 and
        // gives 2, 30 / 24 is 1.25 and gives 1.
        QCOMPARE(f.bodies(),
                 (QStringList{QStringLiteral("「Forty-nine hours」已经等 2 天"),
                              QStringLiteral("「Thirty hours」已经等 1 天")}));
        QCOMPARE(f.center().added().first().content.title, QStringLiteral("对方还没回"));
        // Both reminder times went into the settings file with the same stamp.
        const double stampA =
            f.rows().defaults().doubleForKey(EmailFollowUpService::notifiedKeyPrefix + uuid::toText(a.id));
        const double stampB =
            f.rows().defaults().doubleForKey(EmailFollowUpService::notifiedKeyPrefix + uuid::toText(b.id));
        QVERIFY(stampA > 0);
        // Both messages get the same time from the pass that reminded them, so neither drifts
        // behind the other when the next day's reminders come due.
        QCOMPARE(stampA, stampB);
        QVERIFY(f.tick());
        QCOMPARE(f.center().added().size(), 2);
        // Clearing and setting the mark again does not bring the reminder forward.
        f.loadAll();
        await(f.service.clearWaitingOn(*f.store().message(a.id)));
        // Reads the message from the store again, since the clear has just changed it. The new
        // mark is three days old against a threshold of one, so its age would allow a reminder;
        // the stored time is what holds it back.
        await(f.service.setWaitingOn(*f.store().message(a.id), f.now().addSecs(-3 * kDay)));
        QVERIFY(f.tick());
        QCOMPARE(f.center().added().size(), 2);
        // The checks fired on the way may still be running: one more after them sees the new day.
        f.base.scheduler.advance(std::chrono::milliseconds(qint64(kDay * 1000) - 3 * 60'000));
        QVERIFY(f.tick());
        QVERIFY(f.tick());
        // Two messages reminded on two days make 4. The macro retries because a check may still be
        // finishing when the last tick returns.
        QTRY_COMPARE(f.center().added().size(), 4);
    }

    // With notifications off, the waiting check leaves no trace. A stored time would hold back the
    // first reminder after they are turned on again, although none had been shown. The mark itself
    // stays, unlike a due reply-later mark, which is cleared even when silent.
    void waitingReminderOffStoresNothing()
    {
        FollowUpFixture f;
        f.preferences.set<Setting::followUpNotifyEnabled>(false);
        const EmailMessage a = f.add(QStringLiteral("Quiet"));
        f.setColumn(a.id, QStringLiteral("waiting_since"), nowSeconds() - 10 * kDay);
        f.service.start();
        QVERIFY(f.tick());
        QVERIFY(f.center().added().isEmpty());
        QVERIFY(!f.rows().defaults().contains(EmailFollowUpService::notifiedKeyPrefix + uuid::toText(a.id)));
        QVERIFY(f.column(a.id, QStringLiteral("waiting_since")).real().has_value());
    }

    void clearedMarkIsNotWrittenBack()
    {
        FollowUpFixture f;
        const EmailMessage m = f.add(QStringLiteral("Answered"), true);
        f.loadAll();
        await(f.service.setReplyLater(*f.store().message(m.id), f.now().addSecs(3600)));
        // The compose window holds the message as it was before the clear.
        const EmailMessage held = *f.store().message(m.id);
        QVERIFY(held.replyLaterUntil.has_value());
        await(f.service.clearReplyLater(held));
        // The held copy still carries the old reply-later time. Setting the waiting mark from it
        // must write that mark alone; saving the whole message would bring the cleared one back in
        // both rows.
        await(f.service.setWaitingOn(held, f.now()));
        for (const QUuid &id : {m.id, *f.copyOf(m.id)}) {
            QVERIFY(f.column(id, QStringLiteral("reply_later_until")).isNull());
            QVERIFY(f.column(id, QStringLiteral("waiting_since")).real().has_value());
        }
        QCOMPARE(f.service.replyLaterPendingCount(), 0);
        QCOMPARE(f.service.waitingOnPendingCount(), 2);
    }

    // Marking a message for a reply also creates an action item, once per message: a second call
    // with another time adds none, and the time is not copied to the item's due date.
    void replyLaterAddsOneActionItem()
    {
        FollowUpFixture f;
        // Supplies a text for this one key and std::nullopt for the rest. The message has an empty
        // subject, so the item's title has to fall back to this text.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QStringLiteral("email.no.subject"))
                return QStringLiteral("(无主题)");
            return std::nullopt;
        });
        const EmailMessage m = f.add(QString());
        f.loadAll();
        await(f.service.setReplyLater(m, f.now().addSecs(600)));
        await(f.service.setReplyLater(m, f.now().addSecs(900)));
        QCOMPARE(f.base.actions.items().size(), 1);
        const EmailActionItem item = f.base.actions.items().first();
        QCOMPARE(item.title, QStringLiteral("回复:(无主题)"));
        QCOMPARE(item.source, EmailActionItemSource::ai);
        QVERIFY(!item.dueAt.has_value());
        await(f.base.actions.remove(item));
        // Removal is final: with the item gone, marking the message again does not create a new
        // one.
        await(f.service.setReplyLater(m, f.now().addSecs(1200)));
        QVERIFY(f.base.actions.items().isEmpty());
    }

    void lists()
    {
        FollowUpFixture f;
        const EmailMessage late = f.add(QStringLiteral("Late"));
        const EmailMessage early = f.add(QStringLiteral("Early"));
        const EmailMessage deleted = f.add(QStringLiteral("Deleted"));
        const EmailMessage both = f.add(QStringLiteral("Both marks, snoozed"));
        f.setColumn(late.id, QStringLiteral("reply_later_until"), nowSeconds() + 2 * kHour);
        f.setColumn(early.id, QStringLiteral("reply_later_until"), nowSeconds() + kHour);
        // The earliest time of the four. Without the filter on deleted rows this message would
        // head the reply-later list.
        f.setColumn(deleted.id, QStringLiteral("reply_later_until"), nowSeconds());
        f.setColumn(deleted.id, QStringLiteral("is_deleted"), 1);
        f.setColumn(both.id, QStringLiteral("reply_later_until"), nowSeconds() + 3 * kHour);
        f.setColumn(both.id, QStringLiteral("waiting_since"), nowSeconds());
        f.setColumn(both.id, QStringLiteral("snoozed_until"), nowSeconds() + kHour);
        // Nothing loaded yet: the ids are dropped.
        QVERIFY(await(f.service.fetchReplyLaterMessages()).isEmpty());
        f.loadAll();
        // Reduces a list to its ids, so the comparisons below check membership and order and
        // nothing else.
        const auto ids = [](const QList<EmailMessage> &list) {
            QList<QUuid> out;
            for (const EmailMessage &m : list)
                out.append(m.id);
            return out;
        };
        // Soonest first: one, two, then three hours ahead. Snoozing does not hide a message here,
        // since the snoozed one appears in all three lists.
        QCOMPARE(ids(await(f.service.fetchReplyLaterMessages())), (QList<QUuid>{early.id, late.id, both.id}));
        QCOMPARE(ids(await(f.service.fetchWaitingMessages())), QList<QUuid>{both.id});
        QCOMPARE(ids(await(f.service.fetchSnoozedMessages())), QList<QUuid>{both.id});
    }

    void lockedAccountGetsGenericBody()
    {
        FollowUpFixture f;
        // The predicate answers true for whichever account it is asked about, so the message's
        // account counts as locked.
        f.base.gate.install([](const EmailAccount &) { return true; });
        const EmailMessage m = f.add(QStringLiteral("Secret subject"));
        f.setColumn(m.id, QStringLiteral("reply_later_until"), nowSeconds() - 1);
        f.setColumn(m.id, QStringLiteral("waiting_since"), nowSeconds() - 10 * kDay);
        f.service.start();
        QVERIFY(f.tick());
        // Both marks are due in the same check, so two notifications are posted. They share one
        // fixed body, and the subject appears in neither.
        QCOMPARE(f.bodies(),
                 (QStringList{QStringLiteral("隐私邮箱中的一封邮件需要跟进"),
                              QStringLiteral("隐私邮箱中的一封邮件需要跟进")}));
    }

    void subjectArrivesEscaped()
    {
        PrivateBus bus;
        if (!bus.isRunning())
            QSKIP("dbus-daemon is not available");
        // A server that announces "body-markup" interprets the body as markup, so a subject with
        // angle brackets or an ampersand must be escaped before it is sent.
        MockNotificationServer server(bus, {QStringLiteral("body"), QStringLiteral("body-markup")});
        QVERIFY(server.isRunning());
        FreedesktopNotificationCenter center(bus.connect(QStringLiteral("app")));
        FollowUpFixture f;
        // Uses the real D-Bus center in place of the fixture's one. Declared last among the
        // objects it points to, it is destroyed before them.
        EmailFollowUpService service(
            {&f.rows().db(), &f.store(), &f.preferences, &f.base.actions, &f.base.gate, &center});
        const EmailMessage m = f.add(QStringLiteral("<a href=\"x\">&</a>"));
        f.setColumn(m.id, QStringLiteral("reply_later_until"), nowSeconds() - 1);
        // Runs the reply-later step directly, with no start() and no scheduler involved.
        await(service.processDueReplyLater());
        QTRY_COMPARE(server.notifyCalls().size(), 1);
        // The characters <, > and & of the subject become entities while the double quotes stay as
        // they are. The surrounding text is the usual reply-later body.
        QCOMPARE(server.notifyCalls().first().body,
                 QStringLiteral("「&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;」到了你设的回复时间"));
    }

    void failedPersistIsLoggedAndCountsStay()
    {
        FollowUpFixture f;
        const EmailMessage m = f.add(QStringLiteral("Read-only"));
        f.loadAll();
        // The trigger aborts any UPDATE of email_messages, which makes the service's write fail
        // while reads go on working. It is created after the message has been added and loaded, so
        // the setup is unaffected.
        f.rows().db().write([](SqliteConnection &c) {
            c.execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON email_messages BEGIN "
                                     "SELECT RAISE(ABORT, 'attempt to write a readonly database'); END"));
        });
        StoreLogCapture log;
        await(f.service.setWaitingOn(*f.store().message(m.id), f.now()));
        QCOMPARE(log.count(QStringLiteral("❌ [FollowUp] 持久化失败: ")), 1);
        // The counter follows the rows: the failed write leaves no waiting mark there, so it stays
        // at 0.
        QCOMPARE(f.service.waitingOnPendingCount(), 0);
    }
};

// Covers the note kept on a message: how it is normalized, listed, counted and cleared. The common
// rule is that writing a note touches the note on both copies and leaves the other columns of the
// rows alone.
class TestInternalNotes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { localized::setLookup({}); }

    void stored_data()
    {
        QTest::addColumn<std::optional<QString>>("given");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("trimmed") << std::optional<QString>(QStringLiteral("  call back on Monday \n"))
                                 << std::optional<QString>(QStringLiteral("call back on Monday"));
        // An empty optional stands for a NULL column. A note of nothing but whitespace ends up as
        // NULL, not as an empty string.
        QTest::newRow("blank") << std::optional<QString>(QStringLiteral(" \n\t ")) << std::optional<QString>();
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
    }
    void stored()
    {
        QFETCH(std::optional<QString>, given);
        QFETCH(std::optional<QString>, stored);
        FollowUpFixture f;
        const EmailMessage m = f.add(QStringLiteral("Noted"), true);
        f.loadAll();
        // Stores a note first, so that a NULL in the blank and none cases proves that the second
        // call cleared it, not that nothing was ever written.
        await(f.notes.setNote(QStringLiteral("old"), m));
        await(f.notes.setNote(given, m));
        for (const QUuid &id : {m.id, *f.copyOf(m.id)})
            QCOMPARE(f.column(id, QStringLiteral("internal_note")).text(), stored);
        // Count and list go by row, so a message with a copy in a second folder contributes 2.
        QCOMPARE(await(f.notes.notedCount()), stored ? 2 : 0);
        QCOMPARE(await(f.notes.notedMessages()).size(), stored ? 2 : 0);
    }

    void listOrderLimitAndRows()
    {
        FollowUpFixture f;
        QList<EmailMessage> messages;
        f.rows().db().write([&](SqliteConnection &c) {
            // One more than the 200 the list returns, so the limit takes effect. Each message is a
            // second newer than the one before, which makes the first the oldest.
            for (int i = 0; i < 201; ++i) {
                EmailMessage m = StoreFixture::message(f.base.account, f.base.inbox.id, 1000 + i);
                m.internalNote = QStringLiteral("note %1").arg(i);
                m.updatedAt = clock::fromSeconds(1'700'000'000.0 + i);
                EmailMessageRows::saveMessage(m, false, c);
                messages.append(m);
            }
        });
        // Whatever set updated_at last: marking the oldest read moves it to the top.
        f.setColumn(messages.first().id, QStringLiteral("updated_at"), 1'800'000'000.0);
        const EmailMessage spaces = f.add(QStringLiteral("Spaces"));
        f.setColumn(spaces.id, QStringLiteral("internal_note"), QStringLiteral("   "));
        const EmailMessage tabs = f.add(QStringLiteral("Tabs"));
        f.setColumn(tabs.id, QStringLiteral("internal_note"), QStringLiteral("\t\n"));
        f.setColumn(tabs.id, QStringLiteral("from_name"), SqliteValue());
        // Three ranges fix the order: 1.9e9 for this row, 1.8e9 for note 0, and at most
        // 1,700,000,200 for the others.
        f.setColumn(tabs.id, QStringLiteral("updated_at"), 1'900'000'000.0);
        const QList<NotedMessageSummary> list = await(f.notes.notedMessages());
        // The count has no limit: 201 numbered notes plus the tab one make 202, and the note of
        // spaces is left out. The list holds the tab note, note 0 and notes 200 down to 3, so
        // notes 1 and 2 fall off the end.
        QCOMPARE(list.size(), 200);
        QCOMPARE(await(f.notes.notedCount()), 202);
        // The database's TRIM removes spaces only: a note of a tab and a break is listed.
        QCOMPARE(list.at(0).messageId, tabs.id);
        // A NULL sender name reaches the summary as an empty string.
        QCOMPARE(list.at(0).senderName, QString());
        QCOMPARE(list.at(1).messageId, messages.first().id);
        QCOMPARE(list.at(1).note, QStringLiteral("note 0"));
        QCOMPARE(list.at(1).senderEmail, QStringLiteral("ann@example.org"));
        QCOMPARE(list.at(1).accountId, f.base.account);
        for (const NotedMessageSummary &s : list)
            QVERIFY(s.messageId != spaces.id);
    }

    void clearingAnUnloadedMessage()
    {
        FollowUpFixture f;
        EmailMessage m = f.add(QStringLiteral("Elsewhere"));
        f.setColumn(m.id, QStringLiteral("internal_note"), QStringLiteral("remember"));
        // A value other than the default, so that a clear which saved a blank message over the row
        // would be noticed.
        f.setColumn(m.id, QStringLiteral("is_starred"), 1);
        QVERIFY(!f.store().message(m.id));
        QVERIFY(await(f.notes.clearNote(m.id)));
        QVERIFY(f.column(m.id, QStringLiteral("internal_note")).isNull());
        // The rest of the stored row's user state is kept, not overwritten with defaults.
        QCOMPARE(f.column(m.id, QStringLiteral("is_starred")).integer(), std::optional<qint64>(1));
        // The result tells whether there was a message to clear: an id with no row gives false.
        QVERIFY(!await(f.notes.clearNote(QUuid::createUuid())));
    }

    void noteStartsFromTheCurrentCopy()
    {
        FollowUpFixture f;
        const EmailMessage old = f.add(QStringLiteral("Stale"));
        f.loadAll();
        await(f.service.setReplyLater(*f.store().message(old.id), f.now().addSecs(600)));
        // This copy was taken before the reply-later mark was set and does not have it. Saving the
        // note from it must not erase the mark in the row.
        await(f.notes.setNote(QStringLiteral("n"), old));
        QVERIFY(f.column(old.id, QStringLiteral("reply_later_until")).real().has_value());
    }

    void noteWritesOnlyTheNote()
    {
        FollowUpFixture f;
        const EmailMessage m = f.add(QStringLiteral("Both folders"), true);
        const QUuid copy = *f.copyOf(m.id);
        f.loadAll();
        const EmailMessage shown = *f.store().message(m.id);
        // Changes that reached the rows after the card took its copy (a flag set from another window
        // or the other process).
        for (const QUuid &id : {m.id, copy}) {
            f.setColumn(id, QStringLiteral("is_starred"), 1);
            f.setColumn(id, QStringLiteral("tags"), QStringLiteral("[\"later\"]"));
            f.setColumn(id, QStringLiteral("is_read"), 1);
        }
        await(f.notes.setNote(QStringLiteral("  call back  "), shown));
        for (const QUuid &id : {m.id, copy}) {
            QCOMPARE(f.column(id, QStringLiteral("internal_note")).text(),
                     std::optional<QString>(QStringLiteral("call back")));
            QCOMPARE(f.column(id, QStringLiteral("is_starred")).integer(), std::optional<qint64>(1));
            QCOMPARE(f.column(id, QStringLiteral("tags")).text(),
                     std::optional<QString>(QStringLiteral("[\"later\"]")));
            QCOMPARE(f.column(id, QStringLiteral("is_read")).integer(), std::optional<qint64>(1));
        }
        // Besides the rows, the loaded messages of both copies are updated, and with the trimmed
        // text.
        QCOMPARE(f.store().message(m.id)->internalNote, std::optional<QString>(QStringLiteral("call back")));
        QCOMPARE(f.store().message(copy)->internalNote, std::optional<QString>(QStringLiteral("call back")));
        // A blank note clears it, again on every copy.
        await(f.notes.setNote(QStringLiteral(" \n "), shown));
        // The copy passed in never had a note, yet the clear still goes through: the blank
        // argument decides, not a comparison with that copy. The star set earlier survives this
        // write too.
        for (const QUuid &id : {m.id, copy}) {
            QVERIFY(f.column(id, QStringLiteral("internal_note")).isNull());
            QCOMPARE(f.column(id, QStringLiteral("is_starred")).integer(), std::optional<qint64>(1));
        }
    }
};

ORVELLE_TEST(TestFollowUpService)
ORVELLE_TEST(TestInternalNotes)

#include "test_follow_up.moc"
