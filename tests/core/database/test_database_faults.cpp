// The faults of the environment at the database: a copy of a real file with bytes overwritten (its
// header, a page in the middle) is reported damaged with its path and left untouched; a folder that
// cannot be written is reported read-only and the file opens once it can; a full disk (SQLite's
// page limit, so that the writes really fail with SQLITE_FULL) names the fault, and the writes go
// on once there is room again.
#include "damaged_page.h"
#include "database/email_database.h"
#include "database_test_support.h"
#include "test_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::test;

namespace {

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Retries an operation until it succeeds (the database tries the file again every few seconds).
bool eventually(const std::function<bool()> &ok, int seconds = 30)
{
    QElapsedTimer t;
    t.start();
    while (!ok()) {
        if (t.elapsed() > seconds * 1000)
            return false;
        QThread::msleep(200);
    }
    return true;
}

// Sets or clears the immutable attribute of a folder (only the super-user may): nothing can be made
// in an immutable folder, by the super-user neither.
bool setImmutable(const QString &folder, bool on)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A folder nobody can write into, the super-user included, until writable() or the end of scope.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(QString folder) : m_folder(std::move(folder))
    {
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (::geteuid() == 0)
            m_immutable = setImmutable(m_folder, true);
    }
    ~ReadOnlyFolder() { writable(); }
    // Whether a file can really not be made in it (the permission alone does not stop the super-user).
    bool holds() const
    {
        QFile probe(m_folder + QStringLiteral("/probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }
    void writable()
    {
        if (m_immutable)
            setImmutable(m_folder, false);
        m_immutable = false;
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    QString m_folder;
    bool m_immutable = false;
};

} // namespace

class TestDatabaseFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void damagedCopyIsNamedAndKept_data()
    {
        QTest::addColumn<bool>("header");
        QTest::newRow("header overwritten") << true;
        QTest::newRow("a page in the middle overwritten") << false;
    }
    void damagedCopyIsNamedAndKept()
    {
        QFETCH(bool, header);
        QString path;
        {
            auto db = openFreshDatabase(QStringLiteral("faults-damaged"));
            path = db->path();
            const QUuid account = insertAccount(*db);
            const QUuid folder = insertFolder(*db, account);
            for (int i = 0; i < 400; ++i)
                storeMessage(*db,
                             makeMessage(account, folder, QStringLiteral("<m%1@x>").arg(i),
                                         QStringLiteral("Subject %1 ").arg(i) + QString(200, QLatin1Char('s'))));
        }
        const QString copy = path + QStringLiteral(".copy.db");
        QFile::remove(copy);
        QVERIFY(QFile::copy(path, copy));
        {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 pages = f.size() / 4096;
            QVERIFY(pages > 10);
            f.seek(header ? 0 : (pages / 2) * 4096);
            f.write(QByteArray(4096, '\x5a'));
        }
        const QByteArray before = digest(copy);
        EmailDatabase damaged(copy);
        QVERIFY(!damaged.isOpen());
        const std::optional<EmailDatabaseError> fault = damaged.fault();
        QVERIFY(fault);
        QCOMPARE(fault->code(), EmailDatabaseError::Code::damaged);
        QVERIFY2(fault->description().contains(copy), qPrintable(fault->description()));
        // Every operation says the same, and nothing writes into the file.
        try {
            damaged.read([](SqliteConnection &) {});
            QFAIL("a read of a damaged file succeeded");
        } catch (const EmailDatabaseError &e) {
            QCOMPARE(e.code(), EmailDatabaseError::Code::damaged);
        }
        QCOMPARE(digest(copy), before);
    }

    // The full check reads the whole file, so it runs only when the last session did not close the
    // file cleanly or something wrote into it since; bytes overwritten after a clean close are found.
    void checkRunsUnlessClosedCleanlyAsIs_data()
    {
        QTest::addColumn<QString>("after");
        // checked: 1 the check runs, 0 it does not, -1 either (a file that is no database at all is
        // found before it).
        QTest::addColumn<int>("checked");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("closed cleanly, unchanged") << QStringLiteral("nothing") << 0 << false;
        QTest::newRow("closed cleanly, a page in the middle overwritten") << QStringLiteral("page") << 1 << true;
        QTest::newRow("closed cleanly, the header overwritten") << QStringLiteral("header") << -1 << true;
        QTest::newRow("closed cleanly, the same bytes written again") << QStringLiteral("same") << 1 << false;
        QTest::newRow("not closed cleanly") << QStringLiteral("killed") << 1 << false;
    }
    void checkRunsUnlessClosedCleanlyAsIs()
    {
        QFETCH(QString, after);
        QFETCH(int, checked);
        QFETCH(bool, damaged);
        QString path;
        {
            auto db = openFreshDatabase(QStringLiteral("faults-clean"));
            path = db->path();
            const QUuid account = insertAccount(*db);
            const QUuid folder = insertFolder(*db, account);
            for (int i = 0; i < 400; ++i)
                storeMessage(*db,
                             makeMessage(account, folder, QStringLiteral("<c%1@x>").arg(i),
                                         QStringLiteral("Subject %1 ").arg(i) + QString(200, QLatin1Char('s'))));
        }
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        if (after == QLatin1String("killed")) {
            // What a killed process leaves: no record of a clean close.
            QVERIFY(QFile::remove(path + QStringLiteral("-closed")));
        } else if (after != QLatin1String("nothing")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 pages = f.size() / 4096;
            const qint64 at = after == QLatin1String("header") ? 0 : (pages / 2) * 4096;
            f.seek(at);
            const QByteArray same = f.read(4096);
            f.seek(at);
            f.write(after == QLatin1String("same") ? same : QByteArray(4096, '\x5a'));
        }
        const QByteArray before = digest(path);
        StatementLog statements;
        EmailDatabase db(path);
        if (checked >= 0)
            QCOMPARE(!StatementLog::matching(QStringLiteral("quick_check")).isEmpty(), checked == 1);
        QCOMPARE(!db.isOpen(), damaged);
        if (damaged) {
            QVERIFY(db.fault());
            QCOMPARE(db.fault()->code(), EmailDatabaseError::Code::damaged);
            QVERIFY2(db.fault()->description().contains(path), qPrintable(db.fault()->description()));
            QCOMPARE(digest(path), before);
        } else {
            QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), 400);
        }
    }

    // Bytes that change under a session without any program writing them (the disk's own damage)
    // move no time of the file the session then records as closed cleanly, so the next open leaves
    // its check out. The check runs beside the work a moment later, with no read by anyone: a
    // damaged file is then out of use as one found at open is (the same fault, nothing written
    // into it) and the next open does not trust the record; a sound one is recorded again. A
    // session closed before its check ran leaves no record.
    void checkLeftOutAtOpenRunsSoonAfter_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("a page in the middle damaged") << QStringLiteral("damaged");
        QTest::newRow("sound") << QStringLiteral("sound");
        QTest::newRow("sound, closed before the check ran") << QStringLiteral("closed at once");
    }
    void checkLeftOutAtOpenRunsSoonAfter()
    {
        QFETCH(QString, file);
        const bool damaged = file == QLatin1String("damaged");
        QString path;
        {
            auto db = openFreshDatabase(QStringLiteral("faults-later"));
            path = db->path();
            const QUuid account = insertAccount(*db);
            const QUuid folder = insertFolder(*db, account);
            for (int i = 0; i < 400; ++i)
                storeMessage(*db,
                             makeMessage(account, folder, QStringLiteral("<l%1@x>").arg(i),
                                         QStringLiteral("Subject %1 ").arg(i) + QString(200, QLatin1Char('s'))));
            db->catchUpSearchIndex();
            // Every page in the file itself, so that the close copies nothing over the damage.
            {
                sqlite3 *other = nullptr;
                QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
                         SQLITE_OK);
                sqlite3_busy_timeout(other, 5000);
                // A connection finds the file in WAL mode on its first read.
                sqlite3_exec(other, "PRAGMA schema_version", nullptr, nullptr, nullptr);
                // Busy at once while the program's own copier runs a checkpoint.
                int rc = SQLITE_BUSY;
                for (int i = 0; i < 200 && rc == SQLITE_BUSY; ++i) {
                    rc = sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
                    if (rc == SQLITE_BUSY)
                        QThread::msleep(50);
                }
                sqlite3_close(other);
                QCOMPARE(rc, SQLITE_OK);
            }
            if (damaged) {
                QFile f(path);
                QVERIFY(f.open(QIODevice::ReadWrite));
                const qint64 pages = f.size() / 4096;
                QVERIFY(pages > 10);
                f.seek((pages / 2) * 4096);
                f.write(QByteArray(4096, '\x5a'));
            }
        }
        const QString closed = path + QStringLiteral("-closed");
        QVERIFY2(QFileInfo::exists(closed), "the damage went into the record of a clean close");
        const QByteArray before = digest(path);

        if (file == QLatin1String("closed at once")) {
            {
                EmailDatabase db(path);
                QVERIFY(db.isOpen());
            }
            QVERIFY(!QFileInfo::exists(closed));
            StatementLog statements;
            EmailDatabase again(path);
            QVERIFY(again.isOpen());
            QVERIFY(!StatementLog::matching(QStringLiteral("quick_check")).isEmpty());
            return;
        }

        LogCapture log;
        StatementLog statements;
        std::atomic<int> found{0};
        {
            EmailDatabase db(path);
            db.onDamageFound([&found] { ++found; });
            // Left out at open: the file is what the last session closed cleanly.
            QVERIFY(db.isOpen());
            QVERIFY(StatementLog::matching(QStringLiteral("quick_check")).isEmpty());
            if (damaged) {
                QVERIFY(eventually([&] { return db.fault().has_value(); }, 20));
                QCOMPARE(db.fault()->code(), EmailDatabaseError::Code::damaged);
                QVERIFY2(db.fault()->description().contains(path), qPrintable(db.fault()->description()));
                QCOMPARE(found.load(), 1);
                QVERIFY(!db.isOpen());
                try {
                    db.write([](SqliteConnection &c) { c.execute(QStringLiteral("DELETE FROM email_messages")); });
                    QFAIL("a write into a damaged file succeeded");
                } catch (const EmailDatabaseError &e) {
                    QCOMPARE(e.code(), EmailDatabaseError::Code::damaged);
                }
            } else {
                QVERIFY(eventually([&] { return !log.lines().filter(QStringLiteral("数据库完整检查通过")).isEmpty(); },
                                   20));
                QVERIFY(db.isOpen());
                QVERIFY(!db.fault());
                QCOMPARE(found.load(), 0);
                QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM email_messages")), 400);
            }
        }
        QCOMPARE(QFileInfo::exists(closed), !damaged);
        if (!damaged)
            return;
        QCOMPARE(digest(path), before);
        EmailDatabase again(path);
        QVERIFY(!again.isOpen());
        QCOMPARE(again.fault()->code(), EmailDatabaseError::Code::damaged);
        QCOMPARE(digest(path), before);
    }

    // A read that meets a damaged page while the file is in use: the whole file is checked at once
    // and, failing, it is out of use as a file found damaged at open is, and kept as it is.
    void readMeetingDamageTakesTheFileOutOfUse()
    {
        auto db = openFreshDatabase(QStringLiteral("faults-read"));
        const QString path = db->path();
        const QUuid account = insertAccount(*db);
        const QUuid folder = insertFolder(*db, account);
        for (int i = 0; i < 400; ++i)
            storeMessage(*db,
                         makeMessage(account, folder, QStringLiteral("<r%1@x>").arg(i),
                                     QStringLiteral("Subject %1 ").arg(i) + QString(200, QLatin1Char('s'))));
        db->catchUpSearchIndex();
        QVERIFY(test::overwriteMessagePage(path, 2) > 1);
        const QByteArray before = digest(path);
        // Once idle the worker gives its page cache back, so the read goes to the file.
        QThread::msleep(1500);
        try {
            db->read([](SqliteConnection &c) { c.query(QStringLiteral("SELECT * FROM email_messages")); });
        } catch (const std::exception &) {
        }
        QVERIFY(eventually([&] { return db->fault().has_value(); }, 20));
        QCOMPARE(db->fault()->code(), EmailDatabaseError::Code::damaged);
        QVERIFY(!db->isOpen());
        db.reset();
        QCOMPARE(digest(path), before);
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-closed")));
    }

    // A damaged file left by a killed process, its WAL beside it: neither is written into (a last
    // close would copy the WAL into the file).
    void damagedFileWithItsWalIsKept()
    {
        auto db = openFreshDatabase(QStringLiteral("faults-wal"));
        const QString path = db->path();
        const QUuid account = insertAccount(*db);
        const QUuid folder = insertFolder(*db, account);
        for (int i = 0; i < 400; ++i)
            storeMessage(*db,
                         makeMessage(account, folder, QStringLiteral("<w%1@x>").arg(i),
                                     QStringLiteral("Subject %1 ").arg(i) + QString(200, QLatin1Char('s'))));
        // What a killed process leaves: the file and its WAL as they are while it runs.
        const QString copy = path + QStringLiteral(".killed.db");
        QVERIFY(QFile::copy(path, copy));
        QVERIFY(QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        db.reset();
        {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const qint64 pages = f.size() / 4096;
            QVERIFY(pages > 10);
            f.seek((pages / 2) * 4096);
            f.write(QByteArray(4096, '\x5a'));
        }
        const QByteArray file = digest(copy);
        const QByteArray wal = digest(copy + QStringLiteral("-wal"));
        QVERIFY(!wal.isEmpty());
        {
            EmailDatabase damaged(copy);
            if (damaged.isOpen())
                QSKIP("the overwritten page is one the WAL holds anew");
            QCOMPARE(damaged.fault()->code(), EmailDatabaseError::Code::damaged);
        }
        QCOMPARE(digest(copy), file);
        QCOMPARE(digest(copy + QStringLiteral("-wal")), wal);
    }

    // A second connection still open when the first closes: the file is not recorded as closed
    // cleanly, since the other one may still write into it.
    void closeWhileAnotherHasTheFileIsNotClean()
    {
        auto first = openFreshDatabase(QStringLiteral("faults-shared"));
        const QString path = first->path();
        insertAccount(*first);
        {
            EmailDatabase second(path);
            QVERIFY(second.isOpen());
            first.reset();
            QVERIFY(!QFileInfo::exists(path + QStringLiteral("-closed")));
            insertAccount(second);
        }
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-closed")));
        StatementLog statements;
        EmailDatabase again(path);
        QVERIFY(StatementLog::matching(QStringLiteral("quick_check")).isEmpty());
        QCOMPARE(count(again, QStringLiteral("SELECT COUNT(*) FROM email_accounts")), 2);
    }

    void readOnlyFolderIsNamedAndClears()
    {
        auto probe = openFreshDatabase(QStringLiteral("faults-readonly-probe"));
        const QString folder = QFileInfo(probe->path()).absolutePath() + QStringLiteral("/readonly-profile");
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        ReadOnlyFolder readOnly(folder);
        if (!readOnly.holds())
            QSKIP("this file system lets the super-user write into a read-only folder");
        EmailDatabase db(folder + QStringLiteral("/email.db"));
        QVERIFY(!db.isOpen());
        const std::optional<EmailDatabaseError> fault = db.fault();
        QVERIFY(fault);
        QCOMPARE(fault->code(), EmailDatabaseError::Code::readOnly);
        QVERIFY2(fault->description().contains(folder), qPrintable(fault->description()));
        readOnly.writable();
        QVERIFY(eventually([&] {
            try {
                db.read([](SqliteConnection &) {});
                return true;
            } catch (const std::exception &) {
                return false;
            }
        }));
        QVERIFY(db.isOpen());
        QVERIFY(!db.fault());
    }

    void fullDiskIsNamedAndWritesGoOn()
    {
        auto db = openFreshDatabase(QStringLiteral("faults-full"));
        const QUuid account = insertAccount(*db);
        const QUuid folder = insertFolder(*db, account);
        // The file may not grow past what it holds now: the next pages are refused as on a full disk.
        db->write([](SqliteConnection &c) {
            const qint64 pages = c.queryOne(QStringLiteral("PRAGMA page_count"))->value(0).toInteger();
            c.execute(QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 1));
        });
        QString text;
        try {
            for (int i = 0; i < 2000; ++i)
                storeMessage(
                    *db,
                    makeMessage(account, folder, QStringLiteral("<f%1@x>").arg(i), QString(2000, QLatin1Char('f'))));
            QFAIL("the page limit never held a write back");
        } catch (const std::exception &e) {
            text = describe(e);
        }
        QVERIFY2(text.startsWith(DatabaseFaultText::diskFull()), qPrintable(text));
        // Room again: the next write goes in.
        db->write([](SqliteConnection &c) { c.execute(QStringLiteral("PRAGMA max_page_count = 1073741823")); });
        storeMessage(*db, makeMessage(account, folder, QStringLiteral("<after@x>"), QStringLiteral("After")));
        QCOMPARE(count(*db, QStringLiteral("SELECT 1 FROM email_messages WHERE message_id = '<after@x>'")), 1);
    }
};

ORVELLE_TEST(TestDatabaseFaults)
#include "test_database_faults.moc"
