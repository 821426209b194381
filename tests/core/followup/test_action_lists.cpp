/*
 * Checks how action items are sorted, counted and dated for display. The sort, count and date
 * checks feed hand-built items and local times to free functions, with the current moment as an
 * argument, so they need neither a database nor a running clock. One test goes through a real
 * store instead and asks for its inbox segments at a chosen later moment. The texts come from a
 * lookup shared by the whole process, so both classes clear it before a test and expect the
 * built-in Chinese wording.
 */
#include "action_store_fixture.h"
#include "followup/action_item_dates.h"
#include "followup/action_item_lists.h"
#include "model/localized_text.h"
#include "test_registry.h"

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A fixed UTC instant, so the hour offsets below mean the same on any machine and at any time of
// day.
const QDateTime base = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);

// name, state, due (+hours or none), snoozed until (+hours), completed (+hours), created (+hours)
EmailActionItem item(const QString &name, EmailActionItemState state, std::optional<int> due = std::nullopt,
                     std::optional<int> snoozed = std::nullopt, std::optional<int> completed = std::nullopt,
                     int created = 0)
{
    // Turns an hour offset into an instant and keeps "none" as none, so a missing date differs
    // from an offset of 0. A negative offset lies in the past: -1 gives base minus 3600 seconds.
    const auto at = [](std::optional<int> h) -> std::optional<QDateTime> {
        if (!h)
            return std::nullopt;
        return base.addSecs(qint64(*h) * 3600);
    };
    // updatedAt is equal for all items, so it can't decide an order; the sorts have to work from
    // the dates that the caller sets.
    return EmailActionItem({.title = name,
                            .dueAt = at(due),
                            .state = state,
                            .snoozedUntil = at(snoozed),
                            .completedAt = at(completed),
                            .createdAt = base.addSecs(qint64(created) * 3600),
                            .updatedAt = base});
}

QStringList titles(const QList<EmailActionItem> &items)
{
    QStringList out;
    for (const EmailActionItem &i : items)
        out << i.title;
    return out;
}

// Built in the process's own time zone, because "today" and "tomorrow" are decided by local
// calendar days.
QDateTime local(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

} // namespace

class TestActionLists : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so a lookup left behind by an
    // earlier test can't change the texts.
    void init() { localized::setLookup({}); }

    void segments()
    {
        QCOMPARE(allActionInboxSegments().size(), 3);
        QStringList raws, symbols, titlesOf, empties;
        for (ActionInboxSegment s : allActionInboxSegments()) {
            raws << rawValue(s);
            symbols << actionInboxSegmentSymbol(s);
            titlesOf << actionInboxSegmentTitle(s);
            empties << actionInboxSegmentEmptyText(s);
            // The raw value has to lead back to the same segment.
            QCOMPARE(actionInboxSegmentFromRawValue(rawValue(s)), std::optional(s));
        }
        QCOMPARE(raws, (QStringList{"open", "snoozed", "done"}));
        QCOMPARE(symbols, (QStringList{"checkmark.circle", "moon.zzz", "tray"}));
        QCOMPARE(titlesOf.first(), QStringLiteral("待处理"));
        QCOMPARE(empties, (QStringList{"暂无待处理行动项", "暂无延期的行动项", "还没有已完成的行动项"}));
        // Parsing is case-sensitive: "open" is a segment, "Open" gives no value.
        QCOMPARE(actionInboxSegmentFromRawValue(QStringLiteral("Open")), std::nullopt);
    }

    void sorts_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QList<EmailActionItem>>("input");
        QTest::addColumn<QStringList>("expected");
        using S = EmailActionItemState;
        // The two items due at +2 h keep their input order, A before B, and come ahead of the one
        // due at +5 h. The undated ones follow by creation, +3 h before +1 h.
        QTest::newRow("open: dated by due, then undated newest first, ties stable")
            << "open"
            << QList<EmailActionItem>{item("undated old", S::open, {}, {}, {}, 1), item("due later", S::open, 5),
                                      item("due soon A", S::open, 2), item("undated new", S::open, {}, {}, {}, 3),
                                      item("due soon B", S::open, 2)}
            << QStringList{"due soon A", "due soon B", "due later", "undated new", "undated old"};
        QTest::newRow("snoozed: earliest wake first")
            << "snoozed"
            << QList<EmailActionItem>{item("late", S::snoozed, {}, 9), item("early", S::snoozed, {}, 1),
                                      item("mid", S::snoozed, {}, 4)}
            << QStringList{"early", "mid", "late"};
        QTest::newRow("done: latest completion first, missing last")
            << "done"
            << QList<EmailActionItem>{item("never", S::done), item("first", S::done, {}, {}, 1),
                                      item("last", S::done, {}, {}, 7)}
            << QStringList{"last", "first", "never"};
        // Grouping goes by the stored state, so the item whose snooze ended an hour ago still sits
        // in the snoozed group. Within done, creation decides and not completion: "done old" was
        // completed later (+2 h against +1 h) but created earlier (0 against +5 h), and comes
        // first.
        QTest::newRow("card: open, snoozed, done; oldest first")
            << "card"
            << QList<EmailActionItem>{item("done new", S::done, {}, {}, 1, 5), item("open new", S::open, {}, {}, {}, 4),
                                      item("snoozed", S::snoozed, {}, -1, {}, 3),
                                      item("open old", S::open, {}, {}, {}, 1), item("done old", S::done, {}, {}, 2, 0)}
            << QStringList{"open old", "open new", "snoozed", "done old", "done new"};
    }

    void sorts()
    {
        QFETCH(QString, which);
        QFETCH(QList<EmailActionItem>, input);
        QFETCH(QStringList, expected);
        QList<EmailActionItem> out;
        if (which == QLatin1String("open"))
            out = sortedInboxOpen(input);
        else if (which == QLatin1String("snoozed"))
            out = sortedInboxSnoozed(input);
        else if (which == QLatin1String("done"))
            out = sortedInboxDone(input);
        else
            out = sortedCardItems(input);
        QCOMPARE(titles(out), expected);
    }

    void cardCountAndOverdue()
    {
        using S = EmailActionItemState;
        const QList<EmailActionItem> onlyDone{item("a", S::done, {}, {}, 1), item("b", S::done)};
        QCOMPARE(cardHeaderCount(onlyDone, base), 0);
        const QList<EmailActionItem> mixed{item("open", S::open), item("past snooze", S::snoozed, {}, -1),
                                           item("future snooze", S::snoozed, {}, 1), item("done", S::done)};
        // Counts the open item and the one whose snooze has run out; the future snooze and the
        // done item stay out, which leaves 2 of 4.
        QCOMPARE(cardHeaderCount(mixed, base), 2);
        // Overdue takes both an open state and a due date in the past. The next three cases each
        // break one of these conditions.
        QVERIFY(isOverdue(item("o", S::open, -1), base));
        QVERIFY(!isOverdue(item("s", S::snoozed, -1, 2), base));
        QVERIFY(!isOverdue(item("d", S::done, -1), base));
        QVERIFY(!isOverdue(item("f", S::open, 1), base));
    }

    void segmentsFromTheStore()
    {
        ActionStoreFixture f;
        const EmailMessage m = f.addMessage();
        await(f.actions.addManualItem(QStringLiteral("Open"), m.id, m.accountId, std::nullopt));
        await(f.actions.addManualItem(QStringLiteral("Expired"), m.id, m.accountId, std::nullopt));
        await(f.actions.addManualItem(QStringLiteral("Asleep"), m.id, m.accountId, std::nullopt));
        await(f.actions.addManualItem(QStringLiteral("Done"), m.id, m.accountId, std::nullopt));
        // A copy of the list, because the calls in the loop change the store's items while it
        // runs.
        const QList<EmailActionItem> all = f.actions.items();
        for (const EmailActionItem &i : all) {
            if (i.title == QLatin1String("Expired"))
                await(f.actions.snooze(i, clock::now().addSecs(60)));
            else if (i.title == QLatin1String("Asleep"))
                await(f.actions.snooze(i, clock::now().addSecs(7200)));
            else if (i.title == QLatin1String("Done"))
                await(f.actions.markDone(i));
        }
        // Two minutes on, the 60-second snooze has ended and the 7200-second one has not. No tick
        // has run, so "Expired" is still stored as snoozed and counts as open purely because of
        // the moment passed in.
        const QDateTime later = clock::now().addSecs(120);
        QCOMPARE(actionInboxItems(f.actions, ActionInboxSegment::open, later).size(), 2);
        QCOMPARE(f.actions.activeCount(later), 2);
        QCOMPARE(titles(actionInboxItems(f.actions, ActionInboxSegment::snoozed, later)), QStringList{"Asleep"});
        QCOMPARE(titles(actionInboxItems(f.actions, ActionInboxSegment::done, later)), QStringList{"Done"});
    }
};

class TestActionDates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { localized::setLookup({}); }

    void texts_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("inbox");
        QTest::addColumn<QString>("card");
        // The evening before the European spring change; Shanghai has none, so both zones agree.
        const QDateTime now = local(2025, 3, 29, 23, 30);
        // More than 23 hours before now, yet on the same calendar day, so it is still "today".
        QTest::newRow("today") << now << local(2025, 3, 29, 0, 5) << "今天 00:05"
                               << "今天 00:05";
        QTest::newRow("tomorrow, a short day") << now << local(2025, 3, 30, 23, 0) << "明天 23:00"
                                               << "明天 23:00";
        QTest::newRow("tomorrow after the change") << now << local(2025, 3, 30, 3, 15) << "明天 03:15"
                                                   << "明天 03:15";
        QTest::newRow("yesterday") << now << local(2025, 3, 28, 10, 0) << "3/28 10:00"
                                   << "3月28日 10:00";
        // About a day after now by the hours, but two calendar days on. Counting in steps of 24
        // hours could call this "tomorrow".
        QTest::newRow("in two days") << now << local(2025, 3, 31, 0, 30) << "3/31 00:30"
                                     << "3月31日 00:30";
        QTest::newRow("a year away, no year") << now << local(2026, 12, 1, 8, 0) << "12/1 08:00"
                                              << "12月1日 08:00";
        // Half past midnight on the day of the change. Where the clocks move, this day has 23
        // hours, so adding 24 hours to its start would overshoot the next midnight.
        const QDateTime changeDay = local(2025, 3, 30, 0, 30);
        QTest::newRow("end of the short day") << changeDay << local(2025, 3, 30, 23, 59) << "今天 23:59"
                                              << "今天 23:59";
        QTest::newRow("midnight after it") << changeDay << local(2025, 3, 31, 0, 0) << "明天 00:00"
                                           << "明天 00:00";
    }

    void texts()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, date);
        QFETCH(QString, inbox);
        QFETCH(QString, card);
        QCOMPARE(inboxShortDateText(date, now), inbox);
        QCOMPARE(actionCardDateText(date, now), card);
    }

    void translatedPatterns()
    {
        // The inbox text takes a translated word and adds the time, while the card takes whole
        // date patterns. Literal words in a pattern stand in single quotes, or their letters would
        // be read as date fields.
        localized::setLookup([](const QString &key) -> std::optional<QString> {
            if (key == QLatin1String("date.today"))
                return QStringLiteral("Today");
            if (key == QLatin1String("action.date.today.format"))
                return QStringLiteral("'Today at' HH:mm");
            if (key == QLatin1String("action.date.full.format"))
                return QStringLiteral("d.M. 'at' HH:mm");
            return std::nullopt;
        });
        const QDateTime now = local(2025, 6, 11, 9, 0);
        QCOMPARE(inboxShortDateText(local(2025, 6, 11, 17, 45), now), QStringLiteral("Today 17:45"));
        QCOMPARE(actionCardDateText(local(2025, 6, 11, 17, 45), now), QStringLiteral("Today at 17:45"));
        QCOMPARE(actionCardDateText(local(2025, 6, 13, 7, 5), now), QStringLiteral("13.6. at 07:05"));
        // A failed QCOMPARE returns before this line; init() then clears the lookup for the next
        // test.
        localized::setLookup({});
    }
};

ORVELLE_TEST(TestActionLists)
ORVELLE_TEST(TestActionDates)

#include "test_action_lists.moc"
