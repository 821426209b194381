// orvelle:// links, the tools' date texts and the result records.
#include "automation/tool_result_records.h"
#include "mcp/mcp_tool_dates.h"
#include "model/email_deep_link.h"
#include "model/email_message.h"
#include "test_registry.h"

#include <QTest>
#include <ctime>

using namespace orvelle;

// The data tables carry these types through QVariant, which needs them declared as metatypes
// before their first use in a column or a fetch.
Q_DECLARE_METATYPE(EmailDeepLink)
Q_DECLARE_METATYPE(std::optional<EmailDeepLink>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Upper case on purpose: the built links are compared with this text, so it also pins the case in
// which ids are written.
const QString kId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QUuid kUuid = QUuid::fromString(kId);

// Together with some(), gives table cells the exact optional type of the column. A bare nullopt or
// a bare link would have another type and would not fit it.
std::optional<EmailDeepLink> none()
{
    return std::nullopt;
}

std::optional<EmailDeepLink> some(EmailDeepLink link)
{
    return link;
}

// Switches the time zone of the whole process for one scope and puts the old one back at the end.
// The environment is shared, so no other thread should be reading local time meanwhile.
class ScopedTimeZone
{
public:
    // The old value and whether it existed are both read before the change, because qgetenv
    // returns an empty array for an unset variable as well as for an empty one.
    explicit ScopedTimeZone(const char *zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so it must be told to look at TZ again.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        // Needed on the way out too, or the C library could go on using the test zone.
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

// Covers links in both directions, date texts in both directions and the JSON form of the result
// records. Most tests are tables: a _data slot fills the rows and the slot of the same name checks
// one row at a time.
class TestAutomationLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<EmailDeepLink>>("expected");
        const QString lower = kId.toLower();
        // Scheme and host match in any case.
        QTest::newRow("capitals") << "ORVELLE://MESSAGE/" + kId << some(EmailDeepLink::message(kUuid));
        QTest::newRow("lower uuid") << "orvelle://message/" + lower << some(EmailDeepLink::message(kUuid));
        QTest::newRow("trailing slash") << "orvelle://message/" + kId + "/" << some(EmailDeepLink::message(kUuid));
        // Empty path segments are skipped, so the id is still found.
        QTest::newRow("doubled slashes") << "orvelle://message//" + kId << some(EmailDeepLink::message(kUuid));
        // The two slashes after the scheme are required.
        QTest::newRow("no slashes") << "orvelle:message/" + kId << none();
        QTest::newRow("not a uuid") << "orvelle://message/abc" << none();
        // QUuid itself reads the braced form, so the link parser has to be stricter than that.
        QTest::newRow("braced uuid") << "orvelle://message/{" + kId + "}" << none();
        QTest::newRow("empty draft") << "orvelle://draft/" << none();
        QTest::newRow("number account") << "orvelle://account/12345" << none();
        QTest::newRow("draft") << "orvelle://draft/" + kId << some(EmailDeepLink::draft(kUuid));
        QTest::newRow("account") << "orvelle://account/" + kId << some(EmailDeepLink::account(kUuid));
        QTest::newRow("thread empty") << "orvelle://thread/" << none();
        QTest::newRow("thread bare") << "orvelle://thread" << none();
        QTest::newRow("thread encoded") << "orvelle://thread/%3Cabc@x.org%3E"
                                        << some(EmailDeepLink::thread("<abc@x.org>"));
        // %zz is no valid escape and stays in the id as written.
        QTest::newRow("thread stray percent") << "orvelle://thread/a%zz" << some(EmailDeepLink::thread("a%zz"));
        // Decoding happens once: %25 becomes a percent sign, giving a%41. A second pass would
        // wrongly turn that into aA.
        QTest::newRow("thread percent once") << "orvelle://thread/a%2541" << some(EmailDeepLink::thread("a%41"));
        // Slashes inside a thread id belong to it; just the one at the end is dropped.
        QTest::newRow("thread inner slash") << "orvelle://thread/x/y/" << some(EmailDeepLink::thread("x/y"));
        QTest::newRow("drafts") << "orvelle://drafts" << some(EmailDeepLink::drafts());
        // A drafts link takes no argument, so the extra path and query are ignored.
        QTest::newRow("drafts path and query") << "orvelle://drafts/x?y=1" << some(EmailDeepLink::drafts());
        QTest::newRow("email chat") << "orvelle://email/" + kId + "?chat=true"
                                    << some(EmailDeepLink::email(kUuid, true));
        // The value must be exactly true in lower case. Anything else leaves chat off but does not
        // reject the link.
        QTest::newRow("chat TRUE") << "orvelle://email/" + kId + "?chat=TRUE"
                                   << some(EmailDeepLink::email(kUuid, false));
        QTest::newRow("chat 1") << "orvelle://email/" + kId + "?chat=1" << some(EmailDeepLink::email(kUuid, false));
        QTest::newRow("chat no value") << "orvelle://email/" + kId + "?chat"
                                       << some(EmailDeepLink::email(kUuid, false));
        QTest::newRow("no query") << "orvelle://reply/" + kId << some(EmailDeepLink::reply(kUuid, false));
        QTest::newRow("chat after other")
            << "orvelle://reply/" + kId + "?a=b&chat=true" << some(EmailDeepLink::reply(kUuid, true));
        // When a key is repeated, the first value counts.
        QTest::newRow("first chat wins") << "orvelle://email/" + kId + "?chat=true&chat=false"
                                         << some(EmailDeepLink::email(kUuid, true));
        QTest::newRow("message ignores query")
            << "orvelle://message/" + kId + "?chat=true" << some(EmailDeepLink::message(kUuid));
        QTest::newRow("other scheme") << "mailto://message/" + kId << none();
        QTest::newRow("no scheme") << "//message/" + kId << none();
        QTest::newRow("folder host") << "orvelle://folder/" + kId << none();
        QTest::newRow("dot segments") << "orvelle://message/../x" << none();
        // Control characters are rejected after decoding, so escaping them does not get them into
        // a thread id.
        QTest::newRow("encoded NUL") << "orvelle://thread/a%00b" << none();
        QTest::newRow("encoded CRLF") << "orvelle://thread/a%0D%0Ab" << none();
        // The decoded bytes must form valid UTF-8, and FF never occurs in it.
        QTest::newRow("encoded bad utf8") << "orvelle://thread/a%FF" << none();
        QTest::newRow("javascript") << "javascript:alert(1)//orvelle://drafts" << none();
        QTest::newRow("megabyte thread") << "orvelle://thread/" + QString(1 << 20, u'a') << none();
        QTest::newRow("just under 8 KiB")
            << "orvelle://thread/" + QString(8192 - 17, u'a') << some(EmailDeepLink::thread(QString(8192 - 17, u'a')));
        QTest::newRow("just over 8 KiB") << "orvelle://thread/" + QString(8192 - 16, u'a') << none();
    }
    void parse()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<EmailDeepLink>, expected);
        QCOMPARE(EmailDeepLink::fromUrl(url), expected);
    }

    void rawBytesMustBeUtf8()
    {
        // Byte input is checked as well: a lone FF byte is refused, while the two-byte form C3 A9
        // in the next check reads as é.
        QVERIFY(!EmailDeepLink::fromUrl(QByteArray("orvelle://thread/a\xff")));
        QCOMPARE(EmailDeepLink::fromUrl(QByteArray("orvelle://thread/\xc3\xa9t\xc3\xa9")),
                 some(EmailDeepLink::thread(QStringLiteral("été"))));
    }

    void build_data()
    {
        QTest::addColumn<EmailDeepLink>("link");
        QTest::addColumn<QString>("url");
        QTest::newRow("message") << EmailDeepLink::message(kUuid) << "orvelle://message/" + kId;
        QTest::newRow("draft") << EmailDeepLink::draft(kUuid) << "orvelle://draft/" + kId;
        QTest::newRow("account") << EmailDeepLink::account(kUuid) << "orvelle://account/" + kId;
        QTest::newRow("email chat") << EmailDeepLink::email(kUuid, true) << "orvelle://email/" + kId + "?chat=true";
        // With chat off the query is left out altogether rather than written as false.
        QTest::newRow("email") << EmailDeepLink::email(kUuid, false) << "orvelle://email/" + kId;
        QTest::newRow("reply") << EmailDeepLink::reply(kUuid, false) << "orvelle://reply/" + kId;
        QTest::newRow("drafts") << EmailDeepLink::drafts() << "orvelle://drafts";
        QTest::newRow("thread brackets") << EmailDeepLink::thread("<a@b>") << "orvelle://thread/%3Ca@b%3E";
        // Reserved characters are escaped byte by byte in UTF-8, so é becomes the two escapes
        // %C3%A9.
        QTest::newRow("thread reserved") << EmailDeepLink::thread("a%?#; é")
                                         << "orvelle://thread/a%25%3F%23%3B%20%C3%A9";
        // These characters stay readable; the percent sign, ?, # and ; are not among them.
        QTest::newRow("thread kept") << EmailDeepLink::thread("!$&'()*+,-./:=_~")
                                     << "orvelle://thread/!$&'()*+,-./:=_~";
    }
    // Checks the exact text and then reads it back, so builder and parser cannot drift apart.
    void build()
    {
        QFETCH(EmailDeepLink, link);
        QFETCH(QString, url);
        QCOMPARE(link.url(), url);
        QCOMPARE(EmailDeepLink::fromUrl(url), some(link));
    }

    void threadIdsRoundTrip_data()
    {
        QTest::addColumn<QString>("threadId");
        // Must be written as a%2541. Left as it is, it would be read back as aA.
        QTest::newRow("percent escape") << "a%41";
        QTest::newRow("angle brackets") << "<a@b>";
        QTest::newRow("inner slash") << "x/y";
        QTest::newRow("stray percent") << "50%";
        // Unescaped, the ? would start a query and the # a fragment, and the thread id would come
        // back as a alone.
        QTest::newRow("query marks") << "a?chat=true#x";
    }
    void threadIdsRoundTrip()
    {
        QFETCH(QString, threadId);
        QCOMPARE(EmailDeepLink::fromUrl(EmailDeepLink::thread(threadId).url()), some(EmailDeepLink::thread(threadId)));
    }

    void threadLinkOfAMessage()
    {
        EmailMessage m;
        // With no thread id the link falls back to the message itself, and an empty thread id is
        // treated the same way below.
        QCOMPARE(EmailDeepLink::threadLink(m), EmailDeepLink::message(m.id));
        m.threadId = QString();
        QCOMPARE(EmailDeepLink::threadLink(m), EmailDeepLink::message(m.id));
        // A single blank is not empty, so it counts as a thread id: the value is not trimmed.
        m.threadId = QStringLiteral(" ");
        QCOMPARE(EmailDeepLink::threadLink(m), EmailDeepLink::thread(QStringLiteral(" ")));
    }

    void dateText_data()
    {
        QTest::addColumn<std::optional<double>>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::optional<double>() << QString();
        QTest::newRow("zero") << std::optional<double>(0) << "1970-01-01T00:00:00Z";
        // 1.9 seconds gives second 1, not 2: the fraction is cut off, not rounded.
        QTest::newRow("fraction dropped") << std::optional<double>(1.9) << "1970-01-01T00:00:01Z";
        QTest::newRow("may") << std::optional<double>(1714555800) << "2024-05-01T09:30:00Z";
    }
    void dateText()
    {
        QFETCH(std::optional<double>, seconds);
        QFETCH(QString, text);
        QCOMPARE(MCPStdioServer::isoDateText(seconds), text);
    }

    void readDate_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<double>>("seconds");
        const double may = 1714550400; // 2024-05-01T08:00:00Z
        QTest::newRow("utc") << std::optional<QString>("2024-05-01T08:00:00Z") << std::optional<double>(may);
        // 16:00 at +08:00 is 08:00 UTC, the same instant as the row above.
        QTest::newRow("offset") << std::optional<QString>("2024-05-01T16:00:00+08:00") << std::optional<double>(may);
        // A negative offset is added back: 03:30 plus 4:30 is 08:00 UTC.
        QTest::newRow("negative offset") << std::optional<QString>("2024-05-01T03:30:00-04:30")
                                         << std::optional<double>(may);
        // Berlin is UTC+2 in May.
        QTest::newRow("local") << std::optional<QString>("2024-05-01 10:00:00") << std::optional<double>(may);
        QTest::newRow("fraction") << std::optional<QString>("2024-05-01T08:00:00.500Z") << std::optional<double>();
        QTest::newRow("bare date") << std::optional<QString>("2024-05-01") << std::optional<double>();
        // The form with a T needs a zone. Only the form with a blank between date and time is read
        // as local time.
        QTest::newRow("no zone") << std::optional<QString>("2024-05-01T08:00:00") << std::optional<double>();
        QTest::newRow("leading space") << std::optional<QString>(" 2024-05-01T08:00:00Z") << std::optional<double>();
        QTest::newRow("lower t") << std::optional<QString>("2024-05-01t08:00:00Z") << std::optional<double>();
        // February 2024 has 29 days, and the date is refused rather than rolled over into March.
        QTest::newRow("bad day") << std::optional<QString>("2024-02-30T08:00:00Z") << std::optional<double>();
        QTest::newRow("empty") << std::optional<QString>("") << std::optional<double>();
        QTest::newRow("missing") << std::optional<QString>() << std::optional<double>();
        // Berlin clocks jump from 02:00 to 03:00 that night, so 02:30 never existed and gives no
        // date.
        QTest::newRow("dst gap") << std::optional<QString>("2024-03-31 02:30:00") << std::optional<double>();
        // Just past the jump the offset is already +2, so 03:30 is 01:30 UTC.
        QTest::newRow("after gap") << std::optional<QString>("2024-03-31 03:30:00")
                                   << std::optional<double>(1711848600);
    }
    void readDate()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<double>, seconds);
        // Must be set before the parse for the local rows to hold. As a scoped object it restores
        // the zone even when QCOMPARE returns early on a failure.
        ScopedTimeZone zone("Europe/Berlin");
        QCOMPARE(MCPStdioServer::parseToolDate(text), seconds);
    }

    void recordsRoundTrip()
    {
        const EmailAttachmentInfo attachment{"a1", "report.pdf", "application/pdf", -1};
        // The fields are filled by position. The nullopt is htmlBody, which the checks below first
        // leave unset, then fill, then send as null.
        EmailMessageDetail detail{"m1",
                                  "Hi",
                                  "ann@example.org",
                                  {"me@example.org"},
                                  QDateTime::fromSecsSinceEpoch(1714550400, Qt::UTC),
                                  true,
                                  false,
                                  "snip",
                                  "body",
                                  std::nullopt,
                                  {"cc@example.org"},
                                  {},
                                  {attachment}};
        const QJsonObject encoded = detail.toJson();
        // An unset html body is left out of the JSON, not written as null.
        QVERIFY(!encoded.contains("htmlBody"));
        QCOMPARE(EmailMessageDetail::fromJson(encoded), std::optional<EmailMessageDetail>(detail));
        detail.htmlBody = QStringLiteral("<p>x</p>");
        QCOMPARE(EmailMessageDetail::fromJson(detail.toJson()), std::optional<EmailMessageDetail>(detail));
        // Reading is more lenient than writing: an explicit null also gives an unset html body.
        QJsonObject nullHtml = encoded;
        nullHtml.insert("htmlBody", QJsonValue::Null);
        QCOMPARE(EmailMessageDetail::fromJson(nullHtml)->htmlBody, std::optional<QString>());

        const EmailMessageInfo info{"m1", "Hi", "ann", {}, QDateTime::fromSecsSinceEpoch(0, Qt::UTC), false, true, "s"};
        // Writer and reader must be given the same date coding, so since1970 is passed on both
        // sides.
        QJsonObject extra = info.toJson(json::DateCoding::since1970);
        // A key the record does not know is ignored and does not spoil the comparison.
        extra.insert("folderId", "f");
        QCOMPARE(EmailMessageInfo::fromJson(extra, nullptr, json::DateCoding::since1970),
                 std::optional<EmailMessageInfo>(info));
        // The snippet is required, and the error text has to name the missing key.
        extra.remove("snippet");
        QString error;
        QVERIFY(!EmailMessageInfo::fromJson(extra, &error, json::DateCoding::since1970));
        QVERIFY(error.contains("snippet"));

        const EmailFolderInfo folder{"f", "INBOX", 3, 10, "INBOX"};
        QCOMPARE(EmailFolderInfo::fromJson(folder.toJson()), std::optional<EmailFolderInfo>(folder));
        QJsonObject textCount = folder.toJson();
        // A count given as text is refused, not converted to the number 3.
        textCount.insert("unreadCount", "3");
        QVERIFY(!EmailFolderInfo::fromJson(textCount));
        const EmailAccountInfo account{"a", "me@example.org", "Me", "custom"};
        QCOMPARE(EmailAccountInfo::fromJson(account.toJson()), std::optional<EmailAccountInfo>(account));
    }
};

ORVELLE_TEST(TestAutomationLinks)

#include "test_automation_links.moc"
