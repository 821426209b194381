/*
 * Checks coroutine waits, timers, debouncing and throttling, mostly against a virtual clock that
 * moves when advance() is called, so minutes of scheduled work take milliseconds. A
 * VirtualScheduler is never passed to the code under test: while one exists, the timing functions
 * and clock::now() follow it. Each such test therefore creates it before the timers and coroutines
 * it should drive. The last two tests create none and wait in real time on the event loop.
 */
#include "platform/clock.h"
#include "platform/timing.h"
#include "platform/virtual_scheduler.h"
#include "test_await.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <atomic>
#include <optional>

using namespace orvelle;
using namespace std::chrono_literals;
using timing::Milliseconds;

// A bare sender for the signal waits. The value it carries is not looked at by the waiters.
class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ping(int value);
};

class TestTiming : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Whatever comes in one pass of the event loop (the signal, the timeout, a second signal, the
    // sender going), the waiting coroutine resumes once, with whether the signal came, and once it
    // has ended nothing queued for the wait runs.
    void signalWaitResumesOnce_data()
    {
        // Events are played in the listed order without returning to the event loop between them.
        // The column signalled says whether the signal came before the timeout or the sender's
        // end.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("signalled");
        QTest::newRow("signal") << QStringList{"signal"} << true;
        QTest::newRow("timeout") << QStringList{"timeout"} << false;
        QTest::newRow("signal, then the timeout in the same pass") << QStringList{"signal", "timeout"} << true;
        // The first event settles the result: the later signal must not turn a timeout into a
        // success.
        QTest::newRow("timeout, then a signal in the same pass") << QStringList{"timeout", "signal"} << false;
        QTest::newRow("signal twice in the same pass") << QStringList{"signal", "signal"} << true;
        QTest::newRow("sender gone") << QStringList{"gone"} << false;
        QTest::newRow("signal, then the sender goes") << QStringList{"signal", "gone"} << true;
    }
    void signalWaitResumesOnce()
    {
        QFETCH(QStringList, events);
        QFETCH(bool, signalled);
        timing::VirtualScheduler virtualTime;
        // Held on the heap so that the "gone" event can destroy the sender while the coroutine
        // waits on it.
        auto sender = std::make_unique<Emitter>();
        int resumed = 0;
        std::optional<bool> came;
        // The lambda captures nothing and takes its state as parameters, because parameters live
        // in the coroutine's frame while captures would stay in the lambda object. The references
        // point at locals of the test, which outlive the wait.
        auto waiter = [](Emitter *from, int &resumes, std::optional<bool> &result) -> QCoro::Task<> {
            const bool fired = co_await timing::SignalWait(from, &Emitter::ping, 2s);
            ++resumes;
            result = fired;
        };
        auto task = waiter(sender.get(), resumed, came);
        // Delivers whatever starting the wait has queued, to show that the coroutine is still
        // suspended before the first event.
        QCoreApplication::processEvents();
        QCOMPARE(resumed, 0);
        for (const QString &event : std::as_const(events)) {
            if (event == QLatin1String("signal"))
                Q_EMIT sender->ping(7);
            else if (event == QLatin1String("timeout"))
                virtualTime.advance(3s);
            else
                sender.reset();
        }
        // Nothing resumes inside the pass; the loop does, once.
        QCOMPARE(resumed, 0);
        // QTRY_COMPARE runs the event loop until the value matches, which is what lets the queued
        // resume happen.
        QTRY_COMPARE(resumed, 1);
        QVERIFY(task.isReady());
        QCOMPARE(came, std::optional<bool>(signalled));
        // Another ping and ten more seconds must find nothing left to trigger. When the signal
        // won, its 2 s timeout has to be cancelled too, or pendingCount() would not be zero. In
        // the "gone" rows there is no sender left to ping.
        if (sender)
            Q_EMIT sender->ping(8);
        virtualTime.advance(10s);
        QTest::qWait(20);
        QCOMPARE(resumed, 1);
        QCOMPARE(virtualTime.pendingCount(), 0);
    }

    void signalWaitWithoutTimeoutWaitsForTheSignal()
    {
        timing::VirtualScheduler virtualTime;
        Emitter sender;
        int resumed = 0;
        auto waiter = [](Emitter *from, int &resumes) -> QCoro::Task<> {
            // With no timeout argument nothing is scheduled: a full virtual day doesn't wake the
            // coroutine, and pendingCount() stays zero while it waits.
            co_await timing::SignalWait(from, &Emitter::ping);
            ++resumes;
        };
        auto task = waiter(&sender, resumed);
        virtualTime.advance(std::chrono::hours(24));
        QTest::qWait(20);
        QCOMPARE(resumed, 0);
        QCOMPARE(virtualTime.pendingCount(), 0);
        Q_EMIT sender.ping(1);
        QTRY_COMPARE(resumed, 1);
    }

    void sleepForMovesTheClock()
    {
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        timing::VirtualScheduler virtualTime(start);
        QList<qint64> wokeAt;
        // Here the coroutine does use a capture, which it reaches through the lambda object, so
        // that object must live as long as the coroutine. Keeping it in a named local ensures
        // this; a temporary would be gone after the first suspension.
        auto sleeper = [&wokeAt]() -> QCoro::Task<> {
            co_await timing::sleepFor(300ms);
            wokeAt << clock::now().toMSecsSinceEpoch();
            co_await timing::sleepFor(60s);
            wokeAt << clock::now().toMSecsSinceEpoch();
        };
        auto task = sleeper();
        QVERIFY(wokeAt.isEmpty());
        // One millisecond short of the due time, so nothing may wake yet; the next 1 ms reaches it
        // exactly.
        virtualTime.advance(299ms);
        QVERIFY(wokeAt.isEmpty());
        virtualTime.advance(1ms);
        QCOMPARE(wokeAt, QList<qint64>{start.toMSecsSinceEpoch() + 300});
        // The second sleep begins at 300 ms and is due at 60,300 ms, while this advance runs on to
        // 120,300 ms. The coroutine must read 60,300, so the clock has to stand at each wait's own
        // due time as it fires, not at the end of the advance.
        virtualTime.advance(120s);
        QCOMPARE(wokeAt.size(), 2);
        QCOMPARE(wokeAt.last(), start.toMSecsSinceEpoch() + 60'300);
        QCOMPARE(clock::now(), start.addMSecs(120'300));
        QCOMPARE(virtualTime.pendingCount(), 0);
    }

    void dueWaitsFireInOrder()
    {
        timing::VirtualScheduler virtualTime;
        QStringList order;
        timing::Timer::singleShot(30ms, nullptr, [&] { order << "c"; });
        // "a" and "b" are due at the same moment and must fire in the order they were scheduled.
        timing::Timer::singleShot(10ms, nullptr, [&] { order << "a"; });
        timing::Timer::singleShot(10ms, nullptr, [&] {
            order << "b";
            // Scheduled while firing and due inside the same advance.
            timing::Timer::singleShot(5ms, nullptr, [&] { order << "b+5"; });
        });
        // advance() returns how many waits fired. The nested one is due at 10 + 5 = 15 ms, so it
        // counts as the fourth and runs before "c" at 30 ms.
        QCOMPARE(virtualTime.advance(100ms), 4);
        QCOMPARE(order, (QStringList{"a", "b", "b+5", "c"}));
    }

    void singleShotSkipsDestroyedContext()
    {
        timing::VirtualScheduler virtualTime;
        bool ran = false;
        auto context = std::make_unique<QObject>();
        timing::Timer::singleShot(1s, context.get(), [&] { ran = true; });
        // The context goes before the callback is due, which must cancel the call. Callbacks with
        // a null context, as used in the test above, have no such tie.
        context.reset();
        virtualTime.advance(2s);
        QVERIFY(!ran);
    }

    // A coroutine asleep when the virtual clock goes wakes (as a QTimer always fires) instead of
    // staying suspended for good; a plain callback still pending is dropped.
    void sleepersWakeWhenTheClockGoes()
    {
        QStringList woke;
        bool fired = false;
        auto sleeper = [&woke]() -> QCoro::Task<> {
            co_await timing::sleepFor(60s);
            woke << QStringLiteral("first");
            co_await timing::sleepFor(60s);
            woke << QStringLiteral("second");
        };
        // Declared outside the block so that the coroutine outlives the virtual clock and can be
        // inspected afterwards.
        std::optional<QCoro::Task<>> task;
        {
            timing::VirtualScheduler virtualTime;
            task = sleeper();
            timing::Timer::singleShot(30s, nullptr, [&fired] { fired = true; });
            virtualTime.advance(1s);
            QVERIFY(woke.isEmpty());
        }
        // Both sleeps end while the clock is being destroyed, with no event loop run in between.
        // The second one starts during that destruction, so a sleep begun then must end as well,
        // or the coroutine would hang halfway.
        QCOMPARE(woke, (QStringList{"first", "second"}));
        QVERIFY(task->isReady());
        QVERIFY(!fired);
    }

    void timers_data()
    {
        // The column fires counts timeouts within 300 s, and one due exactly at the end is
        // included: 300 / 30 = 10. An interval of 295 s fits once, and a single shot at 301 s not
        // at all.
        QTest::addColumn<bool>("singleShot");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("fires");
        QTest::newRow("repeating 1 s") << false << 1000 << 300;
        QTest::newRow("repeating 30 s") << false << 30'000 << 10;
        QTest::newRow("repeating 295 s") << false << 295'000 << 1;
        QTest::newRow("single shot 60 s") << true << 60'000 << 1;
        QTest::newRow("single shot past the end") << true << 301'000 << 0;
    }
    void timers()
    {
        QFETCH(bool, singleShot);
        QFETCH(int, intervalMs);
        QFETCH(int, fires);
        timing::VirtualScheduler virtualTime;
        timing::Timer timer;
        timer.setSingleShot(singleShot);
        int count = 0;
        connect(&timer, &timing::Timer::timeout, this, [&] { ++count; });
        timer.start(Milliseconds(intervalMs));
        virtualTime.advance(300s);
        QCOMPARE(count, fires);
        // A repeating timer stays active. A single shot is inactive once it has fired and still
        // active when its time lies beyond the 300 s.
        QCOMPARE(timer.isActive(), !singleShot || fires == 0);
        timer.stop();
        QVERIFY(!timer.isActive());
        // Long enough to pass the 301 s single shot, so that row shows that stop() really drops a
        // pending timeout.
        virtualTime.advance(600s);
        QCOMPARE(count, fires);
    }

    void restartingTimerWaitsAgain()
    {
        timing::VirtualScheduler virtualTime;
        timing::Timer timer;
        timer.setSingleShot(true);
        int count = 0;
        connect(&timer, &timing::Timer::timeout, this, [&] { ++count; });
        timer.start(2s);
        virtualTime.advance(1500ms);
        // start() without an argument keeps the 2 s interval and counts from now. The new due time
        // is 1.5 + 2 = 3.5 s, so nothing fires at the old due time of 2 s nor by 3 s, and the last
        // 500 ms brings the single timeout.
        timer.start();
        virtualTime.advance(1500ms);
        QCOMPARE(count, 0);
        virtualTime.advance(500ms);
        QCOMPARE(count, 1);
    }

    void debounce_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("everyMs");
        QTest::addColumn<int>("fires");
        // Triggers for 300 s, then quiet.
        QTest::newRow("bursts faster than the delay") << 1000 << 500 << 1;
        // Each trigger restarts the 150 ms delay after 100 ms, so the call is held back until the
        // triggers stop.
        QTest::newRow("150 ms under 100 ms typing") << 150 << 100 << 1;
        // The delay runs out between triggers, so each of the 300 triggers leads to its own call.
        QTest::newRow("triggers slower than the delay") << 500 << 1000 << 300;
    }
    void debounce()
    {
        QFETCH(int, delayMs);
        QFETCH(int, everyMs);
        QFETCH(int, fires);
        timing::VirtualScheduler virtualTime;
        QList<qint64> firedAt;
        timing::Debouncer debouncer(Milliseconds(delayMs), [&] { firedAt << virtualTime.monotonicMs(); });
        for (qint64 t = 0; t < 300'000; t += everyMs) {
            debouncer.trigger();
            virtualTime.advance(Milliseconds(everyMs));
        }
        // The loop ends one interval after the last trigger, which may be less than the delay;
        // this gives the last call time to run.
        virtualTime.advance(Milliseconds(delayMs));
        QCOMPARE(firedAt.size(), fires);
        // The last call comes one delay after the last trigger, not after the end of the loop. For
        // 1000 and 500 that is 300,000 - 500 + 1000 = 300,500 ms.
        QCOMPARE(firedAt.last(), 300'000 - everyMs + delayMs);
        QVERIFY(!debouncer.isPending());
    }

    void debounceFlushAndCancel()
    {
        timing::VirtualScheduler virtualTime;
        int count = 0;
        timing::Debouncer debouncer(1s, [&] { ++count; });
        // Flushing with no trigger outstanding must not call the function.
        debouncer.flush();
        QCOMPARE(count, 0);
        debouncer.trigger();
        // A flush runs the waiting call at once and uses it up: the count is still 1 at the end of
        // the test, five seconds later.
        debouncer.flush();
        QCOMPARE(count, 1);
        debouncer.trigger();
        debouncer.cancel();
        virtualTime.advance(5s);
        QCOMPARE(count, 1);
    }

    void throttleKeepsTheLatest()
    {
        timing::VirtualScheduler virtualTime;
        timing::ThrottleLatest throttle(350ms);
        QList<int> ran;
        QList<qint64> ranAt;
        // A submission every 100 ms for 300 s: the first runs at once, then one per 350 ms.
        for (int i = 0; i < 3000; ++i) {
            // The index is captured by value so that each submission can tell which one it was
            // when it runs later; the lists and the clock are captured by reference.
            throttle.submit([&ran, &ranAt, &virtualTime, i] {
                ran << i;
                ranAt << virtualTime.monotonicMs();
            });
            virtualTime.advance(100ms);
        }
        virtualTime.advance(1s);
        QCOMPARE(ran.first(), 0);
        QCOMPARE(ran.last(), 2999);
        // One run at time 0, then one per full window up to the last submission at 299,900 ms:
        // 299,900 / 350 = 856. The final + 1 is the last submission, which is still waiting then
        // and runs at 299,950 ms, giving 858.
        QCOMPARE(ran.size(), 1 + 299'900 / 350 + 1);
        for (int i = 1; i < ranAt.size(); ++i)
            QVERIFY2(ranAt[i] - ranAt[i - 1] >= 350, qPrintable(QString::number(i)));
        // Strictly rising indices show that no submission ran twice and none ran after a newer
        // one.
        for (int i = 1; i < ran.size(); ++i)
            QVERIFY(ran[i] > ran[i - 1]);
        QVERIFY(!throttle.hasPending());
    }

    void throttleIdleRunsAtOnceAndCancels()
    {
        timing::VirtualScheduler virtualTime;
        timing::ThrottleLatest throttle(350ms);
        int count = 0;
        throttle.submit([&] { ++count; });
        QCOMPARE(count, 1);
        virtualTime.advance(1s);
        // One second is longer than the 350 ms window, so the throttle is idle again and runs this
        // inside submit().
        throttle.submit([&] { ++count; });
        QCOMPARE(count, 2);
        // This one falls into the window opened by the run just before, so it is held back, and
        // cancel() then drops it for good.
        throttle.submit([&] { ++count; });
        QVERIFY(throttle.hasPending());
        throttle.cancel();
        virtualTime.advance(1s);
        QCOMPARE(count, 2);
    }

    void fiveMinutesOfWorkInMilliseconds()
    {
        QElapsedTimer wall;
        wall.start();
        timing::VirtualScheduler virtualTime;
        timing::Timer poll;
        int polls = 0;
        connect(&poll, &timing::Timer::timeout, this, [&] { ++polls; });
        poll.start(30s);
        int debounced = 0;
        timing::Debouncer debouncer(1s, [&] { ++debounced; });
        timing::ThrottleLatest throttle(350ms);
        int throttled = 0;
        int slept = 0;
        auto sleeper = [&slept]() -> QCoro::Task<> {
            // Sixty sleeps of 5 s add up to exactly the 300 s that the loop below advances.
            for (int i = 0; i < 60; ++i) {
                co_await timing::sleepFor(5s);
                ++slept;
            }
        };
        auto task = sleeper();
        for (int step = 0; step < 3000; ++step) {
            // Of every 20 steps (2 s) the first five trigger, from 0 to 400 ms. The remaining 1.6
            // s are longer than the 1 s delay, so each cycle gives one call, at 1400 ms: 300 / 2 =
            // 150 in all.
            if (step % 20 < 5)
                debouncer.trigger();
            throttle.submit([&] { ++throttled; });
            virtualTime.advance(100ms);
        }
        QCOMPARE(virtualTime.elapsed(), Milliseconds(300'000));
        QCOMPARE(polls, 10);
        QCOMPARE(debounced, 150);
        QCOMPARE(slept, 60);
        // One run per 350 ms comes to about 857 over 300 s; the bound leaves some slack because
        // the exact count is checked in the throttle test above.
        QVERIFY(throttled > 800);
        QVERIFY2(wall.elapsed() < 2000, qPrintable(QString::number(wall.elapsed())));
    }

    void productionSleepWaitsForRealTime()
    {
        QElapsedTimer wall;
        wall.start();
        auto sleeper = []() -> QCoro::Task<int> {
            co_await timing::sleepFor(40ms);
            co_return 7;
        };
        // No virtual clock exists here, so the sleep takes real time. The limit below sits one
        // millisecond under the 40 ms asked for.
        QCOMPARE(test::await(sleeper()), 7);
        QVERIFY(wall.elapsed() >= 39);
        int fired = 0;
        timing::Timer timer;
        connect(&timer, &timing::Timer::timeout, this, [&] { ++fired; });
        timer.start(10ms);
        QTRY_VERIFY(fired >= 3);
        timer.stop();
    }

    // Waits of the main thread cancelled from a worker: a cancelled wait never fires, the others
    // fire once, and no cancel touches a timer its own thread is deleting.
    void productionCancelFromAnotherThread()
    {
        // Makes the test fail if Qt logs a warning with this text, as it does when a timer is
        // stopped from a thread other than its own.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("another thread")));
        constexpr int kWaits = 2000;
        std::atomic<int> fired{0};
        QList<timing::TimerId> ids;
        // Delays of 0, 1 and 2 ms mean that many waits are already overdue, though not yet
        // delivered, when the worker cancels them.
        for (int i = 0; i < kWaits; ++i)
            ids << timing::scheduler().schedule(Milliseconds(i % 3), [&fired] { ++fired; });
        QThread *worker = QThread::create([&] {
            // Cancels the even indices, so the 1000 odd ones must still fire.
            for (int i = 0; i < kWaits; i += 2)
                timing::scheduler().cancel(ids.at(i));
        });
        worker->start();
        // The main thread runs no event meanwhile: every wait is still pending when cancelled.
        QVERIFY(worker->wait(30000));
        delete worker;
        QTRY_COMPARE(fired.load(), kWaits / 2);
        // Gives a cancelled wait or a second firing time to show up before the count is checked
        // again.
        QTest::qWait(50);
        QCOMPARE(fired.load(), kWaits / 2);
    }
};

ORVELLE_TEST(TestTiming)
#include "test_timing.moc"
