// Private accounts and push status.
#include "test_registry.h"
#include "view_model_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace orvelle;
using namespace orvelle::test;

// Checks how the view model locks accounts that need biometric unlock and how it handles push
// status. Each test function builds its own fixture, adds accounts, and only then makes the view
// model, so no state carries over between tests. The view model is declared after the fixture and
// so is destroyed before it. The tests steer it through the fixture's authenticator, clock and
// idle objects, then read the outcome back from the view model's getters, the captured log or the
// idle object's own records.
class TestViewModelLock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lockedOnlyWhenProtectedAndNotUnlocked();
    void unlockingOneLocksTheOthers();
    void failedUnlockSetsTheText();
    void touchFallsBackToTheSelectedAccount();
    void pushStartsOncePerAccount();
    void statusFromAWorkerThreadLandsOnTheMainThread_data();
    void statusFromAWorkerThreadLandsOnTheMainThread();
    void destroyedViewModelObservesNothing();
};

void TestViewModelLock::lockedOnlyWhenProtectedAndNotUnlocked()
{
    ViewModelFixture f(QStringLiteral("vm-lock"));
    const EmailAccount plain = f.addAccount();
    const EmailAccount guarded = f.addAccount([](EmailAccount &a) {
        a.isDefault = false;
        a.requiresBiometricUnlock = true;
    });
    auto vm = f.makeViewModel();
    // No account at all counts as unlocked, so callers may pass an empty optional.
    QVERIFY(!vm->isAccountLocked(std::nullopt));
    QVERIFY(!vm->isAccountLocked(plain));
    QVERIFY(vm->isAccountLocked(guarded));
    QVERIFY(await(vm->unlockPrivateAccount(guarded.id)));
    QVERIFY(!vm->isAccountLocked(guarded));
}

void TestViewModelLock::unlockingOneLocksTheOthers()
{
    ViewModelFixture f(QStringLiteral("vm-unlock"));
    auto guarded = [](EmailAccount &a) {
        a.isDefault = false;
        a.requiresBiometricUnlock = true;
    };
    const EmailAccount a = f.addAccount(guarded);
    const EmailAccount b = f.addAccount(guarded);
    auto vm = f.makeViewModel();
    // A stale message is planted so that the final check shows a successful unlock clears it.
    vm->setErrorMessage(QStringLiteral("old"));
    // Order matters: b is opened first, so finding it locked at the end can only come from
    // unlocking a.
    QVERIFY(await(vm->unlockPrivateAccount(b.id)));
    QVERIFY(await(vm->unlockPrivateAccount(a.id)));
    QVERIFY(!vm->isAccountLocked(a));
    QVERIFY(vm->isAccountLocked(b));
    QVERIFY(!vm->errorMessage());
}

void TestViewModelLock::failedUnlockSetsTheText()
{
    ViewModelFixture f(QStringLiteral("vm-unlock-failed"));
    const EmailAccount a = f.addAccount([](EmailAccount &x) { x.requiresBiometricUnlock = true; });
    f.authenticator().succeed = false;
    auto vm = f.makeViewModel();
    QVERIFY(!await(vm->unlockPrivateAccount(a.id)));
    QCOMPARE(vm->errorMessage(), QStringLiteral("未能解锁隐私账号"));
    // A refused authentication must leave the account locked as well as report the error.
    QVERIFY(vm->isAccountLocked(a));
}

void TestViewModelLock::touchFallsBackToTheSelectedAccount()
{
    ViewModelFixture f(QStringLiteral("vm-touch"));
    const EmailAccount a = f.addAccount([](EmailAccount &x) { x.requiresBiometricUnlock = true; });
    auto vm = f.makeViewModel();
    QVERIFY(await(vm->unlockPrivateAccount(a.id)));
    vm->setSelectedAccountId(a.id);
    // The steps bracket the countdown. At 400 seconds after the unlock the account is still open,
    // because only 200 have passed since the touch. At 301 seconds after the touch it is locked,
    // so the limit lies above 200 and at or below 301.
    f.clock()->advance(std::chrono::seconds(200));
    vm->touchPrivacyLock(QUuid::createUuid()); // unknown: the selected account's countdown restarts
    f.clock()->advance(std::chrono::seconds(200));
    QVERIFY(!vm->isAccountLocked(a));
    f.clock()->advance(std::chrono::seconds(101));
    QVERIFY(vm->isAccountLocked(a));
}

void TestViewModelLock::pushStartsOncePerAccount()
{
    ViewModelFixture f(QStringLiteral("vm-idle"));
    const EmailAccount a = f.addAccount();
    const EmailAccount off = f.addAccount([](EmailAccount &x) {
        x.isDefault = false;
        x.isEnabled = false;
    });
    auto vm = f.makeViewModel();
    StoreLogCapture logs;
    // A disabled account must not even install the status observer, so this runs before the
    // enabled one is started.
    vm->startIdle(off);
    QVERIFY(!vm->idleStatusObserver());
    vm->startIdle(a);
    // The repeated call must add neither a second start nor a second log line.
    vm->startIdle(a);
    QVERIFY(vm->idleStatusObserver());
    QCOMPARE(f.idle().started, QList<QUuid>{a.id});
    QCOMPARE(logs.count(QStringLiteral("启动 IDLE for ")), 1);
    QCOMPARE(logs.count(a.emailAddress), 0); // the address of a possibly private account stays out
}

// Qt Test runs the function of the same name without the _data suffix once per row. The "Idle" row
// pins down that matching is case-sensitive.
void TestViewModelLock::statusFromAWorkerThreadLandsOnTheMainThread_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("idle") << QStringLiteral("idle") << true;
    QTest::newRow("reconnecting") << QStringLiteral("reconnecting") << true;
    QTest::newRow("capitalised") << QStringLiteral("Idle") << false;
    QTest::newRow("unknown") << QStringLiteral("sleeping") << false;
}

void TestViewModelLock::statusFromAWorkerThreadLandsOnTheMainThread()
{
    QFETCH(QString, status);
    QFETCH(bool, accepted);
    ViewModelFixture f(QStringLiteral("vm-idle-status"));
    const EmailAccount a = f.addAccount();
    auto vm = f.makeViewModel();
    vm->startIdle(a);
    QThread *writer = nullptr;
    connect(vm.get(), &EmailViewModel::idleStatusByAccountChanged, vm.get(),
            [&] { writer = QThread::currentThread(); });
    const QUuid stranger = QUuid::createUuid(); // a status of an account this window never started
    QThread *poster = QThread::create([&] {
        // The stranger's status goes first as a marker: it is accepted in every row, whereas the
        // second may be rejected and leave nothing to wait for.
        Q_EMIT f.idle().statusChanged(stranger, QStringLiteral("connecting"));
        Q_EMIT f.idle().statusChanged(a.id, status);
    });
    poster->start();
    // Blocks without running the event loop, so both emissions are finished before this thread
    // handles any queued delivery.
    poster->wait();
    QVERIFY(spinUntil([&] { return vm->idleStatusByAccount().contains(stranger); }));
    // Drains what is still queued after the marker, so that a missing entry for a means rejection
    // and not late delivery.
    QCoreApplication::processEvents();
    QCOMPARE(writer, QThread::currentThread());
    QCOMPARE(vm->idleStatusByAccount().contains(a.id), accepted);
    if (accepted)
        QCOMPARE(rawValue(vm->idleStatusByAccount().value(a.id)), status);
    // The caller owns a thread made by QThread::create, and it may be deleted here because wait()
    // has seen it finish.
    delete poster;
}

void TestViewModelLock::destroyedViewModelObservesNothing()
{
    ViewModelFixture f(QStringLiteral("vm-idle-gone"));
    const EmailAccount a = f.addAccount();
    auto vm = f.makeViewModel();
    vm->startIdle(a);
    QCOMPARE(f.idle().statusObservers(), 1);
    vm.reset();
    QCOMPARE(f.idle().statusObservers(), 0);
    // Emitting after destruction and then draining events would expose a connection or queued call
    // that outlived the view model.
    Q_EMIT f.idle().statusChanged(a.id, QStringLiteral("idle"));
    QCoreApplication::processEvents();
    auto quiet = f.makeViewModel(); // never started push: nothing to remove
    quiet.reset();
}

ORVELLE_TEST(TestViewModelLock)
#include "test_view_model_lock.moc"
