/*
 * Checks the lock on private mail accounts: when it asks for identity, how long an unlock lasts,
 * and when it announces a change. A fake authenticator supplies the answer and a virtual timer
 * supplies the time, so 300 seconds pass in one call to advance(). Service, timer and
 * authenticator are built anew before each test, while the tests keep their own pointers to the
 * last two to steer and inspect them. Most steps then look at three things together: the locked
 * state, the number of pending countdowns and the number of change signals.
 */
#include "rules/email_privacy_lock_service.h"
#include "test_await.h"
#include "test_registry.h"
#include "virtual_relock_timer.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;

namespace {

// Gives the stored answer without waiting for anything. `calls` shows whether a prompt would have
// appeared at all, which is how the tests prove that an unlock passed without asking.
class FakeAuthenticator : public DeviceOwnerAuthenticator
{
public:
    DeviceOwnerAuthentication answer = DeviceOwnerAuthentication::success();
    int calls = 0;
    QString lastPrompt;

    // The prompt is taken by value: a coroutine keeps its own copy of such a parameter, whereas a
    // reference could outlive the caller's string.
    QCoro::Task<DeviceOwnerAuthentication> authenticate(QString prompt) override
    {
        ++calls;
        lastPrompt = prompt;
        co_return answer;
    }
};

// The address is the same for all accounts; the fresh id is what tells them apart.
EmailAccount account(bool isPrivate)
{
    EmailAccount a;
    a.id = QUuid::createUuid();
    a.emailAddress = QStringLiteral("me@example.com");
    a.requiresBiometricUnlock = isPrivate;
    return a;
}

} // namespace

class TestPrivacyLock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so counters, the clock and
    // the set of unlocked accounts start from zero each time.
    void init()
    {
        m_auth = std::make_shared<FakeAuthenticator>();
        m_timer = std::make_shared<test::VirtualRelockTimer>();
        m_a = account(true);
        m_b = account(true);
        m_plain = account(false);
        // The lookup reads the fixture's members at the time of the call and returns a copy. For
        // an unknown id it gives nullopt, which isLocked() treats as not locked.
        m_service = std::make_unique<EmailPrivacyLockService>(m_auth, m_timer,
                                                              [this](const QUuid &id) -> std::optional<EmailAccount> {
                                                                  for (const EmailAccount &a : {m_a, m_b, m_plain})
                                                                      if (a.id == id)
                                                                          return a;
                                                                  return std::nullopt;
                                                              });
    }
    // The lookup captures `this`, and the accounts are declared after the service, so they would
    // be destroyed before it. Dropping the service here ends it while they still exist.
    void cleanup() { m_service.reset(); }

    void accountsWithoutTheFlagAreNeverLocked()
    {
        QSignalSpy changes(m_service.get(), &EmailPrivacyLockService::unlockedAccountIdsChanged);
        // Without the flag each operation has no effect: unlocking succeeds with no prompt, and
        // locking emits no signal.
        QVERIFY(m_service->isUnlocked(m_plain));
        QVERIFY(!m_service->isLocked(m_plain.id));
        QVERIFY(test::await(m_service->unlock(m_plain)));
        m_service->lock(m_plain);
        QCOMPARE(m_auth->calls, 0);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!m_service->isLocked(QUuid::createUuid()));
    }

    void unlockAsksOnceThenRelocksAfter300Seconds()
    {
        QVERIFY(m_service->isLocked(m_a.id));
        QSignalSpy changes(m_service.get(), &EmailPrivacyLockService::unlockedAccountIdsChanged);
        QVERIFY(test::await(m_service->unlock(m_a)));
        QCOMPARE(m_auth->calls, 1);
        QCOMPARE(m_auth->lastPrompt, QString::fromUtf8("验证身份以查看此隐私邮箱账号"));
        QVERIFY(!m_service->isLocked(m_a.id));
        QCOMPARE(changes.count(), 1);
        // The signal carries the complete set of unlocked ids, not just the one that changed.
        QCOMPARE(changes.last().first().value<QSet<QUuid>>(), QSet<QUuid>{m_a.id});

        // Already unlocked: no prompt, the countdown starts over.
        m_timer->advance(100'000);
        QVERIFY(test::await(m_service->unlock(m_a)));
        QCOMPARE(m_auth->calls, 1);
        // The second unlock came at 100 s, so the lock is due at 400 s. This step ends at 399 s
        // and passes 300 s, where the first countdown would have ended had it not been replaced.
        m_timer->advance(299'000);
        QVERIFY(m_service->isUnlocked(m_a));
        m_timer->advance(1'000);
        QVERIFY(m_service->isLocked(m_a.id));
        QVERIFY(!m_service->hasRelockTask(m_a.id));
        // One signal for the unlock and one for the relock. The second unlock left the set as it
        // was and adds none.
        QCOMPARE(changes.count(), 2);
    }

    void scheduleRelockPushesTheCountdown()
    {
        QVERIFY(test::await(m_service->unlock(m_a)));
        m_timer->advance(299'000);
        m_service->scheduleRelock(m_a);
        // Rescheduled at 299 s, the account is due at 299 + 300 = 599 s. The last millisecond
        // before that and the deadline itself are both checked.
        m_timer->advance(299'999);
        QVERIFY(m_service->isUnlocked(m_a)); // second 598.999
        m_timer->advance(1);
        QCOMPARE(m_timer->now(), 599'000);
        QVERIFY(!m_service->isUnlocked(m_a));
    }

    void aLockedAccountGetsNoTask()
    {
        // Scheduling must not start a countdown for an account that is still locked, and without
        // an account it does nothing.
        m_service->scheduleRelock(m_a);
        m_service->scheduleRelock(std::nullopt);
        QVERIFY(!m_service->hasRelockTask(m_a.id));
        QCOMPARE(m_timer->pendingCount(), 0);
        QVERIFY(m_service->isLocked(m_a.id));
    }

    void lockAllKeepsTheException()
    {
        QVERIFY(test::await(m_service->unlock(m_a)));
        QVERIFY(test::await(m_service->unlock(m_b)));
        QSignalSpy changes(m_service.get(), &EmailPrivacyLockService::unlockedAccountIdsChanged);
        m_timer->advance(100'000);
        m_service->lockAll(m_a.id);
        QCOMPARE(m_service->unlockedAccountIds(), QSet<QUuid>{m_a.id});
        QVERIFY(m_service->hasRelockTask(m_a.id));
        QVERIFY(!m_service->hasRelockTask(m_b.id));
        // One signal for the whole operation; the account that is kept causes none.
        QCOMPARE(changes.count(), 1);
        // 100,000 + 199,999 ms is one millisecond short of the 300 s counted from the unlock, so
        // being the exception in lockAll does not renew the countdown.
        m_timer->advance(199'999);
        QVERIFY(m_service->isUnlocked(m_a));
        m_timer->advance(1);
        QVERIFY(!m_service->isUnlocked(m_a)); // its countdown kept running from the unlock

        QVERIFY(test::await(m_service->unlock(m_a)));
        QVERIFY(test::await(m_service->unlock(m_b)));
        m_service->lockAll();
        QVERIFY(m_service->unlockedAccountIds().isEmpty());
        // Without an exception both countdowns have to be cancelled as well, not left to fire on
        // locked accounts.
        QCOMPARE(m_timer->pendingCount(), 0);
    }

    void lockOfALockedAccountStillAnnounces()
    {
        QSignalSpy changes(m_service.get(), &EmailPrivacyLockService::unlockedAccountIdsChanged);
        // The account is locked already and the set stays empty, yet the signal is sent. Listeners
        // must therefore accept one that brings no change; a call without an account sends none.
        m_service->lock(m_a);
        QCOMPARE(changes.count(), 1);
        m_service->lock(std::nullopt);
        QCOMPARE(changes.count(), 1);
    }

    void failures_data()
    {
        // The outcome travels as an int and is cast back in failures(). An empty reason in a row
        // stands for no reason at all and becomes nullopt there.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expectedMessage");
        QTest::newRow("not available, no reason") << int(DeviceOwnerAuthentication::Outcome::notAvailable) << QString()
                                                  << QString::fromUtf8("当前设备不可用身份验证");
        QTest::newRow("not available, reason") << int(DeviceOwnerAuthentication::Outcome::notAvailable)
                                               << QStringLiteral("no agent") << QStringLiteral("no agent");
        QTest::newRow("failure, reason") << int(DeviceOwnerAuthentication::Outcome::failure) << QStringLiteral("denied")
                                         << QStringLiteral("denied");
        // A plain failure without a reason leaves no message, while "not available" without one
        // gets a default text.
        QTest::newRow("failure, no reason")
            << int(DeviceOwnerAuthentication::Outcome::failure) << QString() << QString();
    }
    void failures()
    {
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(QString, expectedMessage);
        m_auth->answer = {DeviceOwnerAuthentication::Outcome(outcome),
                          reason.isEmpty() ? std::nullopt : std::optional<QString>(reason)};
        QSignalSpy changes(m_service.get(), &EmailPrivacyLockService::unlockedAccountIdsChanged);
        QVERIFY(!test::await(m_service->unlock(m_a)));
        QCOMPARE(m_service->lastErrorMessage().value_or(QString()), expectedMessage);
        QVERIFY(m_service->isLocked(m_a.id));
        QCOMPARE(changes.count(), 0);
        // A failed unlock leaves no trace but its message: no change signal and no countdown.
        QCOMPARE(m_timer->pendingCount(), 0);

        m_auth->answer = DeviceOwnerAuthentication::success();
        QVERIFY(test::await(m_service->unlock(m_a)));
        // The next success has to clear the earlier message, or it would be shown for an account
        // that is open.
        QCOMPARE(m_service->lastErrorMessage(), std::nullopt);
    }

    void destroyedServiceIgnoresItsCountdown()
    {
        QVERIFY(test::await(m_service->unlock(m_a)));
        m_service.reset();
        // Goes well past the 300 s at which the countdown would have ended. The timer outlives the
        // service because the fixture holds it too, so a callback that still reached the service
        // would use a destroyed object.
        m_timer->advance(600'000);
        QCOMPARE(m_timer->pendingCount(), 0);
    }

private:
    std::shared_ptr<FakeAuthenticator> m_auth;
    std::shared_ptr<test::VirtualRelockTimer> m_timer;
    std::unique_ptr<EmailPrivacyLockService> m_service;
    EmailAccount m_a, m_b, m_plain;
};

ORVELLE_TEST(TestPrivacyLock)
#include "test_privacy_lock.moc"
