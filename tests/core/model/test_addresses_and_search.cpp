// Address syntax, recipient parsing and the search filter's matching.
#include "model/email_address_validator.h"
#include "model/search_filter.h"
#include "model_samples.h"
#include "test_registry.h"

#include <QTest>
#include <cstdlib>
#include <ctime>

using namespace orvelle;
using namespace orvelle::test;

namespace {
// QString's fill constructor takes the count first and the character second.
QString repeat(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

// Sets TZ for the life of the object (the search filter's day arithmetic uses the local zone).
class ScopedTimeZone
{
public:
    // Saves the old value together with whether TZ was set at all, because qgetenv returns an
    // empty array both for an unset variable and for an empty one. tzset makes the C library read
    // the new value.
    explicit ScopedTimeZone(const char *zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // Writing back an empty TZ is not the same as removing it: an empty value commonly means
        // UTC, while an unset one means the system's zone. The second tzset applies the restored
        // state to later tests.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

// Lets a test name just the fields it needs, as in message({.date = t}); the others keep their
// defaults.
EmailMessage message(EmailMessage::Fields f)
{
    return EmailMessage(std::move(f));
}
} // namespace

// Qt Test pairs a slot with the slot of the same name plus _data, and runs it once per row the
// _data slot adds. Slots without such a partner, such as emptyFilter, run once.
class TestAddressesAndSearch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Most limits are tested as a pair, one value on the limit and one just past it: 64 characters
    // for the local part, 63 for a domain label and 254 for the whole address.
    void isValid_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        const QString label63 = repeat('d', 63);
        QTest::newRow("plain") << QStringLiteral("a@b.co") << true;
        QTest::newRow("local 64") << repeat('a', 64) + QStringLiteral("@x.org") << true;
        QTest::newRow("local 65") << repeat('a', 65) + QStringLiteral("@x.org") << false;
        QTest::newRow("label 63") << QStringLiteral("a@") + label63 + QStringLiteral(".org") << true;
        QTest::newRow("label 64") << QStringLiteral("a@") + repeat('d', 64) + QStringLiteral(".org") << false;
        // 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254
        const QString base = repeat('a', 64) + QLatin1Char('@') + label63 + QLatin1Char('.') + label63 + QLatin1Char('.');
        QTest::newRow("total 254") << base + repeat('c', 61) << true;
        // One character more makes 255. The last label is then 62 long, still within its own limit
        // of 63, so the total length alone causes the rejection.
        QTest::newRow("total 255") << base + repeat('c', 62) << false;
        // Outer white space, including a line feed, is accepted, while the same characters inside
        // the address are rejected in the rows below.
        QTest::newRow("blanks around") << QStringLiteral("  a@b.co \n") << true;
        QTest::newRow("blank inside") << QStringLiteral("a b@c.co") << false;
        QTest::newRow("two at signs") << QStringLiteral("a@b@c.co") << false;
        QTest::newRow("no at sign") << QStringLiteral("ab.co") << false;
        QTest::newRow("empty local") << QStringLiteral("@b.co") << false;
        QTest::newRow("empty domain") << QStringLiteral("a@") << false;
        QTest::newRow("no dot") << QStringLiteral("a@localhost") << false;
        QTest::newRow("leading dot domain") << QStringLiteral("a@.b.co") << false;
        QTest::newRow("trailing dot domain") << QStringLiteral("a@b.co.") << false;
        QTest::newRow("double dot domain") << QStringLiteral("a@b..co") << false;
        QTest::newRow("label starts hyphen") << QStringLiteral("a@-b.co") << false;
        QTest::newRow("label ends hyphen") << QStringLiteral("a@b-.co") << false;
        QTest::newRow("inner hyphen") << QStringLiteral("a@b-c.co") << true;
        QTest::newRow("local leading dot") << QStringLiteral(".a@b.co") << false;
        QTest::newRow("local trailing dot") << QStringLiteral("a.@b.co") << false;
        QTest::newRow("local double dot") << QStringLiteral("a..b@c.co") << false;
        QTest::newRow("local inner dot") << QStringLiteral("a.b@c.co") << true;
        QTest::newRow("local punctuation") << QStringLiteral("!#$%&'*+/=?^_`{|}~-@c.co") << true;
        QTest::newRow("forbidden comma") << QStringLiteral("a,b@c.co") << false;
        QTest::newRow("forbidden angle") << QStringLiteral("<a@b.co>") << false;
        QTest::newRow("non-ascii local") << QStringLiteral("jos\u00e9@b.co") << false;
        QTest::newRow("non-ascii domain") << QStringLiteral("a@b\u00fccher.de") << false;
        QTest::newRow("numeric tld") << QStringLiteral("a@b.1") << true;
        QTest::newRow("line feed inside") << QStringLiteral("a@b.co\nBcc: x@y.z") << false;
        // The text before the NUL is a valid address, so a check that stopped at the NUL would
        // wrongly accept the whole string.
        QTest::newRow("nul inside") << QStringLiteral("a@b.co") + QChar(0) + QStringLiteral("x") << false;
    }
    void isValid()
    {
        QFETCH(QString, address);
        // QTEST compares the result with the current row's value in the named column.
        QTEST(EmailAddressValidator::isValid(address), "valid");
    }

    // Rows that fail to parse hold placeholder values for name and email, which parseAddress()
    // does not read. An absent name is expected as an empty optional, not as an empty string.
    void parseAddress_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("email");
        using O = std::optional<QString>;
        QTest::newRow("quoted name") << QStringLiteral("\"Alice Smith\" <Alice@Example.com>") << true
                                     << O(QStringLiteral("Alice Smith")) << QStringLiteral("Alice@Example.com");
        QTest::newRow("bare") << QStringLiteral("  bob@x.org ") << true << O() << QStringLiteral("bob@x.org");
        QTest::newRow("blank name") << QStringLiteral("   <bob@x.org>") << true << O() << QStringLiteral("bob@x.org");
        QTest::newRow("no closing bracket") << QStringLiteral("Bob <bob@x.org") << false << O() << QString();
        // The last bracketed part is the address. Everything before it, including the first
        // bracketed part, becomes the name, and the text after it is dropped.
        QTest::newRow("two bracketed parts") << QStringLiteral("A <a@x.org> B <b@y.org> tail") << true
                                             << O(QStringLiteral("A <a@x.org> B")) << QStringLiteral("b@y.org");
        // Both quotes at each end are stripped, while the pair around the inner word remains.
        QTest::newRow("inner quotes stay") << QStringLiteral("\"\"Al \"the\" Al\"\" <a@x.org>") << true
                                           << O(QStringLiteral("Al \"the\" Al")) << QStringLiteral("a@x.org");
        QTest::newRow("invalid address") << QStringLiteral("Bob <bob>") << false << O() << QString();
        QTest::newRow("empty") << QStringLiteral(" \n ") << false << O() << QString();
        // A name can never carry a line break into a header.
        QTest::newRow("crlf in name") << QStringLiteral("Eve\r\nBcc: victim@x.org <eve@x.org>") << true
                                      << O(QStringLiteral("Eve Bcc: victim@x.org")) << QStringLiteral("eve@x.org");
        // The control character becomes a space instead of vanishing, so the two halves stay
        // apart. In the row above, carriage return and line feed together leave one space.
        QTest::newRow("nul in name") << QStringLiteral("Ev") + QChar(0) + QStringLiteral("e <eve@x.org>") << true
                                     << O(QStringLiteral("Ev e")) << QStringLiteral("eve@x.org");
        QTest::newRow("only controls") << QStringLiteral("\r\n <eve@x.org>") << true << O() << QStringLiteral("eve@x.org");
    }
    void parseAddress()
    {
        QFETCH(QString, input);
        QFETCH(bool, parsed);
        const auto contact = EmailAddressValidator::parseAddress(input);
        // Checked first, since a failed QCOMPARE leaves the function; the if below then keeps the
        // rows with no contact from dereferencing it.
        QCOMPARE(contact.has_value(), parsed);
        if (contact) {
            QTEST(contact->name, "name");
            QTEST(contact->email, "email");
        }
    }

    void emptyFilter()
    {
        SearchFilter f;
        QVERIFY(f.isEmpty());
        QVERIFY(f.matches(sampleMessage(true)));
        QVERIFY(f.matches(sampleMessage(false)));
        // A single blank counts as a condition, so the text is not trimmed before the emptiness
        // check.
        f.from = QStringLiteral(" ");
        QVERIFY(!f.isEmpty());
        SearchFilter g;
        // isRead has three states: unset, true and false. Asking for unread mail must therefore
        // differ from a default filter.
        g.isRead = false;
        QVERIFY(!(SearchFilter() == g));
    }

    void matching_data()
    {
        QTest::addColumn<SearchFilter>("filter");
        QTest::addColumn<bool>("matches");
        // Starts from an empty filter and lets the given lambda set the fields under test, so a
        // row's result depends on those fields alone.
        const auto f = [](auto set) {
            SearchFilter s;
            set(s);
            return s;
        };
        // The message: from "Alice <alice@example.com>", to bob, cc carol, subject "Quarterly numbers",
        // preview "Hi all", text "Hi all, numbers attached.", html "<p>Hi all</p>", tags work / AI finance.
        QTest::newRow("from capitals") << f([](SearchFilter &s) { s.from = QStringLiteral("ALICE@EXAMPLE"); }) << true;
        QTest::newRow("from name") << f([](SearchFilter &s) { s.from = QStringLiteral("lic"); }) << true;
        // Neither the name nor the address contains a blank. If the filter were trimmed to
        // nothing, it would match instead.
        QTest::newRow("from blank") << f([](SearchFilter &s) { s.from = QStringLiteral(" "); }) << false;
        QTest::newRow("to bob") << f([](SearchFilter &s) { s.to = QStringLiteral("bob"); }) << true;
        QTest::newRow("to only in cc") << f([](SearchFilter &s) { s.to = QStringLiteral("carol"); }) << false;
        QTest::newRow("subject") << f([](SearchFilter &s) { s.subject = QStringLiteral("QUARTER"); }) << true;
        // The word occurs in the text body but not in the subject or preview, so this row proves
        // that the body is searched.
        QTest::newRow("keyword in body") << f([](SearchFilter &s) { s.keyword = QStringLiteral("attached"); }) << true;
        QTest::newRow("keyword only in html") << f([](SearchFilter &s) { s.keyword = QStringLiteral("<p>"); }) << false;
        QTest::newRow("keyword not in tags") << f([](SearchFilter &s) { s.keyword = QStringLiteral("finance"); }) << false;
        // The lower bound is 10:20:30.124, one millisecond after the message's date of
        // 10:20:30.123. Its receivedDate, an hour later, would pass, so the row also shows which
        // of the two times is compared.
        QTest::newRow("date from 09:00 excludes 08:59")
            << f([](SearchFilter &s) { s.dateFrom = at(5, 10, 20, 124); }) << false;
        QTest::newRow("date from exact") << f([](SearchFilter &s) { s.dateFrom = at(5); }) << true;
        QTest::newRow("category updates") << f([](SearchFilter &s) { s.category = EmailCategory::updates; }) << true;
        QTest::newRow("category social") << f([](SearchFilter &s) { s.category = EmailCategory::social; }) << false;
        QTest::newRow("tag user capital") << f([](SearchFilter &s) { s.tag = QStringLiteral("WORK"); }) << true;
        QTest::newRow("tag ai") << f([](SearchFilter &s) { s.tag = QStringLiteral("Finance"); }) << true;
        // Tags match as whole words regardless of case, unlike the substring search used for
        // sender and subject.
        QTest::newRow("tag substring") << f([](SearchFilter &s) { s.tag = QStringLiteral("wor"); }) << false;
        QTest::newRow("unread wanted") << f([](SearchFilter &s) { s.isRead = false; }) << false;
        QTest::newRow("starred and attachments")
            << f([](SearchFilter &s) { s.isStarred = true; s.hasAttachments = true; }) << true;
    }
    void matching()
    {
        QFETCH(SearchFilter, filter);
        QTEST(filter.matches(sampleMessage(true)), "matches");
    }

    void categoryNeedsOne()
    {
        SearchFilter f;
        f.category = EmailCategory::social;
        // The bare sample sets no aiCategory, and a missing category must not satisfy a filter
        // that asks for one.
        QVERIFY(!f.matches(sampleMessage(false)));
    }

    // In these zones the two spring days last 23 hours and the autumn day lasts 25, so the end of
    // a day is not 24 hours after its start.
    void dateToAcrossDst_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDate>("day");
        QTest::newRow("Berlin spring forward") << QStringLiteral("Europe/Berlin") << QDate(2024, 3, 31);
        QTest::newRow("Berlin fall back") << QStringLiteral("Europe/Berlin") << QDate(2024, 10, 27);
        QTest::newRow("New York spring forward") << QStringLiteral("America/New_York") << QDate(2024, 3, 10);
    }
    void dateToAcrossDst()
    {
        QFETCH(QString, zone);
        QFETCH(QDate, day);
        // Must come before any local time is computed. The temporary byte array may end with this
        // statement, because the object keeps the old TZ value and not this pointer.
        const ScopedTimeZone tz(zone.toLatin1().constData());
        const QDateTime startOfDay = day.startOfDay(); // local time
        QVERIFY(startOfDay.secsTo(day.addDays(1).startOfDay()) != 86400); // really a DST day
        SearchFilter f;
        // For Berlin on 31 March the day starts at 23:00 UTC on the 30th and ends at 22:00 UTC on
        // the 31st. Adding 24 hours would reach 23:00 UTC and let in the next local midnight. On
        // 27 October it would stop at 23:00 local time and lose the 23:59 message.
        f.dateTo = startOfDay.toUTC();
        const auto dated = [](const QDateTime &t) { return message({.date = t.toUTC()}); };
        QVERIFY(f.matches(dated(QDateTime(day, QTime(23, 59)))));
        QVERIFY(!f.matches(dated(QDateTime(day.addDays(1), QTime(0, 0)))));
        // dateTo sets no lower bound, so a message from the day before still matches.
        QVERIFY(f.matches(dated(QDateTime(day.addDays(-1), QTime(12, 0)))));
    }
};

// The class is defined in a source file, so the moc output is included right after this line,
// where the class definition is visible.
ORVELLE_TEST(TestAddressesAndSearch)
#include "test_addresses_and_search.moc"
