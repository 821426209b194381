/*
 * Checks EmailService and the mailbox sync gate from the outside, mostly without a real mail
 * server. Each test builds Options whose password, proxy and store callbacks are local lambdas,
 * points an account at a loopback port, and drives the returned coroutine to its end with
 * QCoro::waitFor. The port belongs either to a listener that stays silent, which exposes timeouts
 * and unwanted connections, or to a scripted IMAP server that answers, stalls or drops at a chosen
 * step. A shared counter of password reads shows whether a call got as far as needing credentials.
 * Error texts are compared literally, so a changed wording fails here.
 */
#include "scripted_imap_server.h"
#include "service_test_support.h"
#include "test_env.h"
#include "test_registry.h"
#include "transport/email_mailbox_sync_gate.h"
#include "transport/email_service.h"

#include "platform/clock.h"
#include "platform/paths.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A loopback port whose connections the kernel accepts (backlog) but nobody ever answers.
struct SilentListener {
    int fd = -1;
    quint16 port = 0;
    SilentListener()
    {
        // The descriptor stays open for the life of the object, because closing it would turn a
        // silent port into a refused one.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero initialisation leaves sin_port at 0, which makes bind pick a free port, so parallel
        // runs do not collide on a fixed number.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 16);
        // getsockname reads len as the size of the buffer and then overwrites the address with the
        // one really bound; only after this call does a.sin_port hold the chosen port.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Closes whatever descriptor fd holds at the end, so a test that closes it early must put
    // another one in its place.
    ~SilentListener() { ::close(fd); }
};

// IMAP and SMTP share one port and use no encryption, so a single plain-text listener can stand
// for both servers.
EmailAccount loopbackAccount(quint16 port)
{
    return EmailAccount({.emailAddress = QStringLiteral("user@example.org"),
                         .imapHost = QStringLiteral("127.0.0.1"),
                         .imapPort = port,
                         .imapEncryption = EmailEncryption::none,
                         .smtpHost = QStringLiteral("127.0.0.1"),
                         .smtpPort = port,
                         .smtpEncryption = EmailEncryption::none,
                         .applyPreset = false});
}

// The counter is held by shared_ptr because the lambda is copied into the options and from there
// into the service, while the test goes on reading the same number. A password of std::nullopt is
// a successful read that found nothing, not a failed read. The store callback yields a null
// pointer, so tests that need folders must replace it.
EmailService::Options countingOptions(std::shared_ptr<std::atomic<int>> reads, std::optional<QString> password)
{
    EmailService::Options o;
    o.passwordProvider = [reads, password](const QUuid &) -> Result<std::optional<QString>, QString> {
        ++*reads;
        return password;
    };
    o.proxyProvider = [] { return MailProxySettings{}; };
    o.store = [] { return std::shared_ptr<EmailStoreAccess>(); };
    return o;
}

// A folder of `count` messages (UIDs 1..count) whose header fetches answer with envelopes; the
// connection drops at header fetch number `dropAt` (1-based; 0: never).
ScriptedImapServer::Handler folderOfHeaders(int count, int dropAt, std::shared_ptr<std::atomic<int>> headerFetches)
{
    // Everything is captured by value, so the handler outlives the call that made it; only the
    // fetch counter is shared with the test. Commands other than SELECT, UID SEARCH and UID FETCH
    // get std::nullopt, that is, no scripted answer from here.
    return [count, dropAt, headerFetches](const QByteArray &tag,
                                          const QByteArray &body) -> std::optional<ScriptedImapServer::Reply> {
        const QByteArray upper = body.toUpper();
        // The numbers must agree with the UIDs listed below: for a count of 3 the reply says 3
        // EXISTS and UIDNEXT 4, since the UIDs are 1, 2 and 3.
        if (upper.startsWith("SELECT"))
            return ScriptedImapServer::Reply{"* " + QByteArray::number(count) +
                                             " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"
                                             "* OK [UIDNEXT " +
                                             QByteArray::number(count + 1) + "] n\r\n" + tag +
                                             " OK [READ-WRITE] selected\r\n"};
        // The search criteria are ignored: whatever is asked, all UIDs from 1 to count come back,
        // in ascending order.
        if (upper.startsWith("UID SEARCH")) {
            QByteArray all = "* SEARCH";
            for (int u = 1; u <= count; ++u)
                all += ' ' + QByteArray::number(u);
            return ScriptedImapServer::Reply{all + "\r\n" + tag + " OK done\r\n"};
        }
        if (!upper.startsWith("UID FETCH"))
            return std::nullopt;
        // The set: "a:b" ranges and single UIDs separated by commas.
        const QByteArray set = body.mid(10, body.indexOf(' ', 10) - 10);
        QList<int> uids;
        // The set starts at offset 10, the length of "UID FETCH ", and ends at the next blank.
        // "UID FETCH 1:3,7 (FLAGS)" thus gives the set "1:3,7" and, in a folder of at least 7
        // messages, the UIDs 1, 2, 3 and 7.
        for (const QByteArray &item : set.split(',')) {
            const qsizetype colon = item.indexOf(':');
            const int first = (colon < 0 ? item : item.left(colon)).toInt();
            // A single UID is treated as a range of one. An open range such as "5:*" is not
            // understood: "*" converts to 0, so the loop adds nothing.
            const int last = colon < 0 ? first : item.mid(colon + 1).toInt();
            // UIDs beyond the folder are left out, as a server does for messages that do not
            // exist: with a count of 3, "2:9" gives 2 and 3.
            for (int u = first; u <= last && u <= count; ++u)
                uids.append(u);
        }
        // The test for ENVELOPE comes first, so other fetches do not advance the counter. The
        // counter is raised before it is compared and is 1 at the first header fetch, which is why
        // a dropAt of 0 matches none. The empty reply with its second field set ends the
        // connection without a tagged answer.
        if (upper.contains("ENVELOPE") && ++*headerFetches == dropAt)
            return ScriptedImapServer::Reply{QByteArray(), true};
        QByteArray out;
        // Numbers the lines within this one reply and starts at 1 each time, so it is not the
        // message's place in the folder. The UID in the line is what identifies the message.
        int n = 0;
        for (int u : uids) {
            const QByteArray id = QByteArray::number(u);
            out += "* " + QByteArray::number(++n) + " FETCH (UID " + id;
            // The date is the same for every message and lies one day before the time to which the
            // slice tests pin the clock. Subject and Message-ID carry the UID, so messages can be
            // told apart.
            if (upper.contains("ENVELOPE"))
                out += " FLAGS () INTERNALDATE \"14-Dec-2026 10:00:00 +0000\" ENVELOPE (\"Mon, 14 Dec 2026 10:00:00 "
                       "+0000\" \"Message " +
                    id +
                    "\" ((\"Sender\" NIL \"sender\" \"example.org\")) NIL NIL ((NIL NIL "
                    "\"me\" \"example.org\")) NIL NIL NIL \"<m" +
                    id +
                    "@example.org>\") BODY[HEADER.FIELDS "
                    "(CONTENT-TYPE REFERENCES)] \"\"";
            out += ")\r\n";
        }
        return ScriptedImapServer::Reply{out + tag + " OK done\r\n"};
    };
}

// The coroutine starts running when called and stops at acquire until its turn comes, so the order
// of calls is the order of queueing. It does not release the gate; the test does that itself to
// control each step. The gate and the list are plain pointers and must outlive the task, while ids
// and name are copied into the coroutine.
QCoro::Task<void> holdGate(EmailMailboxSyncGate *gate, QUuid a, QUuid f, QStringList *order, QString name)
{
    const QString key = co_await gate->acquire(a, f);
    order->append(name);
    co_return;
    Q_UNUSED(key);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot of the same name. A failing QVERIFY or QCOMPARE returns from the slot at once, so
// any global state must be put back before the checks.
class TestEmailServiceFrame : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void errorDescriptions_data()
    {
        QTest::addColumn<EmailServiceError>("error");
        QTest::addColumn<QString>("description");
        QTest::newRow("connectionFailed") << EmailServiceError::connectionFailed("x") << QStringLiteral("连接失败: x");
        QTest::newRow("authenticationFailed") << EmailServiceError::authenticationFailed(QStringLiteral("密码未找到"))
                                              << QStringLiteral("认证失败: 密码未找到");
        QTest::newRow("invalidConfiguration") << EmailServiceError::invalidConfiguration("y") << QStringLiteral("配置无效: y");
        QTest::newRow("networkError") << EmailServiceError::networkError(QStringLiteral("断开")) << QStringLiteral("网络错误: 断开");
        // An empty detail still keeps the prefix with its colon and blank.
        QTest::newRow("networkError empty") << EmailServiceError::networkError(QString()) << QStringLiteral("网络错误: ");
        QTest::newRow("parseError") << EmailServiceError::parseError("z") << QStringLiteral("解析错误: z");
        QTest::newRow("timedOut") << EmailServiceError::timedOut("t") << QStringLiteral("请求超时: t");
        // The detail already begins with the prefix this kind of error adds, and the prefix must
        // not appear twice.
        QTest::newRow("prefix once") << EmailServiceError::connectionFailed(QStringLiteral("连接失败: 6"))
                                     << QStringLiteral("连接失败: 6");
        // An error passed on from the session keeps its own text, without any prefix in front.
        QTest::newRow("session error passed on")
            << EmailServiceError::passedOn(LibEtPanError::library(3, QStringLiteral("抓取附件 part 失败: 3")))
            << QStringLiteral("抓取附件 part 失败: 3");
    }
    void errorDescriptions()
    {
        QFETCH(EmailServiceError, error);
        QFETCH(QString, description);
        QCOMPARE(error.localizedDescription(), description);
    }

    void report()
    {
        // A report without stages counts as passed, because no stage failed, and therefore has no
        // failure detail to give.
        EmailConnectionTestReport empty;
        QVERIFY(empty.allPassed());
        QVERIFY(!empty.firstFailureDetail());
        // One failed stage is enough to fail the report, even when a later one succeeded.
        EmailConnectionTestReport mixed{{{QStringLiteral("接收服务器 (IMAP)"), false, QStringLiteral("IMAP 连接失败: x")},
                                         {QStringLiteral("发送服务器 (SMTP)"), true, QStringLiteral("连接和登录成功")}}};
        QVERIFY(!mixed.allPassed());
        QCOMPARE(*mixed.firstFailureDetail(), QStringLiteral("IMAP 连接失败: x"));
    }

    void gateServesInOrder()
    {
        EmailMailboxSyncGate gate;
        const QUuid a = QUuid::createUuid(), f = QUuid::createUuid(), other = QUuid::createUuid();
        QStringList order;
        // The gate is free, so this acquire completes without waiting. The test itself is now the
        // holder, which forces the two tasks below for the same folder to queue.
        const QString key = QCoro::waitFor(gate.acquire(a, f));
        auto second = holdGate(&gate, a, f, &order, QStringLiteral("second"));
        auto third = holdGate(&gate, a, f, &order, QStringLiteral("third"));
        // Same account but another folder, hence another key: it must get through while the first
        // folder is still held.
        auto elsewhere = holdGate(&gate, a, other, &order, QStringLiteral("other folder"));
        // QTRY_COMPARE keeps the event loop turning until the value matches or its time runs out,
        // which gives resumed coroutines the chance to run.
        QTRY_COMPARE(order, QStringList{QStringLiteral("other folder")});
        QCOMPARE(gate.waiterCount(key), 2);
        gate.release(key);
        // One release lets exactly one waiter through. Two names are expected, not three: "other
        // folder" and "second".
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order.last(), QStringLiteral("second"));
        // The gate passes straight to the next waiter and is not free in between, so nobody can
        // slip in ahead of the queue.
        QVERIFY(gate.isHeld(key));
        gate.release(key);
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order.last(), QStringLiteral("third"));
        gate.release(key);
        QVERIFY(!gate.isHeld(key));
        // The task for the other folder still holds its key, which was not kept, so the key is
        // computed again from the two ids.
        gate.release(EmailMailboxSyncGate::key(a, other));
    }

    // One remainder per account and folder: a new one replaces only its own folder's.
    void backgroundTaskTable()
    {
        EmailService service(countingOptions(std::make_shared<std::atomic<int>>(0), std::nullopt));
        const QUuid account = QUuid::createUuid(), f1 = QUuid::createUuid(), f2 = QUuid::createUuid();
        auto t1 = std::make_shared<BackgroundSyncTask>(account, f1);
        auto t2 = std::make_shared<BackgroundSyncTask>(account, f2);
        service.setBackgroundSyncTask(t1, account);
        service.setBackgroundSyncTask(t2, account);
        QCOMPARE(service.backgroundSyncTasks(account).size(), 2);
        // Same account and folder as t1 but a new object: t1 must be cancelled, while t2, for the
        // second folder, is left alone.
        auto t1b = std::make_shared<BackgroundSyncTask>(account, f1);
        service.setBackgroundSyncTask(t1b, account);
        QVERIFY(t1->isCancelled());
        QVERIFY(!t2->isCancelled());
        QVERIFY(!t1b->isCancelled());
        // Cancelling an account both marks its tasks as cancelled and empties its table entry.
        service.cancelBackgroundSync(account);
        QVERIFY(t2->isCancelled() && t1b->isCancelled());
        QVERIFY(service.backgroundSyncTasks(account).isEmpty());
        service.cancelBackgroundSync(account); // nothing left: no-op
    }

    void cleanupAll()
    {
        auto options = countingOptions(std::make_shared<std::atomic<int>>(0), std::nullopt);
        // Declared before the service and captured by reference, so it is still alive when the
        // service is destroyed.
        int stops = 0;
        options.stopAllIdle = [&stops] { ++stops; };
        EmailService service(options);
        QList<std::shared_ptr<BackgroundSyncTask>> tasks;
        // Each task gets an account of its own, which shows that the cleanup goes through all
        // accounts and not only one.
        for (int i = 0; i < 3; ++i) {
            const QUuid account = QUuid::createUuid();
            tasks.append(std::make_shared<BackgroundSyncTask>(account, QUuid::createUuid()));
            service.setBackgroundSyncTask(tasks.last(), account);
        }
        service.cleanupAllBackgroundTasks();
        for (const auto &t : tasks) {
            QVERIFY(t->isCancelled());
            QVERIFY(service.backgroundSyncTasks(t->accountId).isEmpty());
        }
        // The wait allows for a stop callback that runs only after cleanupAllBackgroundTasks has
        // returned and the event loop turns.
        QTRY_COMPARE(stops, 1);
    }

    void sanitizedFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Only the part after the last separator counts, and both "/" and "\" are separators on
        // this platform too, since the name comes from a mail written anywhere.
        QTest::newRow("traversal") << "../../etc/passwd" << "passwd";
        QTest::newRow("windows path") << "C:\\Users\\a\\doc.txt" << "doc.txt";
        QTest::newRow("reserved characters") << "a:b*c?.txt" << "a_b_c_.txt";
        QTest::newRow("leading dots") << "...hidden" << "hidden";
        // Once leading dots and blanks are removed nothing is left, so the fixed fallback name is
        // used. The rows below reach the same fallback, for instance "dir/", where nothing follows
        // the last slash.
        QTest::newRow("dots and blanks") << ". . ." << "attachment.bin";
        QTest::newRow("dot") << "." << "attachment.bin";
        QTest::newRow("dot dot") << ".." << "attachment.bin";
        QTest::newRow("empty") << "" << "attachment.bin";
        QTest::newRow("trailing slash") << "dir/" << "attachment.bin";
        // U+202E makes the text after it display from right to left, so this name would look like
        // "invoiceexe.pdf" although it ends in ".exe". It is replaced like a reserved character.
        QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Efdp.exe") << QStringLiteral("invoice_fdp.exe");
        // Each unwanted character becomes one underscore and neighbours are not merged: "?" and
        // the tab give two.
        QTest::newRow("tab question star") << "a?\tb*1" << "a__b_1";
        QTest::newRow("unicode kept") << QStringLiteral("报告 2026.pdf") << QStringLiteral("报告 2026.pdf");
    }
    void sanitizedFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(EmailService::sanitizedFileName(name), expected);
    }

    void longFileNameCut()
    {
        // 296 letters and 4 characters of extension make 300. The cut keeps the first 120
        // characters, so the extension falls away with the rest.
        const QString name = QString(296, QLatin1Char('a')) + QStringLiteral(".pdf");
        const QString cut = EmailService::sanitizedFileName(name);
        QCOMPARE(cut, QString(120, QLatin1Char('a')));
    }

    void temporaryAttachmentPaths()
    {
        // The same name is asked for twice, since two attachments called alike must not end up in
        // one file.
        const auto a = EmailService::temporaryAttachmentURL(QStringLiteral("../report.pdf"));
        const auto b = EmailService::temporaryAttachmentURL(QStringLiteral("../report.pdf"));
        QVERIFY(a.ok() && b.ok());
        QVERIFY(*a != *b);
        const QFileInfo info(*a);
        QVERIFY(info.fileName().endsWith(QStringLiteral("-report.pdf")));
        // Eight characters of prefix, a hyphen and the ten of "report.pdf" make 19. The "../" of
        // the request has left no trace.
        QCOMPARE(info.fileName().size(), 8 + 1 + 10);
        QVERIFY(info.absolutePath().startsWith(paths::privateTempDir().path));
        // The folder is private, wherever the checkout or the home lives.
        struct stat folder {};
        // lstat looks at the entry itself and does not follow a symbolic link, so a link to some
        // directory would fail the S_ISDIR check below.
        QCOMPARE(::lstat(QFile::encodeName(info.absolutePath()).constData(), &folder), 0);
        QVERIFY(S_ISDIR(folder.st_mode));
        // The mask drops the file type bits from st_mode and leaves the permissions: full access
        // for the owner, none for group and others.
        QCOMPARE(folder.st_mode & 0777, mode_t(0700));
        QCOMPARE(folder.st_uid, ::getuid());
    }

    void connectionTestNeedsFields()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        EmailService service(countingOptions(reads, QStringLiteral("pw")));
        // Host and port are filled in, so the empty password is the one thing missing. The call
        // must refuse at once; a connection to this port would only hang.
        SilentListener silent;
        const auto r = QCoro::waitFor(service.testConnection(loopbackAccount(silent.port), QString()));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().localizedDescription(), QStringLiteral("配置无效: 服务器地址或密码不能为空"));
    }

    void connectionTestWrongPort()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        EmailService service(countingOptions(reads, QStringLiteral("pw")));
        // Serves only to get a port number that was free a moment ago; once the listener is
        // closed, connections to it are refused.
        SilentListener closed;
        const quint16 port = closed.port;
        ::close(closed.fd);
        // The destructor will close fd again. A fresh socket gives it something of its own to
        // close, instead of a number that another part of the process may have received in the
        // meantime.
        closed.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const auto r = QCoro::waitFor(service.testConnection(loopbackAccount(port), QStringLiteral("pw")));
        // A server that cannot be reached is a finding, not an error of the call: the result is ok
        // and the failures stand in its stages. SMTP is tried even though IMAP has already failed,
        // hence two stages.
        QVERIFY(r.ok());
        QCOMPARE(r->stages.size(), 2);
        QCOMPARE(r->stages[0].name, QStringLiteral("接收服务器 (IMAP)"));
        QVERIFY(r->stages[0].detail.startsWith(QStringLiteral("IMAP 连接失败: ")));
        QCOMPARE(r->stages[1].name, QStringLiteral("发送服务器 (SMTP)"));
        QVERIFY(r->stages[1].detail.startsWith(QStringLiteral("SMTP 连接失败: ")));
        QVERIFY(!r->allPassed());
    }

    void noStoredPassword()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        EmailService service(countingOptions(reads, std::nullopt));
        SilentListener silent;
        const auto r = QCoro::waitFor(service.createIMAPSession(loopbackAccount(silent.port)));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().localizedDescription(), QStringLiteral("认证失败: 密码未找到"));
        // The provider is asked once; a missing password is not looked up again.
        QCOMPARE(reads->load(), 1);
    }

    // A keyring that cannot be reached is not a missing password.
    void unreachableKeyring()
    {
        EmailService::Options o = countingOptions(std::make_shared<std::atomic<int>>(0), std::nullopt);
        o.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
            // A bare QString becomes the error side of the Result, whereas std::nullopt would be a
            // success without a password. The expected text below keeps this message whole, after
            // the authentication prefix and a note about the keyring.
            return QStringLiteral("读取密钥失败: Secret Service 不可用");
        };
        EmailService service(o);
        SilentListener silent;
        const auto r = QCoro::waitFor(service.createIMAPSession(loopbackAccount(silent.port)));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().localizedDescription(),
                 QStringLiteral("认证失败: 无法读取钥匙串中的密码: 读取密钥失败: Secret Service 不可用"));
    }

    // A server that accepts and never answers: timedOut once the configured time has passed.
    void stalledServerTimesOut()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto options = countingOptions(reads, QStringLiteral("pw"));
        options.imapTimeoutSeconds = 2;
        EmailService service(options);
        SilentListener silent;
        const EmailAccount account = loopbackAccount(silent.port);
        QElapsedTimer t;
        t.start();
        const auto r = QCoro::waitFor(
            service.syncMessages(account, EmailFolder(QUuid::createUuid(), account.id, QStringLiteral("INBOX"),
                                                      EmailFolderType::inbox, QString(), 0, 0)));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code(), EmailServiceError::Code::timedOut);
        // The limit is 2 seconds; the bound of 6 leaves room for a slow machine and still shows
        // that the setting was used.
        QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
    }

    // The body timer aborts the session, wherever it waits (here for the LOGIN answer).
    void bodyFetchTimerEndsTheWait()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto options = countingOptions(reads, QStringLiteral("pw"));
        // Far longer than the body timer, so within the bound of 5 seconds checked below only the
        // body timer can have ended the wait.
        options.imapTimeoutSeconds = 60;
        options.bodyFetchTimeout = std::chrono::milliseconds(1500);
        EmailService service(options);
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1] ready", ScriptedImapServer::Mode::stallAfterGreeting);
        const EmailAccount account = loopbackAccount(server.port());
        EmailMessage message;
        message.uid = 5;
        QElapsedTimer t;
        t.start();
        const auto r = QCoro::waitFor(service.fetchMessageBody(
            account, EmailFolder(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox, QString(), 0, 0),
            message));
        QVERIFY(!r.ok());
        // The limit of 1500 ms is shown in seconds, with its fraction: 1.5.
        QCOMPARE(r.error().localizedDescription(), QStringLiteral("请求超时: 拉取邮件正文超过 1.5 秒"));
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }

    // The body timer fires when the event loop is free again. Held past its time by this program
    // (here: the main thread busy for seconds), the wait ran out here: never the server's fault.
    void bodyTimerHeldByTheProgramIsALocalFailure()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto options = countingOptions(reads, QStringLiteral("pw"));
        // Longer than the 3 seconds for which the thread is blocked, so the session's own timeout
        // does not come first and hide the case under test.
        options.imapTimeoutSeconds = 4;
        options.bodyFetchTimeout = std::chrono::milliseconds(300);
        EmailService service(options);
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1] ready", ScriptedImapServer::Mode::stallAfterGreeting);
        const EmailAccount account = loopbackAccount(server.port());
        EmailMessage message;
        message.uid = 5;
        auto fetching = service.fetchMessageBody(account,
                                                 EmailFolder(QUuid::createUuid(), account.id, QStringLiteral("INBOX"),
                                                             EmailFolderType::inbox, QString(), 0, 0),
                                                 message);
        // Blocks the main thread without turning its event loop. The fetch has already started and
        // its 300 ms timer is about 2.7 seconds overdue when waitFor lets the loop run again.
        QThread::msleep(3000);
        const auto r = QCoro::waitFor(std::move(fetching));
        QVERIFY(!r.ok());
        // The code must not be timedOut, although a timer ended the wait: the delay arose in this
        // process, so the failure is a local cancellation.
        QCOMPARE(r.error().code(), EmailServiceError::Code::local);
        QCOMPARE(r.error().localCause(), EmailServiceError::LocalCause::cancelled);
    }

    // A body the server sent while the program was held is shown, however late the timer fired.
    void bodyThatArrivedWinsOverALateTimer()
    {
        if (!rigAvailable())
            QSKIP("needs the loopback mail rig (scripts/test-env)");
        const RigUser user = newRigUser(QStringLiteral("latetimer"));
        const quint32 uid = appendMessage(user, QStringLiteral("INBOX"),
                                          "From: a@example.org\r\nTo: b@example.org\r\nSubject: Late\r\n"
                                          "Message-ID: <late@example.org>\r\nContent-Type: text/plain\r\n\r\n"
                                          "Here all along.\r\n");
        QVERIFY(uid);
        EmailService::Options options = rigOptions(user);
        options.bodyFetchTimeout = std::chrono::milliseconds(300);
        EmailService service(options);
        const EmailAccount account = rigAccount(user);
        EmailMessage message;
        message.uid = uid;
        // The task starts with this call, before anyone waits for it, so its work off the main
        // thread goes on during the sleep below.
        auto fetching = service.fetchMessageBody(account, serverFolder(account.id, QStringLiteral("INBOX")), message);
        // Held long enough for the server to answer, even on a loaded machine (the session is set up
        // on a worker meanwhile), and for the timer to be overdue.
        QThread::msleep(10000);
        // When the loop turns again, the overdue timer and the finished body compete, and the body
        // has to win.
        const auto r = QCoro::waitFor(std::move(fetching));
        QVERIFY2(r.ok(), r.ok() ? "" : qPrintable(r.error().localizedDescription()));
        QVERIFY(r->textBody && r->textBody->contains(QStringLiteral("Here all along")));
    }

    // With a save, the slice is handed over part by part in the order fetched; the parts together
    // are the reply, and the reply is what the sync without a save lists.
    void sliceSavedInParts()
    {
        // The clock stands a day after the date of the scripted messages, so the outcome does not
        // depend on the day of the run.
        clock::setFixed(QDateTime(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc()));
        // Two full parts and a remainder of 300 messages, so the list must arrive in three parts,
        // the last one short.
        const int count = EmailService::savedSlicePart * 2 + 300;
        auto fetches = std::make_shared<std::atomic<int>>(0);
        ScriptedImapServer server;
        server.setHandler(folderOfHeaders(count, 0, fetches));
        EmailService::Options options = countingOptions(std::make_shared<std::atomic<int>>(0), QStringLiteral("pw"));
        // Raised to the whole folder, so that the configured limit does not shorten the slice.
        options.initialLoadLimit = count;
        EmailService service(options);
        const EmailAccount account = loopbackAccount(server.port());
        const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                QStringLiteral("INBOX"), 0, 0);
        QList<QList<quint32>> parts;
        // Stands for the store: it notes the UIDs of each part in the order received and answers
        // true, which lets the sync go on.
        EmailService::FetchedSliceSave save = [&parts](QList<EmailMessage> part) -> QCoro::Task<bool> {
            QList<quint32> uids;
            for (const EmailMessage &m : part)
                uids.append(*m.uid);
            parts.append(uids);
            co_return true;
        };
        const auto saved = QCoro::waitFor(service.syncMessages(account, inbox, std::nullopt, count, save));
        // The same request without a save gives the list to which the first reply is compared.
        const auto listed = QCoro::waitFor(service.syncMessages(account, inbox, std::nullopt, count));
        // The clock is global, so it goes back to normal before the checks; a failed check would
        // leave the slot and keep it fixed for later tests.
        clock::reset();
        QVERIFY2(saved.ok(), saved.ok() ? "" : qPrintable(saved.error().localizedDescription()));
        QVERIFY(listed.ok());
        QCOMPARE(parts.size(), 3);
        QCOMPARE(parts[0].size(), EmailService::savedSlicePart);
        QCOMPARE(parts[2].size(), 300);
        QList<quint32> joined;
        for (const QList<quint32> &p : std::as_const(parts))
            joined += p;
        QCOMPARE(saved->size(), count);
        QCOMPARE(listed->size(), count);
        // Compares place by place, so a message that is missing, doubled or out of order shows up,
        // not only a wrong total.
        for (qsizetype i = 0; i < count; ++i) {
            QCOMPARE(saved->at(i).uid, std::optional<quint32>(joined[i]));
            QCOMPARE(listed->at(i).uid, saved->at(i).uid);
            QCOMPARE(listed->at(i).subject, saved->at(i).subject);
        }
    }

    // A connection that drops in the middle: the parts read before it were handed over whole, the
    // part it was in is not, and the sync fails. A save that fails stops the sync after that part.
    void slicePartsStopAtAFailure_data()
    {
        QTest::addColumn<int>("dropAt");     // header fetch that drops the connection (0: none)
        QTest::addColumn<bool>("saveFails"); // the first part's save answers false
        QTest::addColumn<QString>("error");
        QTest::newRow("drop inside the second part") << 4 << false << QStringLiteral("网络错误: 获取邮件头时连接中断");
        QTest::newRow("drop at the third part's first chunk")
            << 5 << false << QStringLiteral("网络错误: 获取邮件头时连接中断");
        // With dropAt 0 the connection holds, so the refused save is the only reason for the sync
        // to stop.
        QTest::newRow("save fails") << 0 << true << QStringLiteral("解析错误: 保存失败");
    }
    void slicePartsStopAtAFailure()
    {
        QFETCH(int, dropAt);
        QFETCH(bool, saveFails);
        QFETCH(QString, error);
        clock::setFixed(QDateTime(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc()));
        const int count = EmailService::savedSlicePart * 3;
        auto fetches = std::make_shared<std::atomic<int>>(0);
        ScriptedImapServer server;
        server.setHandler(folderOfHeaders(count, dropAt, fetches));
        EmailService::Options options = countingOptions(std::make_shared<std::atomic<int>>(0), QStringLiteral("pw"));
        options.initialLoadLimit = count;
        EmailService service(options);
        const EmailAccount account = loopbackAccount(server.port());
        const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                QStringLiteral("INBOX"), 0, 0);
        QList<qsizetype> parts;
        EmailService::FetchedSliceSave save = [&parts, saveFails](QList<EmailMessage> part) -> QCoro::Task<bool> {
            // The part is noted before the answer is given, so a refused save still counts as one
            // part handed over.
            parts.append(part.size());
            co_return !saveFails;
        };
        const auto synced = QCoro::waitFor(service.syncMessages(account, inbox, std::nullopt, count, save));
        clock::reset();
        QVERIFY(!synced.ok());
        QCOMPARE(synced.error().localizedDescription(), error);
        // Counts the parts complete before the drop: header fetches that succeeded, divided by
        // fetches per part, rounded down. With two fetches per part, as the row names imply, a
        // drop at fetch 4 gives 3 / 2 = 1 and at fetch 5 gives 4 / 2 = 2. A refused save stops
        // after the first part.
        const qsizetype whole =
            saveFails ? 1 : (dropAt - 1) / (EmailService::savedSlicePart / LibEtPanIMAPSession::headerFetchChunk);
        // Comparing with a list of full-sized parts also proves that no partial one was handed
        // over.
        QCOMPARE(parts, QList<qsizetype>(whole, EmailService::savedSlicePart));
    }

    // Headers that never arrived are a failed sync, not an empty folder.
    void connectionDroppedDuringHeaderFetch()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        EmailService service(countingOptions(reads, QStringLiteral("pw")));
        ScriptedImapServer server("* OK [CAPABILITY IMAP4rev1] ready", ScriptedImapServer::Mode::dropOnHeaderFetch);
        const EmailAccount account = loopbackAccount(server.port());
        const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                QStringLiteral("INBOX"), 0, 0);
        const auto r = QCoro::waitFor(service.syncMessages(account, inbox, std::nullopt, 50));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().localizedDescription(), QStringLiteral("网络错误: 获取邮件头时连接中断"));
    }

    void localFoldersMakeNoConnection()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        EmailService service(countingOptions(reads, QStringLiteral("pw")));
        SilentListener silent;
        const EmailAccount account = loopbackAccount(silent.port);
        // Both rounds use the same name and type, so the path alone marks the folder as local.
        for (const QString &path : {QStringLiteral("__LocalSent__"), QStringLiteral("__LocalDrafts__")}) {
            const EmailFolder local(QUuid::createUuid(), account.id, QStringLiteral("Sent"), EmailFolderType::sent, path, 0, 0);
            EmailMessage message;
            message.uid = 3;
            // Syncing a local folder succeeds with an empty list, because there is nothing to
            // fetch. Asking for one message's content fails instead, with a text of its own for
            // body, raw data and attachment.
            const auto sync = QCoro::waitFor(service.syncMessages(account, local, std::nullopt, 10));
            QVERIFY(sync.ok() && sync->isEmpty());
            const auto incremental = QCoro::waitFor(service.syncNewMessages(account, local, 1));
            QVERIFY(incremental.ok() && incremental->isEmpty());
            const auto body = QCoro::waitFor(service.fetchMessageBody(account, local, message));
            QCOMPARE(body.error().text(), QStringLiteral("本地文件夹的邮件没有服务端正文可拉取"));
            const auto raw = QCoro::waitFor(service.fetchRawMessage(account, local, message));
            QCOMPARE(raw.error().text(), QStringLiteral("本地文件夹的邮件没有服务端原始数据可拉取"));
            const auto file = QCoro::waitFor(service.downloadAttachment(account, local, message, EmailAttachment{}));
            QCOMPARE(file.error().text(), QStringLiteral("本地文件夹的邮件没有服务端附件可下载"));
        }
        // No password was read in any of the calls, so none got as far as a login.
        QCOMPARE(reads->load(), 0);
    }

    void messageWithoutUid()
    {
        auto reads = std::make_shared<std::atomic<int>>(0);
        EmailService service(countingOptions(reads, QStringLiteral("pw")));
        // No server is needed, because the calls must end before they connect; the port is there
        // only to complete the account.
        const EmailAccount account = loopbackAccount(1);
        const EmailFolder inbox(QUuid::createUuid(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox, QString(), 0, 0);
        const auto body = QCoro::waitFor(service.fetchMessageBody(account, inbox, EmailMessage{}));
        QCOMPARE(body.error().localizedDescription(), QStringLiteral("配置无效: 邮件 UID 不存在"));
        const auto file = QCoro::waitFor(service.downloadAttachment(account, inbox, EmailMessage{}, EmailAttachment{}));
        QCOMPARE(file.error().localizedDescription(), QStringLiteral("配置无效: 邮件 UID 不存在"));
        // The missing UID is noticed before the password is read.
        QCOMPARE(reads->load(), 0);
    }

    void resolveFromStore()
    {
        auto store = std::make_shared<FakeStore>();
        auto options = countingOptions(std::make_shared<std::atomic<int>>(0), std::nullopt);
        // The lambda shares ownership of the fake store, and the test keeps its own pointer so
        // that it can fill the folder list afterwards.
        options.store = [store] { return std::static_pointer_cast<EmailStoreAccess>(store); };
        EmailService service(options);
        const QUuid accountId = QUuid::createUuid();
        EmailAccount account;
        account.id = accountId;
        const EmailFolder inbox(QUuid::createUuid(), accountId, QStringLiteral("INBOX"), EmailFolderType::inbox, QString(), 0, 0);
        store->folderList = {inbox};
        EmailMessage m;
        m.accountId = accountId;
        m.folderId = inbox.id;
        m.uid = 77;
        // The message names its folder by id only; the service finds the matching entry in the
        // store's list and returns it together with the UID.
        const auto found = QCoro::waitFor(service.resolveFolder(account, m));
        QVERIFY(found);
        QCOMPARE(found->folder.id, inbox.id);
        QCOMPARE(found->uid, 77u);
        // A message without folder and UID resolves to nothing, even though the account has a
        // folder.
        EmailMessage none;
        QVERIFY(!QCoro::waitFor(service.resolveFolder(account, none)));
    }
};

ORVELLE_TEST(TestEmailServiceFrame)
#include "test_email_service.moc"
