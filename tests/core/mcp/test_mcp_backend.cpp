// The mail backend of the tools: time limits, body loading through the real mail service against
// the rig (and a server that never answers), and a body load racing a delete.
#include "../transport/service_test_support.h"
#include "database/email_account_row.h"
#include "database/email_folder_row.h"
#include "mcp_test_client.h"
#include "test_env.h"
#include "test_registry.h"

#include "database/email_database.h"
#include "database/email_message_row.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_body_loader.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_mail_rows.h"
#include "mcp/mcp_time_limit.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "transport/email_service.h"

#include <QCoroTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtConcurrent>

using namespace orvelle;
using namespace std::chrono_literals;

namespace {

// Runs a waiting call on a worker while this (main) thread serves the event loop, as in server mode.
template<typename T>
T onWorker(std::function<T()> work)
{
    // The work blocks the pool thread it runs on, so tasks that need this thread's events can go
    // on while it waits. The loop below supplies those events.
    QFuture<T> future = QtConcurrent::run(work);
    // Each round handles pending events for at most 20 ms and then looks at the future again.
    // Calling result() straight away would block this thread and stop its timers and sockets while
    // the worker waits for them.
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The future is finished by now, so result() returns without blocking. It would rethrow an
    // exception that left the work; loadBody catches its own, so its callers here compare plain
    // text.
    return future.result();
}

// Loads the body of `message` through the bridge; the error text, or empty on success.
QString loadBody(const EmailMessage &message, const EmailAccount &account, EmailMessage *loaded = nullptr)
{
    // The message and account are captured by copy, while `loaded` is a pointer into the caller's
    // frame. The worker writes through it, and the caller reads it only after onWorker has
    // returned, so the two threads do not touch it at the same time.
    return onWorker<QString>([=]() -> QString {
        try {
            // The bridge gets a function that makes the task, not a task already started on this
            // worker. It blocks here until the load has ended, one way or the other.
            const EmailMessage m = MCPStdioServer::waitForAsyncTyped<EmailMessage>(
                [=] { return MCPStdioServer::ensureBodyLoaded(message, account); }, 60000);
            if (loaded)
                *loaded = m;
            return QString();
        } catch (...) {
            // Any exception becomes its user-facing text, so a test can compare success, timeout
            // and a missing message with one QCOMPARE. Success is the empty string.
            return MCPStdioServer::describeError(std::current_exception());
        }
    });
}

// Deletes the message's row while its body is being fetched.
class DeletingBackend : public MCPStdioServer::MCPLocalMailBackend
{
public:
    // Id of the message to delete. The test sets it before installing the backend, since the fetch
    // reads it when it starts.
    QUuid victim;
    // Ignores the account, folder and message it is given: it removes the victim's row and then
    // reports a successful fetch. The caller therefore holds a body for a message that vanished
    // between its first read and its write.
    QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount, EmailFolder, EmailMessage) override
    {
        // The job gets its own copy of the id, so it does not reach back into this object when the
        // database runs it.
        const QUuid id = victim;
        auto job = [id](SqliteConnection &db) {
            db.execute(QStringLiteral("DELETE FROM email_messages WHERE id = ?"), {uuid::toText(id)});
        };
        // Waiting for the delete before building the body fixes the order of the race. If the body
        // were returned first, the caller might store it before the row was gone, and the test
        // would pass or fail by chance.
        auto deleting = EmailDatabase::shared().writeAsync(std::move(job));
        co_await deleting;
        EmailBodyContent body;
        body.textBody = QStringLiteral("late");
        // The file name is the mark the test later looks for in email_attachments, to see whether
        // this result was written after all.
        body.attachments = {EmailAttachmentMeta{.partPath = "2", .filename = "late.pdf", .mimeType = "application/pdf", .size = 1}};
        co_return body;
    }
};

// Sleeps first and only then gives the value or throws, so neither outcome can show before `after`
// has passed.
QCoro::Task<int> slowValue(std::chrono::milliseconds after, int value, bool fail)
{
    auto sleeping = QCoro::sleepFor(after);
    co_await sleeping;
    if (fail)
        throw MCPStdioServer::MCPError(QStringLiteral("失败"));
    co_return value;
}

// The outcome as text; never throws (QCoro::waitFor must not see an exception).
QCoro::Task<QString> withinOutcome(std::chrono::milliseconds after, bool fail)
{
    // Folds the three possible ends into one string: a value becomes its digits, an empty optional
    // becomes "none", and an MCPError becomes its description.
    try {
        // The 300 ms limit lies between the delays used by the test rows: 10 ms ends well inside
        // it, 3000 ms well outside.
        auto within = MCPStdioServer::awaitWithin(slowValue(after, 7, fail), 300ms);
        const std::optional<int> v = co_await within;
        co_return v ? QString::number(*v) : QStringLiteral("none");
    } catch (const MCPStdioServer::MCPError &e) {
        co_return e.description();
    }
}

// Seeds account, folder and one unloaded message (with an old attachment row) for `uid`.
EmailMessage seedUnloaded(const EmailAccount &account, const QString &folderName, quint32 uid)
{
    // The folder gets a new id on each call, and the message below refers to it, so both have to
    // be stored together.
    const EmailFolder folder(uuid::create(), account.id, folderName, EmailFolderType::inbox, folderName, 0, 0);
    EmailMessage m({.id = uuid::create(),
                    .accountId = account.id,
                    .folderId = folder.id,
                    .uid = uid,
                    .messageId = QStringLiteral("<body-%1@fixture.example.org>").arg(uid),
                    .subject = QStringLiteral("Body test"),
                    .from = EmailContact(std::nullopt, QStringLiteral("fixture@example.org")),
                    .preview = QStringLiteral("stored preview"),
                    .date = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC),
                    .isBodyLoaded = false});
    // Three names that the fetched message does not use. After a load they tell the outcomes
    // apart: still three rows means nothing was written, while report.pdf and notes.txt mean the
    // list was replaced.
    m.attachments = {EmailAttachment{.filename = QStringLiteral("old-1.bin"), .mimeType = QStringLiteral("application/octet-stream"), .size = 1},
                     EmailAttachment{.filename = QStringLiteral("old-2.bin"), .mimeType = QStringLiteral("application/octet-stream"), .size = 1},
                     EmailAttachment{.filename = QStringLiteral("old-3.bin"), .mimeType = QStringLiteral("application/octet-stream"), .size = 1}};
    // One write call stores the whole set, parents before the rows that carry their ids: account,
    // folder, message, attachments. An account row with the same id is removed first, so the
    // upsert does not build on older values.
    EmailDatabase::shared().write([&](SqliteConnection &db) {
        db.execute(QStringLiteral("DELETE FROM email_accounts WHERE id = ?"), {uuid::toText(account.id)});
        EmailAccountRow::upsert(db, account);
        EmailFolderRow::upsert(db, folder);
        EmailMessageRow::upsert(db, m);
        EmailMessageRow::upsertAttachments(db, m);
    });
    return m;
}

// The first part has no disposition and is the body text. The other two are attachments, and
// notes.txt is also text/plain, so a loader that went by the type alone would confuse it with the
// body. The blank lines between headers and content are part of the format.
const QByteArray kMultipart =
    "From: fixture@example.org\r\nTo: me@example.org\r\nSubject: Body test\r\n"
    "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\nMessage-ID: <body-test@fixture.example.org>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nThe fetched body text.\r\n"
    "--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n"
    "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nnotes\r\n"
    "--b1--\r\n";

} // namespace

// The body tests share one path: seed a row whose body is not loaded, install a backend, run
// loadBody on a worker, then read the row again to see what was kept. The installed backend is
// shared state, so each of these tests takes its own away through a scope guard. The rig test runs
// only where a mail server is configured; the others need just the local database and a loopback
// socket.
class TestMcpBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void awaitWithin_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("expected");
        // Columns are the delay of the inner task, whether it throws, and the text expected from
        // withinOutcome. With 10 ms the task's own value 7 or its error wins; with 3000 ms the 300
        // ms limit wins and the optional comes back empty.
        QTest::newRow("in time") << 10 << false << "7";
        QTest::newRow("error passes through") << 10 << true << "失败";
        QTest::newRow("limit passes first") << 3000 << false << "none";
    }
    void awaitWithin()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, fail);
        QFETCH(QString, expected);
        QElapsedTimer timer;
        timer.start();
        // waitFor runs a local event loop until the task is done, which the sleep and the limit
        // need for their timers.
        const QString outcome = QCoro::waitFor(withinOutcome(std::chrono::milliseconds(delayMs), fail));
        QCOMPARE(outcome, expected);
        // Matters for the 3000 ms row: staying under 2500 ms shows that the wait ended at the
        // limit and did not sit out the inner sleep. The margin above 300 ms leaves room for a
        // slow machine.
        QVERIFY(timer.elapsed() < 2500);
    }

    // A message deleted while its body is on the way must stay deleted, and the caller must be
    // told that it no longer exists.
    void bodyLoadRacingDelete()
    {
        const test::MCPFixture f = test::seedMcpFixture();
        auto backend = std::make_shared<DeletingBackend>();
        backend->victim = f.offer;
        MCPStdioServer::MCPMailBackend::install(backend);
        // A failing QVERIFY or QCOMPARE returns from the test at once. The guard runs on that way
        // out too, so the deleting backend does not stay installed for later tests.
        const auto cleanup = qScopeGuard([] { MCPStdioServer::MCPMailBackend::install(nullptr); });
        // Puts the fixture message into the unloaded state, so the load has to ask the backend for
        // the body.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            db.execute("UPDATE email_messages SET is_body_loaded = 0, text_body = NULL, html_body = NULL WHERE id = ?", {uuid::toText(f.offer)});
        });
        // This copy is read while the row still exists, as a tool would do. The load below works
        // from it after the row has been deleted.
        const EmailMessage before = MCPStdioServer::loadMessage(f.offer);
        QVERIFY(!before.isBodyLoaded);
        QCOMPARE(loadBody(before, MCPStdioServer::loadAccount(f.account)), QString("邮件不存在"));
        // The two counts cover different mistakes: the message row inserted again, and attachment
        // rows written for a message that is gone.
        const auto left = EmailDatabase::shared().read([&](SqliteConnection &db) {
            return qMakePair(db.scalar("SELECT COUNT(*) FROM email_messages WHERE id = ?", {uuid::toText(f.offer)}).toInteger(),
                             db.scalar("SELECT COUNT(*) FROM email_attachments WHERE filename = 'late.pdf'").toInteger());
        });
        QCOMPARE(left, qMakePair(qint64(0), qint64(0))); // the late result was dropped, nothing recreated
    }

    // Two limits are at work: the backend gives up on a body after 300 ms, while the service would
    // end its attempt after 2 s. The test shows that the shorter one answers the caller and that
    // the stored row keeps its old state.
    void bodyFromServerThatNeverAnswers()
    {
        // Accepts the connection and never sends a greeting.
        QTcpServer silent;
        // No port is given, so the system picks a free one; serverPort() below hands it to the
        // account.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        // Runs on this thread while onWorker processes events. The accepted sockets are children
        // of `silent` and stay open until it goes out of scope, so the client sees a live
        // connection without a reply, not a closed one.
        connect(&silent, &QTcpServer::newConnection, this, [&] { held.append(silent.nextPendingConnection()); });

        EmailService::Options options;
        // A fixed password keeps the lookup from failing, so the attempt gets as far as the
        // connection.
        options.passwordProvider = [](const QUuid &) -> Result<std::optional<QString>, QString> {
            return std::optional<QString>(QStringLiteral("pw"));
        };
        options.proxyProvider = [] { return MailProxySettings{}; };
        options.bodyFetchTimeout = 2s; // the service ends its own late attempt soon after
        // Lives to the end of the process: its late task may still be running after the test.
        static EmailService *service = new EmailService(options);
        MCPStdioServer::MCPServiceMailBackend::Limits limits;
        limits.body = 300ms;
        MCPStdioServer::MCPMailBackend::install(
            std::make_shared<MCPStdioServer::MCPServiceMailBackend>(service, limits));
        const auto cleanup = qScopeGuard([] { MCPStdioServer::MCPMailBackend::install(nullptr); });

        // Without encryption the client has no handshake to start and waits for the server's
        // greeting, which does not come. IMAP and SMTP both point to the silent port.
        const EmailAccount account({.id = uuid::create(), .emailAddress = QStringLiteral("silent@example.org"),
                                    .serviceType = EmailServiceType::custom, .imapHost = QStringLiteral("127.0.0.1"),
                                    .imapPort = silent.serverPort(), .imapEncryption = EmailEncryption::none,
                                    .smtpHost = QStringLiteral("127.0.0.1"), .smtpPort = silent.serverPort(),
                                    .smtpEncryption = EmailEncryption::none, .applyPreset = false});
        const EmailMessage message = seedUnloaded(account, QStringLiteral("INBOX"), 5);
        QVERIFY(!MCPStdioServer::loadMessage(message.id).isBodyLoaded);
        QElapsedTimer timer;
        timer.start();
        // The text must be the general timeout message, the one a caller sees for a call that took
        // too long.
        QCOMPARE(loadBody(message, account), MCPStdioServer::asyncTimeoutMessage());
        // 1900 ms lies between the two limits: an answer at about 300 ms passes, one that came
        // from the service's own 2 s limit would not.
        QVERIFY(timer.elapsed() < 1900);
        // A failed load must not leave half a result: the flag is still off and the three old
        // attachments are all there.
        const EmailMessage stored = MCPStdioServer::loadMessage(message.id);
        QVERIFY(!stored.isBodyLoaded);
        QCOMPARE(stored.attachments.size(), 3);
    }

    // The full way against a real IMAP server: append a message, seed a row with the same uid,
    // load the body, then check both the returned message and the stored row.
    void bodyFromRig()
    {
        if (qEnvironmentVariableIsEmpty("ORVELLE_RIG_IMAP_HOST"))
            QSKIP("needs the mail rig (scripts/test-env)");
        const test::RigUser user = test::newRigUser(QStringLiteral("mcpbody"));
        QVERIFY(!user.address.isEmpty());
        // The server assigns the uid. The seeded row takes it over, which lets the fetch find this
        // very message in INBOX.
        const quint32 uid = test::appendMessage(user, QStringLiteral("INBOX"), kMultipart);
        QVERIFY(uid > 0);

        auto store = std::make_shared<test::FakeStore>();
        auto *service = new EmailService(test::rigOptions(user, store)); // outlives any late task
        MCPStdioServer::MCPMailBackend::install(std::make_shared<MCPStdioServer::MCPServiceMailBackend>(service));
        const auto cleanup = qScopeGuard([] { MCPStdioServer::MCPMailBackend::install(nullptr); });

        EmailAccount account = test::rigAccount(user);
        // The id has to be set before seeding, because the folder and message rows copy it from
        // the account.
        account.id = uuid::create();
        const EmailMessage message = seedUnloaded(account, QStringLiteral("INBOX"), uid);
        // A user change made after the tool read the row must survive the body load.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            // `message` was built before this update and does not hold it. A load that wrote the
            // whole message back would undo both values.
            db.execute("UPDATE email_messages SET is_starred = 1, tags = '[\"kept\"]' WHERE id = ?", {uuid::toText(message.id)});
        });
        // One second is taken off so that a cache time with less precision still passes: a start
        // at 10:00:05.7 gives 10:00:04.7, and a stamp cut to 10:00:05 is later than that.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        EmailMessage loaded;
        QCOMPARE(loadBody(message, account, &loaded), QString());
        QVERIFY(loaded.isBodyLoaded);
        QVERIFY(loaded.textBody && loaded.textBody->contains("The fetched body text."));
        QVERIFY(loaded.bodyCachedAt && *loaded.bodyCachedAt >= before);

        const EmailMessage stored = MCPStdioServer::loadMessage(message.id);
        QVERIFY(stored.isBodyLoaded);
        QVERIFY(stored.textBody && stored.textBody->contains("The fetched body text."));
        QStringList names;
        for (const EmailAttachment &a : stored.attachments) {
            names.append(a.filename);
            // The fetch records which attachments exist but saves no files, so there is no local
            // path yet. The part path is what identifies the attachment inside the message on the
            // server.
            QVERIFY(!a.localPath);
            QVERIFY(a.partPath);
        }
        // Sorted because the order of the attachment rows is not what is being checked.
        names.sort();
        QCOMPARE(names, (QStringList{"notes.txt", "report.pdf"})); // the three old rows are gone
        QVERIFY(stored.hasAttachments);
        QCOMPARE(stored.preview, QString("stored preview")); // not produced by the fetch
        QVERIFY(stored.isStarred);
        QCOMPARE(stored.tags, QStringList{"kept"});

        // Loaded now: a second call does not reach the server (the local backend would refuse).
        MCPStdioServer::MCPMailBackend::install(std::make_shared<MCPStdioServer::MCPLocalMailBackend>());
        QCOMPARE(loadBody(stored, account), QString());
    }
};

ORVELLE_TEST(TestMcpBackend)
#include "test_mcp_backend.moc"
