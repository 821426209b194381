// The action tools in-process over fake mail and store backends: the failures the rig cannot
// produce on demand (every folder failing, a step failing after the server accepted the mail).
#include "database/account_sync_lock.h"
#include "database/email_account_row.h"
#include "database/email_database.h"
#include "database/email_folder_row.h"
#include "database/email_message_row.h"
#include "mcp/mcp_async_bridge.h"
#include "mcp/mcp_draft_send_tools.h"
#include "mcp/mcp_error.h"
#include "mcp/mcp_mail_backend.h"
#include "mcp/mcp_pending_work.h"
#include "mcp/mcp_send_tools.h"
#include "mcp/mcp_store_backend.h"
#include "mcp/mcp_sync_tools.h"
#include "platform/timing.h"
#include "platform/uuid.h"
#include "store/email_store.h"
#include "test_registry.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using namespace orvelle;

namespace {

// The result of a tool call: value on success, or a null value with the message in error. An empty
// error means that the call succeeded.
struct Outcome {
    QJsonValue value;
    QString error;
};

// QCoro's waitFor never returns for a task that throws: catch inside.
QCoro::Task<Outcome> settle(QCoro::Task<QJsonValue> task)
{
    try {
        QJsonValue value = co_await task;
        co_return Outcome{value, QString()};
    } catch (...) {
        // The exception is turned into text inside the handler, where std::current_exception()
        // still refers to it. Tests then compare messages and need no exception types.
        co_return Outcome{QJsonValue(), MCPStdioServer::describeError(std::current_exception())};
    }
}

// Blocks until the task has finished, but runs an event loop meanwhile. Timers a test started
// beforehand therefore fire during the call, and the tests with a second sync rely on that.
Outcome run(QCoro::Task<QJsonValue> task)
{
    return QCoro::waitFor(settle(std::move(task)));
}

// Stands in for the mail server. It counts the syncs and sends it is asked for, and it can fail
// chosen folders or keep a sync waiting.
class FakeMail : public MCPStdioServer::MCPMailBackend
{
public:
    // Matched against the folder's name, not its path.
    QStringList failingFolders;
    int syncs = 0;
    int sends = 0;
    // Stays -1 until a sync reaches the backend, which lets a test prove that none did.
    int lastLimit = -1;
    // Each folder's sync waits while set; shared, so that a sync still waiting never reads a
    // backend the next test replaced.
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);

    QCoro::Task<EmailBodyContent> fetchMessageBody(EmailAccount, EmailFolder, EmailMessage) override
    {
        co_return EmailBodyContent{};
    }
    QCoro::Task<void> saveDraft(MCPStdioServer::MCPDraftContent) override { co_return; }
    QCoro::Task<MCPStdioServer::MCPSyncOutcome> syncMessages(EmailAccount, EmailFolder folder, int limit) override
    {
        // Recorded before any waiting, so a test can see that a sync has begun while it is still
        // held.
        lastLimit = limit;
        ++syncs;
        // What the sync needs is copied into locals before the first co_await. After that the
        // coroutine may run on past the life of this object, so it must not touch a member again.
        const bool fails = failingFolders.contains(folder.name);
        const std::shared_ptr<std::atomic<bool>> wait = held;
        // Looks at the flag every 20 ms and gives the event loop back in between.
        while (wait->load())
            co_await timing::sleepFor(std::chrono::milliseconds(20));
        // The folder's name is part of the message, so a test can tell which failure belongs to
        // which folder.
        if (fails)
            throw MCPStdioServer::MCPError(QStringLiteral("连接失败: ") + folder.name);
        co_return MCPStdioServer::MCPSyncOutcome();
    }
    QCoro::Task<void> sendMessage(EmailAccount, EmailSendRequest) override
    {
        ++sends;
        co_return;
    }
};

// Stands in for the local store. Fetched messages come back unchanged, nothing is written to the
// database, and two of the steps can be made to fail.
class FakeStore : public MCPStdioServer::MCPStoreBackend
{
public:
    bool failSentFolder = false;
    bool failDelete = false;

    QCoro::Task<void> findOrMergeFolder(EmailFolder) override { co_return; }
    QCoro::Task<QList<EmailMessage>> saveFetchedMessages(QList<EmailMessage> messages, EmailFolder) override
    {
        co_return messages;
    }
    // Stands for a local step that comes after the server has taken the mail. On success it
    // returns a new folder with the local path, but does not save a row for it.
    QCoro::Task<EmailFolder> ensureLocalSentFolder(QUuid accountId) override
    {
        if (failSentFolder)
            throw MCPStdioServer::MCPError(QStringLiteral("磁盘已满"));
        co_return EmailFolder(uuid::create(), accountId, QStringLiteral("Sent"), EmailFolderType::sent,
                              EmailStore::localSentFolderPath, 0, 0);
    }
    // Even when it succeeds this leaves the draft's row alone, so a test cannot take the row's
    // absence as proof of the call.
    QCoro::Task<void> deleteDraft(QUuid) override
    {
        if (failDelete)
            throw MCPStdioServer::MCPError(QStringLiteral("数据库已锁定"));
        co_return;
    }
};

} // namespace

// Each test calls a tool with JSON arguments through run() and then looks at three things: the
// answer, the counters of the fakes, and what AccountSyncLock recorded for the account.
class TestMcpActionFaults : public QObject
{
    Q_OBJECT

    std::shared_ptr<MCPStdioServer::MCPMailBackend> m_previousMail;
    std::shared_ptr<MCPStdioServer::MCPStoreBackend> m_previousStore;
    std::shared_ptr<FakeMail> m_mail;
    std::shared_ptr<FakeStore> m_store;
    EmailAccount m_account;

private Q_SLOTS:
    // The backends are installed for the whole process, so those in place before are kept and put
    // back at the end. Otherwise later tests would run on these fakes.
    void initTestCase()
    {
        m_previousMail = MCPStdioServer::MCPMailBackend::current();
        m_previousStore = MCPStdioServer::MCPStoreBackend::current();
    }
    void cleanupTestCase()
    {
        MCPStdioServer::MCPMailBackend::install(m_previousMail);
        MCPStdioServer::MCPStoreBackend::install(m_previousStore);
    }

    // Qt Test calls this before each data row as well as each test, so counters, failures and
    // database rows do not carry over.
    void init()
    {
        // New objects instead of reset ones: a sync left over from the row before may still hold
        // the old flag, and must not count here.
        m_mail = std::make_shared<FakeMail>();
        m_store = std::make_shared<FakeStore>();
        MCPStdioServer::MCPMailBackend::install(m_mail);
        MCPStdioServer::MCPStoreBackend::install(m_store);
        m_account = EmailAccount({.emailAddress = QStringLiteral("me@example.org"), .applyPreset = false});
        m_account.isEnabled = true;
        // One enabled account with two folders, INBOX and Archive. The tests build on that number:
        // a whole sync makes two backend calls and lists two folders.
        EmailDatabase::shared().write([this](SqliteConnection &db) {
            // Attachments and messages go before the folders and accounts they belong to.
            for (const char *table : {"email_attachments", "email_messages", "email_folders", "email_accounts"})
                db.execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
            EmailAccountRow::upsert(db, m_account);
            EmailFolderRow::upsert(db,
                                   EmailFolder(uuid::create(), m_account.id, QStringLiteral("INBOX"),
                                               EmailFolderType::inbox, QStringLiteral("INBOX"), 0, 0));
            EmailFolderRow::upsert(db,
                                   EmailFolder(uuid::create(), m_account.id, QStringLiteral("Archive"),
                                               EmailFolderType::archive, QStringLiteral("Archive"), 0, 0));
        });
    }

    // With two folders, none, one or both failing covers the three outcomes: synced, partial, or
    // an error for the call.
    void syncAccountStatus_data()
    {
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QString>("status"); // empty: the call fails
        QTest::newRow("all synced") << QStringList() << QStringLiteral("synced");
        QTest::newRow("one failed") << QStringList{QStringLiteral("Archive")} << QStringLiteral("partial");
        QTest::newRow("every folder failed") << QStringList{QStringLiteral("Archive"), QStringLiteral("INBOX")} << QString();
    }
    void syncAccountStatus()
    {
        QFETCH(QStringList, failing);
        QFETCH(QString, status);
        m_mail->failingFolders = failing;
        const Outcome out = run(MCPStdioServer::syncAccountTool({{QStringLiteral("accountId"), uuid::toText(m_account.id)}}));
        if (status.isEmpty()) {
            // An error for the whole call names each folder with its own reason, as in "INBOX:
            // 连接失败: INBOX", where the first name comes from the tool and the last from the fake.
            // The order of the folders is left open.
            QVERIFY2(out.error.startsWith(QStringLiteral("所有文件夹同步失败: ")), qPrintable(out.error));
            QVERIFY(out.error.contains(QStringLiteral("INBOX: 连接失败: INBOX")));
            QVERIFY(out.error.contains(QStringLiteral("Archive: 连接失败: Archive")));
            return;
        }
        QCOMPARE(out.error, QString());
        QCOMPARE(out.value.toObject().value(QStringLiteral("status")).toString(), status);
        // A partial result still has an entry for both folders, the failed one included.
        QCOMPARE(out.value.toObject().value(QStringLiteral("folders")).toArray().size(), 2);
    }

    // Only a call over every folder may stand for the window's Sync that waits for it.
    void onlyAWholeSyncCanBeJoined_data()
    {
        QTest::addColumn<bool>("inboxOnly");
        QTest::newRow("every folder") << false;
        QTest::newRow("the inbox only") << true;
    }
    void onlyAWholeSyncCanBeJoined()
    {
        QFETCH(bool, inboxOnly);
        const Outcome out = run(MCPStdioServer::syncAccountTool(
            {{QStringLiteral("accountId"), uuid::toText(m_account.id)}, {QStringLiteral("inboxOnly"), inboxOnly}}));
        QCOMPARE(out.error, QString());
        QCOMPARE(out.value.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        // Both rows answer "synced", so the status cannot tell them apart. The difference is in
        // the lock's record: an inbox-only call must not leave a success there, or a waiting sync
        // of all folders would take it for its own.
        QCOMPARE(AccountSyncLock::lastSucceeded(EmailDatabase::shared().path(), m_account.id), !inboxOnly);
    }

    void syncAccountJoinsAnotherSync_data()
    {
        QTest::addColumn<bool>("ends");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("the other sync succeeds") << true << true;
        QTest::newRow("the other sync fails") << true << false;
        QTest::newRow("the other sync outlasts the call's limit") << false << false;
    }
    // Another sync holds the account: the call syncs nothing itself; it answers as that sync
    // ends, with what it stored, or fails naming it once the call's limit is near. After a sync
    // there that failed, it syncs itself.
    void syncAccountJoinsAnotherSync()
    {
        QFETCH(bool, ends);
        QFETCH(bool, succeeds);
        // init() gives the inbox a new id each time, so it is looked up by its path.
        const QUuid inbox = EmailDatabase::shared().read([this](SqliteConnection &db) {
            return uuid::parse(
                       db.scalar(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND path = 'INBOX'"),
                                 {uuid::toText(m_account.id)})
                           .toText())
                .value_or(QUuid());
        });
        // Stores a message straight into the inbox, as the other sync would, without going through
        // the fake backend.
        const auto stored = [&](quint32 uid) {
            EmailMessage m({.accountId = m_account.id,
                            .folderId = inbox,
                            .uid = uid,
                            .messageId = QStringLiteral("<m%1@example.org>").arg(uid),
                            .subject = QStringLiteral("Stored %1").arg(uid)});
            EmailDatabase::shared().write([&](SqliteConnection &db) { EmailMessageRow::upsert(db, m); });
        };
        // Present before the call starts, so it must not be counted as something the other sync
        // brought in.
        stored(1);
        const int previousLimit = MCPStdioServer::asyncTimeoutMs();
        // Two seconds keep the time-out row short. The guard puts the old limit back even when a
        // failed check returns from the test early.
        MCPStdioServer::setAsyncTimeoutMs(2000);
        const auto restore = qScopeGuard([previousLimit] { MCPStdioServer::setAsyncTimeoutMs(previousLimit); });
        // Held through a pointer so that the timer can release it by destroying it. A second lock
        // object in this same process counts as another holder, so no child process is needed.
        auto other = std::make_unique<AccountSyncLock>(EmailDatabase::shared().path(), m_account.id);
        QCOMPARE(other->tryTake(), AccountSyncLock::Take::taken);
        // Fires inside the event loop of run(), half a second into the call. Messages 2 to 4
        // arrive first and the lock goes last, so the waiting call finds them stored once it can
        // go on.
        if (ends)
            QTimer::singleShot(500, [&] {
                for (quint32 uid = 2; uid <= 4; ++uid)
                    stored(uid);
                // Success has to be recorded while the lock is still held. Releasing it without
                // this mark counts as a failed sync.
                if (succeeds)
                    other->markSucceeded(AccountSyncLock::Reach{200, std::nullopt});
                other.reset();
            });
        QElapsedTimer timer;
        timer.start();
        const Outcome out =
            run(MCPStdioServer::syncAccountTool({{QStringLiteral("accountId"), uuid::toText(m_account.id)}}));
        // Nothing can be taken over from a failed sync, so the call does the work itself: one
        // backend call for each of the two folders.
        if (ends && !succeeds) {
            QCOMPARE(out.error, QString());
            QCOMPARE(m_mail->syncs, 2);
            return;
        }
        QCOMPARE(m_mail->syncs, 0);
        if (!ends) {
            // The call gives up shortly before its own limit, so that it can answer with this
            // message instead of the general time-out. Measured against 2000 ms, the answer has to
            // come after 1800 ms and before 3000 ms.
            QVERIFY2(timer.elapsed() >= 1800 && timer.elapsed() < 2000 + 1000,
                     qPrintable(QString::number(timer.elapsed())));
            // The holder named is this very process, because the test took the lock itself. The
            // wait is given in whole seconds, so just under 2 seconds reads as 1.
            QCOMPARE(out.error,
                     QStringLiteral("此账号正由另一个进程同步（pid %1, %2），等待 1 秒后仍未结束，请稍后再试")
                         .arg(QCoreApplication::applicationPid())
                         .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
            return;
        }
        QCOMPARE(out.error, QString());
        const QJsonObject result = out.value.toObject();
        QCOMPARE(result.value(QStringLiteral("accountId")).toString(), uuid::toText(m_account.id));
        QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        const QJsonArray folders = result.value(QStringLiteral("folders")).toArray();
        QCOMPARE(folders.size(), 2);
        for (const QJsonValue &v : folders) {
            const QJsonObject entry = v.toObject();
            const bool isInbox = entry.value(QStringLiteral("folder")).toString() == QLatin1String("INBOX");
            QCOMPARE(entry.value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
            // The inbox holds four messages by now, but only numbers 2 to 4 came during the wait,
            // so both counts are 3. Nothing arrived for Archive, which reports 0.
            QCOMPARE(entry.value(QStringLiteral("messageCount")).toInt(), isInbox ? 3 : 0);
            QCOMPARE(entry.value(QStringLiteral("newMessageCount")).toInt(), isInbox ? 3 : 0);
        }
    }

    // Looks the inbox up by account and path, since init() creates it with a new id. Gives a null
    // id when there is no such row.
    QUuid inboxId() const
    {
        return EmailDatabase::shared().read([this](SqliteConnection &db) {
            return uuid::parse(
                       db.scalar(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND path = 'INBOX'"),
                                 {uuid::toText(m_account.id)})
                           .toText())
                .value_or(QUuid());
        });
    }

    // Unlike for sync_account, the first two rows expect the same result: the folder is synced by
    // the call itself once the other sync is over.
    void syncFolderWaitsForAnotherSync_data()
    {
        QTest::addColumn<bool>("ends");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("the other sync of the account succeeds") << true << true;
        QTest::newRow("the other sync fails") << true << false;
        QTest::newRow("the other sync outlasts the call's limit") << false << false;
    }
    // Another sync holds the account: the folder is not synced beside it. Once it ended the call
    // syncs the folder itself, whatever that sync did; it fails naming it near the call's limit.
    void syncFolderWaitsForAnotherSync()
    {
        QFETCH(bool, ends);
        QFETCH(bool, succeeds);
        const int previousLimit = MCPStdioServer::asyncTimeoutMs();
        MCPStdioServer::setAsyncTimeoutMs(2000);
        const auto restore = qScopeGuard([previousLimit] { MCPStdioServer::setAsyncTimeoutMs(previousLimit); });
        auto other = std::make_unique<AccountSyncLock>(EmailDatabase::shared().path(), m_account.id);
        QCOMPARE(other->tryTake(), AccountSyncLock::Take::taken);
        // -1 shows that the timer never fired, which would otherwise look like a correct 0.
        int syncsWhileHeld = -1;
        if (ends)
            QTimer::singleShot(500, [&] {
                // Read just before the lock is released: at this moment the call must still be
                // waiting and must not have touched the backend.
                syncsWhileHeld = m_mail->syncs;
                if (succeeds)
                    other->markSucceeded(AccountSyncLock::Reach{1000, std::nullopt});
                other.reset();
            });
        QElapsedTimer timer;
        timer.start();
        const Outcome out =
            run(MCPStdioServer::syncFolderTool({{QStringLiteral("folderId"), uuid::toText(inboxId())}}));
        if (!ends) {
            // The call gave up while waiting, so the folder was not synced at all.
            QCOMPARE(m_mail->syncs, 0);
            QVERIFY2(timer.elapsed() >= 1800 && timer.elapsed() < 2000 + 1000,
                     qPrintable(QString::number(timer.elapsed())));
            QCOMPARE(out.error,
                     QStringLiteral("此账号正由另一个进程同步（pid %1, %2），等待 1 秒后仍未结束，请稍后再试")
                         .arg(QCoreApplication::applicationPid())
                         .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
            return;
        }
        QCOMPARE(out.error, QString());
        QCOMPARE(syncsWhileHeld, 0);
        // Exactly one sync, also after the other one succeeded. A folder call does not take over
        // the result of an account sync.
        QCOMPARE(m_mail->syncs, 1);
        // The lock is released after 500 ms; the lower bound of 450 leaves some room for the
        // timer's accuracy.
        QVERIFY2(timer.elapsed() >= 450, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(out.value.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
        // A folder's sync is never one a whole sync may stand on.
        QCOMPARE(AccountSyncLock::lastOutcome(EmailDatabase::shared().path(), m_account.id).state,
                 AccountSyncLock::Outcome::State::partial);
    }

    // Two tools, each once with the process living on and once with it ending while the sync still
    // runs.
    void syncHoldsTheAccountUntilItsWorkEnds_data()
    {
        QTest::addColumn<bool>("wholeAccount");
        QTest::addColumn<bool>("processEnds");
        QTest::newRow("sync_folder") << false << false;
        QTest::newRow("sync_account") << true << false;
        QTest::newRow("sync_folder, the process ends first") << false << true;
        QTest::newRow("sync_account, the process ends first") << true << true;
    }
    // A sync whose call answered at its time limit goes on: it holds the account until its work
    // ends, counting as the process's pending work, and then leaves its outcome. A process that
    // ends before it gives the account up, recorded as failed.
    void syncHoldsTheAccountUntilItsWorkEnds()
    {
        QFETCH(bool, wholeAccount);
        QFETCH(bool, processEnds);
        const QString db = EmailDatabase::shared().path();
        const QJsonObject arguments = wholeAccount
            ? QJsonObject{{QStringLiteral("accountId"), uuid::toText(m_account.id)}}
            : QJsonObject{{QStringLiteral("folderId"), uuid::toText(inboxId())}};
        // From here on the fake keeps a sync waiting, so the call is sure to run into its time
        // limit.
        m_mail->held->store(true);
        // Lets the sync go even if a check fails and returns early; it would otherwise poll
        // without end. The guard holds its own reference to the flag, which stays valid after
        // init() has replaced the backend.
        const auto letGo = qScopeGuard([held = m_mail->held] { held->store(false); });
        // Compared with later counts as a difference, since work from earlier tests may still be
        // counted.
        const int pendingBefore = MCPStdioServer::pendingWork::count();
        QString error;
        try {
            // The 300 ms limit ends the wait but not the work: the call throws the time-out
            // message while the sync goes on behind it.
            MCPStdioServer::waitForAsync(
                [wholeAccount, arguments] {
                    return wholeAccount ? MCPStdioServer::syncAccountTool(arguments)
                                        : MCPStdioServer::syncFolderTool(arguments);
                },
                300);
        } catch (...) {
            error = MCPStdioServer::describeError(std::current_exception());
        }
        QCOMPARE(error, MCPStdioServer::asyncTimeoutMessage());
        // Shows that the work had reached the backend when the call gave up. The exact number is
        // left open, as it depends on how an account's folders are scheduled.
        QVERIFY(m_mail->syncs > 0);
        // A second lock on the same account, used only to ask whether it is free. tryTake()
        // answers at once and does not wait.
        AccountSyncLock probe(db, m_account.id);
        QCOMPARE(probe.tryTake(), AccountSyncLock::Take::heldElsewhere);
        // One call counts as one piece of pending work, also when it covers both folders.
        QCOMPARE(MCPStdioServer::pendingWork::count(), pendingBefore + 1);
        // Asked again after a while, because a release that followed the time-out with some delay
        // would slip past the first check.
        QTest::qWait(300);
        QCOMPARE(probe.tryTake(), AccountSyncLock::Take::heldElsewhere);
        using S = AccountSyncLock::Outcome::State;
        if (processEnds) {
            // Stands in for the end of the process. The account is given up at once and recorded
            // as failed, although the fake sync is still waiting.
            AccountSyncLock::releaseEveryHeld();
            QCOMPARE(AccountSyncLock::lastOutcome(db, m_account.id).state, S::failed);
        }
        m_mail->held->store(false);
        // Keeps the event loop running until the sync has finished, for up to 5 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(MCPStdioServer::pendingWork::count(), pendingBefore, 5000);
        const AccountSyncLock::Outcome outcome = AccountSyncLock::lastOutcome(db, m_account.id);
        // After the process's end the late finish must not replace "failed" with a success.
        // Otherwise a whole account leaves ok and a single folder leaves partial.
        QCOMPARE(outcome.state, processEnds ? S::failed : wholeAccount ? S::ok : S::partial);
        // Free now: the probe that was refused twice gets the lock.
        QCOMPARE(probe.tryTake(), AccountSyncLock::Take::taken);
    }

    // The limit is held between 1 and 1000, so 0 and -5 become 1 and 5000 becomes 1000. A missing
    // limit gives 200, and so does a string: "10" is not read as a number.
    void syncFolderArguments_data()
    {
        QTest::addColumn<QJsonValue>("limit");
        QTest::addColumn<int>("used");
        QTest::newRow("absent") << QJsonValue() << 200;
        QTest::newRow("zero") << QJsonValue(0) << 1;
        QTest::newRow("negative") << QJsonValue(-5) << 1;
        QTest::newRow("too large") << QJsonValue(5000) << 1000;
        QTest::newRow("a string") << QJsonValue(QStringLiteral("10")) << 200;
    }
    void syncFolderArguments()
    {
        QFETCH(QJsonValue, limit);
        QFETCH(int, used);
        const QUuid inbox = EmailDatabase::shared().read([this](SqliteConnection &db) {
            return uuid::parse(db.scalar(QStringLiteral("SELECT id FROM email_folders WHERE account_id = ? AND path = 'INBOX'"),
                                         {uuid::toText(m_account.id)}).toText()).value_or(QUuid());
        });
        QJsonObject arguments{{QStringLiteral("folderId"), uuid::toText(inbox)}};
        // The null value marks the row without a limit. The key is then left out altogether, so
        // that the default is tested and not the handling of null.
        if (!limit.isUndefined() && !limit.isNull())
            arguments.insert(QStringLiteral("limit"), limit);
        const Outcome out = run(MCPStdioServer::syncFolderTool(arguments));
        QCOMPARE(out.error, QString());
        // Checked at the backend, because the answer does not have to show which limit was used.
        QCOMPARE(m_mail->lastLimit, used);
        QCOMPARE(out.value.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("synced"));
    }

    void syncRefusals()
    {
        const QUuid localSent = uuid::create();
        m_account.isEnabled = false;
        // The account is both disabled and given a local folder, so the first call below has two
        // reasons to be refused.
        EmailDatabase::shared().write([&](SqliteConnection &db) {
            EmailAccountRow::upsert(db, m_account);
            EmailFolderRow::upsert(db,
                                   EmailFolder(localSent, m_account.id, QStringLiteral("Sent"), EmailFolderType::sent,
                                               EmailStore::localSentFolderPath, 0, 0));
        });
        Outcome out = run(MCPStdioServer::syncFolderTool({{QStringLiteral("folderId"), uuid::toText(localSent)}}));
        // The account is disabled too, so this message shows that the folder's kind is checked
        // before the account's state.
        QCOMPARE(out.error, QStringLiteral("本地虚拟文件夹不能执行 IMAP 同步"));
        out = run(MCPStdioServer::syncAccountTool({{QStringLiteral("accountId"), uuid::toText(m_account.id)}}));
        QCOMPARE(out.error, QStringLiteral("邮箱账号已停用"));
        out = run(MCPStdioServer::syncFolderTool({{QStringLiteral("folderId"), QStringLiteral("not-a-uuid")}}));
        // Text that is not a UUID gets the same message as a missing argument, with the argument's
        // name in it.
        QCOMPARE(out.error, QStringLiteral("无效或缺少参数: folderId"));
        // None of the three refused calls got as far as the backend.
        QCOMPARE(m_mail->lastLimit, -1);
    }

    // Once the server has accepted the mail, a local failure must not turn into an error, because
    // a caller that sees an error may send the mail again. The call reports "sent" and puts the
    // failure among the warnings.
    void failureAfterAcceptanceIsAWarning()
    {
        m_store->failSentFolder = true;
        const Outcome out = run(MCPStdioServer::sendMessageTool({{QStringLiteral("accountId"), uuid::toText(m_account.id)},
                                                                 {QStringLiteral("to"), QStringLiteral("ann@example.org")},
                                                                 {QStringLiteral("subject"), QStringLiteral("Hi")}}));
        QCOMPARE(out.error, QString());
        const QJsonObject result = out.value.toObject();
        QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("sent"));
        QCOMPARE(result.value(QStringLiteral("smtpAccepted")).toBool(), true);
        // No local copy could be stored, so there is no id to report. An absent key and an empty
        // string both pass here.
        QCOMPARE(result.value(QStringLiteral("localMessageId")).toString(), QString());
        const QJsonArray warnings = result.value(QStringLiteral("warnings")).toArray();
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.at(0).toString().contains(QStringLiteral("磁盘已满")));
        // The local failure must not lead to another try at sending.
        QCOMPARE(m_mail->sends, 1);
    }

    void draftIsSentOnceEvenWhenItsDeletionFails()
    {
        EmailMessage draft;
        draft.accountId = m_account.id;
        draft.isDraft = true;
        draft.subject = QStringLiteral("Plan");
        draft.to = {EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"))};
        draft.textBody = QStringLiteral("text");
        EmailDatabase::shared().write([&draft](SqliteConnection &db) { EmailMessageRow::upsert(db, draft); });
        // The mail goes out but the draft's removal fails, so a second call could find the draft
        // and send it again.
        m_store->failDelete = true;
        const QJsonObject arguments{{QStringLiteral("draftId"), uuid::toText(draft.id)}};

        const Outcome first = run(MCPStdioServer::sendDraftTool(arguments));
        QCOMPARE(first.error, QString());
        QCOMPARE(first.value.toObject().value(QStringLiteral("draftId")).toString(), uuid::toText(draft.id));
        QCOMPARE(first.value.toObject().value(QStringLiteral("to")).toArray(), QJsonArray{QStringLiteral("ann@example.org")});
        // The failed removal shows as the only warning, next to an otherwise normal result.
        QCOMPARE(first.value.toObject().value(QStringLiteral("warnings")).toArray().size(), 1);

        const Outcome second = run(MCPStdioServer::sendDraftTool(arguments));
        // The fake store removed nothing, so this refusal must rest on something the first call
        // did to the draft itself apart from that deletion.
        QCOMPARE(second.error, QStringLiteral("草稿不存在"));
        QCOMPARE(m_mail->sends, 1);
    }

    void disabledAccountSendsNothing()
    {
        m_account.isEnabled = false;
        // The tool is given only the account's id, so the changed flag has to be in the database
        // to be seen.
        EmailDatabase::shared().write([this](SqliteConnection &db) { EmailAccountRow::upsert(db, m_account); });
        const Outcome out = run(MCPStdioServer::sendMessageTool({{QStringLiteral("accountId"), uuid::toText(m_account.id)},
                                                                 {QStringLiteral("to"), QStringLiteral("ann@example.org")}}));
        QCOMPARE(out.error, QStringLiteral("邮箱账号已停用"));
        // The refusal comes before the backend is asked, so no mail can have left.
        QCOMPARE(m_mail->sends, 0);
    }
};

// As the class with Q_OBJECT lives in this .cpp, its generated code can only be included below the
// definition.
ORVELLE_TEST(TestMcpActionFaults)
#include "test_mcp_action_faults.moc"
