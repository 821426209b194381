/*
 * Compares the text of outgoing mail with exact literals and checks the encoders it is made from.
 * The message tests fill an SmtpOutgoingMessage, or get one from an EmailSendRequest through
 * EmailOutgoingMessageBuilder, and turn it into bytes with mime_message_builder, mostly under
 * pinned options so that the output repeats. The other tests call the header, quoted-printable,
 * date and address helpers directly; a slot ending in _data supplies the rows for the slot of the
 * same name.
 */
#include "content/mime_header_encoder.h"
#include "test_registry.h"
#include "transport/email_outgoing_message_builder.h"
#include "transport/libetpan/mime_message_builder.h"
#include "transport/libetpan/smtp_address.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace orvelle;
namespace enc = orvelle::mime_header_encoder;

namespace {

// Fixes the date, the Message-ID UUID and the boundary, so that whole messages can be compared as
// literals. The inner boundary follows from the outer one by a prefix: boundary_B gives
// alt_boundary_B.
mime_message_builder::Options pinned()
{
    mime_message_builder::Options o;
    o.date = QDateTime(QDate(2026, 12, 15), QTime(4, 31, 43), Qt::UTC);
    o.messageUuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
    o.boundary = QStringLiteral("boundary_B");
    return o;
}

// Replaces the date text up to, but not including, the carriage return, so the line break after it
// is still part of the comparison.
QByteArray masked(QByteArray text)
{
    const QString s = QString::fromUtf8(text);
    QString m = s;
    m.replace(QRegularExpression(QStringLiteral("Date: [^\r]*")), QStringLiteral("Date: *"));
    return m.toUtf8();
}

} // namespace

class TestMimeMessage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void forms_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("attachments");
        QTest::addColumn<QByteArray>("expectedBody");
        const QByteArray text =
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nHi a=3Db";
        const QByteArray html =
            "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>Hi</p>";
        // Without HTML and attachments there is no multipart wrapper: the text part's own headers
        // follow MIME-Version directly.
        QTest::newRow("plain only") << QString() << 0 << ("MIME-Version: 1.0\r\n" + text);
        QTest::newRow("alternative") << "<p>Hi</p>" << 0
                                     << ("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; "
                                         "boundary=\"boundary_B\"\r\n\r\n--boundary_B\r\n" +
                                         text + "\r\n--boundary_B\r\n" + html + "\r\n--boundary_B--\r\n");
        // The alternative container is the first part of the mixed one and needs its own boundary,
        // or a reader would end the outer container at the inner closing line. The bytes 00 01 02
        // become AAEC in base64, and the non-ASCII file name is the same encoded word in name and
        // filename.
        QTest::newRow("mixed with html")
            << "<p>Hi</p>" << 1
            << ("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"boundary_B\"\r\n\r\n--boundary_B\r\n"
                "Content-Type: multipart/alternative; boundary=\"alt_boundary_B\"\r\n\r\n--alt_boundary_B\r\n" +
                text + "\r\n--alt_boundary_B\r\n" + html +
                "\r\n--alt_boundary_B--\r\n"
                "--boundary_B\r\nContent-Type: application/pdf; name=\"=?UTF-8?B?5oql5ZGKLnBkZg==?=\"\r\n"
                "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
                "filename=\"=?UTF-8?B?5oql5ZGKLnBkZg==?=\"\r\n\r\n"
                "AAEC\r\n--boundary_B--\r\n");
        // An attachment entry without data still selects the mixed layout but adds no part, so the
        // container holds just the text. The -1 is this table's code for that case.
        QTest::newRow("mixed, only a dataless entry")
            << QString() << -1
            << ("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"boundary_B\"\r\n\r\n--boundary_B\r\n" +
                text + "\r\n--boundary_B--\r\n");
    }
    void forms()
    {
        QFETCH(QString, html);
        QFETCH(int, attachments);
        QFETCH(QByteArray, expectedBody);
        SmtpOutgoingMessage m;
        m.to = {{QString(), QStringLiteral("bob@example.org")}};
        // Bcc recipients belong in the SMTP envelope, so the last check makes sure this address is
        // not in the message text.
        m.bcc = {{QString(), QStringLiteral("hidden@example.org")}};
        m.subject = QStringLiteral("Hello");
        m.body = QStringLiteral("Hi a=b");
        m.htmlBody = html;
        if (attachments == 1)
            m.attachments = {
                {QByteArray("\x00\x01\x02", 3), QStringLiteral("报告.pdf"), QStringLiteral("application/pdf")}};
        else if (attachments == -1)
            m.attachments = {{std::nullopt, QStringLiteral("x.bin"), QString()}};
        const QByteArray out = masked(mime_message_builder::build(m, QStringLiteral("me@example.com"), pinned()));
        const QByteArray head = "From: me@example.com\r\nTo: bob@example.org\r\nSubject: Hello\r\nDate: *\r\n"
                                "Message-ID: <11111111-2222-3333-4444-555555555555@example.com>\r\n";
        QCOMPARE(out, head + expectedBody);
        QVERIFY(!out.contains("hidden@example.org"));
    }

    // Two builds without options must pick different boundaries. The HTML body is needed, because
    // a plain text message has no boundary to look at.
    void randomBoundariesDiffer()
    {
        SmtpOutgoingMessage m;
        m.to = {{QString(), QStringLiteral("bob@example.org")}};
        m.htmlBody = QStringLiteral("<b>x</b>");
        const QByteArray a = mime_message_builder::build(m, QStringLiteral("me@example.com"));
        const QByteArray b = mime_message_builder::build(m, QStringLiteral("me@example.com"));
        const QRegularExpression re(QStringLiteral("boundary=\"(boundary_[0-9A-F-]{36})\""));
        const auto ma = re.match(QString::fromUtf8(a));
        const auto mb = re.match(QString::fromUtf8(b));
        QVERIFY(ma.hasMatch() && mb.hasMatch());
        QVERIFY(ma.captured(1) != mb.captured(1));
    }

    // A CR LF inside a header value must not start a new header line: the break is dropped and the
    // text after it stays on the same line. ASCII display names are quoted, with inner quotes
    // escaped; other names become an encoded word without quotes, since encoded words are not
    // recognised inside a quoted string.
    void replyAndReceiptHeaders()
    {
        SmtpOutgoingMessage m;
        m.to = {{QStringLiteral("Bob \"B\" Smith"), QStringLiteral("bob@example.org")}};
        m.cc = {{QStringLiteral("张三"), QStringLiteral("zhang@example.cn")}};
        m.fromName = QStringLiteral("Me");
        m.subject = QStringLiteral("Re: x\r\nBcc: evil@example.net");
        m.inReplyTo = QStringLiteral("<a@b>\r\nX-Injected: 1");
        m.references = QStringLiteral("<r1@b> <a@b>");
        m.readReceipt = true;
        const QByteArray out = mime_message_builder::build(m, QStringLiteral("me@example.com"), pinned());
        QVERIFY(
            out.startsWith("From: \"Me\" <me@example.com>\r\nTo: \"Bob \\\"B\\\" Smith\" <bob@example.org>\r\n"
                           "Cc: =?UTF-8?B?5byg5LiJ?= <zhang@example.cn>\r\nSubject: Re: xBcc: evil@example.net\r\n"));
        QVERIFY(out.contains("\r\nIn-Reply-To: <a@b>X-Injected: 1\r\nReferences: <r1@b> <a@b>\r\n"
                             "Disposition-Notification-To: me@example.com\r\nReturn-Receipt-To: me@example.com\r\n"
                             "MIME-Version: 1.0\r\n"));
        QVERIFY(!out.contains("\r\nBcc:"));
        QVERIFY(!out.contains("\r\nX-Injected:"));
    }

    // The first build is already a reply and still must not carry the header: the flag alone
    // decides. The last part checks that the request builder passes the flag on.
    void autoSubmittedOnlyOnAutomaticReplies()
    {
        SmtpOutgoingMessage m;
        m.to = {{QString(), QStringLiteral("bob@example.org")}};
        m.subject = QStringLiteral("Re: x");
        m.body = QStringLiteral("Thanks");
        m.inReplyTo = QStringLiteral("<a@b>");
        m.references = QStringLiteral("<a@b>");
        QVERIFY(!mime_message_builder::build(m, QStringLiteral("me@example.com"), pinned()).contains("Auto-Submitted"));
        m.autoSubmitted = true;
        const QByteArray out = mime_message_builder::build(m, QStringLiteral("me@example.com"), pinned());
        QVERIFY(out.contains("\r\nReferences: <a@b>\r\nAuto-Submitted: auto-replied\r\nMIME-Version: 1.0\r\n"));
        EmailSendRequest request;
        request.to = {EmailContact(std::nullopt, QStringLiteral("bob@example.org"))};
        request.autoSubmitted = true;
        const auto built = EmailOutgoingMessageBuilder::build(request);
        QVERIFY(built.ok());
        QVERIFY(built.value().autoSubmitted);
    }

    void namesReachTheHeaders()
    {
        // The account's display name and each recipient's name go out as "Name <address>".
        EmailSendRequest request;
        request.to = {EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@x.example")),
                      EmailContact(std::nullopt, QStringLiteral("bob@x.example"))};
        request.cc = {EmailContact(QStringLiteral("林"), QStringLiteral("lin@x.example"))};
        request.subject = QStringLiteral("Hi");
        request.body = QStringLiteral("Hello");
        const auto built = EmailOutgoingMessageBuilder::build(request, QStringLiteral("Dana Lee"));
        QVERIFY(built.ok());
        const QByteArray out = mime_message_builder::build(built.value(), QStringLiteral("dana@x.example"), pinned());
        QVERIFY2(out.startsWith("From: \"Dana Lee\" <dana@x.example>\r\n"), out.constData());
        QVERIFY2(out.contains("\r\nTo: \"Ann\" <ann@x.example>, bob@x.example\r\n"), out.constData());
        QVERIFY2(out.contains("\r\nCc: =?UTF-8?B?5p6X?= <lin@x.example>\r\n"), out.constData());
    }

    // The domain is the text after the at sign. A sender without one is used whole, and an empty
    // sender gives localhost.
    void messageIdDomain_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("domain");
        QTest::newRow("address") << "a@b.example"
                                 << "b.example";
        QTest::newRow("no at") << "plainuser"
                               << "plainuser";
        QTest::newRow("empty") << ""
                               << "localhost";
    }
    void messageIdDomain()
    {
        QFETCH(QString, sender);
        QFETCH(QString, domain);
        QCOMPARE(mime_message_builder::messageIdDomain(sender), domain);
    }

    void subjectEncoding_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::newRow("ascii") << "Quarterly report";
        QTest::newRow("short cjk") << QStringLiteral("你好");
        // 240 characters of three UTF-8 bytes, 720 bytes in all. An encoded word of at most 75
        // characters has 12 of overhead, which leaves room for 60 base64 characters or 45 bytes,
        // so at least 16 words are needed.
        QTest::newRow("long cjk") << QString(QStringLiteral("邮件主题很长")).repeated(40);
        QTest::newRow("long ascii") << QString(QStringLiteral("word ")).repeated(60).trimmed();
        // No blank to fold at: encoded words, which may break anywhere.
        QTest::newRow("2 000 ascii characters without a blank") << QString(2000, u'x');
        QTest::newRow("one long run among words")
            << QStringLiteral("see ") + QString(1200, u'y') + QStringLiteral(" now");
    }
    void subjectEncoding()
    {
        QFETCH(QString, subject);
        const QByteArray header = enc::foldedHeader("Subject", enc::encodeMimeHeader(subject));
        QVERIFY(header.endsWith("\r\n"));
        // chopped(2) takes off the final CR LF, so there is no empty last line. Inner lines still
        // end in CR, which is removed before measuring because the limit of 78 excludes the line
        // break.
        const QList<QByteArray> lines = header.chopped(2).split('\n');
        for (QByteArray line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
            QVERIFY2(line.size() <= 78, line.constData());
        }
        const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?[^?]*\\?="));
        QString decoded;
        bool anyWord = false;
        for (auto it = word.globalMatch(QString::fromLatin1(header)); it.hasNext();) {
            const QString w = it.next().captured(0);
            QVERIFY(w.size() <= 75);
            // The prefix takes 10 characters and the closing ?= takes 2, hence size - 12. Each
            // word is decoded by itself: a multi-byte character split over two words would turn
            // into replacement characters and fail the comparison below.
            decoded += QString::fromUtf8(QByteArray::fromBase64(w.mid(10, w.size() - 12).toLatin1()));
            anyWord = true;
        }
        // Once encoded words are used they must carry the whole subject, as plain text beside them
        // would be missing from decoded. Without them, removing the line breaks must restore the
        // subject, so a fold may only go before an existing blank.
        if (anyWord)
            QCOMPARE(decoded, subject);
        else
            QCOMPARE(QString::fromLatin1(header).remove(QStringLiteral("\r\n")), QStringLiteral("Subject: ") + subject);
    }

    void headerValue_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        // The result is ready to stand between double quotes, so both characters get a backslash;
        // the surrounding quotes are not part of it.
        QTest::newRow("quote and backslash") << "a\"b\\c"
                                             << "a\\\"b\\\\c";
        QTest::newRow("cjk") << QStringLiteral("报告.pdf") << "=?UTF-8?B?5oql5ZGKLnBkZg==?=";
        QTest::newRow("line break") << "a\r\nb"
                                    << "ab";
    }
    void headerValue()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(enc::encodeMimeHeaderValue(value), expected);
    }

    void quotedPrintable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("equals") << "a=b"
                                << "a=3Db";
        // Each broken line has 75 characters plus the equals sign of the soft break, the 76 that
        // quoted-printable allows: 200 = 75 + 75 + 50.
        QTest::newRow("200 ascii") << QString(200, QLatin1Char('x'))
                                   << QString(75, QLatin1Char('x')) + "=\r\n" + QString(75, QLatin1Char('x')) +
                "=\r\n" + QString(50, QLatin1Char('x'));
        // Blanks at a line end can get lost in transit, so they are escaped before a line feed and
        // at the end of the text.
        QTest::newRow("trailing blank") << "a \nb\t"
                                        << "a=20\nb=09";
        QTest::newRow("utf8") << QStringLiteral("é") << "=C3=A9";
        QTest::newRow("dot line") << ".\n"
                                  << ".\n";
    }
    void quotedPrintable()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(enc::quotedPrintableEncode(text), expected);
    }

    // 200 characters of three bytes, each byte written as =XX, give 1800 characters to break. The
    // equals sign ending a line counts towards the 76.
    void quotedPrintableLineLength()
    {
        const QString out = enc::quotedPrintableEncode(QString(QStringLiteral("中文")).repeated(100));
        for (const QString &line : out.split(QStringLiteral("\r\n")))
            QVERIFY(line.size() <= 76);
    }

    void date()
    {
        // The pattern checks the form only. Day and month names must be ASCII letters and the zone
        // a numeric offset, so localized names would not match.
        const QDateTime t(QDate(2026, 12, 15), QTime(4, 31, 43), QTimeZone(3600 * 8));
        const QString text = enc::rfc5322Date(t);
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("simple") << "bob@example.org" << true;
        QTest::newRow("plus") << "bob+tag@mail.example.org" << true;
        QTest::newRow("cr lf") << "bob@example.org\r\nRCPT TO:<x@y>" << false;
        // The length 16 includes the NUL, which would otherwise end the literal after 7
        // characters.
        QTest::newRow("nul") << QString::fromUtf8("bob@exa\0mple.org", 16) << false;
        QTest::newRow("space") << "bob smith@example.org" << false;
        QTest::newRow("angle") << "<bob@example.org>" << false;
        QTest::newRow("no at") << "bob" << false;
        QTest::newRow("empty domain") << "bob@" << false;
        QTest::newRow("empty local") << "@example.org" << false;
        QTest::newRow("double dot domain") << "bob@example..org" << false;
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(smtp_address::isValid(address), valid);
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
ORVELLE_TEST(TestMimeMessage)
#include "test_mime_message.moc"
