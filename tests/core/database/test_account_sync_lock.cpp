// The account's sync lock between processes: a second process holds it (tst_database_writer
// --hold-sync-lock), lets it go, or is killed while holding it.
#include "database/account_sync_lock.h"
#include "platform/uuid.h"
#include "test_await.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/time.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

// A second process holding the account's lock until its standard input closes.
class Holder
{
public:
    // Returns once the other process has printed its answer, so the lock is already taken when the
    // test goes on. A failed start or a timeout leaves m_said empty; callers must check holds()
    // before relying on the lock.
    Holder(const QString &databasePath, const QUuid &account, bool succeeds = false)
    {
        QStringList arguments{QStringLiteral("--hold-sync-lock"), databasePath, uuid::toText(account)};
        if (succeeds)
            arguments << QStringLiteral("ok");
        m_process.start(QStringLiteral(ORVELLE_DATABASE_WRITER), arguments);
        if (m_process.waitForStarted(10000) && m_process.waitForReadyRead(10000 * slowdown()))
            m_said = m_process.readLine().trimmed();
    }
    ~Holder()
    {
        // A holder still running is killed, not asked to let go, so its lock file may stay behind.
        // Waiting for the end keeps QProcess from being destroyed while its process runs.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool holds() const { return m_said == "held"; }
    // QProcess reports 0 once the process has ended, so compare this only while the holder lives.
    qint64 pid() const { return m_process.processId(); }
    // The holder reads its standard input until the end; closing the channel ends that loop, and
    // its lock is released as main returns.
    void letGo()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }
    void kill()
    {
        m_process.kill(); // SIGKILL: nothing of its own runs
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QByteArray m_said;
};

// Gives each name a folder of its own, so lock files of different tests don't meet. The database
// file itself is not created; the lock needs only its path.
QString databasePath(const QString &name)
{
    const QString folder = root() + QStringLiteral("/sync-lock-") + name;
    QDir().mkpath(folder);
    return folder + QStringLiteral("/email.db");
}

} // namespace

class TestAccountSyncLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lockFileBesideTheDatabase()
    {
        const QString db = databasePath(QStringLiteral("name"));
        const QUuid account = uuid::create();
        AccountSyncLock lock(db, account);
        QCOMPARE(lock.path(),
                 QFileInfo(db).absolutePath() + QLatin1Char('/') + uuid::toText(account) +
                     QStringLiteral(".sync.lock"));
        QCOMPARE(lock.tryTake(), AccountSyncLock::Take::taken);
        QVERIFY(QFileInfo::exists(lock.path()));
        // The mask is hexadecimal because Qt keeps the group bits in 0x0070 and the bits for
        // others in 0x0007. Nobody but the owner may have access to the file.
        QCOMPARE(QFileInfo(lock.path()).permissions() & 0x0077, QFileDevice::Permissions());
        lock.release();
        QVERIFY(!QFileInfo::exists(lock.path()));
    }

    // Held by a live process, however old its file: held elsewhere, and who holds it is known.
    void aLiveHolderIsWaitedFor()
    {
        const QString db = databasePath(QStringLiteral("live"));
        const QUuid account = uuid::create();
        Holder other(db, account);
        QVERIFY(other.holds());
        AccountSyncLock lock(db, account);
        QCOMPARE(lock.tryTake(), AccountSyncLock::Take::heldElsewhere);
        // A failed attempt must still tell who is in the way: the process id and program name are
        // those of the other process, not of this one.
        const auto holder = lock.holder();
        QVERIFY(holder);
        QCOMPARE(holder->pid, other.pid());
        QCOMPARE(holder->program, QStringLiteral("tst_database_writer"));
        // A long sync is still a sync: an hour-old file of a live holder stays held.
        const struct timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        // Ages both the access and the modification time. The call is checked, since the next
        // attempt would prove nothing if the file were still new.
        QCOMPARE(::utimes(QFile::encodeName(lock.path()).constData(), old), 0);
        QCOMPARE(lock.tryTake(), AccountSyncLock::Take::heldElsewhere);
        // Another account is not held.
        AccountSyncLock another(db, uuid::create());
        QCOMPARE(another.tryTake(), AccountSyncLock::Take::taken);
    }

    void waitEndsWithTheOtherSync_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("the holder's sync succeeds") << false << true;
        QTest::newRow("the holder's sync fails") << false << false;
        // This holder had marked its sync as succeeded before it was killed. The mark alone must
        // not count, so the outcome expected below is still "not succeeded".
        QTest::newRow("the holder is killed (kill -9)") << true << true;
    }
    // The wait ends as the holder lets go or dies, without holding the lock itself; a lock left
    // by a killed process never blocks the next sync. Only a sync that let go after all its work
    // reads as succeeded.
    void waitEndsWithTheOtherSync()
    {
        QFETCH(bool, killed);
        QFETCH(bool, succeeds);
        // The two flags name the folder, e.g. "01" for a holder that succeeds, so the rows share
        // no files.
        const QString db = databasePath(QString::number(killed) + QString::number(succeeds));
        const QUuid account = uuid::create();
        Holder other(db, account, succeeds);
        QVERIFY(other.holds());
        // Fires while await below runs the event loop, so the wait has begun before the holder
        // goes. The lambda refers to locals, which live until the slot returns.
        QTimer::singleShot(600, [&] { killed ? other.kill() : other.letGo(); });
        QElapsedTimer timer;
        timer.start();
        const auto waited = await(AccountSyncLock::waitForOther(db, account, std::chrono::seconds(30)));
        QCOMPARE(waited, AccountSyncLock::Wait::ended);
        // The lower bound, a little under the 600 ms of the timer, shows that the wait did not end
        // early. The upper bound, far below the 30 seconds allowed, shows that it ended through
        // the release and not the limit.
        QVERIFY2(timer.elapsed() >= 500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(AccountSyncLock::lastSucceeded(db, account), succeeds && !killed);
        AccountSyncLock lock(db, account);
        // Would fail if the wait had kept the lock for itself, or if a killed holder's file still
        // blocked it.
        QCOMPARE(lock.tryTake(), AccountSyncLock::Take::taken);
        // Taking the lock replaces the outcome of the sync before, so even after a success the
        // account reads as not succeeded until this lock is released with a mark.
        QVERIFY(!AccountSyncLock::lastSucceeded(db, account)); // running
        lock.markSucceeded(AccountSyncLock::Reach{200, 30});
        lock.release();
        QVERIFY(AccountSyncLock::lastSucceeded(db, account));
    }

    // Each row is an outcome file as a holder might leave it, the reach a new sync wants, the
    // state to be read and whether the new sync may rely on the old one. Joining needs the state
    // ok, a readable reach, at least as many messages and at least as many days.
    void outcomeDecidesTheJoin_data()
    {
        // "-" means that no file is written, which differs from the empty file of the second row,
        // although both read as unknown.
        QTest::addColumn<QByteArray>("file"); // "-": none
        QTest::addColumn<int>("wantedNewest");
        QTest::addColumn<int>("wantedDays"); // 0: any date
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("joins");
        using S = AccountSyncLock::Outcome::State;
        const int ok = int(S::ok);
        // The window's Sync wants the newest 200 of the last 30 days; a tool call the newest N.
        QTest::newRow("no file") << QByteArray("-") << 200 << 30 << int(S::unknown) << false;
        QTest::newRow("empty file") << QByteArray("") << 200 << 30 << int(S::unknown) << false;
        QTest::newRow("a holder that died") << QByteArray("running") << 200 << 30 << int(S::running) << false;
        QTest::newRow("failed") << QByteArray("failed") << 200 << 30 << int(S::failed) << false;
        QTest::newRow("some folders") << QByteArray("partial") << 200 << 0 << int(S::partial) << false;
        // The state is ok but the reach is not known, so nothing shows that the old sync went far
        // enough. State and joining are separate answers, as this row and the next three show.
        QTest::newRow("an ok of unknown reach") << QByteArray("ok") << 200 << 30 << ok << false;
        QTest::newRow("an ok of unknown reach, new line") << QByteArray("ok\n") << 200 << 0 << ok << false;
        QTest::newRow("an ok of unreadable reach") << QByteArray("ok\nnewest lots") << 200 << 0 << ok << false;
        QTest::newRow("an ok of no reach") << QByteArray("ok\nnewest 0") << 1 << 0 << ok << false;
        QTest::newRow("by date, as far") << QByteArray("ok\nnewest 200 days 30\n") << 200 << 30 << ok << true;
        // 500 messages cover the 200 wanted and 90 days cover 30; both must hold. The next two
        // rows fail on one each: 7 days are fewer than 30, and 100 messages fewer than 200.
        QTest::newRow("by date, farther") << QByteArray("ok\nnewest 500 days 90\n") << 200 << 30 << ok << true;
        QTest::newRow("by date, fewer days") << QByteArray("ok\nnewest 200 days 7\n") << 200 << 30 << ok << false;
        QTest::newRow("by date, fewer messages") << QByteArray("ok\nnewest 100 days 30\n") << 200 << 30 << ok << false;
        QTest::newRow("by count, as many") << QByteArray("ok\nnewest 200\n") << 200 << 0 << ok << true;
        // The last line needs no line end, and a CRLF line end is accepted two rows further down.
        QTest::newRow("by count, more") << QByteArray("ok\nnewest 1000") << 200 << 0 << ok << true;
        QTest::newRow("by count, fewer") << QByteArray("ok\nnewest 50\n") << 200 << 0 << ok << false;
        QTest::newRow("CRLF") << QByteArray("ok\r\nnewest 300\r\n") << 200 << 0 << ok << true;
        // Any date reaches past a date bound; a date bound never covers any date.
        QTest::newRow("by count covers by date") << QByteArray("ok\nnewest 1000\n") << 200 << 30 << ok << true;
        // Having no date bound does not make up for the count: 5 messages are fewer than the 200
        // wanted.
        QTest::newRow("by count, too few for by date") << QByteArray("ok\nnewest 5\n") << 200 << 30 << ok << false;
        QTest::newRow("by date never covers by count")
            << QByteArray("ok\nnewest 200 days 30\n") << 200 << 0 << ok << false;
        // A "days" without its number must not be read as no date bound, which would have covered
        // the 30 days wanted.
        QTest::newRow("by date, days unreadable") << QByteArray("ok\nnewest 200 days\n") << 200 << 30 << ok << false;
        QTest::newRow("another word") << QByteArray("done\nnewest 200\n") << 200 << 0 << int(S::unknown) << false;
    }
    void outcomeDecidesTheJoin()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, wantedNewest);
        QFETCH(int, wantedDays);
        QFETCH(int, state);
        QFETCH(bool, joins);
        const QString db = databasePath(QStringLiteral("outcome"));
        const QUuid account = uuid::create();
        // The outcome lies beside the lock: chopping the five characters of ".lock" leaves the
        // account and ".sync", to which ".outcome" is added. The file is written by hand here, so
        // no lock is taken in this test.
        const QString outcomePath = AccountSyncLock::pathFor(db, account).chopped(5) + QStringLiteral(".outcome");
        // The file is closed at the end of this block, so its bytes are on disk before lastOutcome
        // reads them.
        if (file != "-") {
            QFile out(outcomePath);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(file);
        }
        const AccountSyncLock::Reach wanted{wantedNewest, wantedDays ? std::optional<int>(wantedDays) : std::nullopt};
        const AccountSyncLock::Outcome outcome = AccountSyncLock::lastOutcome(db, account);
        QCOMPARE(int(outcome.state), state);
        QCOMPARE(outcome.canBeJoinedFor(wanted), joins);
        // lastSucceeded looks at the state alone. It is true for an ok of too short a reach, so it
        // can't stand in for canBeJoinedFor.
        QCOMPARE(AccountSyncLock::lastSucceeded(db, account), state == int(AccountSyncLock::Outcome::State::ok));
    }

    // What a holder writes as it lets go is read back as it was meant, and a process that ends
    // with a lock still held gives it up as failed.
    void outcomeWrittenIsReadBack()
    {
        const QString db = databasePath(QStringLiteral("written"));
        const QUuid account = uuid::create();
        using S = AccountSyncLock::Outcome::State;
        // Both rounds use the same account, one reach with a date bound and one without. The
        // second has to replace the first, or 30 days would still be read back.
        for (const AccountSyncLock::Reach &reach :
             {AccountSyncLock::Reach{200, 30}, AccountSyncLock::Reach{1000, std::nullopt}}) {
            AccountSyncLock lock(db, account);
            QCOMPARE(lock.tryTake(), AccountSyncLock::Take::taken);
            QCOMPARE(AccountSyncLock::lastOutcome(db, account).state, S::running);
            lock.markSucceeded(reach);
            // The mark reaches the outcome file on release, so the file is read only after this;
            // just before the mark it still said running.
            lock.release();
            const AccountSyncLock::Outcome read = AccountSyncLock::lastOutcome(db, account);
            QCOMPARE(read.state, S::ok);
            QVERIFY(read.reach);
            QCOMPARE(*read.reach, reach);
        }
        {
            // Nothing releases this lock explicitly: its destructor at the end of the block has to
            // write the partial outcome.
            AccountSyncLock lock(db, account);
            QCOMPARE(lock.tryTake(), AccountSyncLock::Take::taken);
            lock.markPartial();
        }
        QCOMPARE(AccountSyncLock::lastOutcome(db, account).state, S::partial);

        AccountSyncLock lock(db, account);
        QCOMPARE(lock.tryTake(), AccountSyncLock::Take::taken);
        // Marked as succeeded on purpose: releaseEveryHeld must still record failed, because the
        // sync did not get to let go by itself.
        lock.markSucceeded(AccountSyncLock::Reach{200, 30});
        AccountSyncLock other(db, uuid::create());
        QCOMPARE(other.tryTake(), AccountSyncLock::Take::taken);
        // Static, so it has to find the locks of the whole process; the two held here belong to
        // different accounts.
        AccountSyncLock::releaseEveryHeld();
        QVERIFY(!lock.isHeld());
        QVERIFY(!other.isHeld());
        QVERIFY(!QFileInfo::exists(lock.path()));
        QCOMPARE(AccountSyncLock::lastOutcome(db, account).state, S::failed);
        // Its own end later changes nothing.
        lock.release();
        QCOMPARE(AccountSyncLock::lastOutcome(db, account).state, S::failed);
    }

    // Left behind by a process killed before this one started: taken at once.
    void aDeadHoldersLockIsBroken()
    {
        const QString db = databasePath(QStringLiteral("dead"));
        const QUuid account = uuid::create();
        {
            Holder other(db, account);
            QVERIFY(other.holds());
            other.kill();
        }
        AccountSyncLock lock(db, account);
        // The killed process could not remove its file. Checking this first shows that the next
        // line really breaks a dead holder's lock and does not just take a free one.
        QVERIFY(QFileInfo::exists(lock.path()));
        QCOMPARE(lock.tryTake(), AccountSyncLock::Take::taken);
        // Nobody holds this new account, so the wait ends without using up its second; timedOut
        // would be wrong here.
        QCOMPARE(await(AccountSyncLock::waitForOther(db, uuid::create(), std::chrono::seconds(1))),
                 AccountSyncLock::Wait::ended);
    }

    void waitIsBounded()
    {
        const QString db = databasePath(QStringLiteral("bounded"));
        const QUuid account = uuid::create();
        Holder other(db, account);
        QVERIFY(other.holds());
        QElapsedTimer timer;
        timer.start();
        // The holder lives through the whole test, so this wait can end only by its limit, and not
        // before the 700 ms are over.
        QCOMPARE(await(AccountSyncLock::waitForOther(db, account, std::chrono::milliseconds(700))),
                 AccountSyncLock::Wait::timedOut);
        QVERIFY(timer.elapsed() >= 700);
        bool wanted = true;
        // Turns the condition false during the second wait, which has to ask it again while
        // waiting. The holder still has the lock and 30 seconds are allowed, so abandoned can come
        // only from the condition.
        QTimer::singleShot(300, [&] { wanted = false; });
        QCOMPARE(await(AccountSyncLock::waitForOther(db, account, std::chrono::seconds(30), [&] { return wanted; })),
                 AccountSyncLock::Wait::abandoned);
    }
};

ORVELLE_TEST(TestAccountSyncLock)
#include "test_account_sync_lock.moc"
