// When accounts are received: passes, the poll skip, the accounts-changed debounce and the IDLE
// cooldown with its merged follow-ups, all on virtual time.
#include "background_receive_fixture.h"
#include "platform/virtual_scheduler.h"
#include "test_registry.h"

#include <QTest>
#include <thread>

using namespace orvelle;
using namespace orvelle::test;
using namespace std::chrono_literals;

class TestBackgroundReceive : public QObject
{
    Q_OBJECT

    static QString cooldownLine(int seconds)
    {
        return QStringLiteral("⏳ [EmailBackgroundReceiveService] IDLE 触发落在冷却窗口内，%1s 后合并执行").arg(seconds);
    }

    static void trigger(BackgroundReceiveFixture &f, const QUuid &id)
    {
        f.service->handleIdleNotification(QVariant::fromValue(id));
    }

private Q_SLOTS:
    // Two starts register one observer, one subscription and one receive task.
    void startTwice()
    {
        timing::VirtualScheduler time;
        BackgroundReceiveFixture f(true);
        const QUuid a = f.addAccount();
        f.publishAccounts();
        f.service->start();
        f.service->start();
        QCOMPARE(f.service->idleConnectionCount(), 1);
        QCOMPARE(f.service->accountsSubscriptionCount(), 1);
        time.advance(2999ms);
        QCOMPARE(f.receives.size(), 0);
        time.advance(1ms);
        QCOMPARE(f.receivesWith(QStringLiteral("startup")), 1);
        QCOMPARE(f.receives.first().accountId, a);
        QVERIFY(!f.receives.first().incremental);
        QCOMPARE(f.idleStarts, QList<QUuid>{a});
        time.advance(1500ms);
        QCOMPARE(f.badgeRefreshes, 1);
        // One poll task: 300 s after the pass ended, one poll.
        time.advance(300s);
        QCOMPARE(f.receivesWith(QStringLiteral("poll")), 1);
        QCOMPARE(f.receives.size(), 2);
    }

    // Without an enabled account a pass does nothing, not even the badge refresh.
    void noEnabledAccount()
    {
        timing::VirtualScheduler time;
        BackgroundReceiveFixture f(true);
        f.addAccount(false);
        f.publishAccounts();
        f.service->start();
        time.advance(10s);
        QCOMPARE(f.receives.size(), 0);
        QCOMPARE(f.idleStarts.size(), 0);
        QCOMPARE(f.badgeRefreshes, 0);
    }

    // A poll skips an account a pass received less than 295 s before; IDLE is restarted either way.
    void pollSkip_data()
    {
        QTest::addColumn<int>("secondsBefore");
        QTest::addColumn<bool>("received");
        QTest::newRow("290 s") << 290 << false;
        QTest::newRow("296 s") << 296 << true;
    }
    void pollSkip()
    {
        QFETCH(int, secondsBefore);
        QFETCH(bool, received);
        timing::VirtualScheduler time;
        BackgroundReceiveFixture f(true);
        f.addAccount();
        f.publishAccounts();
        f.service->start();
        // Startup at 3 s, its pause ends at 4.5 s, so the poll runs at 304.5 s.
        const auto pollAt = 304500ms;
        time.advance(pollAt - std::chrono::seconds(secondsBefore));
        f.service->receiveNow();
        QCOMPARE(f.receivesWith(QStringLiteral("manual")), 1);
        time.advance(std::chrono::seconds(secondsBefore) - 1ms);
        QCOMPARE(f.receivesWith(QStringLiteral("poll")), 0);
        const qsizetype idleBefore = f.idleStarts.size();
        time.advance(1ms);
        QCOMPARE(f.idleStarts.size(), idleBefore + 1);
        QCOMPARE(f.receivesWith(QStringLiteral("poll")), received ? 1 : 0);
    }

    // Changes 0.5 s apart give one pass 2 s after the second. The list as it stands at start gives
    // none: the store's first load when it comes after start, nothing when it came before, so an
    // account added right after start is still received; nor does the same list loaded again.
    void accountsChangedDebounce_data()
    {
        QTest::addColumn<bool>("loadedBeforeStart");
        QTest::newRow("loaded after start") << false;
        QTest::newRow("loaded before start") << true;
    }

    void accountsChangedDebounce()
    {
        QFETCH(bool, loadedBeforeStart);
        timing::VirtualScheduler time;
        BackgroundReceiveFixture f(true);
        f.addAccount();
        if (loadedBeforeStart)
            f.publishAccounts();
        f.service->start();
        f.publishAccounts();
        time.advance(10s);
        QCOMPARE(f.receivesWith(QStringLiteral("accounts-changed")), 0);
        // The same list once more.
        f.publishAccounts();
        time.advance(10s);
        QCOMPARE(f.receivesWith(QStringLiteral("accounts-changed")), 0);
        // One change: an account added (disabled, so each pass receives the first one only).
        const auto change = [&f] {
            f.addAccount(false);
            f.publishAccounts();
        };
        change();
        time.advance(1999ms);
        QCOMPARE(f.receivesWith(QStringLiteral("accounts-changed")), 0);
        time.advance(1ms);
        QCOMPARE(f.receivesWith(QStringLiteral("accounts-changed")), 1);
        time.advance(10s);
        // Two changes 0.5 s apart.
        change();
        time.advance(500ms);
        change();
        time.advance(1999ms);
        QCOMPARE(f.receivesWith(QStringLiteral("accounts-changed")), 1);
        time.advance(1ms);
        QCOMPARE(f.receivesWith(QStringLiteral("accounts-changed")), 2);
        time.advance(30s);
        QCOMPARE(f.receivesWith(QStringLiteral("accounts-changed")), 2);
    }

    // A trigger 20 s after the last IDLE receive started waits 40 s; 59.5 s after waits 1 s.
    // Triggers while cooling down are merged silently.
    void idleCooldown_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<int>("logged");
        QTest::addColumn<int>("receiveAtMs");
        QTest::newRow("+20 s") << 20000 << 40 << 60000;
        QTest::newRow("+59.5 s") << 59500 << 1 << 60500;
    }
    void idleCooldown()
    {
        QFETCH(int, afterMs);
        QFETCH(int, logged);
        QFETCH(int, receiveAtMs);
        timing::VirtualScheduler time;
        StoreLogCapture logs;
        BackgroundReceiveFixture f(true);
        const QUuid a = f.addAccount();
        f.publishAccounts();
        trigger(f, a);
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 1);
        QVERIFY(f.receives.first().incremental);
        const qint64 t0 = f.receives.first().atMs;
        time.advance(std::chrono::milliseconds(afterMs));
        trigger(f, a);
        QCOMPARE(logs.count(cooldownLine(logged)), 1);
        QVERIFY(f.service->isIdleCoolingDown(a));
        trigger(f, a);
        QCOMPARE(logs.count(QStringLiteral("IDLE 触发落在冷却窗口内")), 1);
        time.advance(std::chrono::milliseconds(receiveAtMs - afterMs - 1));
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 1);
        time.advance(1ms);
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 2);
        QCOMPARE(f.receives.last().atMs - t0, qint64(receiveAtMs));
        time.advance(120s);
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 2);
    }

    // Three triggers during a 10 s receive give one follow-up, at the end of the 60 s window.
    void triggersDuringReceive()
    {
        timing::VirtualScheduler time;
        StoreLogCapture logs;
        BackgroundReceiveFixture f(true);
        f.receiveDuration = 10s;
        const QUuid a = f.addAccount();
        f.publishAccounts();
        trigger(f, a);
        const qint64 t0 = f.receives.first().atMs;
        for (int i = 0; i < 3; ++i) {
            time.advance(2s);
            trigger(f, a);
        }
        QVERIFY(f.service->isIdleSyncInFlight(a));
        QVERIFY(f.service->hasIdleFollowUpPending(a));
        time.advance(4s);
        QVERIFY(!f.service->isIdleSyncInFlight(a));
        QVERIFY(f.service->isIdleCoolingDown(a));
        QCOMPARE(logs.count(cooldownLine(50)), 1);
        time.advance(49999ms);
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 1);
        time.advance(1ms);
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 2);
        QCOMPARE(f.receives.last().atMs - t0, qint64(60000));
        time.advance(200s);
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 2);
    }

    // The identifier's text is not an identifier; an unknown or disabled account is not received
    // but starts the window.
    void unusableTriggers()
    {
        timing::VirtualScheduler time;
        BackgroundReceiveFixture f(true);
        const QUuid a = f.addAccount();
        const QUuid off = f.addAccount(false);
        f.publishAccounts();
        f.service->handleIdleNotification(QVariant(a.toString(QUuid::WithoutBraces)));
        f.service->handleIdleNotification(QVariant());
        QCOMPARE(f.receives.size(), 0);
        QVERIFY(!f.service->isIdleSyncInFlight(a));
        trigger(f, off);
        trigger(f, QUuid::createUuid());
        QCOMPARE(f.receives.size(), 0);
        trigger(f, off);
        QVERIFY(f.service->isIdleCoolingDown(off));
    }

    // The loop's signal arrives from its thread through a queued connection.
    void newMessageFromLoopThread()
    {
        timing::VirtualScheduler time;
        BackgroundReceiveFixture f(true);
        const QUuid a = f.addAccount();
        f.publishAccounts();
        f.service->start();
        std::thread([&f, a] { Q_EMIT f.idle->newMessage(a); }).join();
        QCOMPARE(f.receives.size(), 0);
        QTRY_COMPARE(f.receivesWith(QStringLiteral("idle")), 1);
    }

    // After stop: no follow-up fires, no poll runs, and a pass inside a receive does not go on.
    void stopEndsScheduledWork()
    {
        timing::VirtualScheduler time;
        BackgroundReceiveFixture f(true);
        f.receiveDuration = 10s;
        const QUuid a = f.addAccount();
        f.addAccount();
        f.publishAccounts();
        f.service->start();
        time.advance(3s);
        QCOMPARE(f.receivesWith(QStringLiteral("startup")), 1);
        trigger(f, a);
        time.advance(5s);
        trigger(f, a);
        QVERIFY(f.service->hasIdleFollowUpPending(a));
        f.service->stop();
        QVERIFY(!f.service->isRunning());
        QCOMPARE(f.service->idleConnectionCount(), 0);
        const qsizetype before = f.receives.size();
        time.advance(1000s);
        QCOMPARE(f.receivesWith(QStringLiteral("startup")), 1);
        QCOMPARE(f.receivesWith(QStringLiteral("poll")), 0);
        QCOMPARE(f.receivesWith(QStringLiteral("idle")), 1);
        QCOMPARE(f.receives.size(), before);
        QCOMPARE(f.badgeRefreshes, 0);
        std::thread([&f, a] { Q_EMIT f.idle->newMessage(a); }).join();
        QTest::qWait(20);
        QCOMPARE(f.receives.size(), before);
    }
};

ORVELLE_TEST(TestBackgroundReceive)
#include "test_background_receive.moc"
