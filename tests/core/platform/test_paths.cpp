/*
 * Checks how folders are derived from environment variables, how private folders and files are
 * created with owner-only modes, and how old files are purged. initTestCase() runs first and makes
 * the base folder that the folder tests build in, while the file creation tests work in the folder
 * privateTempDir() returns. Tests that change the environment do so through EnvGuard, so later
 * tests see the earlier values again. Modes are read back from the file system with modeOf(), not
 * taken from the result objects.
 */
#include "platform/paths.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvelle;

namespace {
// Gives the permission bits of a path, or -1 if it can't be examined; -1 equals no mode, so a
// missing path fails the comparison. lstat reports on a symlink itself, not on what it points to.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type and the special bits: 0100600 & 0777 is 0600.
    return int(st.st_mode & 0777);
}

// Sets an environment variable for one scope.
class EnvGuard
{
public:
    // A null value unsets the variable, which is not the same as setting it to an empty one. The
    // old state is read in the initialiser list, before the body changes anything. The name is
    // kept as a pointer, so it must outlive the guard, as a literal does.
    EnvGuard(const char *name, const QByteArray *value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    // qgetenv gives an empty array both for an unset variable and for an empty one; this flag lets
    // the destructor tell them apart.
    bool m_had;
    QByteArray m_old;
};
} // namespace

class TestPaths : public QObject
{
    Q_OBJECT
    QString base() const { return orvelle::test::root() + QStringLiteral("/paths"); }

private Q_SLOTS:
    void initTestCase() { QDir().mkpath(base()); }

    void xdgFolders_data()
    {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<bool>("xdgSet");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("expected"); // empty: an error
        QTest::newRow("xdg set") << QByteArray("/x/data") << true << QByteArray("/h") << QStringLiteral("/x/data");
        QTest::newRow("xdg unset") << QByteArray() << false << QByteArray("/h") << QStringLiteral("/h/.local/share");
        // A relative XDG value counts as unset: "rel" with the home "/h" falls back to
        // "/h/.local/share".
        QTest::newRow("xdg relative ignored") << QByteArray("rel") << true << QByteArray("/h") << QStringLiteral("/h/.local/share");
        QTest::newRow("no home, no xdg") << QByteArray() << false << QByteArray() << QString();
        // A relative home can't give an absolute folder, so the result is an error and not
        // "h/.local/share".
        QTest::newRow("relative home") << QByteArray() << false << QByteArray("h") << QString();
    }
    void xdgFolders()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(bool, xdgSet);
        QFETCH(QByteArray, home);
        QFETCH(QString, expected);
        EnvGuard x("XDG_DATA_HOME", xdgSet ? &xdg : nullptr);
        // An empty home in a row means HOME is unset, not set to nothing.
        EnvGuard h("HOME", home.isEmpty() ? nullptr : &home);
        const paths::PathResult r = paths::dataHome();
        QCOMPARE(r.ok(), !expected.isEmpty());
        // On failure the path must be empty too, so a caller can't go on with a half-built one.
        QCOMPARE(r.path, expected);
        if (!r.ok())
            QVERIFY(!r.error.isEmpty());
    }

    void runtimeHasNoDefault()
    {
        EnvGuard r("XDG_RUNTIME_DIR", nullptr);
        // Unlike the data folder, the runtime folder has no fallback below the home folder: unset
        // means an error.
        QVERIFY(!paths::runtimeDir().ok());
    }

    void ensurePrivateDir()
    {
        const QString dir = base() + QStringLiteral("/a/b/c");
        const auto r = paths::ensurePrivateDir(dir);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(modeOf(dir), 0700);
        // The parents made on the way get 0700 as well, not just the last folder.
        QCOMPARE(modeOf(base() + QStringLiteral("/a")), 0700);
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        // The folder already exists and was just widened to 0755, so this call has to tighten it
        // again, not merely accept it.
        QVERIFY(paths::ensurePrivateDir(dir).ok());
        QCOMPARE(modeOf(dir), 0700);

        const QString link = base() + QStringLiteral("/link");
        QVERIFY(QFile::link(dir, link));
        // The link points to a folder that was accepted above, so the refusal can only come from
        // its being a link.
        QVERIFY(!paths::ensurePrivateDir(link).ok());
        QFile file(base() + QStringLiteral("/plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!paths::ensurePrivateDir(file.fileName()).ok());
        QVERIFY(!paths::ensurePrivateDir(QStringLiteral("relative/dir")).ok());
        QVERIFY(!paths::configDir(QStringLiteral("../escape")).ok());
        // The root folder keeps its mode whoever asks (as root a chmod would succeed).
        const int rootMode = modeOf(QStringLiteral("/"));
        QVERIFY(!paths::ensurePrivateDir(QStringLiteral("/")).ok());
        // "//." is another spelling of the root folder, so comparing the text with "/" would not
        // be enough.
        QVERIFY(!paths::ensurePrivateDir(QStringLiteral("//.")).ok());
        QCOMPARE(modeOf(QStringLiteral("/")), rootMode);
    }

    void privateTempDir()
    {
        const auto r = paths::privateTempDir();
        QVERIFY2(r.ok(), qPrintable(r.error));
        QVERIFY(r.path.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));
        QCOMPARE(modeOf(r.path), 0700);
    }

    void createPrivateFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prepare"); // "", "file", "symlink", "dangling"
        QTest::addColumn<bool>("ok");
        QTest::newRow("new file") << QStringLiteral("new.eml") << QString() << true;
        QTest::newRow("existing file") << QStringLiteral("exists.eml") << QStringLiteral("file") << false;
        QTest::newRow("symlink") << QStringLiteral("link.eml") << QStringLiteral("symlink") << false;
        QTest::newRow("dangling symlink") << QStringLiteral("dangling.eml") << QStringLiteral("dangling") << false;
        QTest::newRow("slash in name") << QStringLiteral("../x.eml") << QString() << false;
        QTest::newRow("dot-dot") << QStringLiteral("..") << QString() << false;
        QTest::newRow("empty") << QString() << QString() << false;
    }
    void createPrivateFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, prepare);
        QFETCH(bool, ok);
        const QString dir = paths::privateTempDir().path;
        const QString path = dir + QLatin1Char('/') + name;
        // Used only by the two symlink cases, as the file the link points to.
        const QString target = dir + QStringLiteral("/target-") + name;
        if (prepare == QLatin1String("file")) {
            // The file object is closed at the end of this block, so "old" is on disk before the
            // creation is tried.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        } else if (prepare == QLatin1String("symlink")) {
            QFile t(target);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write("victim");
            t.close();
            QVERIFY(QFile::link(target, path));
        } else if (prepare == QLatin1String("dangling")) {
            // The target is never created. A check that follows links would report this path as
            // free.
            QVERIFY(QFile::link(target, path));
        }
        paths::PrivateFile f = paths::createPrivateFile(dir, name);
        QCOMPARE(f.ok(), ok);
        if (ok) {
            QCOMPARE(modeOf(f.path), 0600);
            QVERIFY(f.file->write("data") == 4);
            // QFile buffers writes, so without closing it the read below could find the file still
            // empty.
            f.file->close();
            QFile back(f.path);
            QVERIFY(back.open(QIODevice::ReadOnly));
            QCOMPARE(back.readAll(), QByteArray("data"));
        } else {
            QVERIFY(!f.error.isEmpty());
            QVERIFY(!f.file);
            // Refusing isn't enough: opening through the link with truncation would have emptied
            // the target before the error.
            if (prepare == QLatin1String("symlink")) {
                QFile t(target);
                QVERIFY(t.open(QIODevice::ReadOnly));
                QCOMPARE(t.readAll(), QByteArray("victim"));
            }
            // Creating through a dangling link would have made the target file, so its absence
            // shows the link wasn't followed.
            if (prepare == QLatin1String("dangling"))
                QVERIFY(!QFile::exists(target));
        }
    }

    void removeOldFiles()
    {
        const QString dir = base() + QStringLiteral("/old");
        QVERIFY(paths::ensurePrivateDir(dir).ok());
        for (const char *n : {"fresh", "stale"}) {
            QFile f(dir + QLatin1Char('/') + QLatin1String(n));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QFile stale(dir + QStringLiteral("/stale"));
        QVERIFY(stale.open(QIODevice::ReadWrite));
        // Three days are 259200 seconds, beyond the limit of 86400 passed below, while "fresh" was
        // written just now. So exactly one file goes.
        QVERIFY(stale.setFileTime(QDateTime::currentDateTimeUtc().addDays(-3), QFileDevice::FileModificationTime));
        stale.close();
        QCOMPARE(paths::removeOldFiles(dir, 86400), 1);
        QVERIFY(QFile::exists(dir + QStringLiteral("/fresh")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/stale")));
        // A missing folder counts as nothing to remove, not as an error.
        QCOMPARE(paths::removeOldFiles(dir + QStringLiteral("/missing"), 0), 0);
    }
};

ORVELLE_TEST(TestPaths)
#include "test_paths.moc"
