/*
 * Pins how raw header text becomes message fields: thread keys, dates, contacts, the no-reply and
 * attachment flags, and the fallbacks for absent or unreadable values. QtTest runs the private
 * slots as tests; a slot ending in _data is no test itself but fills the table from which its
 * namesake fetches one row per run, so column names there must match the QFETCH names. Some tests
 * call one parser function on a string, the others build a header dictionary and check the message
 * made from it. The tests share only the two date helpers and no state, so their order does not
 * matter.
 */
#include "test_registry.h"
#include "transport/email_header_parser.h"
#include "transport/email_service.h"

#include <QTest>
#include <QTimeZone>

using namespace orvelle;

namespace {
// Text without a zone parses as local time; setTimeZone then keeps the clock reading and changes
// only the zone. So "2026-12-14T10:00:00" means 10:00 UTC whatever the machine's zone, where
// toUTC() would shift the hours.
QDateTime utc(const char *iso)
{
    QDateTime d = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    d.setTimeZone(QTimeZone::utc());
    return d;
}
// Gives the UTC instant of a wall-clock time in the system zone, for rows whose text names no
// zone. It is worked out at run time, as a fixed UTC value would hold only on machines with one
// offset.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::systemTimeZone()).toUTC();
}
} // namespace

class TestHeaderParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // At most one prefix is cut, and the rest is trimmed and lower-cased: "Re: Re: Plan" becomes
    // "re: plan".
    void threadKey_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("key");
        QTest::newRow("Re") << "Re: Hello" << "hello";
        QTest::newRow("FWD with blanks") << "  FWD:  Report  " << "report";
        QTest::newRow("two prefixes keep the second") << "Re: Re: Plan" << "re: plan";
        QTest::newRow("Chinese reply") << QStringLiteral("回复: 会议") << QStringLiteral("会议");
        QTest::newRow("Chinese forward") << QStringLiteral("转发:通知") << QStringLiteral("通知");
        // U+FF1A, the full-width colon, ends a prefix just as ':' does.
        QTest::newRow("full-width colon") << QStringLiteral("RE\uFF1ATest") << "test";
        QTest::newRow("unknown prefix kept") << "AW: Hello" << "aw: hello";
        QTest::newRow("lower-case fw") << "fw: Note" << "note";
        // The prefix match depends on case: Re, RE, FWD, Fwd and fw are cut in this table, while
        // "rE" stays and is only lower-cased with the rest.
        QTest::newRow("case-sensitive: rE not stripped") << "rE: x" << "re: x";
        QTest::newRow("no prefix lower-cased") << "Quarterly Numbers" << "quarterly numbers";
        // Nothing is left after the prefix, so the key is empty; threadKeyFallbacks covers what
        // makeMessage does then.
        QTest::newRow("only a prefix") << "Fwd:" << "";
    }
    void threadKey()
    {
        QFETCH(QString, subject);
        QFETCH(QString, key);
        QCOMPARE(EmailHeaderParser::normalizedThreadSubject(subject), key);
    }

    // An empty key would put unrelated messages into one thread. For a subject that is only a
    // prefix, makeMessage therefore takes the Message-ID as the key, and when that is absent too,
    // the text of a UUID.
    void threadKeyFallbacks()
    {
        ImapHeaderDictionary h{{"subject", "Fwd:"}, {"message-id", "<a@b>"}};
        QCOMPARE(EmailHeaderParser::makeMessage(h, QUuid::createUuid(), QUuid::createUuid(), 1).threadId,
                 QStringLiteral("<a@b>"));
        h.remove("message-id");
        const auto key = EmailHeaderParser::makeMessage(h, QUuid::createUuid(), QUuid::createUuid(), 1).threadId;
        // Only the form is checked: the optional must hold a value, and that value must parse as a
        // UUID.
        QVERIFY(key && uuid::parse(*key));
    }

    // Each expected value is an instant in UTC, so the offset is subtracted from the clock time:
    // 10:00:00 +0800 gives 02:00:00, and 09:55:06 -0600 gives 15:55:06.
    void date_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: no date
        QTest::newRow("rfc utc") << "Mon, 14 Dec 2026 10:00:00 +0000" << utc("2026-12-14T10:00:00");
        QTest::newRow("rfc +0800") << "Mon, 14 Dec 2026 10:00:00 +0800" << utc("2026-12-14T02:00:00");
        QTest::newRow("rfc +0200 single-digit day") << "Tue, 1 Jul 2003 10:52:37 +0200" << utc("2003-07-01T08:52:37");
        QTest::newRow("rfc -0600") << "Fri, 21 Nov 1997 09:55:06 -0600" << utc("1997-11-21T15:55:06");
        QTest::newRow("rfc +0530") << "Mon, 14 Dec 2026 10:00:00 +0530" << utc("2026-12-14T04:30:00");
        QTest::newRow("parenthesised zone") << "Mon, 14 Dec 2026 10:00:00 +0000 (UTC)" << utc("2026-12-14T10:00:00");
        // The name in parentheses must neither stop the parse nor count a second time: 10:00 at
        // -0800 is 18:00 UTC.
        QTest::newRow("parenthesised PST") << "Mon, 14 Dec 2026 10:00:00 -0800 (PST)" << utc("2026-12-14T18:00:00");
        QTest::newRow("long comment") << "Mon, 14 Dec 2026 22:00:00 +0000 (Coordinated Universal Time)"
                                      << utc("2026-12-14T22:00:00");
        QTest::newRow("no weekday") << "14 Dec 2026 10:00:00 +0100" << utc("2026-12-14T09:00:00");
        QTest::newRow("GMT") << "Mon, 14 Dec 2026 10:00:00 GMT" << utc("2026-12-14T10:00:00");
        QTest::newRow("UT") << "Mon, 14 Dec 2026 10:00:00 UT" << utc("2026-12-14T10:00:00");
        // Zone names stand for fixed offsets: EST is -5, PDT -7 and CEST +2 hours, so 10:00
        // becomes 15:00, 17:00 and 08:00 UTC.
        QTest::newRow("EST") << "Mon, 14 Dec 2026 10:00:00 EST" << utc("2026-12-14T15:00:00");
        QTest::newRow("PDT") << "Mon, 14 Dec 2026 10:00:00 PDT" << utc("2026-12-14T17:00:00");
        QTest::newRow("CEST") << "Mon, 14 Dec 2026 10:00:00 CEST" << utc("2026-12-14T08:00:00");
        QTest::newRow("ISO basic zone") << "2026-12-14T10:00:00+0000" << utc("2026-12-14T10:00:00");
        QTest::newRow("ISO extended zone") << "2026-12-14T10:00:00+01:00" << utc("2026-12-14T09:00:00");
        QTest::newRow("no zone: system zone") << "14 Dec 2026 10:00:00" << local(2026, 12, 14, 10, 0);
        // The century is filled in by value: 26 is read as 2026 and 97 as 1997, so the cut lies
        // somewhere between the two.
        QTest::newRow("two-digit year 26") << "Mon, 14 Dec 26 10:00:00 +0000" << utc("2026-12-14T10:00:00");
        QTest::newRow("two-digit year 97") << "Fri, 21 Nov 97 09:55:06 GMT" << utc("1997-11-21T09:55:06");
        QTest::newRow("no seconds") << "Mon, 14 Dec 2026 10:00 +0000" << utc("2026-12-14T10:00:00");
        QTest::newRow("no blank after comma") << "Mon,14 Dec 2026 10:00:00 +0000" << utc("2026-12-14T10:00:00");
        QTest::newRow("full weekday") << "Monday, 14 Dec 2026 10:00:00 +0000" << utc("2026-12-14T10:00:00");
        QTest::newRow("upper-case month") << "14 DEC 2026 10:00:00 +0000" << utc("2026-12-14T10:00:00");
        // 14 Dec 2026 is a Monday. The weekday adds nothing to the date, so a false one does not
        // make the date unreadable.
        QTest::newRow("wrong weekday") << "Sun, 14 Dec 2026 10:00:00 +0000" << utc("2026-12-14T10:00:00");
        QTest::newRow("fractional seconds") << "Mon, 14 Dec 2026 10:00:00.123 +0000" << utc("2026-12-14T10:00:00");
        // QTime has no second 60, so a leap second is held at 59 instead of failing the date or
        // rolling over into the next year.
        QTest::newRow("leap second") << "Wed, 31 Dec 2025 23:59:60 +0000" << utc("2025-12-31T23:59:59");
        QTest::newRow("surrounding blanks") << "  Mon, 14 Dec 2026 10:00:00 +0000 \r\n" << utc("2026-12-14T10:00:00");
        // The asctime order puts the year last. Without a zone name the system zone applies, as
        // for the other rows that use local().
        QTest::newRow("asctime") << "Mon Dec 14 10:00:00 2026" << local(2026, 12, 14, 10, 0);
        QTest::newRow("asctime with zone") << "Mon Dec 14 10:00:00 UTC 2026" << utc("2026-12-14T10:00:00");
        QTest::newRow("ISO with blank") << "2026-12-14 10:00:00" << local(2026, 12, 14, 10, 0);
        QTest::newRow("month first 12h") << "Dec 14, 2026 10:00 PM" << local(2026, 12, 14, 22, 0);
        QTest::newRow("dotted") << "14.12.2026 10:00" << local(2026, 12, 14, 10, 0);
        QTest::newRow("garbage") << "not a date" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        // A day out of range gives no date; it does not roll over into January.
        QTest::newRow("day 32") << "Mon, 32 Dec 2026 10:00:00 +0000" << QDateTime();
        // An unknown zone name fails the whole date, as assuming UTC or the system zone could give
        // a time that is hours off.
        QTest::newRow("unknown zone") << "Mon, 14 Dec 2026 10:00:00 XYZT" << QDateTime();
    }
    void date()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = EmailHeaderParser::parseDate(text);
        // An invalid expected value asks for an empty optional. The failure text reads parsed only
        // when it holds a value.
        if (!expected.isValid()) {
            QVERIFY2(!parsed, parsed ? qPrintable(parsed->toString(Qt::ISODate)) : "");
            return;
        }
        QVERIFY(parsed);
        // Converted first, so the parser is free to return the instant in another zone.
        QCOMPARE(parsed->toUTC(), expected);
    }

    // The header lines come joined by a newline, each with its date after a semicolon; the second
    // has one more semicolon before that, after the for clause. Both stamps name the same instant,
    // as 10:00 +0100 is 09:00 UTC. A null string gives no date.
    void receivedDate()
    {
        const QString received = QStringLiteral("from a by b; Mon, 14 Dec 2026 09:00:00 +0000\n"
                                                "from c by d with ESMTP id x; for <u@x>; Mon, 14 Dec 2026 10:00:00 +0100");
        QCOMPARE(*EmailHeaderParser::parseReceivedDate(received), utc("2026-12-14T09:00:00"));
        QVERIFY(!EmailHeaderParser::parseReceivedDate(QString()));
    }

    void contacts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name"); // "-" = none
        QTest::addColumn<QString>("email");
        QTest::newRow("quoted name") << "\"Ann Lee\" <ann@x.org>" << "Ann Lee" << "ann@x.org";
        QTest::newRow("bare") << "bob@x.org" << "-" << "bob@x.org";
        // Without the closing bracket the text is not split: all of it becomes the address, so
        // nothing of the input is lost.
        QTest::newRow("no closing bracket") << "Ann <ann@x.org" << "-" << "Ann <ann@x.org";
        // The name is an RFC 2047 encoded word and has to come out decoded.
        QTest::newRow("encoded name") << "=?UTF-8?B?5byg5LiJ?= <z@x.cn>" << QStringLiteral("张三") << "z@x.cn";
        QTest::newRow("empty name") << "<c@x.org>" << "-" << "c@x.org";
    }
    void contacts()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, email);
        const EmailContact c = EmailHeaderParser::parseContact(text);
        QCOMPARE(c.email, email);
        QCOMPARE(c.name.value_or(QStringLiteral("-")), name);
    }

    void addressList()
    {
        QCOMPARE(EmailHeaderParser::parseAddressList(QString()).size(), 0);
        const auto two = EmailHeaderParser::parseAddressList(QStringLiteral("a@x.org, b@x.org"));
        QCOMPARE(two.size(), 2);
        QCOMPARE(two[1].email, QStringLiteral("b@x.org"));
        QVERIFY(!two[0].name);
        const auto trailing = EmailHeaderParser::parseAddressList(QStringLiteral("a@x.org,"));
        QCOMPARE(trailing.size(), 2);
        QCOMPARE(trailing[1].email, QString());
    }

    // The match ignores case and covers the domain too: info@no-reply.example counts although its
    // local part is an ordinary one.
    void noReply_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("noReply");
        QTest::newRow("noreply") << "noreply@shop.example" << true;
        QTest::newRow("POSTMASTER") << "POSTMASTER@x.org" << true;
        QTest::newRow("in domain") << "info@no-reply.example" << true;
        QTest::newRow("mailer-daemon") << "MAILER-DAEMON@mx.example" << true;
        QTest::newRow("person") << "ann@x.org" << false;
    }
    void noReply()
    {
        QFETCH(QString, address);
        QFETCH(bool, noReply);
        QCOMPARE(EmailHeaderParser::isNoReplyAddress(address), noReply);
    }

    void emptyDictionary()
    {
        const QUuid account = QUuid::createUuid(), folder = QUuid::createUuid();
        // Starts as true, so the check below proves that makeMessage wrote false.
        bool known = true;
        const EmailMessage m = EmailHeaderParser::makeMessage({}, account, folder, 7, &known);
        QVERIFY(!known);
        QCOMPARE(m.subject, QString());
        QCOMPARE(m.preview, QString());
        QCOMPARE(m.from.email, QString());
        QVERIFY(!m.from.name);
        QVERIFY(m.to.isEmpty());
        // With neither a Date nor an INTERNALDATE the message gets the epoch, so date stays valid;
        // the known flag is what tells this filler from a real date.
        QCOMPARE(m.date, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        QCOMPARE(*m.receivedDate, m.date);
        QVERIFY(!m.isRead && !m.isStarred && !m.isNoReply);
        QCOMPARE(m.accountId, account);
        QCOMPARE(*m.folderId, folder);
        QCOMPARE(*m.uid, 7u);
        QVERIFY(uuid::parse(*m.threadId));
    }

    // The dictionary holds QVariants of mixed types: text for headers, a bool and an int for the
    // two flags. Both flag types must count as set.
    void fullDictionary()
    {
        const ImapHeaderDictionary h{{"subject", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?="},
                                     {"from", "Shop <noreply@shop.example>"},
                                     {"to", "a@x.org, b@x.org"},
                                     {"date", "Mon, 14 Dec 2026 10:00:00 +0000"},
                                     {"message-id", "<id@x>"},
                                     {"in-reply-to", "<parent@x>"},
                                     {"seen", true},
                                     {"flagged", 1}};
        const EmailMessage m = EmailService::makeMessage(h, QUuid::createUuid(), QUuid::createUuid(), 42);
        QCOMPARE(m.subject, QStringLiteral("Grüße"));
        // No body is part of the dictionary, so the preview falls back to the decoded subject.
        QCOMPARE(m.preview, m.subject);
        // The thread key comes from the decoded, lower-cased subject, although a message-id and an
        // in-reply-to are present.
        QCOMPARE(m.threadId, QStringLiteral("grüße"));
        QCOMPARE(m.from.name, QStringLiteral("Shop"));
        QVERIFY(m.isNoReply);
        QCOMPARE(m.to.size(), 2);
        QCOMPARE(m.date, utc("2026-12-14T10:00:00"));
        QCOMPARE(m.messageId, QStringLiteral("<id@x>"));
        QCOMPARE(m.inReplyTo, QStringLiteral("<parent@x>"));
        QVERIFY(m.isRead);
        QVERIFY(m.isStarred);
        QVERIFY(m.cc.isEmpty());
        QVERIFY(!m.textBody);
    }

    // Cc and Reply-To come from the envelope; a Reply-To that only repeats From (servers fill it
    // in) is none; quoted names may hold commas.
    void ccAndReplyTo_data()
    {
        QTest::addColumn<QString>("cc");
        QTest::addColumn<QString>("replyTo");
        QTest::addColumn<QStringList>("ccAddresses");
        QTest::addColumn<QStringList>("replyToAddresses");
        QTest::newRow("both") << R"("Doe, Dan" <d@x.org>, e@x.org)"
                              << "Team <team@x.org>" << QStringList{"d@x.org", "e@x.org"} << QStringList{"team@x.org"};
        QTest::newRow("reply-to repeats from") << ""
                                               << "BOSS@x.org" << QStringList() << QStringList();
        QTest::newRow("none") << ""
                              << "" << QStringList() << QStringList();
    }
    void ccAndReplyTo()
    {
        QFETCH(QString, cc);
        QFETCH(QString, replyTo);
        QFETCH(QStringList, ccAddresses);
        QFETCH(QStringList, replyToAddresses);
        const EmailMessage m =
            EmailHeaderParser::makeMessage({{"from", "Boss <boss@x.org>"}, {"cc", cc}, {"reply-to", replyTo}},
                                           QUuid::createUuid(), QUuid::createUuid(), 1);
        QStringList gotCc, gotReplyTo;
        for (const EmailContact &c : m.cc)
            gotCc.append(c.email);
        for (const EmailContact &c : m.replyTo)
            gotReplyTo.append(c.email);
        QCOMPARE(gotCc, ccAddresses);
        QCOMPARE(gotReplyTo, replyToAddresses);
        // first() needs a non-empty list, and just one row has Cc entries. Its quoted comma
        // belongs to the name and must not split the list.
        if (!m.cc.isEmpty())
            QCOMPARE(m.cc.first().name, QStringLiteral("Doe, Dan"));
    }

    // The flag follows from the top-level Content-Type alone, before a body is fetched.
    // multipart/mixed, a lone PDF and a lone image count; alternative and related do not, as they
    // usually hold forms or inline pieces of one text. An empty type gives false.
    void attachmentsFromTheMediaType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("attachments");
        QTest::newRow("mixed") << "multipart/mixed" << true;
        QTest::newRow("single pdf") << "application/pdf" << true;
        QTest::newRow("single image") << "image/png" << true;
        QTest::newRow("alternative") << "multipart/alternative" << false;
        QTest::newRow("related") << "multipart/related" << false;
        QTest::newRow("plain") << "text/plain" << false;
        QTest::newRow("forwarded message") << "message/rfc822" << false;
        QTest::newRow("unknown") << "" << false;
    }
    void attachmentsFromTheMediaType()
    {
        QFETCH(QString, type);
        QFETCH(bool, attachments);
        const EmailMessage m =
            EmailHeaderParser::makeMessage({{"content-type", type}}, QUuid::createUuid(), QUuid::createUuid(), 1);
        QCOMPARE(m.hasAttachments, attachments);
    }

    // A QVariant holding "1" turns into true with toBool(), so the flag has to go by the stored
    // type: bool and integer count, as in fullDictionary, and text does not.
    void textFlagIsFalse()
    {
        const EmailMessage m = EmailService::makeMessage({{"seen", "1"}}, QUuid::createUuid(), QUuid::createUuid(), 1);
        QVERIFY(!m.isRead);
    }

    // An unreadable Date takes the server's INTERNALDATE instead of 1970.
    void internalDateFallback()
    {
        const QDateTime arrival = utc("2026-11-30T08:15:00");
        // Starts as false, the opposite of what makeMessage must write: a date from the server
        // counts as known.
        bool known = false;
        const EmailMessage m = EmailHeaderParser::makeMessage({{"date", "garbled"}, {"internaldate", arrival}},
                                                              QUuid::createUuid(), QUuid::createUuid(), 1, &known);
        QVERIFY(known);
        QCOMPARE(m.date, arrival);
        QCOMPARE(*m.receivedDate, arrival);
        // A readable Date wins over INTERNALDATE: 14 December is kept although the server says 30
        // November.
        const EmailMessage readable = EmailHeaderParser::makeMessage(
            {{"date", "Mon, 14 Dec 2026 10:00:00 +0000"}, {"internaldate", arrival}}, QUuid::createUuid(),
            QUuid::createUuid(), 1);
        QCOMPARE(readable.date, utc("2026-12-14T10:00:00"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included in the same file,
// after the class.
ORVELLE_TEST(TestHeaderParser)
#include "test_header_parser.moc"
