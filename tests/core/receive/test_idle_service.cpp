// The IDLE loops against a scripted server on loopback (refusals, drops, floods, silence) under
// virtual time for the back-off, and against the rig's Dovecot.
#include "../store/store_fixture.h"
#include "../transport/rig_support.h"
#include "../transport/scripted_imap_server.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "receive/email_idle_service.h"
#include "test_registry.h"
#include "transport/email_service.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <mutex>

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

namespace {

// Signals of the service recorded on the test thread (the loops emit on their own threads).
struct IdleRecorder {
    // Holds the raw status texts in delivery order. The account id of the signal is dropped, so a
    // recorder is only meaningful for a service that runs one account.
    QStringList statuses;
    int newMessages = 0;
    IdleRecorder(EmailIdleService &service, QObject *context)
    {
        // The queued connection moves the call onto the thread of `context`, so the members need
        // no lock. It also means nothing is recorded until that thread's event loop runs; a test
        // has to wait with QTRY or qWait before it reads them.
        QObject::connect(
            &service, &EmailIdleService::statusChanged, context,
            [this](QUuid, QString status) { statuses.append(status); }, Qt::QueuedConnection);
        QObject::connect(
            &service, &EmailIdleService::newMessage, context, [this](QUuid) { ++newMessages; }, Qt::QueuedConnection);
    }
};

// A scripted server that speaks IDLE: the continuation is followed by `afterContinuation` in the
// same write, DONE is answered unless `answerDone` is false; LOGIN and CAPABILITY as configured.
struct IdleScript {
    // Held by the handler for the whole of each command. Tests set the flags without it, so they
    // must do so before startIdle lets a client connect.
    std::mutex mutex;
    // DONE is a bare line without a tag of its own, and its completion has to carry the tag of the
    // IDLE it ends, so that tag is kept here.
    QByteArray idleTag;
    QByteArray afterContinuation; // sent with "+ idling" in the first IDLE of a connection only
    bool refuseLogin = false;
    // Governs the CAPABILITY reply only. The greeting carries its own list, so a test without IDLE
    // must also pass false to greeting().
    bool advertiseIdle = true;
    bool answerDone = true;
    bool closeAfterContinuation = false;
    bool refuseIdle = false;
    // Counted over the life of the script and not reset when a client reconnects; the value 1
    // marks the IDLE that gets `afterContinuation`.
    int idleCommands = 0;

    // The handler captures this script by pointer, so the script must stay in place for as long as
    // a client still talks to the server.
    void install(ScriptedImapServer &server)
    {
        server.setHandler(
            [this](const QByteArray &tag, const QByteArray &body) -> std::optional<ScriptedImapServer::Reply> {
                std::lock_guard lock(mutex);
                const QByteArray upper = body.toUpper();
                if (upper.startsWith("CAPABILITY"))
                    return ScriptedImapServer::Reply{QByteArray("* CAPABILITY IMAP4rev1 UIDPLUS") +
                                                     (advertiseIdle ? " IDLE" : "") + "\r\n" + tag + " OK done\r\n"};
                if (upper.startsWith("LOGIN") && refuseLogin)
                    return ScriptedImapServer::Reply{tag + " NO [AUTHENTICATIONFAILED] refused\r\n"};
                // IDLE and DONE take no arguments, hence the exact comparison, where CAPABILITY
                // and LOGIN are matched by prefix.
                if (upper == "IDLE") {
                    idleTag = tag;
                    // Increment and test happen under the lock. The first IDLE gives 1 and gets
                    // the extra data; the second gives 2 and gets the bare continuation, which
                    // leaves the client waiting.
                    const bool first = ++idleCommands == 1;
                    return ScriptedImapServer::Reply{"+ idling\r\n" + (first ? afterContinuation : QByteArray()),
                                                     closeAfterContinuation};
                }
                // With `answerDone` false the reply is an empty one and not nullopt: the command
                // counts as handled here and the client is left without a completion.
                if (upper == "DONE")
                    return ScriptedImapServer::Reply{answerDone ? idleTag + " OK idle done\r\n" : QByteArray()};
                // Everything the script has no opinion on ends here, among it SELECT, LOGOUT and a
                // LOGIN that is not refused.
                return std::nullopt;
            });
    }
};

// A client may take the capabilities from the greeting and never ask for them, so the list is
// spelled out here as well. greeting(false) gives "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready".
QByteArray greeting(bool idle)
{
    return QByteArray("* OK [CAPABILITY IMAP4rev1 UIDPLUS") + (idle ? " IDLE" : "") + "] ready";
}

// The member order matters. The service holds a pointer to `mail` and so comes after it, and
// `context` exists before the recorder connects to it; destruction runs the other way round.
struct IdleFixture {
    EmailService mail;
    std::unique_ptr<EmailIdleService> service;
    QObject context;
    std::unique_ptr<IdleRecorder> recorder;
    // Read anew at each request, so a test can clear it after construction and before startIdle.
    // Empty stands for an account without a stored password.
    QString password = QStringLiteral("secret");
    std::optional<QString> inbox = QStringLiteral("INBOX");

    // options() runs before `password` and `inbox` are constructed. That works because its lambdas
    // only capture `this` and read the members later; reading either one directly in options()
    // would touch an unconstructed object.
    explicit IdleFixture(int sessionTimeoutSeconds = 10) : mail(options())
    {
        EmailIdleService::Dependencies d;
        d.mailService = &mail;
        // Returns the member as it is at the time of the call; resetting `inbox` makes the lookup
        // come back empty.
        d.inboxName = [this](const QUuid &) { return inbox; };
        d.sessionTimeoutSeconds = sessionTimeoutSeconds;
        service = std::make_unique<EmailIdleService>(std::move(d));
        recorder = std::make_unique<IdleRecorder>(*service, &context);
    }

    EmailService::Options options()
    {
        EmailService::Options o;
        // There are two levels of absence: a successful Result around an empty optional means that
        // no password is stored, whereas an error would mean that the lookup itself failed.
        o.passwordProvider = [this](const QUuid &) -> Result<std::optional<QString>, QString> {
            if (password.isEmpty())
                return std::optional<QString>();
            return std::optional<QString>(password);
        };
        o.proxyProvider = [] { return MailProxySettings{}; };
        return o;
    }

    // The address is part of the log prefix that loggedDelays() matches, so the two must change
    // together. Tests keep the returned account in one variable, because stopIdle and statusOf
    // need the id of the very account that was started.
    static EmailAccount account(quint16 port)
    {
        return EmailAccount({.emailAddress = QStringLiteral("idle@example.org"),
                             .serviceType = EmailServiceType::custom,
                             .imapHost = QStringLiteral("127.0.0.1"),
                             .imapPort = port,
                             .imapEncryption = EmailEncryption::none,
                             .smtpHost = QStringLiteral("127.0.0.1"),
                             .applyPreset = false});
    }

    // Measures real time, also where a VirtualScheduler is in force. qWait keeps the event loop
    // turning, so queued signals of the ending loop reach the recorder meanwhile. The count is
    // read once more at the end, so a loop that ends right at the limit still passes.
    bool waitForLoopsToEnd(int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (service->runningLoopCount() > 0 && t.elapsed() < ms)
            QTest::qWait(10);
        return service->runningLoopCount() == 0;
    }
};

// nullopt means that the service has no entry for the account, which is a different answer from an
// entry that says stopped.
std::optional<IdleStatus> statusOf(const EmailIdleService &service, const QUuid &id)
{
    const auto it = service.statuses().constFind(id);
    return it == service.statuses().cend() ? std::nullopt : std::optional<IdleStatus>(*it);
}

// Delays logged by the loop, in order.
QList<int> loggedDelays(const StoreLogCapture &logs)
{
    // Captures the seconds from the reconnect notice at the end of a failure line: a notice of 10s
    // yields 10. A failure line without the notice is skipped and adds no element.
    static const QRegularExpression delay(QStringLiteral("；将在 (\\d+)s 后重连"));
    QList<int> out;
    for (const QString &l : logs.lines())
        if (l.startsWith(QStringLiteral("⚠️ [EmailIdleService] 账号 idle@example.org IDLE 循环异常: ")))
            if (const auto m = delay.match(l); m.hasMatch())
                out.append(m.captured(1).toInt());
    return out;
}

} // namespace

// Each private slot is a test, fed row by row by the slot of the same name with `_data` where
// there is one. Tests that depend on the back-off create a VirtualScheduler before the service. It
// is never handed over: its existence alone puts the service's timers under its control, and
// pendingCount() then tells when a loop is waiting.
class TestIdleService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The known texts must survive the way to the enum and back. The match is case-sensitive, so
    // "IDLE" is unknown although "idle" is valid.
    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("known");
        QTest::newRow("idle") << "idle" << true;
        QTest::newRow("connecting") << "connecting" << true;
        QTest::newRow("reconnecting") << "reconnecting" << true;
        QTest::newRow("unsupported") << "unsupported" << true;
        QTest::newRow("stopped") << "stopped" << true;
        QTest::newRow("upper case") << "IDLE" << false;
        QTest::newRow("empty") << "" << false;
    }
    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(bool, known);
        const std::optional<IdleStatus> status = idleStatusFromRawValue(raw);
        QCOMPARE(status.has_value(), known);
        // Only a recognised text has a value to convert back; the unknown rows end with the check
        // above.
        if (status)
            QCOMPARE(idleStatusRawValue(*status), raw);
    }

    void backoffTable_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        // The delay doubles from 10 s and is capped at 300 s: index 4 gives 10 * 16 = 160, index 5
        // would give 320 and is cut to 300. The index is the number of failures before the current
        // one, so the first failure uses 0. The loop bound below has to match the length of this
        // array.
        const int expected[] = {10, 20, 40, 80, 160, 300, 300, 300};
        for (int i = 0; i < 8; ++i)
            QTest::addRow("%d", i) << i << expected[i];
    }
    void backoffTable()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(EmailIdleService::backoffSeconds(failures), seconds);
    }

    // A refused login is retried after 10, 20, 40, 80, 160, 300 and 300 s, each exactly then.
    void refusedLoginBacksOff()
    {
        timing::VirtualScheduler time;
        ScriptedImapServer server(greeting(true));
        IdleScript script;
        script.refuseLogin = true;
        script.install(server);
        StoreLogCapture logs;
        IdleFixture f;
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);

        const QList<int> expected{10, 20, 40, 80, 160, 300, 300};
        // Each pass covers one failure and the wait after it. A pending timer shows that the loop
        // has failed, logged its delay and gone to sleep, so the counts that follow can be
        // compared without waiting.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(time.pendingCount(), 1, 10000);
            QCOMPARE(loggedDelays(logs).size(), i + 1);
            QCOMPARE(loggedDelays(logs).last(), expected[i]);
            QCOMPARE(server.connectionCount(), int(i + 1));
            // Stops 1 ms short of the delay to prove that the retry does not come early: in the
            // first pass 9999 ms leave the timer pending, and the last 1 ms releases it.
            time.advance(std::chrono::seconds(expected[i]) - 1ms);
            QCOMPARE(time.pendingCount(), 1);
            time.advance(1ms);
            // The connection is made in real time once the virtual timer has fired, so this has to
            // wait. After pass i there were i + 1 failed attempts and the new one makes i + 2.
            QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), int(i + 2), 10000);
        }
        // Seven delays were played through and the last of them started an eighth attempt, which
        // is refused too; hence one more failure line than there are expected delays.
        QTRY_COMPARE(logs.count(QStringLiteral(
                         "⚠️ [EmailIdleService] 账号 idle@example.org IDLE 循环异常: 连接失败: ")),
                     int(expected.size()) + 1);
        QVERIFY(f.recorder->statuses.contains(QStringLiteral("reconnecting")));
        f.service->stopIdle(account.id);
        QVERIFY(f.waitForLoopsToEnd());
    }

    // Without IDLE the loop ends with unsupported: no stopped follows and nothing is retried.
    void withoutIdleCapability()
    {
        timing::VirtualScheduler time;
        // Both the greeting and the CAPABILITY reply leave IDLE out, so the client finds it
        // missing whichever of them it relies on.
        ScriptedImapServer server(greeting(false));
        IdleScript script;
        script.advertiseIdle = false;
        script.install(server);
        StoreLogCapture logs;
        IdleFixture f;
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);
        QVERIFY(f.waitForLoopsToEnd());
        // The leading stopped belongs to startIdle, which first stops whatever ran for the
        // account, even when nothing did. The full list is compared so that a trailing stopped
        // would fail the test.
        QTRY_COMPARE_WITH_TIMEOUT(
            f.recorder->statuses,
            (QStringList{QStringLiteral("stopped"), QStringLiteral("connecting"), QStringLiteral("unsupported")}),
            5000);
        // The entry outlives the loop: the status stays readable as unsupported, whereas stopIdle
        // removes it.
        QTRY_COMPARE(statusOf(*f.service, account.id), std::optional(IdleStatus::unsupported));
        QCOMPARE(logs.count(QStringLiteral(
                     "ℹ️ [EmailIdleService] 账号 idle@example.org 服务器不支持 IDLE，停止 IDLE 循环")),
                 1);
        QCOMPARE(time.pendingCount(), 0);
        // Goes well past the longest back-off of 300 s, so a retry scheduled in any form would
        // fire. The short real wait after it gives such a retry time to connect and be counted.
        time.advance(600s);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(f.recorder->statuses.size(), 3);
    }

    // A second start replaces the first loop; the replaced loop announces nothing afterwards.
    void startTwiceKeepsOneLoop()
    {
        ScriptedImapServer server(greeting(true));
        IdleScript script;
        script.install(server);
        IdleFixture f;
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);
        f.service->startIdle(account);
        QVERIFY(f.service->hasLoop(account.id));
        // The replaced loop may still be winding down next to the new one, so the count can pass
        // through 2 before it settles at 1.
        QTRY_COMPARE_WITH_TIMEOUT(f.service->runningLoopCount(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(*f.service, account.id), std::optional(IdleStatus::idle), 10000);
        // Leaves time for a late status from the replaced loop, which would show up below as a
        // changed last entry or a third stopped.
        QTest::qWait(100);
        QCOMPARE(f.recorder->statuses.last(), QStringLiteral("idle"));
        // One stopped for each of the two startIdle calls.
        QCOMPARE(f.recorder->statuses.count(QStringLiteral("stopped")), 2);
        QCOMPARE(f.recorder->statuses.first(), QStringLiteral("stopped"));
        QCOMPARE(statusOf(*f.service, account.id), std::optional(IdleStatus::idle));
        f.service->stopIdle(account.id);
        QVERIFY(f.waitForLoopsToEnd());
        QVERIFY(!f.service->statuses().contains(account.id));
    }

    // A stop during the back-off wait ends the loop at once with stopped.
    void stopDuringBackoff()
    {
        timing::VirtualScheduler time;
        ScriptedImapServer server(greeting(true));
        IdleScript script;
        script.refuseLogin = true;
        script.install(server);
        IdleFixture f;
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);
        // A pending timer means that the loop has reached the back-off wait; stopping earlier
        // would test the connection phase instead.
        QTRY_COMPARE_WITH_TIMEOUT(time.pendingCount(), 1, 10000);
        QTRY_COMPARE(f.recorder->statuses.last(), QStringLiteral("reconnecting"));
        f.service->stopIdle(account.id);
        // Virtual time is never advanced here, so the back-off cannot run out by itself and only
        // the stop can end the loop.
        QVERIFY(f.waitForLoopsToEnd(1500));
        QTest::qWait(50);
        QCOMPARE(f.recorder->statuses.last(), QStringLiteral("stopped"));
        QVERIFY(!f.service->statuses().contains(account.id));
        // The stop must also withdraw the timer; one left behind could fire for a loop that is
        // gone.
        QCOMPARE(time.pendingCount(), 0);
        QCOMPARE(server.connectionCount(), 1);
    }

    // Data sent with the continuation or in a burst gives exactly one newMessage per IDLE.
    void activityGivesOneNewMessage_data()
    {
        QTest::addColumn<QByteArray>("afterContinuation");
        QTest::newRow("EXISTS in the continuation's write") << QByteArray("* 3 EXISTS\r\n");
        // All 50 lines go out in one write together with the continuation, so the client can find
        // them in its buffer before it begins to wait on the socket.
        QByteArray burst;
        for (int i = 1; i <= 50; ++i)
            burst += "* " + QByteArray::number(i) + " EXISTS\r\n";
        QTest::newRow("50 untagged lines") << burst;
    }
    void activityGivesOneNewMessage()
    {
        QFETCH(QByteArray, afterContinuation);
        ScriptedImapServer server(greeting(true));
        IdleScript script;
        script.afterContinuation = afterContinuation;
        script.install(server);
        IdleFixture f;
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);
        QTRY_COMPARE_WITH_TIMEOUT(f.recorder->newMessages, 1, 5000);
        QElapsedTimer sinceIdle;
        sinceIdle.start();
        // The second IDLE of the connection gets no data: the loop waits again.
        QTRY_COMPARE_WITH_TIMEOUT(f.recorder->statuses.count(QStringLiteral("idle")), 2, 5000);
        // The first IDLE was woken by the data and the second one is waiting. Since the script
        // sends the data once only, both counts stay at 2.
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().count("IDLE") == 2, 5000);
        // A second announcement for the same burst would arrive in this time.
        QTest::qWait(200);
        QCOMPARE(f.recorder->newMessages, 1);
        f.service->stopIdle(account.id);
        QVERIFY(f.waitForLoopsToEnd(1500));
        // The wait ended politely: DONE and LOGOUT went out.
        QTRY_VERIFY(server.commands().count("DONE") == 2);
        QVERIFY(server.commands().contains("LOGOUT"));
    }

    // A server that drops the connection while idling, or never answers DONE, gives back-off.
    void misbehavingServerBacksOff_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("reason");
        QTest::newRow("dropped during IDLE") << true << false << QStringLiteral("退出 IDLE 失败: ");
        QTest::newRow("DONE never answered") << false << false << QStringLiteral("退出 IDLE 失败: ");
        // libetpan takes a tagged NO to IDLE as the start of the wait; the refusal then surfaces
        // when DONE gets no completion.
        QTest::newRow("IDLE refused") << false << true << QStringLiteral("退出 IDLE 失败: ");
    }
    void misbehavingServerBacksOff()
    {
        QFETCH(bool, drop);
        QFETCH(bool, refuse);
        QFETCH(QString, reason);
        timing::VirtualScheduler time;
        ScriptedImapServer server(greeting(true));
        IdleScript script;
        // The extra data still goes out before the close, so in the drop case the client has both
        // an untagged line and a lost connection to deal with.
        script.closeAfterContinuation = drop;
        script.refuseIdle = refuse;
        script.answerDone = false;
        // Wakes the loop, so that it leaves the wait and sends DONE; the failure expected in each
        // row is the one reported on leaving IDLE.
        script.afterContinuation = "* 4 EXISTS\r\n";
        script.install(server);
        StoreLogCapture logs;
        // A session timeout of 2 s lets the missing completion of DONE surface well within the 10
        // s allowed below; the default of 10 s would use up that margin.
        IdleFixture f(2);
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);
        QTRY_COMPARE_WITH_TIMEOUT(time.pendingCount(), 1, 10000);
        QCOMPARE(loggedDelays(logs), QList<int>{10});
        QCOMPARE(logs.count(QStringLiteral("IDLE 循环异常: ") + reason), 1);
        // The message is announced only after DONE has completed. Here it never does, so the
        // wake-up counts as a failure and gives no newMessage.
        QCOMPARE(f.recorder->newMessages, 0);
        QTRY_COMPARE(f.recorder->statuses.last(), QStringLiteral("reconnecting"));
        f.service->stopIdle(account.id);
        QVERIFY(f.waitForLoopsToEnd(1500));
    }

    void missingPasswordOrInbox_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("inbox");
        QTest::addColumn<QString>("text");
        QTest::newRow("no password") << false << true << QStringLiteral("未找到账号密码");
        QTest::newRow("no inbox") << true << false << QStringLiteral("未找到 INBOX 文件夹");
    }
    void missingPasswordOrInbox()
    {
        QFETCH(bool, password);
        QFETCH(bool, inbox);
        QFETCH(QString, text);
        timing::VirtualScheduler time;
        ScriptedImapServer server(greeting(true));
        IdleScript script;
        script.install(server);
        StoreLogCapture logs;
        IdleFixture f;
        // The providers read the fixture's members when they are called, so changing them before
        // startIdle is early enough.
        if (!password)
            f.password.clear();
        if (!inbox)
            f.inbox.reset();
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);
        QTRY_COMPARE_WITH_TIMEOUT(time.pendingCount(), 1, 10000);
        QCOMPARE(logs.count(QStringLiteral("⚠️ [EmailIdleService] 账号 idle@example.org IDLE 循环异常: ") +
                            text + QStringLiteral("；将在 10s 后重连")),
                 1);
        // A missing password or inbox is treated like any other failure: the loop tries again and
        // the delay grows from 10 s to 20 s.
        time.advance(10s);
        QTRY_COMPARE_WITH_TIMEOUT(loggedDelays(logs), (QList<int>{10, 20}), 10000);
        f.service->stopIdle(account.id);
        QVERIFY(f.waitForLoopsToEnd(1500));
    }

    // A first start: the loop has logged in before the receive stored the folder list. It selects
    // the inbox as soon as the list is stored, with no reconnect delay.
    void firstStartWaitsForTheFolderList()
    {
        timing::VirtualScheduler time;
        ScriptedImapServer server(greeting(true));
        IdleScript script;
        script.install(server);
        StoreLogCapture logs;
        StoreFixture store(QStringLiteral("idlefirst"));
        // Lends only its mail service. The test builds its own EmailIdleService, since the one in
        // the fixture knows neither a folder source nor a way to tell whether the list is stored.
        IdleFixture f;
        EmailIdleService::Dependencies d;
        d.mailService = &f.mail;
        d.folderSource = &store.store();
        d.inboxName = [&store](const QUuid &id) -> std::optional<QString> {
            for (const EmailFolder &folder : store.store().folders(id))
                if (folder.type == EmailFolderType::inbox)
                    return folder.name;
            return std::nullopt;
        };
        // Separates "no list yet" from "a list without an inbox": an empty folder list counts as
        // not stored, and the loop waits for it instead of failing.
        d.folderListStored = [&store](const QUuid &id) { return !store.store().folders(id).isEmpty(); };
        EmailIdleService service(std::move(d));
        EmailAccount account = IdleFixture::account(server.port());
        // The folders are looked up by account id, so the account must carry the id under which
        // the store knows it.
        account.id = store.addAccount();
        // Tells whether a command with this beginning has been received. The command is
        // upper-cased and `start` is not, so callers pass upper case.
        const auto sent = [&server](const QByteArray &start) {
            for (const QByteArray &c : server.commands())
                if (c.toUpper().startsWith(start))
                    return true;
            return false;
        };
        service.startIdle(account);
        QTRY_VERIFY_WITH_TIMEOUT(sent("LOGIN"), 10000);
        // Waiting for the list: its time limit is the one timer, and nothing is selected.
        QTRY_COMPARE_WITH_TIMEOUT(time.pendingCount(), 1, 10000);
        QVERIFY(!sent("SELECT"));

        const EmailFolder inbox(uuid::create(), account.id, QStringLiteral("INBOX"), EmailFolderType::inbox,
                                QStringLiteral("INBOX"), 0, 0);
        // Runs the event loop until the write has finished, so the folder is in the store before
        // the checks go on.
        QVERIFY(QCoro::waitFor(store.store().findOrMergeFolder(inbox)).ok());
        // Virtual time stands still throughout the test. Had the loop gone into a reconnect delay,
        // it would never reach IDLE and this wait would run out.
        QTRY_VERIFY_WITH_TIMEOUT(sent("IDLE"), 10000);
        QVERIFY(sent("SELECT INBOX"));
        QCOMPARE(logs.count(QStringLiteral("未找到 INBOX 文件夹")), 0);
        service.stopIdle(account.id);
        QVERIFY(service.waitForLoopsToEnd(std::chrono::milliseconds(1500)));
    }

    // A stop while the server has not even greeted aborts the connection attempt.
    void stopWhileConnecting()
    {
        ScriptedImapServer server(greeting(true), ScriptedImapServer::Mode::stallAfterGreeting);
        // With 30 s the session timeout cannot be what ends the loop within the limits below; only
        // the stop can.
        IdleFixture f(30);
        const EmailAccount account = IdleFixture::account(server.port());
        f.service->startIdle(account);
        // A received command proves that the client is connected and now waits for an answer that
        // does not come.
        QTRY_VERIFY_WITH_TIMEOUT(!server.commands().isEmpty(), 5000);
        QElapsedTimer t;
        t.start();
        f.service->stopIdle(account.id);
        // stopIdle itself must return promptly and not sit out the blocked network call; the end
        // of the loop is checked separately.
        QVERIFY(t.elapsed() < 1000);
        QVERIFY(f.waitForLoopsToEnd(1500));
    }

    // The store's hook stops the loop of an account it deletes.
    void storeHookStopsTheLoop()
    {
        StoreFixture store(QStringLiteral("idlehook"));
        IdleFixture f;
        f.service->installStoreHook(store.store());
        QVERIFY(bool(store.store().services().stopIdle));
        // An id without a loop is enough: stopIdle announces stopped for it all the same, which
        // shows that the hook reaches this service.
        const QUuid id = uuid::create();
        store.store().services().stopIdle(id);
        QTRY_COMPARE(f.recorder->statuses, QStringList{QStringLiteral("stopped")});
    }

    // Dovecot: a delivered message gives one newMessage; a stop closes the session within 1.5 s.
    void rigDeliveryAndStop()
    {
        if (!rig::available())
            QSKIP("the mail rig is not running");
        EmailService::Options o;
        const QString password = rig::password(2);
        o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>(password);
        };
        o.proxyProvider = [] { return MailProxySettings{}; };
        EmailService mail(o);
        EmailIdleService::Dependencies d;
        d.mailService = &mail;
        d.inboxName = [](const QUuid &) { return std::optional<QString>(QStringLiteral("INBOX")); };
        EmailIdleService service(d);
        QObject context;
        IdleRecorder recorder(service, &context);
        const MailSessionConfig config = rig::imap("ORVELLE_RIG_IMAP_TLS_PORT", EmailEncryption::ssl, 2);
        const EmailAccount account({.emailAddress = rig::user(2),
                                    .serviceType = EmailServiceType::custom,
                                    .imapHost = config.host,
                                    .imapPort = config.port,
                                    .imapEncryption = EmailEncryption::ssl,
                                    .smtpHost = config.host,
                                    .applyPreset = false});
        service.startIdle(account);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(service, account.id), std::optional(IdleStatus::idle), 15000);
        QVERIFY(rig::append(2, QStringLiteral("INBOX"), rig::simpleMessage(QStringLiteral("idle push"), rig::user(2))));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.newMessages, 1, 5000);
        // The second idle shows that the loop went back to waiting after the announcement, so the
        // stop below meets an idling session.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.statuses.count(QStringLiteral("idle")), 2, 5000);
        QCOMPARE(recorder.newMessages, 1);

        // doveadm sees the idling session before the stop, and none after it.
        const auto whoShowsUser = [] {
            // Three outcomes: true or false for whether the user is listed, nullopt when doveadm
            // did not finish or reported an error. Without the third, a failed call would pass for
            // a closed session.
            QProcess who;
            who.start(QStringLiteral("doveadm"),
                      {QStringLiteral("-c"), qEnvironmentVariable("ORVELLE_RIG_DOVECOT_CONF"), QStringLiteral("who"),
                       rig::user(2)});
            if (!who.waitForFinished(10000) || who.exitStatus() != QProcess::NormalExit || who.exitCode() != 0)
                return std::optional<bool>();
            return std::optional<bool>(who.readAllStandardOutput().contains(rig::user(2).toUtf8()));
        };
        QCOMPARE(whoShowsUser(), std::optional<bool>(true));

        QElapsedTimer t;
        t.start();
        service.stopIdle(account.id);
        while (service.runningLoopCount() > 0 && t.elapsed() < 1500)
            QTest::qWait(10);
        QCOMPARE(service.runningLoopCount(), 0);
        QVERIFY(t.elapsed() < 1500);
        // The server may list the session for a moment after the client has gone, so the question
        // is repeated.
        QTRY_COMPARE_WITH_TIMEOUT(whoShowsUser(), std::optional<bool>(false), 1500);
    }

    // Dovecot: mail that lands after DONE was answered and before the next IDLE (while the receive
    // the first wake started may already have looked) is announced too, not left to the poll.
    void rigDeliveryBetweenDoneAndIdle()
    {
        if (!rig::available())
            QSKIP("the mail rig is not running");
        EmailService::Options o;
        const QString password = rig::password(1);
        o.passwordProvider = [password](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>(password);
        };
        o.proxyProvider = [] { return MailProxySettings{}; };
        EmailService mail(o);
        // Atomic because the hook that writes them runs on the loop's side while the test thread
        // reads them. They are declared before the service, so they outlive it.
        std::atomic<int> dones = 0;
        std::atomic<bool> deliveredInGap = false;
        EmailIdleService::Dependencies d;
        d.mailService = &mail;
        d.inboxName = [](const QUuid &) { return std::optional<QString>(QStringLiteral("INBOX")); };
        d.afterIdleDone = [&](const QUuid &) {
            // Delivers on the first DONE only. Delivering on each one would wake every following
            // IDLE again and the loop would never come to rest.
            if (++dones == 1)
                deliveredInGap = rig::append(
                    1, QStringLiteral("INBOX"),
                    rig::simpleMessage(QStringLiteral("between done and idle ") + uuid::toText(uuid::create()),
                                       rig::user(1)));
        };
        EmailIdleService service(d);
        QObject context;
        IdleRecorder recorder(service, &context);
        const MailSessionConfig config = rig::imap("ORVELLE_RIG_IMAP_TLS_PORT", EmailEncryption::ssl, 1);
        const EmailAccount account({.emailAddress = rig::user(1),
                                    .serviceType = EmailServiceType::custom,
                                    .imapHost = config.host,
                                    .imapPort = config.port,
                                    .imapEncryption = EmailEncryption::ssl,
                                    .smtpHost = config.host,
                                    .applyPreset = false});
        service.startIdle(account);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(service, account.id), std::optional(IdleStatus::idle), 15000);
        QVERIFY(rig::append(
            1, QStringLiteral("INBOX"),
            rig::simpleMessage(QStringLiteral("first push ") + uuid::toText(uuid::create()), rig::user(1))));
        // The first wake's announcement comes after its DONE, so after the delivery in the gap.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.newMessages >= 1, 5000);
        // At least one and not exactly one: the message delivered in the gap may already have
        // woken the next IDLE by now, which adds a second DONE.
        QVERIFY(dones >= 1);
        QVERIFY(deliveredInGap);
        // The next IDLE reports the message (Dovecot looks at the mailbox every second while idling).
        QTRY_VERIFY_WITH_TIMEOUT(recorder.newMessages >= 2, 5000);
        service.stopIdle(account.id);
        QTRY_COMPARE_WITH_TIMEOUT(service.runningLoopCount(), 0, 5000);
    }
};

// Registers the class with the test runner. The moc include after it is needed because a Q_OBJECT
// class defined in a source file has its meta-object code compiled in that same file.
ORVELLE_TEST(TestIdleService)
#include "test_idle_service.moc"
