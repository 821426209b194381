// The list pane's pure rules: relative date labels, the conversation row's date and participants,
// the three-column widths and drags, and opening a conversation.
#include "test_registry.h"
#include "view_model_fixture.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "viewmodel/message_date_label.h"
#include "viewmodel/three_column_layout.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <ctime>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// Runs the block in a time zone, restoring the old one after.
class ZoneScope
{
public:
    // The old value and whether it was set are read in the initialiser list, so both are taken
    // before the body overwrites TZ. One scope covers a whole test, because the helpers below
    // convert with toLocalTime() and follow whatever zone the process has at that moment.
    explicit ZoneScope(const QByteArray &zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it loaded last, so it has to be told to read TZ again after
        // the variable changes.
        tzset();
    }
    ~ZoneScope()
    {
        // A variable that was missing is removed again rather than set to an empty string, since
        // an empty TZ is a setting of its own and not the same as the system zone.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    // qgetenv gives an empty array both for a missing variable and for an empty one, so the
    // difference needs this flag.
    bool m_had;
};

// Reads wall-clock text as Berlin time and gives the same instant in UTC. In June "2026-06-18
// 12:00" becomes 10:00 UTC. Handing over UTC means that the label code has to convert to local
// time itself, and a test would notice if it used the UTC date or hour.
QDateTime berlin(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
    // The parsed value starts in the process's local time; setting the zone keeps the digits and
    // changes the instant they stand for, so the result does not depend on TZ.
    t.setTimeZone(QTimeZone("Europe/Berlin"));
    return t.toUTC();
}

// The locale's short time without its seconds field (the C locale's short time has one).
QString shortTime(const QDateTime &t)
{
    // The format is taken from the locale rather than fixed, so the expected text follows the
    // locale the test runs under. A format of "HH:mm:ss" loses ":ss" and leaves "HH:mm"; one
    // without seconds passes through unchanged.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    return QLocale().toString(t.toLocalTime(), format);
}

// Formats the local time with a fixed pattern. The locale still supplies the day names, so
// expectations with "ddd" or "dddd" hold in any language as long as the label code uses the
// default locale too.
QString pattern(const QDateTime &t, const QString &p)
{
    return QLocale().toString(t.toLocalTime(), p);
}

// A message without a folder, placed the given number of minutes along the fixture's time scale; a
// larger number is a later message.
EmailMessage groupMessage(const QUuid &account, int minutes, bool read)
{
    EmailMessage m = StoreFixture::message(account, std::nullopt, 60.0 * minutes);
    m.isRead = read;
    return m;
}

// Expects a non-empty list ordered oldest first, because the last element is copied as the latest
// message and constLast() must not be called on an empty list.
ConversationGroup groupOf(const QString &id, QList<EmailMessage> messages)
{
    ConversationGroup g;
    g.id = id;
    g.messages = messages;
    g.latestMessage = messages.constLast();
    return g;
}
} // namespace

// Qt Test calls the private slots and pairs each one with the slot of the same name ending in
// _data, running it once per row. A new rule is therefore usually a new row, not a new function.
class TestViewModelListLabels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void relativeDate_data();
    void relativeDate();
    void readsTheClockSeam();
    void timesShowNoSeconds();
    void labelsOfManyRowsFollowTheRules_data();
    void labelsOfManyRowsFollowTheRules();
    void participants_data();
    void participants();
    void columnWidths_data();
    void columnWidths();
    void drags_data();
    void drags();
    void dragOfListStaysBelowRatioSum();
    void selectConversation_data();
    void selectConversation();
    void toggleViewMode();
};

// Each row gives two wall times in Berlin and names the kind of label expected from the two
// formatters. They disagree on purpose in several rows: the message label counts back seven days
// from now, while the conversation label shows a weekday name just within the current calendar
// week.
void TestViewModelListLabels::relativeDate_data()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("date");
    // What each label shows: "time", "yesterday", "weekday", "monthDay", "full" for the message row;
    // "hhmm", "yesterday", "weekdayName", "monthDay" for the conversation row.
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("conversation");

    QTest::newRow("00:01 today") << "2026-06-18 12:00"
                                 << "2026-06-18 00:01"
                                 << "time"
                                 << "hhmm";
    QTest::newRow("23:59 yesterday") << "2026-06-18 12:00"
                                     << "2026-06-17 23:59"
                                     << "yesterday"
                                     << "yesterday";
    // The seven-day limit is exclusive: a message exactly seven days old already shows its month
    // and day.
    QTest::newRow("exactly seven days") << "2026-06-18 12:00"
                                        << "2026-06-11 12:00"
                                        << "monthDay"
                                        << "monthDay";
    // One minute later than the row above, so the message label falls inside the limit. The
    // conversation label does not change, because 11 June lies in the week before that of 18 June.
    QTest::newRow("a minute inside seven days") << "2026-06-18 12:00"
                                                << "2026-06-11 12:01"
                                                << "weekday"
                                                << "monthDay";
    // Wednesday and Friday of one week that spans two years. The week rules must win over the year
    // comparison, or the message label would come out as a full date.
    QTest::newRow("two days across New Year") << "2027-01-01 12:00"
                                              << "2026-12-30 12:00"
                                              << "weekday"
                                              << "weekdayName";
    // A date ahead of now has no label of its own. It passes the "later than seven days ago" test
    // and shows its weekday, and Saturday the 20th is in the same week as Thursday the 18th.
    QTest::newRow("future date") << "2026-06-18 12:00"
                                 << "2026-06-20 09:00"
                                 << "weekday"
                                 << "weekdayName";
    // Eleven months old but still the same calendar year, so the year is left out. Age in days
    // does not decide this.
    QTest::newRow("January seen in December") << "2026-12-10 12:00"
                                              << "2026-01-05 08:00"
                                              << "monthDay"
                                              << "monthDay";
    // Seven weeks old but in another calendar year, so the message label adds the year. The
    // conversation label has no form with a year and stays at month and day.
    QTest::newRow("last December seen in January") << "2027-01-20 12:00"
                                                   << "2026-12-01 08:00"
                                                   << "full"
                                                   << "monthDay";
    // Berlin moves to summer time on 2026-03-29: seven calendar days back is 10:00, not 09:00.
    QTest::newRow("DST week, boundary") << "2026-03-31 10:00"
                                        << "2026-03-24 10:00"
                                        << "monthDay"
                                        << "monthDay";
    // From 24 March 09:30 to 31 March 10:00 the clock shows 7 days and 30 minutes, but 167.5 hours
    // have passed because one hour was skipped. A limit of 168 elapsed hours would wrongly give a
    // weekday here.
    QTest::newRow("DST week, an hour of clock time inside") << "2026-03-31 10:00"
                                                            << "2026-03-24 09:30"
                                                            << "monthDay"
                                                            << "monthDay";
    QTest::newRow("DST week, inside") << "2026-03-31 10:00"
                                      << "2026-03-24 10:30"
                                      << "weekday"
                                      << "monthDay";
    QTest::newRow("same week, two days back") << "2026-04-02 12:00"
                                              << "2026-03-31 08:00"
                                              << "weekday"
                                              << "weekdayName";
    // Five days back is inside the seven-day window, yet Saturday 28 March belongs to the week
    // before Thursday 2 April. This separates the sliding window of one label from the calendar
    // week of the other.
    QTest::newRow("last week") << "2026-04-02 12:00"
                               << "2026-03-28 08:00"
                               << "weekday"
                               << "monthDay";
}

// Builds the expected text with the helpers above and compares it with both formatters, passing
// now explicitly so that the clock plays no part.
void TestViewModelListLabels::relativeDate()
{
    QFETCH(QString, now);
    QFETCH(QString, date);
    QFETCH(QString, relative);
    QFETCH(QString, conversation);
    // Set before the helpers run, since shortTime and pattern convert to the process's local time.
    ZoneScope zone("Europe/Berlin");
    const QDateTime n = berlin(now);
    const QDateTime d = berlin(date);

    QString expected;
    if (relative == QLatin1String("time"))
        expected = shortTime(d);
    else if (relative == QLatin1String("yesterday"))
        expected = QStringLiteral("昨天 ") + shortTime(d);
    else if (relative == QLatin1String("weekday"))
        expected = pattern(d, QStringLiteral("ddd HH:mm"));
    else if (relative == QLatin1String("monthDay"))
        expected = pattern(d, QStringLiteral("MM/dd"));
    else
        expected = pattern(d, QStringLiteral("yyyy/MM/dd"));
    QCOMPARE(formatRelativeMessageDate(d, n), expected);

    QString expectedConversation;
    // Today's conversation time uses a fixed "HH:mm", whereas the message label uses the locale's
    // short time, so the two expectations are built differently.
    if (conversation == QLatin1String("hhmm"))
        expectedConversation = pattern(d, QStringLiteral("HH:mm"));
    else if (conversation == QLatin1String("yesterday"))
        expectedConversation = QStringLiteral("date.yesterday"); // no table: the key
    else if (conversation == QLatin1String("weekdayName"))
        expectedConversation = pattern(d, QStringLiteral("dddd"));
    else
        expectedConversation = pattern(d, QStringLiteral("MM/dd"));
    QCOMPARE(conversationDateText(d, n), expectedConversation);
}

// The moments of now are chosen near edges: shortly after a clock change, one minute into a new
// year when yesterday is already last year, and one minute before midnight. The UTC row has no
// clock change and serves as the plain case.
void TestViewModelListLabels::labelsOfManyRowsFollowTheRules_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("now"); // wall time in the zone
    QTest::newRow("Berlin, the DST week") << QByteArray("Europe/Berlin") << QStringLiteral("2026-04-02 10:00");
    QTest::newRow("Berlin, autumn change") << QByteArray("Europe/Berlin") << QStringLiteral("2026-10-27 00:30");
    QTest::newRow("Berlin, New Year") << QByteArray("Europe/Berlin") << QStringLiteral("2027-01-01 00:01");
    QTest::newRow("New York, DST week") << QByteArray("America/New_York") << QStringLiteral("2026-03-12 23:59");
    QTest::newRow("UTC") << QByteArray("UTC") << QStringLiteral("2026-06-18 12:00");
}

// Restates the message label's rules as a chain of conditions and sweeps them over about 6000
// rows, which reaches combinations the hand-written rows leave out. Rows change day, week and year
// one after another, so a value wrongly carried over from the previous row would show as a
// mismatch.
void TestViewModelListLabels::labelsOfManyRowsFollowTheRules()
{
    // Rows every 97 minutes from two days ahead to 400 days back, labelled as a list does (many
    // rows against one now), each compared with the rules applied to its own local time.
    QFETCH(QByteArray, zone);
    QFETCH(QString, now);
    ZoneScope scope(zone);
    QDateTime wall = QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd HH:mm"));
    // The zone has to match the one in the scope; otherwise the wall time in the row would not be
    // the local time the labels are computed from.
    wall.setTimeZone(QTimeZone(zone));
    const QDateTime n = wall.toUTC();
    const QDateTime localNow = n.toLocalTime();
    // Negative minutes are in the future: -2880 is two days ahead. A step of 97 minutes does not
    // divide a day, so the time of day drifts; 15 steps are 24 hours and 15 minutes.
    for (qint64 minutes = -2 * 24 * 60; minutes < 400 * 24 * 60; minutes += 97) {
        const QDateTime d = n.addSecs(-minutes * 60);
        const QDateTime local = d.toLocalTime();
        const QDate day = local.date();
        const QDate today = localNow.date();
        QString expected;
        // The order of the tests matters. Today and yesterday also satisfy the seven-day test, and
        // a late December row seen in January must reach that test before the years are compared.
        if (day == today)
            expected = shortTime(d);
        else if (day == today.addDays(-1))
            expected = QStringLiteral("昨天 ") + shortTime(d);
        else if (local > localNow.addDays(-7))
            expected = pattern(d, QStringLiteral("ddd HH:mm"));
        else if (day.year() == today.year())
            expected = pattern(d, QStringLiteral("MM/dd"));
        else
            expected = pattern(d, QStringLiteral("yyyy/MM/dd"));
        QCOMPARE(formatRelativeMessageDate(d, n), expected);
    }
}

// Both samples have seconds that are not zero, so a label that still printed them would differ
// from one that does not.
void TestViewModelListLabels::timesShowNoSeconds()
{
    ZoneScope zone("Europe/Berlin");
    const QDateTime now = berlin(QStringLiteral("2026-06-18 12:00"));
    static const QRegularExpression withSeconds(QStringLiteral("\\d:\\d\\d[:.]\\d\\d"));
    // These are 08:59:43 today and 11:59:19 yesterday, one for each of the two label forms that
    // use the locale's short time.
    for (const QDateTime &d : {now.addSecs(-3 * 3600 - 17), now.addDays(-1).addSecs(-41)}) {
        const QString label = formatRelativeMessageDate(d, now);
        QVERIFY2(!withSeconds.match(label).hasMatch(), qPrintable(label));
        // Guards against passing for the wrong reason: a label with no time in it would also have
        // no seconds.
        QVERIFY2(label.contains(QLatin1Char(':')), qPrintable(label));
    }
}

// Calls both formatters without a second argument, which makes them take now from the clock. 17
// June is yesterday just on the fixed day, so a formatter that read the system time would give
// another label on any other date.
void TestViewModelListLabels::readsTheClockSeam()
{
    ZoneScope zone("Europe/Berlin");
    const QDateTime now = berlin(QStringLiteral("2026-06-18 12:00"));
    clock::setFixed(now);
    const QDateTime d = berlin(QStringLiteral("2026-06-17 08:00"));
    QCOMPARE(formatRelativeMessageDate(d), QStringLiteral("昨天 ") + shortTime(d));
    QCOMPARE(conversationDateText(d), QStringLiteral("date.yesterday"));
    clock::reset();
}

// The row text is built from up to three participants: the first word of the name, or the part of
// the address before the @ when there is no name.
void TestViewModelListLabels::participants_data()
{
    QTest::addColumn<QList<EmailContact>>("participants");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QList<EmailContact>{} << QString();
    // A missing name and an empty name are separate cases and must both fall back to the address:
    // bob has no name, cara has an empty one. Dan is fourth and does not appear, and nothing marks
    // the omission.
    QTest::newRow("given name, address, fourth dropped")
        << QList<EmailContact>{EmailContact(QStringLiteral("Anna Berg"), QStringLiteral("anna@x.org")),
                               EmailContact(std::nullopt, QStringLiteral("bob@y.org")),
                               EmailContact(QString(), QStringLiteral("cara@z.org")),
                               EmailContact(QStringLiteral("Dan"), QStringLiteral("dan@z.org"))}
        << QStringLiteral("Anna, bob, cara");
    // With no space to split at, the whole name is kept rather than cut to a first character.
    QTest::newRow("CJK name without spaces")
        << QList<EmailContact>{EmailContact(QStringLiteral("王小明"), QStringLiteral("w@x.cn"))}
        << QStringLiteral("王小明");
}

void TestViewModelListLabels::participants()
{
    QFETCH(QList<EmailContact>, participants);
    QFETCH(QString, expected);
    QCOMPARE(conversationParticipantsText(participants), expected);
}

// The columns share the width less 16 px. Nothing stored means ratios of 0.2 and 0.3: at 1200 px
// that is 1184 to share, giving 236.8 and 355.2, with 592 left for the detail column. The minimums
// seen in these rows are 180, 280 and 420.
void TestViewModelListLabels::columnWidths_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("r1"); // < 0: not stored
    QTest::addColumn<double>("r2");
    QTest::addColumn<double>("sidebar");
    QTest::addColumn<double>("list");
    QTest::addColumn<double>("detail");
    QTest::newRow("1200, nothing stored") << 1200.0 << -1.0 << -1.0 << 236.8 << 355.2 << 592.0;
    QTest::newRow("1440, 0.2 + 0.3") << 1440.0 << 0.2 << 0.3 << 284.8 << 427.2 << 712.0;
    // Of 1984 px each ratio asks for 198.4. That is enough for the sidebar, but the list is raised
    // to 280, and the detail column pays for it: 1984 - 198.4 - 280 = 1505.6.
    QTest::newRow("2000, 0.1 + 0.1") << 2000.0 << 0.1 << 0.1 << 198.4 << 280.0 << 1505.6;
    // The ratios ask for 532.8 and 355.2, which would leave the detail column 296. The list gives
    // way first, down to 280, and then the sidebar: 1184 - 420 - 280 = 484.
    QTest::newRow("1200, 0.45 + 0.3") << 1200.0 << 0.45 << 0.3 << 484.0 << 280.0 << 420.0;
    // A sum of 0.9 is too large to honour, so both ratios are dropped for the defaults instead of
    // being trimmed.
    QTest::newRow("1200, 0.5 + 0.4") << 1200.0 << 0.5 << 0.4 << 236.8 << 355.2 << 592.0;
    // One unusable ratio discards the pair, although 0.3 on its own would be valid.
    QTest::newRow("1200, not finite") << 1200.0 << qInf() << 0.3 << 236.8 << 355.2 << 592.0;
    // The 784 px available are less than the minimums' sum of 880, so stored ratios are ignored
    // and the minimums shrink by 784/880: 180 becomes 160.36, 280 becomes 249.45 and 420 becomes
    // 374.18.
    QTest::newRow("800, anything") << 800.0 << 0.45 << 0.3 << 160.36 << 249.45 << 374.18;
    // The turning point: 896 - 16 is exactly 880, so each column gets its minimum unscaled.
    QTest::newRow("896, proportional") << 896.0 << 0.45 << 0.3 << 180.0 << 280.0 << 420.0;
}

void TestViewModelListLabels::columnWidths()
{
    QFETCH(double, width);
    QFETCH(double, r1);
    QFETCH(double, r2);
    QFETCH(double, sidebar);
    QFETCH(double, list);
    QFETCH(double, detail);
    // A negative number in a row stands for a missing ratio. Infinity is not negative, so it is
    // passed on as a stored value and tests the check for finite numbers.
    const auto w =
        threeColumnWidths(width, r1 < 0 ? std::nullopt : std::optional(r1), r2 < 0 ? std::nullopt : std::optional(r2));
    QVERIFY2(qAbs(w.sidebar - sidebar) < 0.01, qPrintable(QString::number(w.sidebar)));
    QVERIFY2(qAbs(w.messageList - list) < 0.01, qPrintable(QString::number(w.messageList)));
    QVERIFY2(qAbs(w.detail - detail) < 0.01, qPrintable(QString::number(w.detail)));
    // Rounding must not lose or add a pixel. At 800 px, rounding each column by itself gives 160 +
    // 249 + 374 = 783, one short of 784, so some column has to take the extra pixel. The test
    // leaves open which one and allows each column to be 1 px off.
    const QList<int> px = roundedColumnWidths(w);
    QCOMPARE(px[0] + px[1] + px[2], int(width) - 16);
    QVERIFY(qAbs(px[0] - sidebar) <= 1 && qAbs(px[1] - list) <= 1 && qAbs(px[2] - detail) <= 1);
}

// Starts from the default layout at 1200 px: 236.8, 355.2 and 592. Divider 0 lies between sidebar
// and list, divider 1 between list and detail, and a drag moves width just between the two
// neighbours.
void TestViewModelListLabels::drags_data()
{
    QTest::addColumn<int>("divider");
    QTest::addColumn<double>("translation");
    QTest::addColumn<double>("sidebar");
    QTest::addColumn<double>("list");
    // Sidebar and list hold 592 together; with the list stopped at 280 the sidebar gets 312,
    // however far the pointer went.
    QTest::newRow("first, far right: list at 280") << 0 << 1000.0 << 312.0 << 280.0;
    QTest::newRow("first, far left: sidebar at 180") << 0 << -1000.0 << 180.0 << 412.0;
    QTest::newRow("first, a little") << 0 << 20.0 << 256.8 << 335.2;
    // The sidebar is not involved, so the list can grow to 1184 - 236.8 - 420 = 527.2.
    QTest::newRow("second, far right: detail at 420") << 1 << 1000.0 << 236.8 << 527.2;
    QTest::newRow("second, far left: list at 280") << 1 << -1000.0 << 236.8 << 280.0;
}

// Checks a drag twice: the ratios it returns, and the layout made from those ratios. The round
// trip matters because a ratio the layout rejected or clamped again would make the columns jump
// after the drag.
void TestViewModelListLabels::drags()
{
    QFETCH(int, divider);
    QFETCH(double, translation);
    QFETCH(double, sidebar);
    QFETCH(double, list);
    const ThreeColumnWidths start = threeColumnWidths(1200, std::nullopt, std::nullopt);
    const auto ratios = dragWidths(start, ThreeColumnDivider(divider), translation);
    QVERIFY(ratios);
    // Ratios refer to the width without the 16 px, hence 1184 and not 1200.
    QVERIFY(qAbs(ratios->sidebarRatio * 1184 - sidebar) < 0.01);
    QVERIFY(qAbs(ratios->messageListRatio * 1184 - list) < 0.01);
    // The next layout takes the dragged widths; the detail column keeps what is left.
    const auto next = threeColumnWidths(1200, ratios->sidebarRatio, ratios->messageListRatio);
    QVERIFY(qAbs(next.sidebar - sidebar) < 0.01);
    QVERIFY(qAbs(next.messageList - list) < 0.01);
    if (divider == 0)
        QVERIFY(qAbs(next.detail - 592) < 0.01);

    // Default-constructed widths must give no ratios, whichever divider and distance are asked
    // for.
    ThreeColumnWidths empty;
    QVERIFY(!dragWidths(empty, ThreeColumnDivider(divider), translation));
}

void TestViewModelListLabels::dragOfListStaysBelowRatioSum()
{
    // At 3000 px the detail minimum alone would let r1 + r2 reach 0.82 and the layout fall back.
    const ThreeColumnWidths start = threeColumnWidths(3000, std::nullopt, std::nullopt);
    // 2000 px would push the list far beyond its room: it starts at 0.3 * 2984 = 895.2, so the
    // drag has to be stopped by a limit.
    const auto ratios = dragWidths(start, ThreeColumnDivider::messageListDetail, 2000);
    QVERIFY(ratios);
    // The comparison is strict, so that the ratios stay acceptable when they are passed back to
    // the layout.
    QVERIFY(ratios->sidebarRatio + ratios->messageListRatio < ThreeColumnLimits::maxRatioSum);
    const auto next = threeColumnWidths(3000, ratios->sidebarRatio, ratios->messageListRatio);
    QVERIFY(qAbs(next.sidebar - start.sidebar) < 0.01);
    // Shows that the dragged ratios were used. A fallback to the defaults would return the list to
    // 895.2, while more than 1800 next to a sidebar of 596.8 means a sum above 0.8.
    QVERIFY(next.messageList > 1800);
    QVERIFY(next.detail >= 420);
}

void TestViewModelListLabels::selectConversation_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("one message") << "one";
    QTest::newRow("an unread older message") << "unreadOlder";
    QTest::newRow("all read") << "allRead";
    QTest::newRow("a key that is no UUID") << "textKey";
}

// Opening a conversation selects its first unread message, or the latest one when nothing is
// unread. The thread selection follows the group's key, except for a group of one message, which
// is opened as a plain message.
void TestViewModelListLabels::selectConversation()
{
    QFETCH(QString, kind);
    ViewModelFixture f(QStringLiteral("vm-conversation-") + kind);
    auto vm = f.makeViewModel();
    const QUuid account = QUuid::createUuid();
    const QUuid before = QUuid::createUuid();
    // A thread selected beforehand makes "left alone" distinguishable from "cleared" and from
    // "replaced".
    vm->setSelectedThreadId(before);
    const QUuid threadKey = QUuid::createUuid();
    if (kind == QLatin1String("one")) {
        const ConversationGroup g = groupOf(uuid::toText(threadKey), {groupMessage(account, 1, false)});
        vm->selectConversation(g);
        QCOMPARE(vm->selectedMessageId(), std::optional(g.latestMessage.id));
        QCOMPARE(vm->selectedThreadId(), std::optional(before));
    } else if (kind == QLatin1String("unreadOlder")) {
        // The second and third messages are both unread; the second must be chosen, so that
        // reading goes on where it stopped instead of at the latest message.
        const ConversationGroup g =
            groupOf(uuid::toText(threadKey),
                    {groupMessage(account, 1, true), groupMessage(account, 2, false), groupMessage(account, 3, false)});
        vm->selectConversation(g);
        QCOMPARE(vm->selectedMessageId(), std::optional(g.messages.at(1).id));
        QCOMPARE(vm->selectedThreadId(), std::optional(threadKey));
    } else if (kind == QLatin1String("allRead")) {
        // The key is lower-cased to check that its letter case does not matter when it is turned
        // back into an id.
        const ConversationGroup g = groupOf(uuid::toText(threadKey).toLower(),
                                            {groupMessage(account, 1, true), groupMessage(account, 2, true)});
        vm->selectConversation(g);
        QCOMPARE(vm->selectedMessageId(), std::optional(g.latestMessage.id));
        QCOMPARE(vm->selectedThreadId(), std::optional(threadKey));
    } else {
        // A key that cannot be parsed as a UUID still has to give a thread selection that is
        // neither null nor the old one. The test does not fix which id it is.
        const ConversationGroup g = groupOf(QStringLiteral("<thread@example.org>"),
                                            {groupMessage(account, 1, false), groupMessage(account, 2, true)});
        vm->selectConversation(g);
        QCOMPARE(vm->selectedMessageId(), std::optional(g.messages.at(0).id));
        QVERIFY(vm->selectedThreadId());
        QVERIFY(!vm->selectedThreadId()->isNull());
        QVERIFY(*vm->selectedThreadId() != before);
    }
}

// The first toggle must lead to thread mode, so a new view model is expected to start in list
// mode. Two toggles give exactly two signals.
void TestViewModelListLabels::toggleViewMode()
{
    ViewModelFixture f(QStringLiteral("vm-toggle-mode"));
    auto vm = f.makeViewModel();
    QSignalSpy spy(vm.get(), &EmailViewModel::viewModeChanged);
    vm->toggleViewMode();
    QCOMPARE(vm->viewMode(), EmailViewModel::ViewMode::thread);
    vm->toggleViewMode();
    QCOMPARE(vm->viewMode(), EmailViewModel::ViewMode::list);
    QCOMPARE(spy.count(), 2);
}

// The class with Q_OBJECT is declared in this source file, so the moc code has to be included
// below it, after the declaration.
ORVELLE_TEST(TestViewModelListLabels)
#include "test_view_model_list_labels.moc"
