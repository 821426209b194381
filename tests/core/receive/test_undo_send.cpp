/*
 * Drives the undo-send queue through countdown, undo, draft replacement, failure and flush, mostly
 * on a virtual clock. The fixture's schedule() queues a message, advancing the scheduler lets the
 * countdown run, and the manager then calls lambdas that record what started, succeeded or failed.
 * The tests read those lists to learn what was sent and at which virtual millisecond. The last
 * test repeats the basic path in real time.
 */
#include "platform/clock.h"
#include "platform/uuid.h"
#include "platform/virtual_scheduler.h"
#include "receive/undo_send_manager.h"
#include "test_registry.h"

#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

using namespace orvelle;
using namespace std::chrono_literals;

namespace {

struct Sent {
    QString subject;
    qint64 atMs = 0;
};

// A manager with recording callbacks; sends take sendMs of (virtual) time and fail when asked.
struct UndoFixture {
    // Declared ahead of the manager, so it is constructed first and destroyed last. The manager is
    // never handed the scheduler explicitly, so keep this order when adding members.
    timing::VirtualScheduler scheduler;
    UndoSendManager manager;
    QList<Sent> started;
    QList<QString> succeeded;
    QList<QPair<QString, QString>> failed; // subject, error text
    // One entry per success or error callback: true when the message had already left the
    // manager's queue at that moment.
    QList<bool> pendingClearedAtCallback;
    qint64 sendMs = 0;
    bool failSends = false;

    UndoFixture()
    {
        // sendMs and failSends are copied before the wait, so a test that changes them mid-send
        // affects later sends and not the one in flight. With sendMs at 0 nothing suspends, and
        // the send ends or throws within the same call.
        manager.onActualSend = [this](PendingSend p) -> QCoro::Task<> {
            started.append({p.subject, scheduler.elapsed().count()});
            const qint64 takes = sendMs;
            const bool fail = failSends;
            if (takes > 0)
                co_await timing::sleepFor(timing::Milliseconds(takes));
            if (fail)
                throw std::runtime_error("550 5.1.1 User unknown");
        };
        manager.onSendSuccess = [this](const PendingSend &p) {
            succeeded.append(p.subject);
            pendingClearedAtCallback.append(!isQueued(p.id));
        };
        manager.onSendError = [this](const PendingSend &p, const std::exception &e) {
            failed.append({p.subject, QString::fromUtf8(e.what())});
            pendingClearedAtCallback.append(!isQueued(p.id));
        };
    }
    bool isQueued(const QUuid &id) const
    {
        for (const PendingSend &p : manager.queue())
            if (p.id == id)
                return true;
        return false;
    }
    // The delay is in seconds. The id is read from pendingSend(), which works because the manager
    // publishes the newest entry there even while older ones still wait. The call must therefore
    // leave an entry pending.
    QUuid schedule(const QString &subject, std::optional<QUuid> draft, int delay)
    {
        manager.schedule(
            EmailAccount(), {EmailContact(std::nullopt, QStringLiteral("bo@example.org"))}, {}, {}, subject,
            QStringLiteral("body"), std::nullopt,
            {EmailAttachment{.filename = QStringLiteral("a.pdf"), .mimeType = QStringLiteral("application/pdf")}},
            draft, std::nullopt, std::nullopt, delay);
        return manager.pendingSend()->id;
    }
};

} // namespace

class TestUndoSendManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countdownShowsEverySecondAndSendsWhenTheDelayEnds()
    {
        UndoFixture f;
        // The spy must be attached before schedule(), since the starting value 3 is itself
        // signalled and is expected in the list below.
        QSignalSpy seconds(&f.manager, &UndoSendManager::remainingSecondsChanged);
        f.schedule(QStringLiteral("hello"), uuid::create(), 3);
        QCOMPARE(f.manager.remainingSeconds(), 3);
        QVERIFY(f.manager.pendingSend());
        f.scheduler.advance(1000ms);
        QCOMPARE(f.manager.remainingSeconds(), 2);
        f.scheduler.advance(1000ms);
        QCOMPARE(f.manager.remainingSeconds(), 1);
        QVERIFY(f.started.isEmpty());
        f.scheduler.advance(1000ms);
        QCOMPARE(f.started.size(), 1);
        QCOMPARE(f.started.first().atMs, qint64(3000));
        QList<int> shown;
        for (const auto &s : seconds)
            shown << s.first().toInt();
        // Three values for a 3 second delay: 3 on scheduling, 2 at 1000 ms, 1 at 2000 ms. Reaching
        // the end at 3000 ms starts the send and signals no 0.
        QCOMPARE(shown, QList<int>({3, 2, 1}));
        QCOMPARE(f.succeeded, QList<QString>{QStringLiteral("hello")});
        QVERIFY(!f.manager.pendingSend());
        QVERIFY(!f.manager.isCountdownActive());
        f.scheduler.advance(10s);
        QCOMPARE(f.started.size(), 1);
    }

    void undoDuringTheDelaySendsNothing()
    {
        UndoFixture f;
        f.schedule(QStringLiteral("oops"), uuid::create(), 3);
        f.scheduler.advance(1500ms);
        QVERIFY(f.manager.undo());
        QVERIFY(!f.manager.pendingSend());
        QCOMPARE(f.manager.remainingSeconds(), 0);
        f.scheduler.advance(10s);
        QVERIFY(f.started.isEmpty());
        QVERIFY(f.succeeded.isEmpty());
        QVERIFY(f.failed.isEmpty());
        QVERIFY(!f.manager.undo());
    }

    void queueIsKeyedByDraft_data()
    {
        QTest::addColumn<int>("secondDraft"); // 0: the first's draft, 1: another draft, 2: none
        QTest::addColumn<bool>("firstHasDraft");
        QTest::addColumn<QStringList>("expectedSends");
        QTest::addColumn<QList<qint64>>("expectedTimes");
        QTest::newRow("two drafts keep their own delays")
            << 1 << true << QStringList{QStringLiteral("first"), QStringLiteral("second")} << QList<qint64>{3000, 4000};
        // The first message is queued at 0 and due at 3000 ms, the second at 1000 ms and due at
        // 4000 ms. Sharing a draft drops the first entry, and the replacement gets a full delay of
        // its own instead of what was left of the old one.
        QTest::newRow("the same draft twice is sent once, the newer")
            << 0 << true << QStringList{QStringLiteral("second")} << QList<qint64>{4000};
        QTest::newRow("messages without a draft never replace each other")
            << 2 << false << QStringList{QStringLiteral("first"), QStringLiteral("second")}
            << QList<qint64>{3000, 4000};
    }

    void queueIsKeyedByDraft()
    {
        QFETCH(int, secondDraft);
        QFETCH(bool, firstHasDraft);
        QFETCH(QStringList, expectedSends);
        QFETCH(QList<qint64>, expectedTimes);
        UndoFixture f;
        const QUuid draft = uuid::create();
        f.schedule(QStringLiteral("first"), firstHasDraft ? std::optional<QUuid>(draft) : std::nullopt, 3);
        f.scheduler.advance(1000ms);
        const std::optional<QUuid> second = secondDraft == 0 ? std::optional<QUuid>(draft)
            : secondDraft == 1                               ? std::optional<QUuid>(uuid::create())
                                                             : std::nullopt;
        f.schedule(QStringLiteral("second"), second, 3);
        QCOMPARE(f.manager.pendingSend()->subject, QStringLiteral("second"));
        QCOMPARE(f.manager.remainingSeconds(), 3);
        // One jump crosses both due times. The recorded start times still have to be 3000 and
        // 4000, not the 11000 ms at which the jump ends.
        f.scheduler.advance(10s);
        QStringList subjects;
        QList<qint64> times;
        for (const Sent &s : std::as_const(f.started)) {
            subjects << s.subject;
            times << s.atMs;
        }
        QCOMPARE(subjects, expectedSends);
        QCOMPARE(times, expectedTimes);
        QVERIFY(!f.manager.pendingSend());
    }

    // Timeline: the first send starts at 1000 ms and ends at 3000 ms. The second is queued at 1000
    // ms and due at 6000 ms, so it is still waiting when the first completes and can be undone.
    void undoDuringTheSendIsRefusedAndTheSendCompletes()
    {
        UndoFixture f;
        f.sendMs = 2000;
        const QUuid first = f.schedule(QStringLiteral("first"), uuid::create(), 1);
        f.scheduler.advance(1000ms);
        QCOMPARE(f.started.size(), 1);
        QVERIFY(f.manager.isSending(first));
        // The newest entry is the one being sent: it cannot be taken back.
        QVERIFY(!f.manager.undo());
        QVERIFY(f.manager.pendingSend());

        const QUuid second = f.schedule(QStringLiteral("second"), uuid::create(), 5);
        QVERIFY(!f.manager.undo(first));
        f.scheduler.advance(2000ms); // the first send completes
        QCOMPARE(f.succeeded, QList<QString>{QStringLiteral("first")});
        // The completion cleared only its own record: the newer one is still published and waiting.
        QVERIFY(f.manager.pendingSend());
        QCOMPARE(f.manager.pendingSend()->id, second);
        QVERIFY(f.manager.isCountdownActive());
        QVERIFY(f.manager.undo());
        f.scheduler.advance(10s);
        QCOMPARE(f.started.size(), 1);
    }

    // Both ways to fail must look alike to the error handler: an exception thrown by the sender,
    // and no sender at all, where the manager supplies its own text.
    void failureIsReportedAfterTheRecordLeft_data()
    {
        QTest::addColumn<bool>("installSender");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("the send fails") << true << QStringLiteral("550 5.1.1 User unknown");
        QTest::newRow("no sender installed") << false << QString(UndoSendManager::noSenderText);
    }

    void failureIsReportedAfterTheRecordLeft()
    {
        QFETCH(bool, installSender);
        QFETCH(QString, errorText);
        UndoFixture f;
        f.failSends = true;
        if (!installSender)
            f.manager.onActualSend = nullptr;
        PendingSend reported;
        // The new handler wraps the fixture's one instead of replacing it, so failed and
        // pendingClearedAtCallback are still filled while the whole PendingSend is kept for the
        // checks below.
        auto previous = f.manager.onSendError;
        f.manager.onSendError = [&](const PendingSend &p, const std::exception &e) {
            reported = p;
            previous(p, e);
        };
        const QUuid draft = uuid::create();
        f.schedule(QStringLiteral("report"), draft, 2);
        f.scheduler.advance(2000ms);
        QCOMPARE(f.failed.size(), 1);
        QCOMPARE(f.failed.first().second, errorText);
        // A single true means the handler ran once and the entry was already out of the queue, so
        // a handler that looks at the queue does not find the failed message there.
        QCOMPARE(f.pendingClearedAtCallback, QList<bool>{true});
        QVERIFY(!f.manager.pendingSend());
        // Everything needed to keep the message reaches the error handler.
        QCOMPARE(reported.sourceDraftId, std::optional<QUuid>(draft));
        QCOMPARE(reported.to.size(), 1);
        QCOMPARE(reported.attachments.size(), 1);
        QCOMPARE(reported.body, QStringLiteral("body"));
        QVERIFY(f.succeeded.isEmpty());
    }

    void flushSendsEverythingWaiting()
    {
        UndoFixture f;
        f.schedule(QStringLiteral("a"), uuid::create(), 10);
        f.schedule(QStringLiteral("b"), uuid::create(), 10);
        f.schedule(QStringLiteral("c"), std::nullopt, 10);
        // Stays empty until the flush answers, which keeps "not finished" apart from an answer of
        // false.
        std::optional<bool> finished;
        auto runner = [&]() -> QCoro::Task<> {
            auto flushing = f.manager.flushPending(5s);
            finished = co_await flushing;
        };
        auto running = runner();
        // Only the event loop runs here; the virtual clock is not advanced. A start time of 0
        // therefore shows that the flush skipped the 10 second delays.
        QTRY_VERIFY(finished.has_value());
        QCOMPARE(*finished, true);
        QCOMPARE(f.started.size(), 3);
        for (const Sent &s : std::as_const(f.started))
            QCOMPARE(s.atMs, qint64(0));
        QCOMPARE(f.succeeded.size(), 3);
        QVERIFY(!f.manager.pendingSend());
        f.scheduler.advance(20s);
        QCOMPARE(f.started.size(), 3);
    }

    void flushAnswersFalseWhenTheTimeLimitPasses()
    {
        UndoFixture f;
        f.sendMs = 3'600'000;
        f.schedule(QStringLiteral("slow"), uuid::create(), 10);
        std::optional<bool> finished;
        auto runner = [&]() -> QCoro::Task<> {
            auto flushing = f.manager.flushPending(5s);
            finished = co_await flushing;
        };
        auto running = runner();
        QCOMPARE(f.started.size(), 1);
        QVERIFY(!finished);
        f.scheduler.advance(5000ms);
        QTRY_VERIFY(finished.has_value());
        QCOMPARE(*finished, false);
        // The send itself goes on, to its end.
        QVERIFY(f.manager.pendingSend());
        // The send began at 0 and ends at 3,600,000 ms. The clock is at 5000 ms, so this step
        // reaches 3,605,000 ms and passes the end.
        f.scheduler.advance(3'600'000ms);
        QCOMPARE(f.succeeded, QList<QString>{QStringLiteral("slow")});
        QVERIFY(!f.manager.pendingSend());
    }

    // No VirtualScheduler is created, so the 2 second delay passes on the real clock; the 10
    // second timeout leaves room for a slow machine.
    void realTimeCountdownAndSend()
    {
        UndoSendManager manager;
        QList<int> shown;
        int sent = 0;
        connect(&manager, &UndoSendManager::remainingSecondsChanged, this, [&](int s) { shown << s; });
        manager.onActualSend = [&](PendingSend) -> QCoro::Task<> {
            ++sent;
            co_return;
        };
        manager.schedule(EmailAccount(), {}, {}, {}, QStringLiteral("real"), QString(), std::nullopt, {},
                         uuid::create(), std::nullopt, std::nullopt, 2);
        QTRY_COMPARE_WITH_TIMEOUT(sent, 1, 10000);
        QCOMPARE(shown.first(), 2);
        QVERIFY(shown.contains(1));
        QVERIFY(!manager.pendingSend());
    }
};

ORVELLE_TEST(TestUndoSendManager)
#include "test_undo_send.moc"
