// The pooled sessions of the message operations: the pool alone, then against the rig's Dovecot: reuse with the
// selection kept, one session per concurrent operation, a session the server dropped, the idle
// limit on virtual time and changed account settings.
#include "service_test_support.h"
#include "test_registry.h"
#include "transport/email_service.h"

#include "platform/virtual_scheduler.h"
#include "transport/imap_session_pool.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <QWaitCondition>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A macro and not a function, because QSKIP returns from the function it stands in and so has to
// expand inside the test slot itself. It comes before the Fixture, whose constructor already
// creates a user on the rig.
#define REQUIRE_RIG()                                                                                                  \
    do {                                                                                                               \
        if (qEnvironmentVariableIsEmpty("ORVELLE_RIG_IMAP_HOST"))                                                      \
            QSKIP("ORVELLE_RIG_IMAP_HOST is not set");                                                                 \
    } while (0)

// The body repeats the subject, so a test that appends "alpha" can look for "Body of alpha" and
// know it got that message and not another. The Message-ID is new on each call, so two messages
// with equal subjects still differ.
QByteArray plainMessage(const QString &subject, const QString &to)
{
    return "From: fixture@example.org\r\nTo: " + to.toUtf8() + "\r\nSubject: " + subject.toUtf8() +
        "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" +
        QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() +
        "@fixture.example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nBody of " +
        subject.toUtf8() + "\r\n";
}

// Ends every connection of the user on the server's side, as an administrator would.
bool kickUser(const QString &address)
{
    // execute() blocks until doveadm ends and returns its exit code, or a negative value if it
    // crashed or could not be started, so each of these cases gives false.
    return QProcess::execute(QStringLiteral("doveadm"),
                             {QStringLiteral("-c"), qEnvironmentVariable("ORVELLE_RIG_DOVECOT_CONF"),
                              QStringLiteral("kick"), address}) == 0;
}

// Holds each body fetch of a round until the round's operations have all got a session (the NOOP
// probe of a pooled one or the login of a new one), so that they really overlap however the
// machine schedules them.
struct Overlap {
    // Guards wanted and sessions. A fetch blocks the thread that logs it, so the line that
    // releases it has to arrive on another thread.
    QMutex mutex;
    QWaitCondition leased;
    int wanted = 0; // 0: off
    // Counts matching lines since the last arm(), not session objects.
    int sessions = 0;

    // Call it before the operations of a round start. Resetting the count matters from the second
    // round on: with the 2 left over from the round before, the first FETCH would pass at once and
    // the operations might run one after the other.
    void arm(int operations)
    {
        QMutexLocker locker(&mutex);
        wanted = operations;
        sessions = 0;
    }
    // Gets each client line from the protocol log. With wanted at 2, the first session's NOOP
    // makes the count 1 and its FETCH waits here; the other session's login makes it 2 and wakes
    // it, and that session's own FETCH then passes without waiting.
    void sent(const QString &line)
    {
        // Upper case lets one spelling match whatever case the client writes. The space before
        // NOOP and FETCH stands for the end of the command tag or of a UID prefix.
        const QString upper = line.toUpper();
        QMutexLocker locker(&mutex);
        // While off, nothing is counted and no fetch is held, so tests that never call arm() run
        // at full speed.
        if (wanted == 0)
            return;
        // A login goes out as private data, shown redacted.
        if (upper.contains(QLatin1String(" NOOP")) || upper.contains(QLatin1String("<REDACTED>"))) {
            ++sessions;
            // Several fetches may be waiting, so all are woken and each checks the count for
            // itself.
            leased.wakeAll();
        } else if (upper.contains(QLatin1String(" FETCH "))) {
            // One deadline covers the whole loop, so repeated wakeups don't extend it. wait()
            // gives up the mutex while it sleeps, which lets the other session count itself, and
            // returns false once the ten seconds are over. The fetch then goes on, and a session
            // that never came shows as a failed check instead of a hang.
            QDeadlineTimer deadline(10000);
            while (sessions < wanted && leased.wait(&mutex, deadline)) {
            }
        }
    }
};

// What the service's callbacks touch is held by shared pointers that the lambdas copy, so a late
// protocol line from a session still finds its list and locks. The service is declared last and
// therefore destroyed first, before the data it was built from.
struct Fixture {
    RigUser user;
    EmailAccount account;
    EmailFolder inbox;
    // The service gets the same object through its options, so a test can append folders to
    // folderList after the service was built.
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    // What the credential store answers; changed by the tests.
    std::shared_ptr<QString> password = std::make_shared<QString>();
    // Client lines of every session (credentials redacted by the session).
    std::shared_ptr<QStringList> sent = std::make_shared<QStringList>();
    // Guards the list in sent, and is separate from the mutex in Overlap because that one is tied
    // up with waiting fetches.
    std::shared_ptr<QMutex> sentLock = std::make_shared<QMutex>();
    std::shared_ptr<Overlap> overlap = std::make_shared<Overlap>();
    std::unique_ptr<EmailService> service;

    // The order matters: the account is derived from the user, the inbox needs the account's id,
    // and the service is built from options that must already hold both callbacks.
    explicit Fixture(const QString &prefix)
    {
        user = newRigUser(prefix);
        account = rigAccount(user);
        *password = user.password;
        inbox = serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
        store->folderList.append(inbox);
        EmailService::Options o = rigOptions(user, store);
        // The capture copies the pointer, not the text, so the password is read at each call and a
        // test that assigns to *password changes the next answer. The account id is ignored
        // because a fixture has one account.
        o.passwordProvider = [p = password](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>(*p);
        };
        // Installs the trace through the config reference, so it applies to pooled and newly
        // opened sessions alike.
        o.configureSession = [sent = sent, lock = sentLock, overlap = overlap](MailSessionConfig &c,
                                                                               const EmailAccount &) {
            c.protocolLog = [sent, lock, overlap](const QString &line) {
                // Only the client's side is kept, so a server reply that happens to contain a
                // command word can't change sentCount().
                if (line.startsWith(QLatin1String("C: "))) {
                    {
                        // The inner block releases the list before overlap->sent(), which may
                        // block for seconds. If the lock were still held there, the other session
                        // could not log its NOOP or login, and the count the fetch waits for would
                        // never be reached.
                        QMutexLocker locker(lock.get());
                        sent->append(line);
                    }
                    overlap->sent(line);
                }
            };
        };
        service = std::make_unique<EmailService>(o);
    }
    // Returns the UID of the stored message. The tests check it against 0, which is never a valid
    // IMAP UID.
    quint32 append(const QString &subject) const
    {
        return appendMessage(user, QStringLiteral("INBOX"), plainMessage(subject, user.address));
    }
    // Sets just the ids that locate a message on the server. For a message in another mailbox the
    // caller replaces folderId afterwards.
    EmailMessage message(quint32 uid) const
    {
        EmailMessage m;
        m.accountId = account.id;
        m.folderId = inbox.id;
        m.uid = uid;
        return m;
    }
    // Counts lines, not occurrences, and ignores case. Callers put spaces around a command, as in
    // " SELECT ", so that it matches as a whole word after the tag.
    int sentCount(const QString &part) const
    {
        QMutexLocker locker(sentLock.get());
        int n = 0;
        // as_const keeps the loop from detaching, and so copying, the shared list.
        for (const QString &l : std::as_const(*sent))
            n += l.contains(part, Qt::CaseInsensitive) ? 1 : 0;
        return n;
    }
    // Runs one body fetch to its end, so calls in a row never overlap. An error is printed here
    // because the caller's QVERIFY would report no more than a false.
    bool fetch(quint32 uid, const QString &expectedText) const
    {
        const auto body = await(service->fetchMessageBody(account, inbox, message(uid)));
        if (!body.ok()) {
            qWarning("fetch: %s", qPrintable(body.error().localizedDescription()));
            return false;
        }
        // A message may have no text part, so textBody is tested before it is read; a missing text
        // counts as a failure.
        return body->textBody && body->textBody->contains(expectedText);
    }
};

// The account, folder and messages are taken by value because the coroutine outlives the call
// expression and needs its own copies across each suspension. The service is a bare pointer and
// must outlive the task.
QCoro::Task<bool> bothBodies(EmailService *service, EmailAccount account, EmailFolder folder, EmailMessage a,
                             EmailMessage b)
{
    // Both started before either is awaited, so they run at the same time.
    auto first = service->fetchMessageBody(account, folder, a);
    // A QCoro task begins to run when it is created, so this starts the second fetch while the
    // first is still pending. Awaiting the first one directly would put them in sequence and one
    // session would be enough.
    auto second = service->fetchMessageBody(account, folder, b);
    const auto one = co_await std::move(first);
    // Both are awaited before the results are looked at, so a failed first fetch doesn't leave the
    // second running.
    const auto two = co_await std::move(second);
    co_return one.ok() && two.ok();
}

// Like bothBodies(), but with a folder for each message, so that the two sessions end with
// different mailboxes selected.
QCoro::Task<bool> bodiesInTwoFolders(EmailService *service, EmailAccount account, EmailFolder one, EmailMessage a,
                                     EmailFolder two, EmailMessage b)
{
    auto first = service->fetchMessageBody(account, one, a);
    auto second = service->fetchMessageBody(account, two, b);
    const auto x = co_await std::move(first);
    const auto y = co_await std::move(second);
    co_return x.ok() && y.ok();
}

} // namespace

// The tests judge the pool from outside, by the log texts of the service, the traced client lines
// and the idle count. The log texts are matched literally, so rewording one in the service breaks
// the counts here.
class TestSessionPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The pool alone, without a server: what it keeps, lends and closes, and why.
    void poolKeepsLendsAndCloses()
    {
        // Stands before the pool, whose idle timers run on it: time moves by advance() alone, and
        // the pool is gone before its clock.
        timing::VirtualScheduler virtualTime;
        // Keeps each closed session together with the reason. It is declared before the pool
        // because the close callback writes to it by reference, and the pointers it holds keep the
        // addresses unique for the comparisons.
        QList<QPair<ImapSessionPool::Session, ImapSessionPool::CloseReason>> closed;
        // At most two idle sessions are kept, each for at most 60 seconds.
        ImapSessionPool pool(2, std::chrono::seconds(60),
                             [&closed](ImapSessionPool::Session s, ImapSessionPool::CloseReason why) {
                                 closed.append({std::move(s), why});
                             });
        // These sessions never connect; they serve as distinct objects to compare.
        auto session = [] { return std::make_shared<LibEtPanIMAPSession>(MailSessionConfig{}); };
        const QUuid account = QUuid::createUuid();
        const QUuid other = QUuid::createUuid();
        const QByteArray settings = ImapSessionPool::fingerprint({"host", "993", "secret"});
        const QByteArray changed = ImapSessionPool::fingerprint({"host", "993", "secret2"});
        QVERIFY(settings != changed);
        // Both lists join to "abc", so the fingerprint has to take in where each part ends.
        // Otherwise two different sets of settings could share a session.
        QVERIFY(ImapSessionPool::fingerprint({"ab", "c"}) != ImapSessionPool::fingerprint({"a", "bc"}));
        // The fingerprint is made from the password too, and must not show it in plain text.
        QVERIFY(!settings.contains("secret"));

        QVERIFY(!pool.take(account, settings));
        const auto a = session(), b = session(), c = session();
        pool.put(account, settings, a);
        pool.put(account, settings, b);
        // The surplus session goes to the close callback at once, while a and b stay.
        pool.put(account, settings, c); // a third idle one is not kept
        QCOMPARE(pool.idleCount(account), 2);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).first, c);
        QCOMPARE(closed.at(0).second, ImapSessionPool::CloseReason::full);

        // Lent out once: the newest first; another account has none.
        QCOMPARE(pool.take(account, settings), b);
        QVERIFY(!pool.take(other, settings));
        QCOMPARE(pool.idleCount(account), 1);

        // Other settings: the old idle session is closed, nothing is lent.
        QVERIFY(!pool.take(account, changed));
        QCOMPARE(pool.idleCount(account), 0);
        QCOMPARE(closed.last().first, a);
        QCOMPARE(closed.last().second, ImapSessionPool::CloseReason::settingsChanged);

        // The idle limit, on virtual time; lending and giving back restarts it.
        pool.put(account, changed, b);
        virtualTime.advance(std::chrono::seconds(30));
        QCOMPARE(pool.take(account, changed), b);
        pool.put(account, changed, b);
        // That is 89 seconds after the first put but 59 after the second, so b is still there. One
        // more second reaches the limit of 60, counted from the second put.
        virtualTime.advance(std::chrono::seconds(59));
        QCOMPARE(pool.idleCount(account), 1);
        virtualTime.advance(std::chrono::seconds(1));
        QCOMPARE(pool.idleCount(account), 0);
        QCOMPARE(closed.last().first, b);
        QCOMPARE(closed.last().second, ImapSessionPool::CloseReason::idle);
        // No timer may stay behind once the last idle session is closed.
        QCOMPARE(virtualTime.pendingCount(), 0);

        // The closed a can be put back since the pool looks at the pointer and not at a
        // connection. dropAll() must close it and also cancel its timer.
        pool.put(other, settings, a);
        pool.dropAll();
        QCOMPARE(pool.idleCount(other), 0);
        QCOMPARE(closed.last().second, ImapSessionPool::CloseReason::dropped);
        QCOMPARE(virtualTime.pendingCount(), 0);
    }

    void warmSessionKeepsItsSelection()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("pool"));
        const quint32 a = fx.append(QStringLiteral("alpha"));
        const quint32 b = fx.append(QStringLiteral("beta"));
        QVERIFY(a > 0 && b > 0);
        // Started after the appends, so that the counts below cover the service's operations
        // alone.
        LogCapture log;
        QVERIFY(fx.fetch(a, QStringLiteral("Body of alpha")));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);
        QVERIFY(fx.fetch(b, QStringLiteral("Body of beta")));
        QVERIFY(await(fx.service->markAsRead(fx.account, fx.inbox, fx.message(b))).ok());
        const auto raw = await(fx.service->fetchRawMessage(fx.account, fx.inbox, fx.message(a)));
        QVERIFY(raw.ok() && raw->contains("Subject: alpha"));

        // One login and one SELECT served the four operations.
        QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 1);
        QCOMPARE(log.count(QStringLiteral("复用 IMAP 会话")), 3);
        QCOMPARE(log.count(QStringLiteral("尝试登录 IMAP")), 1);
        QCOMPARE(fx.sentCount(QStringLiteral(" SELECT ")), 1);
        // The text stops at the opening bracket, so it matches a disconnect for whatever reason.
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (")), 0);
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);

        // The same session moves the message and selects the other mailbox when an operation needs it.
        QVERIFY(createMailbox(fx.user, QStringLiteral("Archive-pool")));
        const EmailFolder archive = serverFolder(fx.account.id, QStringLiteral("Archive-pool"));
        fx.store->folderList.append(archive);
        const auto moved = await(fx.service->moveMessage(fx.account, fx.message(a), archive));
        QVERIFY2(moved.ok(), moved.ok() ? "" : qPrintable(moved.error().localizedDescription()));
        // The result holds an optional UID: the first star opens the result, the second the
        // optional. A moved message gets a new UID in its target mailbox, and without it the next
        // fetch could not address the message.
        QVERIFY(*moved);
        EmailMessage filed = fx.message(**moved);
        // message() filled in the inbox, which no longer holds this message.
        filed.folderId = archive.id;
        const auto filedBody = await(fx.service->fetchMessageBody(fx.account, archive, filed));
        QVERIFY(filedBody.ok() && filedBody->textBody &&
                filedBody->textBody->contains(QStringLiteral("Body of alpha")));
        QCOMPARE(log.count(QStringLiteral("尝试登录 IMAP")), 1);
        // One SELECT for the inbox before and one for the archive now; the move itself ran in the
        // inbox that was already selected.
        QCOMPARE(fx.sentCount(QStringLiteral(" SELECT ")), 2);
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);
        // Asks the server directly, so the move is not confirmed by the service's own answer
        // alone.
        QVERIFY(rigMailbox(fx.user, QStringLiteral("Archive-pool")).contains(QStringLiteral("alpha")));

        // Neither the log nor the protocol trace carries the password.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(fx.user.password), qPrintable(line));
        // The list is read directly here, without sentCount(), so the lock has to be taken by
        // hand. It is released before fx is destroyed, and the closing sessions can still log.
        QMutexLocker locker(fx.sentLock.get());
        for (const QString &line : std::as_const(*fx.sent))
            QVERIFY2(!line.contains(fx.user.password), qPrintable(line));
    }

    void concurrentOperationsNeverShareASession()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("poolpar"));
        const quint32 a = fx.append(QStringLiteral("one"));
        const quint32 b = fx.append(QStringLiteral("two"));
        QVERIFY(a > 0 && b > 0);
        LogCapture log;
        QVERIFY(fx.fetch(a, QStringLiteral("Body of one")));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);

        // The idle session serves one of them; the other opens its own.
        fx.overlap->arm(2);
        QVERIFY(await(bothBodies(fx.service.get(), fx.account, fx.inbox, fx.message(a), fx.message(b))));
        QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 2);
        QCOMPARE(log.count(QStringLiteral("复用 IMAP 会话")), 1);
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 2);

        // Both kept: two more at once need no new login; a third idle one is not kept.
        fx.overlap->arm(2);
        // Now both lines are NOOPs, so the number of created sessions stays at 2.
        QVERIFY(await(bothBodies(fx.service.get(), fx.account, fx.inbox, fx.message(b), fx.message(a))));
        QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 2);
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 2);

        fx.service->cleanupBackgroundTasks(fx.account.id);
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 0);
        // The bracketed reason means "clearing the connection pool"; each of the two idle sessions
        // is closed with it.
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (清理连接池)")), 2);
    }

    void brokenSessionIsDropped_data()
    {
        // Each row sets one of the two flags and so runs one branch of the test, with a user and
        // service of its own.
        QTest::addColumn<bool>("kick");
        QTest::addColumn<bool>("failingOperation");
        QTest::newRow("server ended the idle session") << true << false;
        QTest::newRow("an operation failed on it") << false << true;
    }

    void brokenSessionIsDropped()
    {
        REQUIRE_RIG();
        QFETCH(bool, kick);
        QFETCH(bool, failingOperation);
        Fixture fx(QStringLiteral("poolkick"));
        const quint32 a = fx.append(QStringLiteral("kept"));
        QVERIFY(a > 0);
        LogCapture log;
        QVERIFY(fx.fetch(a, QStringLiteral("Body of kept")));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);

        if (kick) {
            QVERIFY(kickUser(fx.user.address));
            // The next operation finds the connection gone, drops it and runs on a new one.
            QVERIFY(fx.fetch(a, QStringLiteral("Body of kept")));
            // The text says that the idle session is no longer valid. The loss is noticed before
            // the fetch itself runs, so the caller sees a success and not an error.
            QCOMPARE(log.count(QStringLiteral("空闲的 IMAP 会话已失效")), 1);
            QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 2);
            QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);
        }
        if (failingOperation) {
            // A UID the server does not hold: the operation fails and its session goes.
            const auto missing = await(fx.service->fetchMessageBody(fx.account, fx.inbox, fx.message(a + 1000)));
            QVERIFY(!missing.ok());
            // When an operation fails, its name is the reason in brackets. The session is not put
            // back, hence the count of 0 and a second login for the next fetch.
            QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (fetchMessageBody)")), 1);
            QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 0);
            QVERIFY(fx.fetch(a, QStringLiteral("Body of kept")));
            QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 2);
        }
    }

    void idleSessionClosesAfterAMinute()
    {
        REQUIRE_RIG();
        // Created before the fixture, so that the service's pool takes its timers from it and is
        // destroyed first.
        timing::VirtualScheduler virtualTime;
        Fixture fx(QStringLiteral("poolidle"));
        const quint32 a = fx.append(QStringLiteral("idle"));
        QVERIFY(a > 0);
        LogCapture log;
        QVERIFY(fx.fetch(a, QStringLiteral("Body of idle")));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);

        virtualTime.advance(std::chrono::seconds(59));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);
        // Being lent out and given back starts the minute again.
        QVERIFY(fx.fetch(a, QStringLiteral("Body of idle")));
        // 118 virtual seconds have passed since the first fetch, but just 59 since the session was
        // given back. The next second closes it.
        virtualTime.advance(std::chrono::seconds(59));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);
        virtualTime.advance(std::chrono::seconds(1));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 0);
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (空闲超过 60 秒)")), 1);
        // The LOGOUT may go out after advance() has returned, so this check polls in real time
        // while the event loop runs.
        QTRY_COMPARE(fx.sentCount(QStringLiteral(" LOGOUT")), 1);
        QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 1);
    }

    void changedSettingsDropPooledSessions_data()
    {
        QTest::addColumn<bool>("changePassword");
        QTest::newRow("password") << true;
        QTest::newRow("server settings") << false;
    }

    void changedSettingsDropPooledSessions()
    {
        REQUIRE_RIG();
        QFETCH(bool, changePassword);
        Fixture fx(QStringLiteral("poolpass"));
        const quint32 a = fx.append(QStringLiteral("secret"));
        QVERIFY(a > 0);
        LogCapture log;
        QVERIFY(fx.fetch(a, QStringLiteral("Body of secret")));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);

        if (changePassword) {
            // The old login must not answer for the new password: the new one is tried, and fails.
            *fx.password = QStringLiteral("not-the-password");
            // The new password changes the fingerprint, so the idle session is closed and a fresh
            // login is tried, which the server refuses.
            const auto refused = await(fx.service->fetchMessageBody(fx.account, fx.inbox, fx.message(a)));
            QVERIFY(!refused.ok());
            QCOMPARE(refused.error().code(), EmailServiceError::Code::authenticationFailed);
            *fx.password = fx.user.password;
        } else {
            // Same server, user and password, but another port and encryption: these alone must be
            // enough to give up the idle session.
            fx.account.imapPort = qEnvironmentVariableIntValue("ORVELLE_RIG_IMAP_STARTTLS_PORT");
            fx.account.imapEncryption = EmailEncryption::startTLS;
            QVERIFY(fx.fetch(a, QStringLiteral("Body of secret")));
        }
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (账户设置已更改)")), 1);
        QCOMPARE(log.count(QStringLiteral("复用 IMAP 会话")), 0);
        // Checked before the next fetch because the rows differ after it. In the password row the
        // second session is the refused one, so the next fetch opens a third; in the other row it
        // is the STARTTLS session, which the next fetch reuses.
        QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 2);
        QVERIFY(fx.fetch(a, QStringLiteral("Body of secret")));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 1);
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(fx.user.password), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("not-the-password")), qPrintable(line));
        }
    }

    void withoutPoolEveryOperationHasItsOwnSession()
    {
        REQUIRE_RIG();
        RigUser user = newRigUser(QStringLiteral("nopool"));
        EmailService::Options o = rigOptions(user, std::make_shared<FakeStore>());
        // The limit must be set before the service is built, which is why this test doesn't use
        // Fixture. With 0 no session is kept idle, so each one is closed under the name of its
        // operation, even after a success.
        o.pooledSessionsPerAccount = 0;
        EmailService service(o);
        const EmailAccount account = rigAccount(user);
        const EmailFolder inbox = serverFolder(account.id, QStringLiteral("INBOX"), EmailFolderType::inbox);
        const quint32 uid =
            appendMessage(user, QStringLiteral("INBOX"), plainMessage(QStringLiteral("own"), user.address));
        QVERIFY(uid > 0);
        EmailMessage m;
        m.accountId = account.id;
        m.folderId = inbox.id;
        m.uid = uid;
        LogCapture log;
        for (int i = 0; i < 2; ++i)
            QVERIFY(await(service.fetchMessageBody(account, inbox, m)).ok());
        QCOMPARE(log.count(QStringLiteral("创建新的 IMAP 会话")), 2);
        QCOMPARE(log.count(QStringLiteral("断开 IMAP 连接 (fetchMessageBody)")), 2);
        QCOMPARE(service.pooledSessionCount(account.id), 0);
    }

    // Flags set in two mailboxes by turns: each mailbox keeps its own idle session, so no call
    // selects a mailbox again (selecting a large one costs the server time by its size).
    void flagsInTwoMailboxesSelectEachOnce()
    {
        REQUIRE_RIG();
        Fixture fx(QStringLiteral("pooltwo"));
        QVERIFY(createMailbox(fx.user, QStringLiteral("Other-pool")));
        const EmailFolder other = serverFolder(fx.account.id, QStringLiteral("Other-pool"));
        fx.store->folderList.append(other);
        const quint32 a = fx.append(QStringLiteral("here"));
        const quint32 b = appendMessage(fx.user, QStringLiteral("Other-pool"),
                                        plainMessage(QStringLiteral("there"), fx.user.address));
        QVERIFY(a > 0 && b > 0);
        EmailMessage there = fx.message(b);
        // UIDs are counted per mailbox, so a and b may be the same number; the folder id tells the
        // messages apart.
        there.folderId = other.id;
        // Two sessions at once, one in each mailbox.
        QVERIFY(await(bodiesInTwoFolders(fx.service.get(), fx.account, fx.inbox, fx.message(a), other, there)));
        QCOMPARE(fx.service->pooledSessionCount(fx.account.id), 2);
        // Taken after the warm-up, so the check compares against what opening the two mailboxes
        // cost.
        const int selects = fx.sentCount(QStringLiteral(" SELECT "));
        // Read, unread, read: each call asks for the opposite of the one before in its mailbox.
        // Lending simply the newest idle session would hand over the one last used in the other
        // mailbox and force a SELECT at each turn.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(await(fx.service->setReadState(fx.account, fx.inbox, fx.message(a), round % 2 == 0)).ok());
            QVERIFY(await(fx.service->setReadState(fx.account, other, there, round % 2 == 0)).ok());
        }
        QCOMPARE(fx.sentCount(QStringLiteral(" SELECT ")), selects);
    }
};

// The moc include has to follow the class, since a Q_OBJECT class defined in a .cpp file gets its
// meta-object code that way.
ORVELLE_TEST(TestSessionPool)
#include "test_session_pool.moc"
