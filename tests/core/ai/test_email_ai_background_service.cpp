// Background tags and priority against the loopback provider and a store on a real database
// file: batches and pauses on virtual time, the refusals of enqueue, privacy at each turn,
// failure counting, stop, what is written back (field by field, never over a deleted row or
// newer user state), the provider's Retry-After, and the receive-pipeline step.
#include "../store/store_fixture.h"
#include "ai/ai_network.h"
#include "ai/ai_receive_pipeline.h"
#include "ai/email_ai_background_service.h"
#include "ai_mail_fixture.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "preferences/user_preferences.h"
#include "test_registry.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

// Drives the background analysis service from outside: each test seeds a Bench, offers messages
// through enqueue(), waits on the provider's request count and on isProcessing(), then checks the
// stored message, the store's loaded list, the failure counts or the log. Request counts run on
// for the whole life of a Bench, so later steps expect the running total. Tests about pauses
// create a VirtualScheduler before the loop starts and move its time with advance(); real waits
// there only give a premature request the chance to show up.
Q_DECLARE_METATYPE(orvelle::test::FakeAIProvider::Mode)

namespace {

// The default answer has both tags and a priority other than normal, so it always gives the
// service something to write. Tests that preset a priority use low, which keeps an old value
// distinguishable from this one.
const QString kHighWithTags = QStringLiteral(R"({"tags":["工作","会议"],"priority":"high"})");

// One account with an inbox, its messages stored and loaded, and the service on the fixture.
struct Bench {
    // Saves the rows first and loads accounts, folders and messages afterwards, because loaded()
    // and the account lookups read what the store has loaded. With the default count of 0 the
    // inbox stays empty. The service is built but not started, so a test can still set delays,
    // modes and preferences.
    explicit Bench(const QString &name, int count = 0) : f(name)
    {
        StoreFixture &s = f.storeFixture();
        account = s.addAccount(true);
        inbox = s.addFolder(account, QStringLiteral("INBOX"), EmailFolderType::inbox);
        for (int i = 0; i < count; ++i) {
            EmailMessage m = StoreFixture::message(account, inbox.id, i);
            m.subject = QStringLiteral("Subject %1").arg(i);
            m.preview = QStringLiteral("Preview %1").arg(i);
            messages.append(m);
        }
        s.saveMany(messages);
        await(s.store().loadAccounts());
        await(s.store().loadFolders());
        await(s.store().loadMessages(inbox.id));
        f.fake.setPieces({kHighWithTags});
        f.fake.setDelayMs(0);
        service = std::make_unique<EmailAIBackgroundService>(&f.ai(), &f.preferences(), &s.store());
    }

    // Returns at once if nothing is being processed, so calling it straight after enqueue() could
    // succeed before the loop has begun. Tests that have just queued mail therefore wait for a
    // request count first.
    bool idle(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return !service->isProcessing(); }, timeoutMs);
    }
    // The loop has finished its batch and sleeps on the virtual clock.
    bool sleeping(timing::VirtualScheduler &clock, int requests)
    {
        // Both halves are needed: the request count is reached while answers may still be on their
        // way, and one pending timer alone does not tell which batch has ended. The count is the
        // total so far, for example 3 after the first batch and 6 after the second.
        return QTest::qWaitFor([&] { return clock.pendingCount() == 1 && f.requestCount() == requests; }, 10000);
    }
    // Loads the message by id through the fixture, whereas loaded() searches the list the store
    // keeps. Checking both shows that a result reached the stored row and the loaded copy.
    std::optional<EmailMessage> row(int i) { return f.storeFixture().load(messages.at(i).id); }
    // Gives a copy, or nullopt if the inbox list lacks the message. Tests dereference it
    // unchecked, so use it that way only for a message that is still loaded.
    std::optional<EmailMessage> loaded(int i)
    {
        for (const EmailMessage &m : f.storeFixture().store().messages().value(inbox.id))
            if (m.id == messages.at(i).id)
                return m;
        return std::nullopt;
    }

    // Declared before the service and therefore destroyed after it: the service is given pointers
    // to the AI object, preferences and store that live in this fixture.
    AIMailFixture f;
    QUuid account;
    EmailFolder inbox;
    // The messages as they were built, never refreshed from the store. Offering them again passes
    // copies without AI tags or priority, whatever has been written to the rows since.
    QList<EmailMessage> messages;
    std::unique_ptr<EmailAIBackgroundService> service;
};

} // namespace

class TestEmailAIBackgroundService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void batchesOfThreeWithPausesBetween();
    void enqueueRefuses_data();
    void enqueueRefuses();
    void privacyAtTheTurn_data();
    void privacyAtTheTurn();
    void twoFailuresThenRefusedUntilReanalyzeAll();
    void reanalyzeAllWithNothingToDoKeepsCounts();
    void stopDuringABatch();
    void writtenFields_data();
    void writtenFields();
    void offeredTwiceIsAnalysedTwice();
    void deletedWhileQueuedStaysDeleted();
    void markedReadDuringAnalysisStaysRead();
    void failedRepliesChangeNothing_data();
    void failedRepliesChangeNothing();
    void busyProviderPausesTheLoop_data();
    void busyProviderPausesTheLoop();
    void retryAfterValues_data();
    void retryAfterValues();
    void receiveStepQueuesNewMail();
    void queueHoldsOnlyWhatIsSent();
};

// Seven messages split into batches of 3, 3 and 1 with two pauses of 300 ms between them, which
// gives the 600 ms of virtual time checked below.
void TestEmailAIBackgroundService::batchesOfThreeWithPausesBetween()
{
    Bench b(QStringLiteral("bg-batches"), 7);
    // It is not handed to the service; its existence is enough for the pauses to land on it, so it
    // has to be in place before the loop first sleeps.
    timing::VirtualScheduler clock;
    b.service->setBatchDelay(300ms);
    QSignalSpy counts(b.service.get(), &EmailAIBackgroundService::processingCountChanged);
    QSignalSpy running(b.service.get(), &EmailAIBackgroundService::isRunningChanged);
    b.service->start();
    QCOMPARE(running.size(), 1);
    QVERIFY(b.service->isRunning());
    b.service->enqueue(b.messages);
    // All seven are still queued here, since the loop takes its first batch only once control is
    // back in the event loop.
    QCOMPARE(b.service->queuedCount(), 7);

    QVERIFY(b.sleeping(clock, 3));
    QCOMPARE(b.service->processingCount(), 3); // kept during the pause
    clock.advance(299ms);
    // Real time for a request sent too early to arrive. Without it the count of 3 could pass
    // simply because nothing had been given a chance to run.
    QTest::qWait(50);
    QCOMPARE(b.f.requestCount(), 3);
    clock.advance(1ms);
    QVERIFY(b.sleeping(clock, 6));
    clock.advance(300ms);
    QVERIFY(b.idle());
    QCOMPARE(b.f.requestCount(), 7);
    QCOMPARE(clock.pendingCount(), 0); // no pause after the last batch
    QCOMPARE(clock.elapsed(), 600ms);

    QList<int> seen;
    for (const QList<QVariant> &args : counts)
        seen << args.at(0).toInt();
    // The signal comes once per batch and once at the end, even if the number is unchanged: the
    // second 3 is the second full batch.
    QCOMPARE(seen, (QList<int>{3, 3, 1, 0}));
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(b.row(i)->aiPriority, EmailPriority::high);
        QCOMPARE(b.row(i)->aiTags, (QStringList{QStringLiteral("工作"), QStringLiteral("会议")}));
        QCOMPARE(b.loaded(i)->aiPriority, EmailPriority::high);
    }
}

void TestEmailAIBackgroundService::enqueueRefuses_data()
{
    QTest::addColumn<QString>("why");
    // The row names are also the switch values in the test body. A name that matches no branch
    // there would offer an ordinary message to a started service, and the check for an empty queue
    // would fail.
    for (const char *why : {"before start", "analysis switched off", "super privacy", "spam", "deleted", "has AI tags",
                            "has AI priority", "private account"})
        QTest::newRow(why) << QString::fromLatin1(why);
}

// Each row breaks one condition and leaves the others acceptable, so a refusal can be traced to
// that condition. Spam, deletion and existing AI values are set only on the offered copy; the
// stored row stays unanalysed.
void TestEmailAIBackgroundService::enqueueRefuses()
{
    QFETCH(QString, why);
    Bench b(QStringLiteral("bg-refuses"), 1);
    EmailMessage m = b.messages.first();
    if (why != QLatin1String("before start"))
        b.service->start();
    if (why == QLatin1String("analysis switched off"))
        b.f.preferences().setBool(Setting::emailAIBackgroundAnalysisEnabled, false);
    if (why == QLatin1String("super privacy"))
        b.f.preferences().setBool(Setting::emailSuperPrivacyMode, true);
    if (why == QLatin1String("spam"))
        m.isSpam = true;
    if (why == QLatin1String("deleted"))
        m.isDeleted = true;
    if (why == QLatin1String("has AI tags"))
        m.aiTags = {QStringLiteral("x")};
    if (why == QLatin1String("has AI priority"))
        m.aiPriority = EmailPriority::low;
    if (why == QLatin1String("private account")) {
        EmailAccount account = *b.f.storeFixture().store().account(b.account);
        account.isPrivacyModeEnabled = true;
        // The change has to be complete before enqueue(), because the offered message itself
        // carries no sign of its account's privacy mode.
        QVERIFY(await(b.f.storeFixture().store().updateAccount(account)).ok());
    }
    b.service->enqueue({m});
    // Checked with no wait in between: the refusal happens inside enqueue(), not later when the
    // loop would pick the message up.
    QCOMPARE(b.service->queuedCount(), 0);
    QTest::qWait(20);
    QVERIFY(!b.service->isProcessing());
    QCOMPARE(b.f.requestCount(), 0);
}

void TestEmailAIBackgroundService::privacyAtTheTurn_data()
{
    QTest::addColumn<bool>("superPrivacy");
    QTest::newRow("super privacy switched on") << true;
    QTest::newRow("account put into privacy mode") << false;
}

// The fourth message is accepted while analysis is allowed, and privacy is switched on during the
// pause before its turn. The total staying at 3 shows that the rule is applied again just before
// sending, not only on entry.
void TestEmailAIBackgroundService::privacyAtTheTurn()
{
    QFETCH(bool, superPrivacy);
    Bench b(QStringLiteral("bg-privacy-turn"), 4);
    timing::VirtualScheduler clock;
    b.service->setBatchDelay(300ms);
    b.service->start();
    b.service->enqueue(b.messages);
    QVERIFY(b.sleeping(clock, 3));
    if (superPrivacy) {
        b.f.preferences().setBool(Setting::emailSuperPrivacyMode, true);
    } else {
        EmailAccount account = *b.f.storeFixture().store().account(b.account);
        account.isPrivacyModeEnabled = true;
        QVERIFY(await(b.f.storeFixture().store().updateAccount(account)).ok());
    }
    clock.advance(300ms);
    QVERIFY(b.idle());
    QCOMPARE(b.f.requestCount(), 3);
    QVERIFY(!b.row(3)->aiPriority);
    // Being skipped for privacy is not a failure, so it uses up none of the message's attempts.
    QCOMPARE(b.service->failureCount(b.messages.at(3).id), 0);
}

// Two failed attempts are the limit for a message. The third offer is refused, and reanalyzeAll()
// both clears the count and queues the message again without a further enqueue().
void TestEmailAIBackgroundService::twoFailuresThenRefusedUntilReanalyzeAll()
{
    Bench b(QStringLiteral("bg-failures"), 1);
    b.service->start();
    b.f.fake.setMode(FakeAIProvider::Mode::internalError);
    StoreLogCapture logs;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        b.service->enqueue(b.messages);
        QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == attempt; }, 10000));
        QVERIFY(b.idle());
        QCOMPARE(b.service->failureCount(b.messages.first().id), attempt);
    }
    // Only the second failure produces the text with 2/2, so one match is expected although two
    // attempts failed.
    QCOMPARE(logs.count(QStringLiteral("⚠️ [AIBackground] 分析失败 (2/2): Subject 0 - ")), 1);
    b.service->enqueue(b.messages);
    QCOMPARE(b.service->queuedCount(), 0);

    b.f.fake.setMode(FakeAIProvider::Mode::normal);
    await(b.service->reanalyzeAll());
    QCOMPARE(b.service->failureCount(b.messages.first().id), 0);
    // Two failed requests plus the one started by reanalyzeAll() make 3.
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 3; }, 10000));
    QVERIFY(b.idle());
    QCOMPARE(b.row(0)->aiPriority, EmailPriority::high);
}

// After one failure the stored row gets a priority, which leaves reanalyzeAll() no unanalysed
// message. The count then stays at 1, in contrast to the previous test, where there was work to do
// and it went back to 0.
void TestEmailAIBackgroundService::reanalyzeAllWithNothingToDoKeepsCounts()
{
    Bench b(QStringLiteral("bg-reanalyze-none"), 1);
    b.service->start();
    b.f.fake.setMode(FakeAIProvider::Mode::internalError);
    EmailMessage offered = b.messages.first();
    // Offered as a copy the store does not hold unanalysed.
    b.service->enqueue({offered});
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 1; }, 10000));
    QVERIFY(b.idle());
    EmailStore::AIFieldChanges analysed;
    analysed.aiPriority = EmailPriority::low;
    QVERIFY(await(b.f.storeFixture().store().updateAIFields(offered.id, analysed)).ok());
    await(b.service->reanalyzeAll());
    QCOMPARE(b.service->failureCount(offered.id), 1);
    QCOMPARE(b.service->queuedCount(), 0);
}

// Stopping empties the queue but does not cut off the batch in progress. Of five messages three
// are already with the provider and get their results; the other two are dropped unsent.
void TestEmailAIBackgroundService::stopDuringABatch()
{
    Bench b(QStringLiteral("bg-stop"), 5);
    b.f.fake.setMode(FakeAIProvider::Mode::slow);
    // The delay holds the answers back, so that stop() is called while the first batch is still
    // waiting for them.
    b.f.fake.setDelayMs(40);
    b.service->start();
    b.service->enqueue(b.messages);
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 3; }, 10000));
    // Created after start(), so it counts only the signal that stop() sends.
    QSignalSpy running(b.service.get(), &EmailAIBackgroundService::isRunningChanged);
    b.service->stop();
    QCOMPARE(running.size(), 1);
    QCOMPARE(b.service->queuedCount(), 0);
    QVERIFY(b.idle());
    QCOMPARE(b.service->processingCount(), 0);
    QCOMPARE(b.f.requestCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(b.row(i)->aiPriority, EmailPriority::high); // the batch under way still wrote
    QVERIFY(!b.row(3)->aiPriority);
}

void TestEmailAIBackgroundService::writtenFields_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<std::optional<EmailPriority>>("priority");
    // No tags together with normal is treated as nothing to say: the priority stays unset instead
    // of becoming normal. Once there is a tag, as in the third row, normal is written as well.
    QTest::newRow("no tags, normal") << R"({"tags":[],"priority":"normal"})" << false << QStringList()
                                     << std::optional<EmailPriority>();
    QTest::newRow("no tags, high") << R"({"tags":[],"priority":"high"})" << true << QStringList()
                                   << std::optional<EmailPriority>(EmailPriority::high);
    QTest::newRow("tags, normal") << R"({"tags":["账单"],"priority":"normal"})" << true
                                  << QStringList{QStringLiteral("账单")}
                                  << std::optional<EmailPriority>(EmailPriority::normal);
    // A readable reply without JSON leaves the message untouched and, as the end of the test
    // checks, is not counted as a failure.
    QTest::newRow("prose, no JSON") << "I cannot tell." << false << QStringList() << std::optional<EmailPriority>();
}

void TestEmailAIBackgroundService::writtenFields()
{
    QFETCH(QString, answer);
    QFETCH(bool, writes);
    QFETCH(QStringList, tags);
    QFETCH(std::optional<EmailPriority>, priority);
    Bench b(QStringLiteral("bg-fields"), 1);
    // Read before the service starts, so that any later write shows as a different value. Scaling
    // by 1000 and casting to an integer makes this a comparison of whole thousandths.
    const double before = b.f.storeFixture().scalar(QStringLiteral("SELECT CAST(updated_at * 1000 AS INTEGER) FROM "
                                                                   "email_messages WHERE id = ?"),
                                                    {uuid::toText(b.messages.first().id)});
    b.f.fake.setPieces({answer});
    b.service->start();
    b.service->enqueue(b.messages);
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 1; }, 10000));
    QVERIFY(b.idle());
    const EmailMessage row = *b.row(0);
    QCOMPARE(row.aiTags, tags);
    QCOMPARE(row.aiPriority, priority);
    QCOMPARE(b.loaded(0)->aiPriority, priority);
    const double after = b.f.storeFixture().scalar(QStringLiteral("SELECT CAST(updated_at * 1000 AS INTEGER) FROM "
                                                                  "email_messages WHERE id = ?"),
                                                   {uuid::toText(b.messages.first().id)});
    // An answer with nothing to store must leave the timestamp alone too, not rewrite the row with
    // equal values.
    QCOMPARE(after != before, writes);
    QCOMPARE(b.service->failureCount(b.messages.first().id), 0);
}

void TestEmailAIBackgroundService::offeredTwiceIsAnalysedTwice()
{
    Bench b(QStringLiteral("bg-twice"), 1);
    b.service->start();
    // Duplicates are not merged, even within one call: the same id takes two places in the queue
    // and costs two requests.
    b.service->enqueue({b.messages.first(), b.messages.first()});
    QCOMPARE(b.service->queuedCount(), 2);
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 2; }, 10000));
    QVERIFY(b.idle());
}

void TestEmailAIBackgroundService::deletedWhileQueuedStaysDeleted()
{
    Bench b(QStringLiteral("bg-deleted"), 4);
    timing::VirtualScheduler clock;
    b.service->setBatchDelay(300ms);
    b.service->start();
    b.service->enqueue(b.messages);
    QVERIFY(b.sleeping(clock, 3));
    const QString id = uuid::toText(b.messages.at(3).id);
    // Deletes directly in the database, past the store and the service, so the queue still holds
    // the message when its turn comes.
    b.f.storeFixture().db().write(
        [&](SqliteConnection &c) { c.execute(QStringLiteral("DELETE FROM email_messages WHERE id = ?"), {id}); });
    StoreLogCapture logs;
    clock.advance(300ms);
    QVERIFY(b.idle());
    // The fourth request is still sent; the missing row is noticed only on writing. The result
    // must then be logged and dropped, since inserting it would bring the deleted message back.
    QCOMPARE(b.f.requestCount(), 4);
    QCOMPARE(b.f.storeFixture().scalar(QStringLiteral("SELECT COUNT(*) FROM email_messages WHERE id = ?"), {id}), 0);
    QCOMPARE(logs.count(QStringLiteral("AI 结果未写入（邮件已不存在）")), 1);
}

// The service was given the message while it was unread. Writing that whole copy back would undo
// the read and starred flags set in the meantime, so only the AI fields may change.
void TestEmailAIBackgroundService::markedReadDuringAnalysisStaysRead()
{
    Bench b(QStringLiteral("bg-read"), 1);
    b.f.fake.setMode(FakeAIProvider::Mode::slow);
    b.f.fake.setDelayMs(60);
    b.service->start();
    b.service->enqueue(b.messages);
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 1; }, 10000));
    EmailMessage read = *b.loaded(0);
    read.isRead = true;
    read.isStarred = true;
    QVERIFY(await(b.f.storeFixture().store().updateMessage(read, EmailStore::UserStateChange::apply)).ok());
    // Guards the order the test depends on: had the answer already been written, the flags would
    // have been set too late to prove anything.
    QVERIFY(b.service->isProcessing()); // the answer is still on its way
    QVERIFY(b.idle());
    const EmailMessage row = *b.row(0);
    QVERIFY(row.isRead);
    QVERIFY(row.isStarred);
    QCOMPARE(row.aiPriority, EmailPriority::high);
    QVERIFY(b.loaded(0)->isRead);
    QCOMPARE(b.loaded(0)->aiPriority, EmailPriority::high);
}

void TestEmailAIBackgroundService::failedRepliesChangeNothing_data()
{
    QTest::addColumn<FakeAIProvider::Mode>("mode");
    QTest::newRow("500") << FakeAIProvider::Mode::internalError;
    QTest::newRow("truncated") << FakeAIProvider::Mode::truncated;
    QTest::newRow("malformed") << FakeAIProvider::Mode::malformed;
}

// Server errors and broken replies each count as one failure and leave tags, priority and
// timestamp as they were. A well-formed reply in plain prose is handled differently, see
// writtenFields.
void TestEmailAIBackgroundService::failedRepliesChangeNothing()
{
    QFETCH(FakeAIProvider::Mode, mode);
    Bench b(QStringLiteral("bg-failed"), 1);
    b.f.fake.setMode(mode);
    b.service->start();
    b.service->enqueue(b.messages);
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 1; }, 10000));
    QVERIFY(b.idle());
    QCOMPARE(b.service->failureCount(b.messages.first().id), 1);
    const EmailMessage row = *b.row(0);
    QVERIFY(!row.aiPriority);
    QVERIFY(row.aiTags.isEmpty());
    QCOMPARE(row.updatedAt, b.messages.first().updatedAt);
}

void TestEmailAIBackgroundService::busyProviderPausesTheLoop_data()
{
    QTest::addColumn<FakeAIProvider::Mode>("mode");
    QTest::newRow("429") << FakeAIProvider::Mode::tooManyRequests;
    QTest::newRow("503") << FakeAIProvider::Mode::serverError;
}

void TestEmailAIBackgroundService::busyProviderPausesTheLoop()
{
    QFETCH(FakeAIProvider::Mode, mode);
    Bench b(QStringLiteral("bg-busy"), 4);
    timing::VirtualScheduler clock;
    b.service->setBatchDelay(300ms);
    b.f.fake.setMode(mode);
    b.f.fake.setRetryAfter("5");
    b.service->start();
    b.service->enqueue(b.messages);
    // All three requests of the batch were refused, yet a single timer is pending and each message
    // has one failure.
    QVERIFY(b.sleeping(clock, 3));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(b.service->failureCount(b.messages.at(i).id), 1);
    b.f.fake.setMode(FakeAIProvider::Mode::normal);
    // Far beyond the 300 ms batch delay and 1 ms short of the 5 s the provider asked for, so the
    // longer wait is the one that governs.
    clock.advance(4999ms);
    QTest::qWait(50);
    QCOMPARE(b.f.requestCount(), 3);
    clock.advance(1ms);
    QVERIFY(b.idle());
    QCOMPARE(b.f.requestCount(), 4);
    QCOMPARE(b.row(3)->aiPriority, EmailPriority::high);

    // A new loop still waits while the pause lasts: the 4th failure's pause is over, a fresh one not.
    b.f.fake.setMode(mode);
    // The queue is empty after this failure, so the loop ends without sleeping and idle() succeeds
    // with the clock standing still. The new 5 s pause outlives that loop.
    b.service->enqueue({b.messages.at(0)});
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 5; }, 10000));
    QVERIFY(b.idle());
    b.f.fake.setMode(FakeAIProvider::Mode::normal);
    // Uses the second message because the first has now failed twice and would be refused. This
    // one has a single failure and is still accepted.
    b.service->enqueue({b.messages.at(1)});
    // The new loop sleeps before its first request, so the total stays at 5 until the 5 s have
    // passed.
    QVERIFY(QTest::qWaitFor([&] { return clock.pendingCount() == 1; }, 10000));
    QCOMPARE(b.f.requestCount(), 5);
    clock.advance(5000ms);
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 6; }, 10000));
    QVERIFY(b.idle());
}

void TestEmailAIBackgroundService::retryAfterValues_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("pauseMs");
    QTest::addColumn<qint64>("slackMs"); // an HTTP date is read against the wall clock, in whole seconds
    // The expected rules: a missing or unreadable value gives 30 s, and a number of seconds is
    // kept within 1 to 300. The test checks that nothing is sent at pauseMs minus slackMs and that
    // the request has gone out by pauseMs.
    QTest::newRow("none") << QByteArray() << qint64(30000) << qint64(1);
    QTest::newRow("0 is raised to 1 s") << QByteArray("0") << qint64(1000) << qint64(1);
    QTest::newRow("12 s") << QByteArray("12") << qint64(12000) << qint64(1);
    QTest::newRow("1000 s is cut to 300 s") << QByteArray("1000") << qint64(300000) << qint64(1);
    QTest::newRow("unreadable") << QByteArray("soon") << qint64(30000) << qint64(1);
    // Nothing may be sent at 15 s and the request must be out by 20 s. The range is needed because
    // the header drops fractions of a second and real time passes before it is read.
    QTest::newRow("HTTP date 20 s ahead") << QByteArray("+20s") << qint64(20000) << qint64(5000);
}

void TestEmailAIBackgroundService::retryAfterValues()
{
    QFETCH(QByteArray, header);
    QFETCH(qint64, pauseMs);
    QFETCH(qint64, slackMs);
    // The date has to be made when the test runs, as a fixed one would soon lie in the past. The C
    // locale supplies the English day and month names that an HTTP date requires.
    if (header == "+20s")
        header = QLocale::c()
                     .toString(QDateTime::currentDateTimeUtc().addSecs(20), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"))
                     .toLatin1() +
            " GMT";
    Bench b(QStringLiteral("bg-retry-after"), 2);
    timing::VirtualScheduler clock;
    // With no batch delay, the wait seen on the clock can only be the provider's pause.
    b.service->setBatchDelay(0ms);
    b.f.fake.setMode(FakeAIProvider::Mode::tooManyRequests);
    b.f.fake.setRetryAfter(header);
    b.service->start();
    b.service->enqueue({b.messages.at(0)});
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 1; }, 10000));
    QVERIFY(b.idle());
    b.f.fake.setMode(FakeAIProvider::Mode::normal);
    b.service->enqueue({b.messages.at(1)});
    QVERIFY(QTest::qWaitFor([&] { return clock.pendingCount() == 1; }, 10000));
    clock.advance(std::chrono::milliseconds(pauseMs - slackMs));
    QTest::qWait(30);
    QCOMPARE(b.f.requestCount(), 1);
    clock.advance(std::chrono::milliseconds(slackMs));
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 2; }, 10000));
    QVERIFY(b.idle());
}

// Two messages come in through the store's own save path, and nothing here calls enqueue(). The
// one that already has a priority is refused by the service, which leaves a single request.
void TestEmailAIBackgroundService::receiveStepQueuesNewMail()
{
    Bench b(QStringLiteral("bg-pipeline"));
    b.service->start();
    EmailStore &store = b.f.storeFixture().store();
    // Stands in for the step that AIReceivePipeline wraps. It marks every message with a category,
    // so the test can tell whether it was still called.
    class Inner : public EmailReceivePipeline
    {
    public:
        QList<EmailMessage> categorizeAll(QList<EmailMessage> messages) override
        {
            for (EmailMessage &m : messages)
                m.aiCategory = EmailCategory::forums;
            return messages;
        }
    };
    store.setReceivePipeline(std::make_shared<AIReceivePipeline>(std::make_shared<Inner>(), b.service.get()));
    EmailMessage fresh = StoreFixture::message(b.account, b.inbox.id, 100, QStringLiteral("<fresh@example.org>"));
    fresh.uid = 7;
    EmailMessage analysed = StoreFixture::message(b.account, b.inbox.id, 200, QStringLiteral("<done@example.org>"));
    analysed.uid = 8;
    analysed.aiPriority = EmailPriority::low;
    const auto saved = await(store.saveFetchedMessages({fresh, analysed}, b.inbox));
    QVERIFY(saved.ok());
    QCOMPARE(saved->size(), 2);
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 1; }, 10000));
    QVERIFY(b.idle());
    QCOMPARE(b.f.requestCount(), 1);
    for (const EmailMessage &m : *saved) {
        const EmailMessage row = *b.f.storeFixture().load(m.id);
        QCOMPARE(row.aiCategory, EmailCategory::forums); // the wrapped step still ran
        QCOMPARE(row.aiPriority,
                 m.messageId == QStringLiteral("<fresh@example.org>") ? EmailPriority::high : EmailPriority::low);
    }
    // Only one request was made, so the last text sent must belong to the fresh message.
    QVERIFY(b.f.lastUserText().contains(fresh.subject));
}

void TestEmailAIBackgroundService::queueHoldsOnlyWhatIsSent()
{
    Bench b(QStringLiteral("bg-queue-entry"), 1);
    timing::VirtualScheduler clock;
    EmailMessage m = b.messages.first();
    QString longPreview;
    // Each emoji is a thumbs-up plus a skin tone: two code points, four UTF-16 units in a QString,
    // but one visible character. The whole preview is 400 characters or 1600 units.
    for (int i = 0; i < 400; ++i)
        longPreview += QStringLiteral("👍🏽");
    m.preview = longPreview;
    m.from = EmailContact(QStringLiteral("Ann"), QStringLiteral("ann@example.org"));
    m.hasAttachments = true;
    m.textBody = QStringLiteral("BODY-NEVER-SENT");
    b.service->start();
    b.service->enqueue({m});
    QVERIFY(QTest::qWaitFor([&] { return b.f.requestCount() == 1; }, 10000));
    QVERIFY(b.idle());
    const QString sent = b.f.lastUserText();
    QVERIFY(!sent.contains(QStringLiteral("BODY-NEVER-SENT")));
    QVERIFY(sent.contains(QStringLiteral("Ann <ann@example.org>")));
    // The preview is cut after 300 visible characters, here 1200 units, and no emoji is split.
    // Counting units instead would keep only 75 of them. The next line makes sure the 301st is
    // gone.
    QVERIFY(sent.contains(longPreview.left(300 * 4)));
    QVERIFY(!sent.contains(longPreview.left(301 * 4)));
}

ORVELLE_TEST(TestEmailAIBackgroundService)
#include "test_email_ai_background_service.moc"
