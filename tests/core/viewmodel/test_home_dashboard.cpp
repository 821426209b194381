// The home view's and the dashboard's derived lists, with a fixed clock in Asia/Shanghai.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/uuid.h"
#include "viewmodel/home_dashboard.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Checks how the home view and the dashboard pick, sort, group and cap messages, with the time
// held at 15:00 in Shanghai, which is 07:00 UTC. Most slots call the free functions in home and
// hand them the clock and zone. The last two drive HomeDashboardModel, which gets the same fixed
// values through its environment, first alone and then bound to a real view model.
const QTimeZone kZone("Asia/Shanghai");
// Wednesday 2026-03-04 15:00 in Shanghai.
const QDateTime kNow = QDateTime(QDate(2026, 3, 4), QTime(15, 0), kZone).toUTC();

// Each message gets a fresh id, which is how the checks tell otherwise equal messages apart.
// Passing nullopt means no summary at all, while QString() is a summary that is present but empty;
// both cases are needed below.
EmailMessage msg(const QDateTime &date, std::optional<QString> summary = QStringLiteral("S"), bool read = true)
{
    EmailMessage m;
    m.id = uuid::create();
    m.subject = QStringLiteral("Subject");
    m.from.email = QStringLiteral("a@example.org");
    m.date = date;
    m.aiSummary = std::move(summary);
    m.isRead = read;
    return m;
}

// The three functions are matched by position: clock, zone, locale. The C locale keeps time
// formats independent of the machine.
HomeDashboardModel::Environment fixedEnvironment()
{
    return {[] { return kNow; }, [] { return kZone; }, [] { return QLocale::c(); }};
}

} // namespace

class TestHomeDashboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onlyTheFirstFiftyCount();
    void twentySummariesAndEmptyOnesSkipped();
    void dayGroups();
    void cardDates_data();
    void cardDates();
    void importantCapsAndOrder();
    void weekThresholdIsInclusive();
    void todayKeepsListOrder();
    void oneMessageInEverySection();
    void emptyDashboard();
    void homeFollowsCountAndSelectionOnly();
    void followsARealViewModel();
};

void TestHomeDashboard::onlyTheFirstFiftyCount()
{
    QList<EmailMessage> messages;
    // Messages 0 to 49 have no summary and 50 to 119 do, so one found later proves that the cut
    // came too late.
    for (int i = 0; i < 120; ++i)
        messages.append(
            msg(kNow.addSecs(-i * 60), i >= 50 ? std::optional<QString>(QStringLiteral("late")) : std::nullopt));
    QCOMPARE(home::recentMessages(messages).size(), 50);
    QVERIFY(home::recentSummaries(home::recentMessages(messages)).isEmpty()); // summaries only after the first 50
}

void TestHomeDashboard::twentySummariesAndEmptyOnesSkipped()
{
    QList<EmailMessage> messages;
    // Present but empty, so it must be skipped for its content; otherwise it would take the first
    // place from s0.
    messages.append(msg(kNow, QString()));
    // With the empty one this makes 31 messages, below the cap of 50, so only the cap of 20
    // applies and s19 is the last.
    for (int i = 0; i < 30; ++i)
        messages.append(msg(kNow.addSecs(-i), QStringLiteral("s%1").arg(i)));
    const auto summaries = home::recentSummaries(home::recentMessages(messages));
    QCOMPARE(summaries.size(), 20);
    QCOMPARE(*summaries.first().aiSummary, QStringLiteral("s0"));
    QCOMPARE(*summaries.last().aiSummary, QStringLiteral("s19"));
}

void TestHomeDashboard::dayGroups()
{
    // This is 14:00 and todayLater is 14:59. Going back 1, 3 and 10 days gives 3 March, 1 March
    // and 22 February.
    const EmailMessage today = msg(kNow.addSecs(-3600));
    const EmailMessage todayLater = msg(kNow.addSecs(-60));
    const EmailMessage yesterday = msg(kNow.addDays(-1));
    const EmailMessage threeDays = msg(kNow.addDays(-3));
    const EmailMessage tenDays = msg(kNow.addDays(-10));
    const EmailMessage ahead = msg(kNow.addDays(2));
    const EmailMessage lastDecember = msg(QDateTime(QDate(2025, 12, 1), QTime(9, 0), kZone));
    // The input is out of order, with today ahead of todayLater, so the groups and their contents
    // have to be sorted.
    const auto groups = home::dayGroups({today, yesterday, threeDays, tenDays, ahead, todayLater, lastDecember}, kNow,
                                        kZone, QLocale(QLocale::Chinese, QLocale::China));
    QStringList labels;
    for (const auto &g : groups)
        labels << g.date;
    // Newest group first: two days ahead (Friday), today, yesterday, Sunday, 02月22日, 12月01日.
    QCOMPARE(labels, (QStringList{"星期五", "今天", "昨天", "星期日", "02月22日", "12月01日"}));
    QCOMPARE(groups.at(1).messages.size(), 2);
    QCOMPARE(groups.at(1).messages.first().id, todayLater.id); // newest first inside a group
    // A set drops repeats, so equal sizes mean that no label heads two groups.
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
}

void TestHomeDashboard::cardDates_data()
{
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("text");
    // The expected text comes from the locale itself, so the test does not fix how a short time
    // looks.
    QTest::newRow("today") << kNow.addSecs(-3600) << QLocale::c().toString(QTime(14, 0), QLocale::ShortFormat);
    QTest::newRow("yesterday") << kNow.addDays(-1) << QStringLiteral("昨天");
    // Three days back is 1 March. Cards show the date here, where the day groups show a weekday.
    QTest::newRow("three days ago") << kNow.addDays(-3) << QStringLiteral("03/01");
    QTest::newRow("last year") << QDateTime(QDate(2025, 12, 1), QTime(9, 0), kZone) << QStringLiteral("12/01");
}

void TestHomeDashboard::cardDates()
{
    QFETCH(QDateTime, date);
    QFETCH(QString, text);
    QCOMPARE(home::cardDateText(date, kNow, kZone, QLocale::c()), text);
}

void TestHomeDashboard::importantCapsAndOrder()
{
    QList<EmailMessage> messages;
    // Index 0 is twelve hours old and index 11 one hour old. Twelve unread messages leave two for
    // the cap of ten to drop.
    for (int i = 0; i < 12; ++i)
        messages.append(msg(kNow.addSecs(-3600 * (12 - i)), QStringLiteral("s"), false)); // oldest first
    // The newest of all, so it would head the important list if the read state were ignored.
    messages.append(msg(kNow, QStringLiteral("read"), true));
    const auto lists = home::dashboardLists(messages, kNow, kZone);
    // The count takes in the read message and those beyond the cap: 12 + 1.
    QCOMPARE(lists.summarizedCount, 13);
    QCOMPARE(lists.important.size(), 10);
    QCOMPARE(lists.important.first().id, messages.at(11).id); // newest unread first
    QVERIFY(std::none_of(lists.important.begin(), lists.important.end(),
                         [&](const EmailMessage &m) { return m.id == messages.last().id; }));
}

void TestHomeDashboard::weekThresholdIsInclusive()
{
    // Exactly seven days back still counts as this week; one second more, as in older, does not.
    const EmailMessage exactly = msg(kNow.addDays(-7));
    const EmailMessage older = msg(kNow.addDays(-7).addSecs(-1));
    // A date ahead of the clock counts towards the week too, but not towards today.
    const EmailMessage future = msg(kNow.addDays(3));
    const auto lists = home::dashboardLists({exactly, older, future}, kNow, kZone);
    QCOMPARE(lists.weekCount, 2);
    QCOMPARE(lists.week.first().id, exactly.id);
    QCOMPARE(lists.week.last().id, future.id);
    QCOMPARE(lists.todayCount, 0);
}

void TestHomeDashboard::todayKeepsListOrder()
{
    QList<EmailMessage> messages;
    // Runs from eight minutes ago to one. Today's list takes the first five as given, indexes 0 to
    // 4, unlike the important list, which sorts newest first.
    for (int i = 0; i < 8; ++i)
        messages.append(msg(kNow.addSecs(-60 * (8 - i)))); // oldest first in the list
    const auto lists = home::dashboardLists(messages, kNow, kZone);
    // The count covers all eight, though only five are listed.
    QCOMPARE(lists.todayCount, 8);
    QCOMPARE(lists.today.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(lists.today.at(i).id, messages.at(i).id);
}

void TestHomeDashboard::oneMessageInEverySection()
{
    const EmailMessage m = msg(kNow.addSecs(-10), QStringLiteral("s"), false);
    const auto lists = home::dashboardLists({m}, kNow, kZone);
    QCOMPARE(lists.todayCount, 1);
    QCOMPARE(lists.weekCount, 1);
    QCOMPARE(lists.important.size(), 1);
}

void TestHomeDashboard::emptyDashboard()
{
    // Both messages are dated now, so only the missing and the empty summary can keep them out.
    const auto lists = home::dashboardLists({msg(kNow, std::nullopt), msg(kNow, QString())}, kNow, kZone);
    QVERIFY(lists.summarizedCount == 0 && lists.todayCount == 0 && lists.weekCount == 0 && lists.important.isEmpty());
}

void TestHomeDashboard::homeFollowsCountAndSelectionOnly()
{
    HomeDashboardModel model(fixedEnvironment());
    // The first has no summary and the second has the default one, so the home list starts with
    // one entry.
    QList<EmailMessage> messages{msg(kNow, std::nullopt), msg(kNow.addSecs(-5))};
    model.setMessages(messages);
    QCOMPARE(model.recentSummaries().size(), 1);
    // A summary arriving without a change of the count reaches the home lists only at the next
    // count or selection change; the dashboard follows at once.
    messages[0].aiSummary = QStringLiteral("new");
    // Created after the first setMessages, so it counts only what the second call emits.
    QSignalSpy home(&model, &HomeDashboardModel::homeChanged);
    model.setMessages(messages);
    QCOMPARE(home.count(), 0);
    QCOMPARE(model.recentSummaries().size(), 1);
    QCOMPARE(model.dashboard().summarizedCount, 2);
    // Selecting makes the model rebuild its home list, which now includes the new summary.
    model.select(messages.first());
    QCOMPARE(model.selectedMessageId(), std::optional(messages.first().id));
    QCOMPARE(model.recentSummaries().size(), 2);
}

void TestHomeDashboard::followsARealViewModel()
{
    ViewModelFixture f(QStringLiteral("home-dashboard-vm"));
    auto vm = f.makeViewModel();
    // Declared after the view model it is bound to, so it is destroyed first.
    HomeDashboardModel model(fixedEnvironment());
    // Bound before any messages exist, so the lists below can only come from following the view
    // model's change.
    model.bind(*vm);
    QList<EmailMessage> messages{msg(kNow.addSecs(-5), QStringLiteral("a"), false), msg(kNow.addSecs(-9))};
    vm->setMessages(messages);
    QCOMPARE(model.dashboard().summarizedCount, 2);
    QCOMPARE(model.recentSummaries().size(), 2);
    model.select(messages.last());
    // Retries while events are processed, so the selection may reach the view model a little later
    // than the call.
    QTRY_COMPARE(vm->selectedMessageId(), std::optional(messages.last().id));
}

ORVELLE_TEST(TestHomeDashboard)
#include "test_home_dashboard.moc"
