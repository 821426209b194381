/*
 * Checks the IMAP session at two levels. The first tests talk to a scripted server on the loopback
 * address that records the commands it gets, which lets them pin exact wire text and also what
 * must not be sent. The later ones need a real Dovecot, set up through environment variables, and
 * are skipped without it. The usual path is config, optional trace, session, connect, login and
 * selectFolder, in that order, as message commands act on the selected folder. The Dovecot tests
 * leave their data in shared mailboxes, so they give folders or subjects random suffixes.
 */
#include "loopback_socks5_proxy.h"
#include "rig_support.h"
#include "scripted_imap_server.h"
#include "test_registry.h"
#include "transport/libetpan/lib_etpan_imap_session.h"
#include "transport/libetpan/tls_peer_verifier.h"

#include <QElapsedTimer>
#include <QTest>
#include <QUuid>
#include <future>
#include <mutex>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// Collects the protocol log of a session. The log callback holds its own shared pointers to the
// mutex and the list, so it stays valid even if the session outlives the Trace, and lines may be
// logged from one thread while another reads them.
struct Trace {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
    // The session takes its config at construction, so a trace has to be attached before the
    // session is built.
    void attach(MailSessionConfig &c) const
    {
        auto m = mutex;
        auto l = lines;
        c.protocolLog = [m, l](const QString &line) {
            std::lock_guard lock(*m);
            l->append(line);
        };
    }
    // Joins what the client sent, without the "C: " marks and without separators, so a search also
    // finds text that was logged in pieces: "C: ab", "S: x", "C: cd" gives "abcd".
    QString sent() const
    {
        std::lock_guard lock(*mutex);
        QString all;
        for (const QString &l : *lines)
            if (l.startsWith(QLatin1String("C: ")))
                all += l.mid(3);
        return all;
    }
};

// Config for the scripted server: plain text on the loopback address, with a short timeout so that
// a hanging exchange fails soon. Tests change single fields before they build the session.
MailSessionConfig scripted(quint16 port)
{
    MailSessionConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = port;
    c.encryption = EmailEncryption::none;
    c.username = QStringLiteral("user@example.org");
    c.password = QStringLiteral("secret-pass");
    c.timeoutSeconds = 5;
    return c;
}

// Appends a dash and the first 8 hex digits of a random UUID. Without it a folder left by an
// earlier run would make createFolder fail, and an old message could match a subject search.
QString unique(const QString &base)
{
    return base + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// A macro, since QSKIP returns from the function it stands in; inside a helper it would leave only
// the helper and the test would go on without a server.
#define REQUIRE_RIG()                                                                                            \
    do {                                                                                                         \
        if (!rig::available())                                                                                   \
            QSKIP("ORVELLE_RIG_IMAP_HOST is not set");                                                           \
    } while (0)

// Evaluates the expression once, so a command is not sent twice, and reads error() only after a
// failure. QVERIFY2 returns without a value, so this works only in void functions; the helpers
// below report failure through their return value instead.
#define VERIFY_OK(expr)                                                                                          \
    do {                                                                                                         \
        const auto r_ = (expr);                                                                                  \
        QVERIFY2(r_.ok(), r_.ok() ? "" : qPrintable(QString::number(r_.error().code) + QLatin1Char(' ') + r_.error().description)); \
    } while (0)

// Gives a session on the implicit TLS port that is connected and logged in but has no folder
// selected. Null means that either step failed, so callers check the pointer before using it.
std::unique_ptr<LibEtPanIMAPSession> loggedIn(int user = 1, const Trace *trace = nullptr)
{
    MailSessionConfig c = rig::imap("ORVELLE_RIG_IMAP_TLS_PORT", EmailEncryption::ssl, user);
    if (trace)
        trace->attach(c);
    auto s = std::make_unique<LibEtPanIMAPSession>(c);
    if (!s->connect() || !s->login())
        return nullptr;
    return s;
}

// Looks through the folder selected at the time of the call, so the caller selects first. 0 is
// never a valid IMAP UID and stands for both no match and a failed fetch. If several messages
// share the subject, the first in the returned list wins.
quint32 uidOfSubject(LibEtPanIMAPSession &s, const QString &subject)
{
    auto uids = s.fetchMessagesFromUID(1, 0);
    if (!uids)
        return 0;
    auto headers = s.fetchBatchMessageHeadersWithUIDs(uids.value());
    if (!headers)
        return 0;
    for (const auto &h : headers.value())
        if (h.value(QStringLiteral("subject")).toString() == subject)
            return h.value(QStringLiteral("uid")).toUInt();
    return 0;
}

} // namespace

class TestImapSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Scripted server: exact client behaviour.
    void greetingCodes_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<int>("code");
        QTest::newRow("preauth") << QByteArray("* PREAUTH welcome") << 1;
        QTest::newRow("bye") << QByteArray("* BYE go away") << 10;
    }
    void greetingCodes()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(int, code);
        ScriptedImapServer server(greeting);
        LibEtPanIMAPSession s(scripted(server.port()));
        const auto r = s.connect();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, code);
        QCOMPARE(r.error().description, QStringLiteral("连接失败: %1").arg(code));
    }

    // The text holds a quote, a backslash and a line break followed by what would read as a
    // command with the tag X. All of it must travel as one search string.
    void searchTextStaysOneString()
    {
        ScriptedImapServer server;
        LibEtPanIMAPSession s(scripted(server.port()));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        VERIFY_OK(s.selectFolder(QStringLiteral("INBOX")));
        const auto r = s.searchMessagesWithQuery(QStringLiteral("a\"b\\c\r\nX DELETE INBOX"), 2);
        VERIFY_OK(r);
        // With a limit of 2 the result has two UIDs, the higher one first.
        QCOMPARE(r.value(), (QList<quint32>{9, 5}));
        // Disconnect comes before the commands are read, since the LOGOUT it sends is part of the
        // count.
        s.disconnect();
        const QList<QByteArray> commands = server.commands();
        QCOMPARE(commands.size(), 4); // LOGIN, SELECT, UID SEARCH, LOGOUT
        QVERIFY(commands.at(2).startsWith("UID SEARCH ") && commands.at(2).contains(" TEXT "));
        // Two encodings are accepted: a quoted string, where quote and backslash are escaped, or
        // the raw characters, as a literal carries them.
        QVERIFY2(commands.at(2).contains("a\\\"b\\\\c") || commands.at(2).contains("a\"b\\c"), commands.at(2).constData());
        // The recorded commands begin after their tag, so a line break that got through would show
        // up as a command starting with DELETE.
        for (const QByteArray &c : commands)
            QVERIFY(!c.startsWith("DELETE"));
    }

    void refusedNamesSendNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("crlf") << QStringLiteral("a\r\nX DELETE INBOX");
        QTest::newRow("lf") << QStringLiteral("a\nb");
    }
    // A folder name with a line break is refused by the client with -1, whether in SELECT, CREATE
    // or as the target of a move. The command count proves that none of the three calls reached
    // the server.
    void refusedNamesSendNothing()
    {
        QFETCH(QString, name);
        ScriptedImapServer server;
        LibEtPanIMAPSession s(scripted(server.port()));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        QCOMPARE(s.selectFolder(name).error().code, -1);
        QCOMPARE(s.createFolder(name).error().code, -1);
        QCOMPARE(s.moveMessageWithUID(1, name).error().code, -1);
        QCOMPARE(server.commands().size(), 1); // LOGIN only
    }

    // Folder names travel in the modified UTF-7 of IMAP: "&" is written "&-", and other characters
    // outside ASCII go as a base64 run between "&" and "-". In "A&B-草稿" the ampersand becomes "&-"
    // while the plain hyphen stays as it is.
    void wireNamesOnSelect_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("ascii") << "Sent" << QByteArray("SELECT Sent");
        QTest::newRow("cjk") << QStringLiteral("已发送") << QByteArray("SELECT &XfJT0ZAB-");
        QTest::newRow("amp") << "R&D" << QByteArray("SELECT R&-D");
        QTest::newRow("amp and cjk") << QStringLiteral("A&B-草稿") << QByteArray("SELECT A&-B-&g0l6Pw-");
    }
    void wireNamesOnSelect()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, wire);
        ScriptedImapServer server;
        LibEtPanIMAPSession s(scripted(server.port()));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        VERIFY_OK(s.selectFolder(name));
        // Index 0 is LOGIN, so 1 is the SELECT; value() gives an empty array if it was never sent.
        // Quotes are removed because the name may go out quoted or bare.
        QByteArray sent = server.commands().value(1);
        sent.replace('"', "");
        QCOMPARE(sent, wire);
    }

    void latestRange()
    {
        ScriptedImapServer server;
        LibEtPanIMAPSession s(scripted(server.port()));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        // Without a selected folder the call fails before it sends anything. That is why the fetch
        // below is command 2, right after LOGIN and SELECT.
        QCOMPARE(s.fetchLatestMessagesWithLimit(50).error().description, QStringLiteral("未选择文件夹"));
        VERIFY_OK(s.selectFolder(QStringLiteral("INBOX")));
        VERIFY_OK(s.fetchLatestMessagesWithLimit(50));
        // The range includes both ends: 950 to 999 is exactly the 50 messages asked for.
        QCOMPARE(server.commands().value(2), QByteArray("UID FETCH 950:999 (UID)"));
    }

    // Large header batches go out as several UID FETCH commands of ranges, in list order.
    void batchHeadersInChunks_data()
    {
        QTest::addColumn<QList<quint32>>("uids");
        QTest::addColumn<QList<QByteArray>>("fetches");
        // The list holds 602 UIDs. The first 500 are 702, 700 and 600 down to 103; the remaining
        // 102 go into a second command. Within a command the UIDs are sorted upwards, and 700 and
        // 702 stay apart because 701 is not in the list.
        QList<quint32> newestFirst{702, 700};
        // The counter is unsigned, but the loop ends when it reaches 0 and so never wraps.
        for (quint32 uid = 600; uid >= 1; --uid)
            newestFirst.append(uid);
        QTest::newRow("two chunks")
            << newestFirst
            << QList<QByteArray>{"UID FETCH 103:600,700,702 (UID ENVELOPE FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS "
                                 "(CONTENT-TYPE REFERENCES)])",
                                 "UID FETCH 1:102 (UID ENVELOPE FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS "
                                 "(CONTENT-TYPE REFERENCES)])"};
        // Neighbours are found after sorting: 9, 4, 5, 1 becomes 1,4:5,9.
        QTest::newRow("scattered") << QList<quint32>{9, 4, 5, 1}
                                   << QList<QByteArray>{"UID FETCH 1,4:5,9 (UID ENVELOPE FLAGS INTERNALDATE "
                                                        "BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE REFERENCES)])"};
        // 4294967295 is the largest quint32, and adding 1 to it gives 0, so the code that looks
        // for the next neighbour must cope with the end of the number range.
        QTest::newRow("top uid") << QList<quint32>{4294967295U, 4294967294U}
                                 << QList<QByteArray>{
                                        "UID FETCH 4294967294:4294967295 (UID ENVELOPE FLAGS "
                                        "INTERNALDATE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE REFERENCES)])"};
    }

    void batchHeadersInChunks()
    {
        QFETCH(QList<quint32>, uids);
        QFETCH(QList<QByteArray>, fetches);
        ScriptedImapServer server;
        LibEtPanIMAPSession s(scripted(server.port()));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        VERIFY_OK(s.selectFolder(QStringLiteral("INBOX")));
        VERIFY_OK(s.fetchBatchMessageHeadersWithUIDs(uids));
        // LOGIN and SELECT are filtered out; only the fetches and their order are compared.
        QList<QByteArray> sent;
        for (const QByteArray &c : server.commands())
            if (c.startsWith("UID FETCH"))
                sent.append(c.trimmed());
        QCOMPARE(sent, fetches);
    }

    // The server announces LOGINDISABLED on an unencrypted connection. The client must then refuse
    // by itself, so that the password never goes over the wire.
    void loginDisabledSendsNoLogin()
    {
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready");
        LibEtPanIMAPSession s(scripted(server.port()));
        VERIFY_OK(s.connect());
        const auto r = s.login();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, -1);
        // IMAP commands ignore case, so the text is upper-cased before the comparison.
        for (const QByteArray &c : server.commands())
            QVERIFY(!c.toUpper().startsWith("LOGIN"));
    }

    void protocolLogRedactsPassword()
    {
        ScriptedImapServer server;
        MailSessionConfig c = scripted(server.port());
        Trace trace;
        trace.attach(c);
        LibEtPanIMAPSession s(c);
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        // This check comes first in substance: it proves that the login was logged at all, without
        // which the missing password below would prove nothing.
        QVERIFY(trace.sent().contains(QLatin1String("<redacted>")));
        QVERIFY(!trace.sent().contains(QLatin1String("secret-pass")));
    }

    void timeoutEndsTheWait()
    {
        // The server greets and then stays silent, so connect() succeeds and login() is the call
        // that runs into the timeout.
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1] ready", ScriptedImapServer::Mode::stallAfterGreeting);
        MailSessionConfig c = scripted(server.port());
        c.timeoutSeconds = 1;
        LibEtPanIMAPSession s(c);
        VERIFY_OK(s.connect());
        QElapsedTimer t;
        t.start();
        const auto r = s.login();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 4);
        // The timeout is 1 second; the rest of the 5 seconds is slack for slow machines.
        QVERIFY(t.elapsed() < 5000);
    }

    void abortFromAnotherThread()
    {
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1] ready", ScriptedImapServer::Mode::stallAfterGreeting);
        MailSessionConfig c = scripted(server.port());
        // Far longer than the limits below, so a quick end can only come from abort().
        c.timeoutSeconds = 60;
        LibEtPanIMAPSession s(c);
        VERIFY_OK(s.connect());
        QElapsedTimer t;
        t.start();
        // The thread uses s by reference. If a check below returns early, pending is destroyed
        // before s and its destructor waits for the thread, so s outlives the call.
        auto pending = std::async(std::launch::async, [&s] { return s.login(); });
        // Waits until the server has the LOGIN, so that abort() hits a call that is already
        // blocked on the answer.
        QTRY_VERIFY(server.commands().size() == 1);
        s.abort();
        QVERIFY(pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QVERIFY(!pending.get().ok());
        QVERIFY(t.elapsed() < 10000);
    }

    void socks5Proxy()
    {
        ScriptedImapServer server;
        LoopbackSocks5Proxy proxy;
        MailSessionConfig c = scripted(server.port());
        // A name instead of an address, so the check below can show that the proxy gets the name
        // itself and not an address the client looked up first.
        c.host = QStringLiteral("localhost");
        c.proxy.enabled = true;
        c.proxy.type = QStringLiteral("socks5");
        c.proxy.host = QStringLiteral("127.0.0.1");
        c.proxy.port = proxy.port();
        LibEtPanIMAPSession s(c);
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        QCOMPARE(proxy.destinations(), QStringList{QStringLiteral("localhost:%1").arg(server.port())});
        QCOMPARE(server.commands().size(), 1);
        // The proxy must be set for this session alone; a proxy variable in the environment would
        // affect other connections of the process. The check also needs both variables to be unset
        // when the tests start.
        QVERIFY(qEnvironmentVariableIsEmpty("all_proxy") && qEnvironmentVariableIsEmpty("ALL_PROXY"));
    }

    // A second disconnect() must do no harm, and later calls must fail with a fixed error instead
    // of using the closed connection. The list runs all three calls before the first one is
    // checked.
    void afterDisconnect()
    {
        ScriptedImapServer server;
        LibEtPanIMAPSession s(scripted(server.port()));
        VERIFY_OK(s.connect());
        s.disconnect();
        s.disconnect();
        for (const LibEtPanStatus &r : {s.login(), s.selectFolder(QStringLiteral("INBOX")), s.noop()}) {
            QCOMPARE(r.error().code, -1);
            QCOMPARE(r.error().description, QStringLiteral("IMAP 会话未初始化"));
        }
    }

    // Real Dovecot.
    void loginEachMode_data()
    {
        QTest::addColumn<QByteArray>("portVariable");
        QTest::addColumn<int>("encryption");
        QTest::newRow("implicit TLS") << QByteArray("ORVELLE_RIG_IMAP_TLS_PORT") << int(EmailEncryption::ssl);
        QTest::newRow("STARTTLS") << QByteArray("ORVELLE_RIG_IMAP_STARTTLS_PORT") << int(EmailEncryption::startTLS);
        QTest::newRow("plain") << QByteArray("ORVELLE_RIG_IMAP_PLAIN_PORT") << int(EmailEncryption::none);
    }
    void loginEachMode()
    {
        REQUIRE_RIG();
        QFETCH(QByteArray, portVariable);
        QFETCH(int, encryption);
        LibEtPanIMAPSession s(rig::imap(portVariable.constData(), EmailEncryption(encryption)));
        VERIFY_OK(s.connect());
        VERIFY_OK(s.login());
        // Capability names are compared in upper case, so the session has to hand them out that
        // way.
        QVERIFY(s.capabilities().contains("IMAP4REV1"));
        VERIFY_OK(s.selectFolder(QStringLiteral("INBOX")));
        VERIFY_OK(s.noop());
    }

    void refusedCertificates_data()
    {
        QTest::addColumn<QByteArray>("portVariable");
        QTest::newRow("wrong host") << QByteArray("ORVELLE_RIG_WRONGHOST_IMAP_PORT");
        QTest::newRow("expired") << QByteArray("ORVELLE_RIG_EXPIRED_IMAP_PORT");
    }
    // The certificate must be refused within connect(). A login tried afterwards fails too, and
    // the empty trace shows that no command, and thus no password, went to that server.
    void refusedCertificates()
    {
        REQUIRE_RIG();
        QFETCH(QByteArray, portVariable);
        MailSessionConfig c = rig::imap(portVariable.constData(), EmailEncryption::ssl);
        Trace trace;
        trace.attach(c);
        LibEtPanIMAPSession s(c);
        const auto r = s.connect();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 43);
        QVERIFY(!s.login().ok());
        QVERIFY(trace.sent().isEmpty());
    }

    // A chain accepted before (kept for a while) vouches for no other chain.
    void refusedAfterAnAcceptedChain_data()
    {
        QTest::addColumn<QByteArray>("portVariable");
        QTest::newRow("wrong host") << QByteArray("ORVELLE_RIG_WRONGHOST_IMAP_PORT");
        QTest::newRow("expired") << QByteArray("ORVELLE_RIG_EXPIRED_IMAP_PORT");
        QTest::newRow("untrusted") << QByteArray("ORVELLE_RIG_UNTRUSTED_IMAP_PORT");
    }
    void refusedAfterAnAcceptedChain()
    {
        REQUIRE_RIG();
        QFETCH(QByteArray, portVariable);
        // Connects successfully twice before the refused server is tried, so a remembered result
        // is already in place when the bad chain arrives. Each good session is destroyed at the
        // end of its round.
        for (int i = 0; i < 2; ++i) {
            LibEtPanIMAPSession good(rig::imap("ORVELLE_RIG_IMAP_TLS_PORT", EmailEncryption::ssl));
            VERIFY_OK(good.connect());
        }
        LibEtPanIMAPSession s(rig::imap(portVariable.constData(), EmailEncryption::ssl));
        const auto r = s.connect();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 43);
    }

    // The connection itself is fine here, so the failure must come from login(), with the server's
    // refusal turned into code 28 and repeated in the text.
    void wrongPassword()
    {
        REQUIRE_RIG();
        MailSessionConfig c = rig::imap("ORVELLE_RIG_IMAP_TLS_PORT", EmailEncryption::ssl);
        c.password = QStringLiteral("wrong");
        LibEtPanIMAPSession s(c);
        VERIFY_OK(s.connect());
        const auto r = s.login();
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 28);
        QCOMPARE(r.error().description, QStringLiteral("登录失败: 28"));
    }

    void folderNames_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("wireBase");
        QTest::newRow("cjk") << QStringLiteral("已发送") << "&XfJT0ZAB-";
        QTest::newRow("ampersand") << "R&D" << "R&-D";
        QTest::newRow("ampersand and cjk") << QStringLiteral("A&B-草稿") << "A&-B-&g0l6Pw-";
    }
    void folderNames()
    {
        REQUIRE_RIG();
        QFETCH(QString, base);
        QFETCH(QString, wireBase);
        Trace trace;
        auto s = loggedIn(1, &trace);
        QVERIFY(s);
        const QString name = unique(base);
        VERIFY_OK(s->createFolder(name));
        // The random suffix follows the encoded base, so only the base is looked for in the sent
        // text.
        QVERIFY(trace.sent().contains(wireBase));
        const auto list = s->fetchFolders();
        VERIFY_OK(list);
        // The listing has to decode the wire form again: the name must come back exactly as it was
        // given to createFolder.
        QVERIFY(list.value().contains(name));
        VERIFY_OK(s->selectFolder(name));
        // The folder exists by now, so creating it again must fail on the server.
        QCOMPARE(s->createFolder(name).error().code, 22);
    }

    // Reading a message must not mark it as read. The body and the single part are fetched before
    // the flags are looked at, so a fetch without PEEK would show as seen. Then both flags are set
    // and cleared again, with a fresh header fetch after each change.
    void peekKeepsUnseenAndFlags()
    {
        REQUIRE_RIG();
        const QString subject = unique(QStringLiteral("peek"));
        QVERIFY(rig::append(1, QStringLiteral("INBOX"), rig::simpleMessage(subject, rig::user(1))));
        auto s = loggedIn();
        QVERIFY(s);
        VERIFY_OK(s->selectFolder(QStringLiteral("INBOX")));
        const quint32 uid = uidOfSubject(*s, subject);
        QVERIFY(uid > 0);
        const auto body = s->fetchMessageBodyWithUID(uid);
        VERIFY_OK(body);
        QVERIFY(body.value().contains(("Body of " + subject).toUtf8()));
        const auto part = s->fetchMessagePartWithUID(uid, QStringLiteral("1"));
        VERIFY_OK(part);
        QVERIFY(part.value().has_value());
        auto headers = s->fetchMessageHeadersWithUID(uid);
        VERIFY_OK(headers);
        QCOMPARE(headers.value()->value(QStringLiteral("seen")).toBool(), false);
        QCOMPARE(headers.value()->value(QStringLiteral("from")).toString(), QStringLiteral("fixture@example.org"));
        VERIFY_OK(s->markAsReadWithUID(uid));
        VERIFY_OK(s->addFlaggedWithUID(uid));
        headers = s->fetchMessageHeadersWithUID(uid);
        QCOMPARE(headers.value()->value(QStringLiteral("seen")).toBool(), true);
        QCOMPARE(headers.value()->value(QStringLiteral("flagged")).toBool(), true);
        VERIFY_OK(s->markAsUnreadWithUID(uid));
        VERIFY_OK(s->removeFlaggedWithUID(uid));
        headers = s->fetchMessageHeadersWithUID(uid);
        QCOMPARE(headers.value()->value(QStringLiteral("seen")).toBool(), false);
        QCOMPARE(headers.value()->value(QStringLiteral("flagged")).toBool(), false);
        // An empty step between two dots is no valid part path and is refused with its own
        // message.
        QCOMPARE(s->fetchMessagePartWithUID(uid, QStringLiteral("1..2")).error().description,
                 QStringLiteral("非法的 partPath: 1..2"));
    }

    void longSourceComesWhole_data()
    {
        // Around the size of the parts a long source is read in.
        QTest::addColumn<int>("size");
        constexpr int part = 8 * 1024 * 1024;
        QTest::newRow("just under a part") << part - 1;
        QTest::newRow("one part exactly") << part;
        QTest::newRow("two parts exactly") << 2 * part;
        QTest::newRow("two parts and a little") << 2 * part + 1000 + 3;
    }
    void longSourceComesWhole()
    {
        REQUIRE_RIG();
        QFETCH(int, size);
        const QString subject = unique(QStringLiteral("long"));
        QByteArray source = rig::simpleMessage(subject, rig::user(1));
        source.reserve(size);
        // Lines that differ from each other, so a part read twice or left out shows.
        for (int line = 0; size - source.size() > 160; ++line)
            source += QByteArray::number(line).rightJustified(76, '.') + "\r\n";
        // Fills up to the exact size: the free bytes less 2 for CRLF.
        source += QByteArray(size - source.size() - 2, 'z') + "\r\n";
        QCOMPARE(source.size(), size);
        QVERIFY(rig::append(1, QStringLiteral("INBOX"), source));
        Trace trace;
        auto s = loggedIn(1, &trace);
        QVERIFY(s);
        VERIFY_OK(s->selectFolder(QStringLiteral("INBOX")));
        const quint32 uid = uidOfSubject(*s, subject);
        QVERIFY(uid > 0);
        const auto body = s->fetchMessageBodyWithUID(uid);
        VERIFY_OK(body);
        // The sizes are compared first, so a short or long read is reported in numbers before the
        // contents are compared.
        QCOMPARE(body.value().size(), source.size());
        QVERIFY(body.value() == source);
        // Read in parts of 8 MB, one request each; the size told in the first says when to stop.
        constexpr int part = 8 * 1024 * 1024;
        // Rounds up: one byte under a part and exactly one part need 1 request, two parts need 2,
        // and two parts and 1003 bytes need 3. An exact multiple must not cost an extra empty
        // request.
        QCOMPARE(int(trace.sent().count(QStringLiteral("BODY.PEEK[]<"))), (size + part - 1) / part);
        const auto headers = s->fetchMessageHeadersWithUID(uid);
        VERIFY_OK(headers);
        QCOMPARE(headers.value()->value(QStringLiteral("seen")).toBool(), false);
    }

    // One message already carries \Deleted before the other is deleted. A plain EXPUNGE would
    // remove both, so the expunge must be limited to the given UID. The folder is new, which is
    // why the subjects can be fixed.
    void deleteLeavesOthersDeleted()
    {
        REQUIRE_RIG();
        const QString folder = unique(QStringLiteral("del"));
        auto s = loggedIn();
        QVERIFY(s);
        VERIFY_OK(s->createFolder(folder));
        QVERIFY(rig::append(1, folder, rig::simpleMessage(QStringLiteral("keep-deleted"), rig::user(1)), "\\Deleted"));
        QVERIFY(rig::append(1, folder, rig::simpleMessage(QStringLiteral("to-delete"), rig::user(1))));
        VERIFY_OK(s->selectFolder(folder));
        const quint32 target = uidOfSubject(*s, QStringLiteral("to-delete"));
        QVERIFY(target > 0);
        VERIFY_OK(s->deleteAndExpungeWithUID(target));
        QVERIFY(uidOfSubject(*s, QStringLiteral("keep-deleted")) > 0);
        QCOMPARE(uidOfSubject(*s, QStringLiteral("to-delete")), 0u);
    }

    // A message gets a new UID in its target folder, and the move must report it. The old folder
    // is still selected after the move, so the subject is first shown to be gone there, then found
    // in the target under the reported UID.
    void moveReturnsNewUid()
    {
        REQUIRE_RIG();
        const QString target = unique(QStringLiteral("归档"));
        const QString subject = unique(QStringLiteral("move"));
        auto s = loggedIn();
        QVERIFY(s);
        VERIFY_OK(s->createFolder(target));
        QVERIFY(rig::append(1, QStringLiteral("INBOX"), rig::simpleMessage(subject, rig::user(1))));
        VERIFY_OK(s->selectFolder(QStringLiteral("INBOX")));
        const quint32 uid = uidOfSubject(*s, subject);
        QVERIFY(uid > 0);
        const auto moved = s->moveMessageWithUID(uid, target);
        VERIFY_OK(moved);
        QVERIFY(moved.value().has_value());
        QCOMPARE(uidOfSubject(*s, subject), 0u);
        VERIFY_OK(s->selectFolder(target));
        QCOMPARE(uidOfSubject(*s, subject), *moved.value());
        // The message exists but the target folder does not, so the failure has to come from the
        // copy step.
        const auto missing = s->moveMessageWithUID(*moved.value(), unique(QStringLiteral("missing")));
        QVERIFY(!missing.ok());
        QVERIFY(missing.error().description.startsWith(QStringLiteral("COPY 失败")));
    }

    void searchOnDovecot()
    {
        REQUIRE_RIG();
        const QString subject = unique(QStringLiteral("needle"));
        QVERIFY(rig::append(1, QStringLiteral("INBOX"), rig::simpleMessage(subject, rig::user(1))));
        auto s = loggedIn();
        QVERIFY(s);
        VERIFY_OK(s->selectFolder(QStringLiteral("INBOX")));
        const auto found = s->searchMessagesWithQuery(subject, 0);
        VERIFY_OK(found);
        QCOMPARE(found.value().size(), 1);
        // The same kind of text as in searchTextStaysOneString, now against a real server: the
        // search must be accepted as a whole, and INBOX must still be listed afterwards.
        const auto tricky = s->searchMessagesWithQuery(QStringLiteral("x\"y\\z\r\nA1 DELETE INBOX"), 0);
        VERIFY_OK(tricky);
        QVERIFY(s->fetchFolders().value().contains(QStringLiteral("INBOX")));
        const auto since = s->fetchMessagesSinceDate(std::nullopt, 0);
        VERIFY_OK(since);
        // Ascending from the back means descending from the front: higher UIDs come first.
        QVERIFY(std::is_sorted(since.value().rbegin(), since.value().rend()));
    }

    void idleSeesAppend()
    {
        REQUIRE_RIG();
        auto s = loggedIn();
        QVERIFY(s);
        VERIFY_OK(s->selectFolder(QStringLiteral("INBOX")));
        QVERIFY(s->hasIdleCapability());
        VERIFY_OK(s->idle());
        QVERIFY(s->idleFd() >= 0);
        QElapsedTimer t;
        t.start();
        // The message is added while s is idling, so the server has something new to announce to
        // the waiting session.
        QVERIFY(rig::append(1, QStringLiteral("INBOX"), rig::simpleMessage(unique(QStringLiteral("idle")), rig::user(1))));
        QCOMPARE(s->waitIdle(10), LibEtPanIMAPSession::IdleWake::hasData);
        QVERIFY(t.elapsed() < 5000);
        // IDLE has to be ended before another command may be sent, including the next idle().
        VERIFY_OK(s->idleDone());
        // An interrupt ends a wait at once.
        VERIFY_OK(s->idle());
        auto waiting = std::async(std::launch::async, [&s] { return s->waitIdle(30); });
        // Nothing makes sure that the other thread is already waiting, so an interrupt that comes
        // before waitIdle() must still end it.
        s->interruptIdle();
        QVERIFY(waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
        QCOMPARE(waiting.get(), LibEtPanIMAPSession::IdleWake::interrupted);
        // An interrupted wait leaves the session in IDLE, so it still has to be ended the normal
        // way.
        VERIFY_OK(s->idleDone());
    }
};

ORVELLE_TEST(TestImapSession)
#include "test_imap_session.moc"
