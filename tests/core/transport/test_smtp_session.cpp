/*
 * Sends mail through LibEtPanSMTPSession and checks both ends of it: the result each call returns
 * and the raw bytes the server spooled. A send runs through connect, login and sendMessage in that
 * order, and each must succeed before the next. Random markers in the subjects tie a spooled
 * message to its test, except in the round trip, which looks for its In-Reply-To header and then
 * fetches the mail over IMAP. Delivery lags behind the send, so expected messages are polled for
 * up to ten seconds. Two tests need no rig: the refused connection and the calls after a
 * disconnect.
 */
#include "rig_support.h"
#include "test_registry.h"
#include "transport/libetpan/lib_etpan_imap_session.h"
#include "transport/libetpan/lib_etpan_smtp_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QUuid>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// QSKIP returns from the function it stands in, so this has to be a macro: in a helper function
// only the helper would return and the test would go on without a server.
#define REQUIRE_RIG()                                                                                            \
    do {                                                                                                         \
        if (!rig::available())                                                                                   \
            QSKIP("ORVELLE_RIG_IMAP_HOST is not set");                                                           \
    } while (0)

// Evaluates the expression once and keeps the result, so a send passed in is not repeated to build
// the failure text. The error is read only after ok() has said no. On failure QVERIFY2 leaves the
// test function, which keeps a login from following a failed connect.
#define VERIFY_OK(expr)                                                                                          \
    do {                                                                                                         \
        const auto r_ = (expr);                                                                                  \
        QVERIFY2(r_.ok(), r_.ok() ? "" : qPrintable(QString::number(r_.error().code) + QLatin1Char(' ') + r_.error().description)); \
    } while (0)

// Appends the first 8 hex digits of a random UUID, so "smtp" becomes something like smtp-3f9a01bc.
// The spool can still hold mail of earlier runs, and a fixed text would find that instead. Id128
// is the format without braces and dashes.
QString unique(const QString &base)
{
    return base + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// Raw bytes of the spooled message whose text contains marker, or empty.
QByteArray spooled(const QString &marker)
{
    const QString spool = qEnvironmentVariable("ORVELLE_RIG_SMTP_SPOOL");
    // Newest first, so when several files contain the marker the latest one is returned.
    QFileInfoList files = QDir(spool).entryInfoList(QDir::Files, QDir::Time);
    // The variable may also name a single file. Listing that as a directory gives nothing, so the
    // list is replaced by the one entry.
    if (QFileInfo(spool).isFile())
        files = {QFileInfo(spool)};
    for (const QFileInfo &f : files) {
        QFile file(f.absoluteFilePath());
        // A file that cannot be opened is passed over; a caller that polls will look at it again
        // on its next round.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        // The search compares raw UTF-8 bytes. A marker that travels in encoded form, as a
        // non-ASCII subject in a mail header does, is not found this way.
        const qsizetype at = data.indexOf(marker.toUtf8());
        if (at >= 0)
            return data;
    }
    return {};
}

SmtpOutgoingMessage simple(const QString &subject)
{
    SmtpOutgoingMessage m;
    m.to = {{QString(), rig::user(2)}};
    m.subject = subject;
    // Holds the cases that SMTP's end-of-data rule makes delicate: a line of a single dot, which
    // would end the message if sent as it is, a line that begins with a dot, bare line feeds, and
    // a last line without a line end.
    m.body = QStringLiteral("Hello\n.\n.leading dot\nend");
    return m;
}

} // namespace

// Qt Test runs the private slots one after another and calls a slot ending in _data first, to fill
// the rows for the slot of the same name. Each test opens its own sessions, so no connection state
// passes from one to the next.
class TestSmtpSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void connectErrorTexts()
    {
        MailSessionConfig c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = 1; // nothing listens there
        c.encryption = EmailEncryption::none;
        // Bounds the wait if the machine drops the connection attempt instead of refusing it.
        c.timeoutSeconds = 3;
        LibEtPanSMTPSession s(c);
        const auto r = s.connect();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 25);
        QCOMPARE(r.error().description, QStringLiteral("连接被拒绝"));
        QCOMPARE(r.error().failureReason, QStringLiteral("服务器拒绝了连接，请检查服务器地址和端口是否正确。"));
        // The library's code has to be readable in the user info as well as in the error's own
        // code field.
        QCOMPARE(r.error().userInfo().value(QStringLiteral("LibEtPanErrorCode")).toInt(), 25);
    }

    // Disconnecting a session that never connected is allowed, but it ends the object: connect
    // does not open it again, and login and sendMessage answer with code -1 instead of touching a
    // connection.
    void afterDisconnect()
    {
        LibEtPanSMTPSession s(MailSessionConfig{});
        s.disconnect();
        QCOMPARE(s.connect().error().description, QStringLiteral("SMTP 会话未初始化"));
        QCOMPARE(s.login().error().code, -1);
        QCOMPARE(s.sendMessage(simple(QStringLiteral("x"))).error().code, -1);
    }

    void sendEachMode_data()
    {
        QTest::addColumn<QByteArray>("portVariable");
        // The enum travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("encryption");
        QTest::newRow("implicit TLS") << QByteArray("ORVELLE_RIG_SMTP_TLS_PORT") << int(EmailEncryption::ssl);
        QTest::newRow("STARTTLS") << QByteArray("ORVELLE_RIG_SMTP_STARTTLS_PORT") << int(EmailEncryption::startTLS);
        QTest::newRow("plain") << QByteArray("ORVELLE_RIG_SMTP_PLAIN_PORT") << int(EmailEncryption::none);
        QTest::newRow("PLAIN only") << QByteArray("ORVELLE_RIG_SMTP_PLAINONLY_PORT") << int(EmailEncryption::none);
    }
    void sendEachMode()
    {
        REQUIRE_RIG();
        QFETCH(QByteArray, portVariable);
        QFETCH(int, encryption);
        // Port 0 means the rig does not offer this mode. Only the current row is skipped; the
        // others still run.
        if (rig::port(portVariable.constData()) == 0)
            QSKIP("port not exported by the rig");
        const QString subject = unique(QStringLiteral("smtp"));
        LibEtPanSMTPSession s(rig::smtp(portVariable.constData(), EmailEncryption(encryption)));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        SmtpOutgoingMessage m = simple(subject);
        // Takes the domain of user 2, the part after the first "@", so the hidden recipient
        // belongs to a domain the rig already gets mail for.
        const QString hidden = unique(QStringLiteral("hidden")) + QLatin1Char('@') + rig::user(2).section(QLatin1Char('@'), 1);
        m.bcc = {{QString(), hidden}};
        VERIFY_OK(s.sendMessage(m));
        QByteArray raw;
        // The assignment sits inside the polled condition, so once the wait succeeds raw holds the
        // bytes of the very read that found the subject.
        QTRY_VERIFY_WITH_TIMEOUT(!(raw = spooled(subject)).isEmpty(), 10000);
        // A blind copy belongs to the envelope alone. Neither the header name nor the random
        // address may show up in what the other recipient gets.
        QVERIFY(!raw.contains("Bcc"));
        QVERIFY(!raw.contains(hidden.toUtf8()));
        QVERIFY(raw.contains("\n.leading dot")); // dot-stuffed on the wire, unstuffed by the server
    }

    // The end held back for the caller's record: the message reaches the server byte for byte as
    // in one piece (dot-stuffed lines on either side of the cut, a last line that starts with a
    // dot), the caller hears its Message-ID once, and a caller that cannot record stops the send
    // before the end, so nothing is delivered.
    void endHeldForTheRecord()
    {
        REQUIRE_RIG();
        const QString refused = unique(QStringLiteral("unrecorded"));
        const QString subject = unique(QStringLiteral("recorded"));
        {
            // The inner block destroys the refused session before the second one is opened, so its
            // connection cannot still be finishing the message later.
            LibEtPanSMTPSession s(rig::smtp("ORVELLE_RIG_SMTP_TLS_PORT", EmailEncryption::ssl));
            VERIFY_OK(s.connect());
            VERIFY_OK(s.login());
            int calls = 0;
            // The comma expression counts the call and then answers false, which tells sendMessage
            // that the record could not be made. The send must fail after asking exactly once.
            QVERIFY(!s.sendMessage(simple(refused), [&](const QString &) { return ++calls, false; }).ok());
            QCOMPARE(calls, 1);
        }
        LibEtPanSMTPSession s(rig::smtp("ORVELLE_RIG_SMTP_TLS_PORT", EmailEncryption::ssl));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        SmtpOutgoingMessage m = simple(subject);
        // Mixes bare line feeds with CRLF and puts dots at the start of four lines, the last one
        // included. A sender that forgot at the cut whether it was at a line start would add or
        // lose a dot.
        m.body = QStringLiteral("Hello\n.\n.leading dot\r\nmiddle\r\n..two\n.end");
        QStringList ids;
        VERIFY_OK(s.sendMessage(m, [&](const QString &id) {
            ids << id;
            return true;
        }));
        QCOMPARE(ids.size(), 1);
        QByteArray raw;
        QTRY_VERIFY_WITH_TIMEOUT(!(raw = spooled(subject)).isEmpty(), 10000);
        // The id is put into the header line as it was handed over, with nothing added, so the
        // callback must get exactly the text that stands in the message.
        const QByteArray idLine = QByteArray("Message-ID: ") + ids[0].toUtf8() + QByteArray("\r\n");
        QVERIFY2(raw.contains(idLine), raw.constData());
        // Every line end has become CRLF while the dots are as in the body: "..two" still has two,
        // not the three it has on the wire.
        QVERIFY2(raw.contains("Hello\r\n.\r\n.leading dot\r\nmiddle\r\n..two\r\n.end"), raw.constData());
        // Sent after it on another connection and spooled: the unrecorded one never arrives.
        QVERIFY(spooled(refused).isEmpty());
    }

    void startTlsMissing()
    {
        REQUIRE_RIG();
        if (rig::port("ORVELLE_RIG_SMTP_NOSTARTTLS_PORT") == 0)
            QSKIP("port not exported by the rig");
        // The session asks for STARTTLS on a port that does not offer it. It must give up in
        // connect, before login, and not carry on unencrypted.
        LibEtPanSMTPSession s(rig::smtp("ORVELLE_RIG_SMTP_NOSTARTTLS_PORT", EmailEncryption::startTLS));
        const auto r = s.connect();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 24);
        QCOMPARE(r.error().description, QStringLiteral("STARTTLS 不支持或握手失败"));
    }

    void refusedCcRecipient()
    {
        REQUIRE_RIG();
        LibEtPanSMTPSession s(rig::smtp("ORVELLE_RIG_SMTP_TLS_PORT", EmailEncryption::ssl));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        const QString subject = unique(QStringLiteral("refused"));
        SmtpOutgoingMessage m = simple(subject);
        const QString refused = qEnvironmentVariable("ORVELLE_RIG_SMTP_REJECT_RCPT");
        // The To recipient from simple() is valid, so the refusal of this one address has to stop
        // the whole message and not just drop the copy.
        m.cc = {{QString(), refused}};
        const auto r = s.sendMessage(m);
        QVERIFY(!r.ok());
        // The server's own words may follow, so only the prefix and the refused address are
        // compared.
        QVERIFY2(r.error().description.startsWith(QStringLiteral("添加CC收件人失败: ") + refused), qPrintable(r.error().description));
        QVERIFY(spooled(subject).isEmpty());
    }

    void invalidAddressNeverSent_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("prefix");
        // Put into a command unchanged, the line break would end it and begin a second RCPT. The
        // other two rows hold characters that would break the address form within one line.
        QTest::newRow("crlf") << "a@b.org\r\nRCPT TO:<x@y.org>" << "添加收件人失败";
        QTest::newRow("angle") << "<a@b.org>" << "添加收件人失败";
        QTest::newRow("space") << "a b@c.org" << "添加收件人失败";
    }
    void invalidAddressNeverSent()
    {
        REQUIRE_RIG();
        QFETCH(QString, address);
        QFETCH(QString, prefix);
        MailSessionConfig c = rig::smtp("ORVELLE_RIG_SMTP_TLS_PORT", EmailEncryption::ssl);
        QStringList trace;
        // The log callback has to be in the configuration before the session is built from it. It
        // refers to trace, which is declared first and so outlives the session.
        c.protocolLog = [&trace](const QString &l) { trace.append(l); };
        LibEtPanSMTPSession s(c);
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        SmtpOutgoingMessage m = simple(unique(QStringLiteral("bad")));
        m.to = {{QString(), address}};
        const auto r = s.sendMessage(m);
        QVERIFY(!r.ok());
        QVERIFY(r.error().description.startsWith(prefix));
        // Client lines begin with "C: ". Neither MAIL nor RCPT among them means the address was
        // checked before the envelope was started, not turned down by the server.
        for (const QString &l : trace)
            QVERIFY2(!l.startsWith(QLatin1String("C: MAIL")) && !l.startsWith(QLatin1String("C: RCPT")), qPrintable(l));
        // The entries are joined first, so a password split over two of them would be found too.
        QVERIFY(!trace.join(QString()).contains(rig::password(1)));
    }

    void sentAndFetchedBack()
    {
        REQUIRE_RIG();
        const QString subject = unique(QStringLiteral("往返 round trip"));
        {
            LibEtPanSMTPSession s(rig::smtp("ORVELLE_RIG_SMTP_TLS_PORT", EmailEncryption::ssl));
            VERIFY_OK(s.connect());
            VERIFY_OK(s.login());
            SmtpOutgoingMessage m = simple(subject);
            m.to = {{QStringLiteral("用户一"), rig::user(1)}};
            m.htmlBody = QStringLiteral("<p>Hello</p>");
            m.attachments = {{QByteArray(5000, 'x'), QStringLiteral("数据.bin"), QStringLiteral("application/octet-stream")}};
            m.inReplyTo = QStringLiteral("<parent@example.org>");
            m.references = QStringLiteral("<root@example.org> <parent@example.org>");
            VERIFY_OK(s.sendMessage(m));
        }
        QByteArray raw;
        // The subject is not ASCII, so the search goes by the In-Reply-To header instead. The
        // second condition keeps polling until the match is a message with an attachment.
        QTRY_VERIFY_WITH_TIMEOUT(!(raw = spooled(QStringLiteral("In-Reply-To: <parent@example.org>"))).isEmpty()
                                     && raw.contains("multipart/mixed"), 10000);
        // Either form is accepted here; the fetched body below decides that just one dot is left.
        QVERIFY(raw.contains("\r\n..leading dot") || raw.contains("\r\n.leading dot"));
        // Delivered into the mailbox: fetch it back.
        LibEtPanIMAPSession imap(rig::imap("ORVELLE_RIG_IMAP_TLS_PORT", EmailEncryption::ssl));
        VERIFY_OK(imap.connect());
        VERIFY_OK(imap.login());
        VERIFY_OK(imap.selectFolder(QStringLiteral("INBOX")));
        QList<quint32> found;
        // When nothing is found yet, the comma expression sends a NOOP, which gives the server an
        // occasion to report new mail, and then yields false so that the polling goes on.
        QTRY_VERIFY_WITH_TIMEOUT((found = imap.searchMessagesWithQuery(QStringLiteral("parent@example.org"), 0).value()).size() > 0
                                     || (imap.noop(), false), 10000);
        const auto body = imap.fetchMessageBodyWithUID(found.first());
        VERIFY_OK(body);
        QVERIFY(body.value().contains("Content-Disposition: attachment"));
        // The line feed in the pattern stands directly before the dot, so a body that still had
        // the doubled dot would not match.
        QVERIFY(body.value().contains("\n.leading dot"));
    }
};

ORVELLE_TEST(TestSmtpSession)
#include "test_smtp_session.moc"
