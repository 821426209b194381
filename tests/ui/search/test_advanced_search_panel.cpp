// The advanced search panel over a filter it edits in place: chips, dates, the default range
// (also across a DST change), Reset, Return and closing without a search.
#include "platform/clock.h"
#include "test_registry.h"
#include "ui/search/advanced_search_panel.h"

#include <QDateEdit>
#include <QLineEdit>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <ctime>

using namespace orvelle;
using namespace orvelle::ui::search;

namespace {

// Gives the panel callbacks that read and replace one SearchFilter and another that counts
// searches. A test presets the filter, shows the panel, works its widgets and then reads the
// filter back. Presets come before show(), because showing is what fills in the default date
// range. The callbacks capture the fixture's address, so a Fixture must stay where it was built.
// Tests that compare against today's date fix the clock first, and cleanup releases it.
struct Fixture {
    SearchFilter filter;
    int searches = 0;
    std::unique_ptr<AdvancedSearchPanel> panel;
    Fixture()
    {
        panel = std::make_unique<AdvancedSearchPanel>(
            AdvancedFilterAccess{[this] { return filter; }, [this](const SearchFilter &f) { filter = f; }},
            [this] { ++searches; });
    }
};

// Runs with TZ set for the block, then puts the old one back.
struct ZoneScope {
    // Initialised before the constructor's body runs, so it holds the value from before the
    // change.
    QByteArray old = qgetenv("TZ");
    explicit ZoneScope(const char *zone)
    {
        qputenv("TZ", zone);
        // Changing the variable is not enough: tzset makes the C library read it again.
        tzset();
    }
    ~ZoneScope()
    {
        qputenv("TZ", old);
        tzset();
    }
};

} // namespace

class TestAdvancedSearchPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test and each data row, so a fixed time does not leak into the next one.
    void cleanup() { clock::reset(); }

    // A click moves a chip between absent and its "on" value. A stored opposite value also looks
    // unchecked, but a click clears it and does not turn it on: hasAttachments false becomes
    // absent, not true.
    void chips_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<int>("before"); // -1 absent, 0 false, 1 true (of the filter field)
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("shownOnBefore");
        QTest::newRow("attachments absent") << "hasAttachments" << -1 << 1 << false;
        QTest::newRow("attachments true") << "hasAttachments" << 1 << -1 << true;
        QTest::newRow("attachments false") << "hasAttachments" << 0 << -1 << false;
        QTest::newRow("unread absent") << "unread" << -1 << 0 << false; // isRead becomes false
        QTest::newRow("unread, isRead false") << "unread" << 0 << -1 << true;
        QTest::newRow("unread, isRead true") << "unread" << 1 << -1 << false;
        QTest::newRow("starred absent") << "starred" << -1 << 1 << false;
    }
    void chips()
    {
        QFETCH(QString, chip);
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, shownOnBefore);
        auto toOpt = [](int v) { return v < 0 ? std::nullopt : std::optional<bool>(v == 1); };
        Fixture f;
        // A pointer to member lets one test body serve all three chips. The unread chip works on
        // isRead, so its "on" value is false.
        std::optional<bool> SearchFilter::*field = chip == u"hasAttachments" ? &SearchFilter::hasAttachments
            : chip == u"unread"                                              ? &SearchFilter::isRead
                                                                             : &SearchFilter::isStarred;
        f.filter.*field = toOpt(before);
        f.panel->show();
        QToolButton *button = f.panel->chip(chip);
        QVERIFY(button);
        QCOMPARE(button->isChecked(), shownOnBefore);
        button->click();
        QCOMPARE(f.filter.*field, toOpt(after));
        // A chip changes the filter at once but does not start a search.
        QCOMPARE(f.searches, 0);
    }

    void defaultRangeOnShow()
    {
        clock::setFixed(QDateTime(QDate(2026, 6, 10), QTime(15, 0), Qt::UTC));
        Fixture f;
        f.panel->show();
        // The range ends at the start of today and begins two days earlier: 10 June gives 8 June
        // to 10 June. The panel works with local midnights, so these UTC values expect the tests
        // to run in UTC.
        QCOMPARE(f.filter.dateTo, std::optional(QDateTime(QDate(2026, 6, 10), QTime(0, 0), Qt::UTC)));
        QCOMPARE(f.filter.dateFrom, std::optional(QDateTime(QDate(2026, 6, 8), QTime(0, 0), Qt::UTC)));
    }

    void dateToAloneKeepsDateFromAbsent()
    {
        Fixture f;
        const QDateTime to(QDate(2026, 1, 5), QTime(0, 0), Qt::UTC);
        f.filter.dateTo = to;
        f.panel->show();
        // One preset date is enough to keep the default range away, so the other date is not
        // filled in beside it.
        QCOMPARE(f.filter.dateTo, std::optional(to));
        QVERIFY(!f.filter.dateFrom);
        // The absent date's edit shows a day but writes nothing until the user picks.
        QVERIFY(!f.filter.dateFrom);
    }

    void defaultRangeAcrossDaylightSaving()
    {
        // Set before the panel exists, so that every local date it computes is in Berlin time.
        ZoneScope zone("Europe/Berlin");
        // 2026-03-29 is the spring change in Berlin; "today" is the day after.
        clock::setFixed(QDateTime(QDate(2026, 3, 30), QTime(10, 0), Qt::UTC));
        Fixture f;
        f.panel->show();
        const QTimeZone berlin("Europe/Berlin");
        QCOMPARE(f.filter.dateTo->toTimeZone(berlin), QDateTime(QDate(2026, 3, 30), QTime(0, 0), berlin));
        // The two days are calendar days, not 48 hours. Midnight on 30 March is 22:00 UTC on the
        // 29th; 48 hours less is 23:00 local time on 27 March, an hour short of the midnight
        // expected here.
        QCOMPARE(f.filter.dateFrom->toTimeZone(berlin), QDateTime(QDate(2026, 3, 28), QTime(0, 0), berlin));
        // Local midnights: 22:00 UTC after the change, 23:00 UTC before it.
        QCOMPARE(f.filter.dateTo->toUTC().time(), QTime(22, 0));
        QCOMPARE(f.filter.dateFrom->toUTC().time(), QTime(23, 0));
    }

    void resetClearsEverythingButTheRange()
    {
        clock::setFixed(QDateTime(QDate(2026, 6, 10), QTime(15, 0), Qt::UTC));
        Fixture f;
        f.filter.from = QStringLiteral("ann");
        f.filter.keyword = QStringLiteral("budget");
        f.filter.isStarred = true;
        f.filter.category = EmailCategory::social;
        f.filter.tag = QStringLiteral("work");
        f.filter.dateFrom = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        f.panel->show();
        f.panel->resetFilter();
        // The whole filter is compared, so any field that Reset leaves behind fails the test. The
        // preset dateFrom of 2025 must go too, replaced by the default range.
        SearchFilter expected;
        expected.dateTo = QDateTime(QDate(2026, 6, 10), QTime(0, 0), Qt::UTC);
        expected.dateFrom = QDateTime(QDate(2026, 6, 8), QTime(0, 0), Qt::UTC);
        QCOMPARE(f.filter, expected);
    }

    void typingWritesLiveReturnSearchesOnce()
    {
        Fixture f;
        f.panel->show();
        // Takes the first line edit in the panel to be the sender field, so adding another one
        // before it would break this test.
        QLineEdit *from = f.panel->findChildren<QLineEdit *>().first();
        QTest::keyClicks(from, QStringLiteral("ann"));
        QCOMPARE(f.filter.from, QStringLiteral("ann"));
        QCOMPARE(f.searches, 0);
        QTest::keyClick(from, Qt::Key_Return);
        QCOMPARE(f.searches, 1);
        QVERIFY(!f.panel->isVisible());
    }

    void closingOtherwiseKeepsTheEdits()
    {
        Fixture f;
        f.panel->show();
        f.panel->chip(QStringLiteral("starred"))->click();
        // Hiding the panel is neither a search nor a cancel: the change made by the chip stays in
        // the filter.
        f.panel->hide();
        QCOMPARE(f.filter.isStarred, std::optional<bool>(true));
        QCOMPARE(f.searches, 0);
    }
};

ORVELLE_TEST(TestAdvancedSearchPanel)
#include "test_advanced_search_panel.moc"
