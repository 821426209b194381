// Smoke test of the loopback mail rig: every IMAP port verifies against the test CA (and the
// wrong-host, expired and untrusted ones do not), LOGIN works, and a message sent through each
// SMTP variant comes back byte for byte over IMAP and in the spool.
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>
#include <QUuid>
#include <memory>

using orvelle::test::rigAvailable;
using orvelle::test::rigValue;

namespace {

// Limits each single socket wait, not a whole exchange: a reply that arrives in pieces may use
// several waits of this length. A silent server thus fails a check instead of hanging the run.
constexpr int kTimeoutMs = 15000;

// Tls encrypts from the first byte, StartTls begins in clear and upgrades after a command, Plain
// stays in clear. The data rows carry the value as an int, hence the int(Security::...)
// comparisons.
enum class Security { Tls, StartTls, Plain };

QSslConfiguration rigTlsConfiguration()
{
    // The rig CA alone: the system roots trust none of the rig's certificates anyway.
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // Replaces the default CA list instead of adding to it. An unreadable file would give an empty
    // list and make every handshake fail, so initTestCase checks first that the file exists.
    conf.setCaCertificates(QSslCertificate::fromPath(rigValue("ORVELLE_EXTRA_CA_FILE")));
    // A verification error must end the handshake: refusedCertificates counts on connectTo
    // returning false.
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}

// A line-oriented client over QSslSocket for IMAP and SMTP transcripts.
class LineClient
{
public:
    // The configuration has to be in place before any handshake, whether it starts at connect or
    // later through startTls.
    LineClient() : m_socket(std::make_unique<QSslSocket>()) { m_socket->setSslConfiguration(rigTlsConfiguration()); }

    // With tls, true means the handshake and certificate check succeeded; without it, only that
    // TCP connected. The server's greeting is left unread, so the caller must take it before
    // sending a command.
    bool connectTo(quint16 port, bool tls)
    {
        // The SMTP ports are reached under this name too, and it is the name the certificate is
        // matched against, also after STARTTLS.
        const QString host = rigValue("ORVELLE_RIG_IMAP_HOST");
        if (tls) {
            m_socket->connectToHostEncrypted(host, port);
            return m_socket->waitForEncrypted(kTimeoutMs);
        }
        m_socket->connectToHost(host, port);
        return m_socket->waitForConnected(kTimeoutMs);
    }
    // Call only after the server has accepted STARTTLS and that reply has been read; from here on
    // both sides speak TLS on the same connection.
    bool startTls()
    {
        m_socket->startClientEncryption();
        return m_socket->waitForEncrypted(kTimeoutMs);
    }
    // Still readable after a failed handshake, which is when refusedCertificates asks for them.
    QList<QSslError> sslErrors() const { return m_socket->sslHandshakeErrors(); }
    bool encrypted() const { return m_socket->isEncrypted(); }

    // Only queues the bytes; they go out while a later wait on the socket runs, so a send should
    // be followed by a read.
    void send(const QByteArray &line) { m_socket->write(line + "\r\n"); }
    void sendRaw(const QByteArray &data) { m_socket->write(data); }

    // Keeps the line ending, so even a blank line from the server is not empty. An empty result
    // therefore means a timeout or a closed connection.
    QByteArray readLine()
    {
        // One network read may end in the middle of a line, hence the loop.
        while (!m_socket->canReadLine()) {
            if (!m_socket->waitForReadyRead(kTimeoutMs))
                return {};
        }
        return m_socket->readLine();
    }
    // Returns fewer than n bytes when a wait fails; the caller sees that only by the size or
    // content.
    QByteArray readExactly(qint64 n)
    {
        QByteArray data;
        while (data.size() < n) {
            // Looks at the buffer first, because waitForReadyRead waits for new data: a literal
            // that came together with the line announcing it would otherwise cost a full timeout.
            if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(kTimeoutMs))
                break;
            // Asks for no more than is still due, so that whatever follows the literal stays for
            // readLine.
            data += m_socket->read(n - data.size());
        }
        return data;
    }

    // IMAP: sends "<tag> <command>" and collects lines up to the tagged reply (literals inlined).
    QByteArray imap(const QByteArray &command, QByteArray *tagged = nullptr)
    {
        // Tags run t1, t2, t3 within one connection.
        const QByteArray tag = "t" + QByteArray::number(++m_tag);
        send(tag + ' ' + command);
        QByteArray all;
        // A line ending in {42} and CRLF announces 42 raw bytes that follow it.
        static const QRegularExpression literal(QStringLiteral("\\{(\\d+)\\}\\r\\n$"));
        for (;;) {
            QByteArray line = readLine();
            // The server fell silent or closed: returns what has come so far and leaves *tagged as
            // it was.
            if (line.isEmpty())
                return all;
            // Latin-1 maps each byte to one character, so no byte value can upset the match.
            const auto m = literal.match(QString::fromLatin1(line));
            if (m.hasMatch()) {
                all += line;
                // Taken by count, not by line, so text inside a message is never mistaken for a
                // tagged reply. The rest of the response, such as the closing parenthesis, comes
                // as the next line.
                all += readExactly(m.captured(1).toLongLong());
                continue;
            }
            all += line;
            // The space after the tag keeps t1 from matching a line tagged t10.
            if (line.startsWith(QByteArray(tag + ' '))) {
                if (tagged)
                    *tagged = line.trimmed();
                return all;
            }
        }
    }

    // SMTP: reads one (possibly multi-line) reply; returns its code, the text in *text.
    int smtpReply(QByteArray *text = nullptr)
    {
        QByteArray all;
        for (;;) {
            const QByteArray line = readLine();
            // Also covers the empty line of a timeout; -1 equals no code a test expects.
            if (line.size() < 4)
                return -1;
            all += line;
            // "250-SIZE" has a hyphen in the fourth place and more lines follow; "250 OK" has a
            // space and ends the reply.
            if (line.at(3) == ' ') {
                if (text)
                    *text = all;
                return line.left(3).toInt();
            }
        }
    }
    // For one command with one reply. The greeting and the answer to the message data have no
    // command line before them, so they use smtpReply directly.
    int smtp(const QByteArray &command, QByteArray *text = nullptr)
    {
        send(command);
        return smtpReply(text);
    }

private:
    std::unique_ptr<QSslSocket> m_socket;
    // Incremented before use, so it holds the number of the last command sent.
    int m_tag = 0;
};

// Text that is not a number gives port 0, and the connection then fails.
quint16 port(const char *name)
{
    return quint16(rigValue(name).toUInt());
}

// Builds an IMAP quoted string: a"b\c becomes "a\"b\\c". Line breaks are not handled, so the value
// must have none.
QByteArray quoted(const QString &s)
{
    QByteArray out = s.toUtf8();
    // Backslashes go first; in the other order those added before the quotes would be doubled as
    // well.
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

} // namespace

// Each test opens its own connections, so the tests share only what is stored on the rig: messages
// and mailboxes created by one remain for the next.
class TestRigSmoke : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips all the tests of the class.
        if (!rigAvailable())
            QSKIP("the loopback rig is not running (use scripts/test-env)");
        QVERIFY(QFile::exists(rigValue("ORVELLE_EXTRA_CA_FILE")));
        // Without a TLS backend every encrypted row would fail for a reason unrelated to the rig.
        QVERIFY(QSslSocket::supportsSsl());
    }

    void imapLogin_data()
    {
        // Holds the name of the environment variable, not the port number, so it can also serve as
        // the failure message.
        QTest::addColumn<QByteArray>("portVar");
        QTest::addColumn<int>("security");
        QTest::newRow("implicit TLS") << QByteArray("ORVELLE_RIG_IMAP_TLS_PORT") << int(Security::Tls);
        QTest::newRow("STARTTLS") << QByteArray("ORVELLE_RIG_IMAP_STARTTLS_PORT") << int(Security::StartTls);
        QTest::newRow("plain") << QByteArray("ORVELLE_RIG_IMAP_PLAIN_PORT") << int(Security::Plain);
    }
    void imapLogin()
    {
        QFETCH(QByteArray, portVar);
        QFETCH(int, security);
        LineClient c;
        QVERIFY2(c.connectTo(port(portVar.constData()), security == int(Security::Tls)), portVar.constData());
        // The greeting must be read first, or it would end up in the output of the first command.
        QVERIFY(c.readLine().startsWith("* OK"));
        QByteArray tagged;
        if (security == int(Security::StartTls)) {
            c.imap("STARTTLS", &tagged);
            QVERIFY2(tagged.contains(" OK"), tagged.constData());
            QVERIFY(c.startTls());
        }
        // By now the STARTTLS row has been upgraded, so only the plain row may be unencrypted.
        QCOMPARE(c.encrypted(), security != int(Security::Plain));
        const QByteArray caps = c.imap("LOGIN " + quoted(rigValue("ORVELLE_RIG_USER1")) + ' '
                                           + quoted(rigValue("ORVELLE_RIG_PASS1")),
                                       &tagged);
        QVERIFY2(tagged.contains(" OK"), tagged.constData());
        // Asked after login, since a server may offer more to an authenticated session than
        // before.
        const QByteArray capability = c.imap("CAPABILITY");
        for (const char *cap : {"IDLE", "MOVE", "UIDPLUS", "CONDSTORE", "QRESYNC", "SPECIAL-USE"})
            QVERIFY2(capability.contains(cap), cap);
        const QByteArray list = c.imap("LIST \"\" \"*\"", &tagged);
        QVERIFY(tagged.contains(" OK"));
        // Each text spans the end of the attribute list, the delimiter and the name, so the
        // special-use flag must come last in the list. The final entry checks only delimiter and
        // name.
        for (const char *folder : {"\\Sent) \"/\" Sent", "\\Drafts) \"/\" Drafts", "\\Trash) \"/\" Trash",
                                   "\\Junk) \"/\" Junk", "\\Archive) \"/\" Archive", "\"/\" &g0l6P3ux-"})
            QVERIFY2(list.contains(folder), folder);
        c.imap("LOGOUT");
    }

    void wrongPassword()
    {
        LineClient c;
        QVERIFY(c.connectTo(port("ORVELLE_RIG_IMAP_PLAIN_PORT"), false));
        QVERIFY(c.readLine().startsWith("* OK"));
        QByteArray tagged;
        c.imap("LOGIN " + quoted(rigValue("ORVELLE_RIG_USER1")) + " \"not-the-password\"", &tagged);
        // NO means the credentials were refused; BAD would mean the command itself was malformed.
        QVERIFY2(tagged.contains(" NO"), tagged.constData());
    }

    void refusedCertificates_data()
    {
        QTest::addColumn<QByteArray>("portVar");
        QTest::addColumn<int>("expected");
        // The untrusted server sends its own root along, which reads as a self-signed certificate in the chain.
        QTest::newRow("IMAP wrong host") << QByteArray("ORVELLE_RIG_WRONGHOST_IMAP_PORT")
                                         << int(QSslError::HostNameMismatch);
        QTest::newRow("IMAP expired") << QByteArray("ORVELLE_RIG_EXPIRED_IMAP_PORT")
                                      << int(QSslError::CertificateExpired);
        QTest::newRow("IMAP untrusted") << QByteArray("ORVELLE_RIG_UNTRUSTED_IMAP_PORT")
                                        << int(QSslError::SelfSignedCertificateInChain);
        QTest::newRow("SMTP wrong host") << QByteArray("ORVELLE_RIG_WRONGHOST_SMTP_PORT")
                                         << int(QSslError::HostNameMismatch);
        QTest::newRow("SMTP expired") << QByteArray("ORVELLE_RIG_EXPIRED_SMTP_PORT")
                                      << int(QSslError::CertificateExpired);
    }
    void refusedCertificates()
    {
        QFETCH(QByteArray, portVar);
        QFETCH(int, expected);
        LineClient c;
        // False could also mean a closed port or a timeout; the search for the expected error
        // below proves that the certificate was the cause.
        QVERIFY(!c.connectTo(port(portVar.constData()), true));
        QVERIFY(!c.encrypted());
        bool found = false;
        QStringList seen;
        for (const QSslError &e : c.sslErrors()) {
            seen << e.errorString();
            // One handshake may report several errors, so the expected one need only be among
            // them.
            found = found || int(e.error()) == expected;
        }
        QVERIFY2(found, qPrintable(seen.join(QStringLiteral("; "))));
    }

    void sendAndFetchBack_data()
    {
        QTest::addColumn<QByteArray>("portVar");
        QTest::addColumn<int>("security");
        QTest::addColumn<QByteArray>("mechanism");
        QTest::newRow("implicit TLS, LOGIN") << QByteArray("ORVELLE_RIG_SMTP_TLS_PORT") << int(Security::Tls)
                                             << QByteArray("LOGIN");
        QTest::newRow("STARTTLS, PLAIN") << QByteArray("ORVELLE_RIG_SMTP_STARTTLS_PORT") << int(Security::StartTls)
                                         << QByteArray("PLAIN");
        QTest::newRow("plain, LOGIN") << QByteArray("ORVELLE_RIG_SMTP_PLAIN_PORT") << int(Security::Plain)
                                      << QByteArray("LOGIN");
        QTest::newRow("PLAIN-only") << QByteArray("ORVELLE_RIG_SMTP_PLAINONLY_PORT") << int(Security::Plain)
                                    << QByteArray("PLAIN");
        QTest::newRow("no STARTTLS") << QByteArray("ORVELLE_RIG_SMTP_NOSTARTTLS_PORT") << int(Security::Plain)
                                     << QByteArray("PLAIN");
    }
    void sendAndFetchBack()
    {
        QFETCH(QByteArray, portVar);
        QFETCH(int, security);
        QFETCH(QByteArray, mechanism);
        const QByteArray from = rigValue("ORVELLE_RIG_USER1").toUtf8();
        const QByteArray to = rigValue("ORVELLE_RIG_USER2").toUtf8();
        // New for each row, so the search further down finds this message alone, whatever earlier
        // rows or runs left in the INBOX.
        const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // The body holds what transport tends to alter: a line starting with a dot, an encoded
        // word that must stay undecoded in a body, and raw UTF-8 bytes. It ends in CRLF, which the
        // end marker of DATA relies on.
        const QByteArray message = "From: " + from + "\r\nTo: " + to + "\r\nSubject: rig " + token
                                   + "\r\nMessage-ID: <" + token + "@orvelle.test>\r\n\r\nline one\r\n"
                                   + ".leading dot\r\n=?UTF-8?B?5L2g5aW9?= \xe4\xbd\xa0\xe5\xa5\xbd\r\n";

        LineClient s;
        QVERIFY(s.connectTo(port(portVar.constData()), security == int(Security::Tls)));
        QCOMPARE(s.smtpReply(), 220);
        QByteArray ehlo;
        QCOMPARE(s.smtp("EHLO client.orvelle.test", &ehlo), 250);
        if (portVar.contains("NOSTARTTLS"))
            QVERIFY(!ehlo.contains("STARTTLS"));
        if (security == int(Security::StartTls)) {
            // Authentication must not be offered while the connection is still in clear.
            QVERIFY(!ehlo.contains("AUTH"));
            QCOMPARE(s.smtp("STARTTLS"), 220);
            QVERIFY(s.startTls());
            // What the server offered before TLS no longer counts, so EHLO is repeated and ehlo
            // overwritten.
            QCOMPARE(s.smtp("EHLO client.orvelle.test", &ehlo), 250);
        }
        if (portVar.contains("PLAINONLY")) {
            QVERIFY(!ehlo.contains("LOGIN"));
            // 504 refuses the mechanism but leaves the session open, so AUTH PLAIN can follow on
            // it.
            QCOMPARE(s.smtp("AUTH LOGIN"), 504);
        }
        const QByteArray pass = rigValue("ORVELLE_RIG_PASS1").toUtf8();
        if (mechanism == "LOGIN") {
            // The server prompts twice with 334, for the user and then the password, each answered
            // in base64.
            QCOMPARE(s.smtp("AUTH LOGIN"), 334);
            QCOMPARE(s.smtp(from.toBase64()), 334);
            QCOMPARE(s.smtp(pass.toBase64()), 235);
        } else {
            // The three fields are an empty authorization identity, the user and the password,
            // with a NUL between them. The first NUL needs the QByteArray(1, '\0') form, since a
            // "\0" literal would count as empty.
            QCOMPARE(s.smtp("AUTH PLAIN " + QByteArray(QByteArray(1, '\0') + from + '\0' + pass).toBase64()), 235);
        }
        QCOMPARE(s.smtp("MAIL FROM:<" + from + ">"), 250);
        // A refused recipient must not end the transaction: the next RCPT is still accepted and
        // the message goes to that one alone.
        QCOMPARE(s.smtp("RCPT TO:<" + rigValue("ORVELLE_RIG_SMTP_REJECT_RCPT").toUtf8() + ">"), 550);
        QCOMPARE(s.smtp("RCPT TO:<" + to + ">"), 250);
        QCOMPARE(s.smtp("DATA"), 354);
        QByteArray stuffed = message;
        // Dot-stuffing: ".leading dot" goes out as "..leading dot" and the server removes the
        // extra dot. The first line needs no care, as it starts with "From:".
        stuffed.replace("\r\n.", "\r\n..");
        // Sent raw because the message already ends in CRLF; the lone dot then stands on its own
        // line and ends the data.
        s.sendRaw(stuffed + ".\r\n");
        QByteArray queued;
        QCOMPARE(s.smtpReply(&queued), 250);
        s.smtp("QUIT");

        // Raw bytes in the spool, one file per message, named in the 250 reply.
        const QByteArray spoolName = queued.trimmed().split(' ').last();
        QFile spooled(rigValue("ORVELLE_RIG_SMTP_SPOOL") + QLatin1Char('/') + QString::fromLatin1(spoolName));
        QVERIFY2(spooled.open(QIODevice::ReadOnly), qPrintable(spooled.fileName()));
        QCOMPARE(spooled.readAll(), message);

        // Delivered into the recipient's INBOX before the 250.
        LineClient i;
        QVERIFY(i.connectTo(port("ORVELLE_RIG_IMAP_TLS_PORT"), true));
        QVERIFY(i.readLine().startsWith("* OK"));
        QByteArray tagged;
        i.imap("LOGIN " + quoted(rigValue("ORVELLE_RIG_USER2")) + ' ' + quoted(rigValue("ORVELLE_RIG_PASS2")),
               &tagged);
        QVERIFY(tagged.contains(" OK"));
        i.imap("SELECT INBOX", &tagged);
        QVERIFY(tagged.contains(" OK"));
        const QByteArray search = i.imap("UID SEARCH HEADER Message-ID \"<" + token + "@orvelle.test>\"", &tagged);
        const QList<QByteArray> words = search.left(search.indexOf("\r\n")).split(' ');
        // Three words mean exactly one hit: none would give two words, two hits would give four.
        QCOMPARE(words.size(), 3);  // "* SEARCH <uid>"
        // PEEK fetches the message without setting \Seen.
        const QByteArray fetched = i.imap("UID FETCH " + words.at(2) + " BODY.PEEK[]", &tagged);
        QVERIFY(tagged.contains(" OK"));
        // Skips the three characters that close the literal's header. The comparison takes only
        // message.size() bytes, because the closing parenthesis and the tagged reply follow.
        const qsizetype start = fetched.indexOf("}\r\n") + 3;
        QCOMPARE(fetched.mid(start, message.size()), message);
        i.imap("LOGOUT");
    }

    // The three fixture runs build on each other, so each must have finished before the next:
    // create the mailbox, fill it, then append one message with set flags and date.
    void fixtureAppendAndGenerate()
    {
        const QString fixture = rigValue("ORVELLE_RIG_FIXTURE");
        QVERIFY(QFile::exists(fixture));
        QProcess create;
        create.start(fixture, {QStringLiteral("create"), QStringLiteral("--user"), rigValue("ORVELLE_RIG_USER2"),
                               QStringLiteral("Smoke/生成")});
        QVERIFY(create.waitForFinished(60000));
        QCOMPARE(create.exitCode(), 0);
        QProcess gen;
        gen.start(fixture, {QStringLiteral("generate"), QStringLiteral("50"), QStringLiteral("--user"),
                            rigValue("ORVELLE_RIG_USER2"), QStringLiteral("--mailbox"), QStringLiteral("Smoke/生成")});
        QVERIFY(gen.waitForFinished(60000));
        QVERIFY2(gen.exitCode() == 0, gen.readAllStandardError().constData());
        QProcess append;
        append.start(fixture, {QStringLiteral("append"), QStringLiteral("--user"), rigValue("ORVELLE_RIG_USER2"),
                               QStringLiteral("--mailbox"), QStringLiteral("Smoke/生成"), QStringLiteral("--flags"),
                               QStringLiteral("\\Seen \\Flagged"), QStringLiteral("--date"),
                               QStringLiteral("2024-03-01T08:30:00+08:00")});
        QVERIFY(append.waitForStarted());
        append.write("From: a@example.com\nSubject: appended\n\nbody\n");
        // Closing the channel signals the end of the input, so a tool reading standard input to
        // its end can finish.
        append.closeWriteChannel();
        QVERIFY(append.waitForFinished(60000));
        QVERIFY2(append.exitCode() == 0, append.readAllStandardError().constData());
        const QByteArray uid = append.readAllStandardOutput().trimmed();
        QVERIFY(!uid.isEmpty());

        LineClient i;
        QVERIFY(i.connectTo(port("ORVELLE_RIG_IMAP_PLAIN_PORT"), false));
        QVERIFY(i.readLine().startsWith("* OK"));
        QByteArray tagged;
        i.imap("LOGIN " + quoted(rigValue("ORVELLE_RIG_USER2")) + ' ' + quoted(rigValue("ORVELLE_RIG_PASS2")),
               &tagged);
        // The mailbox name in modified UTF-7: 生成 is U+751F U+6210, the bytes 75 1F 62 10, in
        // base64 dR9iEA, set between & and -.
        const QByteArray select = i.imap("SELECT \"Smoke/&dR9iEA-\"", &tagged);
        // 50 generated and 1 appended; this holds only if the mailbox was empty before.
        QVERIFY2(select.contains("* 51 EXISTS"), select.constData());
        const QByteArray fetched = i.imap("UID FETCH " + uid + " (FLAGS INTERNALDATE)", &tagged);
        QVERIFY2(fetched.contains("\\Flagged") && fetched.contains("\\Seen"), fetched.constData());
        // Both texts are the same instant, 08:30 at +08:00 being 00:30 UTC, as the server may
        // answer in either zone.
        QVERIFY2(fetched.contains("01-Mar-2024 08:30:00 +0800") || fetched.contains("01-Mar-2024 00:30:00 +0000"),
                 fetched.constData());
    }
};

ORVELLE_TEST(TestRigSmoke)

#include "tst_rig_smoke.moc"
