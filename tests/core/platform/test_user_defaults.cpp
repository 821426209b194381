/*
 * Tests a settings store that keeps its values as one JSON object in a file. The cases cover how
 * typed getters convert what is stored, round trips, change signals, edits made from outside,
 * damaged files and writers running at the same time. Nearly all tests use a fresh path, and
 * several open a second store on the same path to stand for another process. That works because a
 * store looks at the file again when it is read or written, and doesn't rely on what it has in
 * memory.
 */
#include "platform/user_defaults.h"
#include "test_env.h"
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <sys/stat.h>

using namespace orvelle;

namespace {
// Gives the permission bits alone, without the file type, or -1 if the path can't be examined, so
// a missing file never equals an expected mode.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}
// Puts bytes into the file without going through the store. The folder must exist already. The
// file is closed when the function returns, so a store opened afterwards sees the full content.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir{orvelle::test::root() + QStringLiteral("/defaults-XXXXXX")};
    // Raised before each use, so the first path is case1 and no two calls share a file, data rows
    // included. The folder itself is not created here.
    int m_n = 0;
    // A fresh settings file in its own folder for each test.
    QString freshPath() { return m_dir.path() + QStringLiteral("/case%1/defaults.json").arg(++m_n); }

private Q_SLOTS:
    void coercions_data()
    {
        QTest::addColumn<QByteArray>("stored"); // JSON of the stored value; empty = missing
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<double>("asDouble");
        QTest::addColumn<QString>("asString"); // "<none>" = absent
        QTest::newRow("missing") << QByteArray() << false << qint64(0) << 0.0 << QStringLiteral("<none>");
        // Booleans read as the numbers 1 and 0, and as text they are "1" and "0", not "true" and
        // "false".
        QTest::newRow("true") << QByteArray("true") << true << qint64(1) << 1.0 << QStringLiteral("1");
        QTest::newRow("false") << QByteArray("false") << false << qint64(0) << 0.0 << QStringLiteral("0");
        QTest::newRow("zero") << QByteArray("0") << false << qint64(0) << 0.0 << QStringLiteral("0");
        QTest::newRow("integer") << QByteArray("42") << true << qint64(42) << 42.0 << QStringLiteral("42");
        // This is 2^53 + 1, which a double can't hold: as a double it rounds to ...992, while the
        // integer and text readings must stay exact. An integer getter that went through double
        // would fail here.
        QTest::newRow("big integer") << QByteArray("9007199254740993") << true << qint64(9007199254740993LL) << 9007199254740992.0 << QStringLiteral("9007199254740993");
        QTest::newRow("real") << QByteArray("2.75") << true << qint64(2) << 2.75 << QStringLiteral("2.75");
        // Reals are cut towards zero, so -2.75 gives -2 and not -3.
        QTest::newRow("negative real") << QByteArray("-2.75") << true << qint64(-2) << -2.75 << QStringLiteral("-2.75");
        // True although the integer reading is 0, so the boolean can't be derived from the
        // truncated integer.
        QTest::newRow("small real") << QByteArray("0.5") << true << qint64(0) << 0.5 << QStringLiteral("0.5");
        // Words such as YES and TRUE count as true for the boolean reading, in either case, but
        // they hold no digits and so read as 0 as numbers.
        QTest::newRow("YES") << QByteArray("\"YES\"") << true << qint64(0) << 0.0 << QStringLiteral("YES");
        QTest::newRow("yes") << QByteArray("\"yes\"") << true << qint64(0) << 0.0 << QStringLiteral("yes");
        QTest::newRow("true text") << QByteArray("\"TRUE\"") << true << qint64(0) << 0.0 << QStringLiteral("TRUE");
        QTest::newRow("one text") << QByteArray("\"1\"") << true << qint64(1) << 1.0 << QStringLiteral("1");
        QTest::newRow("NO") << QByteArray("\"NO\"") << false << qint64(0) << 0.0 << QStringLiteral("NO");
        QTest::newRow("other text") << QByteArray("\"maybe\"") << false << qint64(0) << 0.0 << QStringLiteral("maybe");
        QTest::newRow("empty text") << QByteArray("\"\"") << false << qint64(0) << 0.0 << QString();
        // The number is read from the start of the text: the leading space is skipped and reading
        // stops at "a", giving 12. The text reading still returns the whole string.
        QTest::newRow("numeric text") << QByteArray("\" 12abc\"") << true << qint64(12) << 12.0 << QStringLiteral(" 12abc");
        QTest::newRow("real text") << QByteArray("\"3.9\"") << true << qint64(3) << 3.9 << QStringLiteral("3.9");
        // Arrays and objects have no single-value reading, so the getters answer as for a missing
        // key.
        QTest::newRow("array") << QByteArray("[1]") << false << qint64(0) << 0.0 << QStringLiteral("<none>");
        QTest::newRow("object") << QByteArray("{\"a\":1}") << false << qint64(0) << 0.0 << QStringLiteral("<none>");
        // A stored null reads like a missing key in all four getters, yet contains() still reports
        // the key.
        QTest::newRow("null") << QByteArray("null") << false << qint64(0) << 0.0 << QStringLiteral("<none>");
    }
    void coercions()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(double, asDouble);
        QFETCH(QString, asString);
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Wraps the value under the key k, for example {"k": 42}. The "missing" row gets an empty
        // object, which is a valid file without the key.
        writeRaw(path, stored.isEmpty() ? QByteArray("{}") : "{\"k\": " + stored + "}");
        UserDefaults d(path);
        QCOMPARE(d.contains(QStringLiteral("k")), !stored.isEmpty());
        QCOMPARE(d.boolForKey(QStringLiteral("k")), asBool);
        QCOMPARE(d.integerForKey(QStringLiteral("k")), asInteger);
        QCOMPARE(d.doubleForKey(QStringLiteral("k")), asDouble);
        const auto s = d.stringForKey(QStringLiteral("k"));
        QCOMPARE(s.has_value(), asString != QLatin1String("<none>"));
        if (s)
            QCOMPARE(*s, asString);
        // A value that doesn't convert is an ordinary answer and must not be recorded as an error.
        QVERIFY(d.lastError().isEmpty());
    }

    void typedValuesRoundTrip()
    {
        const QString path = freshPath();
        UserDefaults d(path);
        QVERIFY(d.setStringList(QStringLiteral("list"), {QStringLiteral("ja"), QStringLiteral("en")}));
        // One element is a number, so further down the string list getter refuses the whole array
        // instead of dropping or converting that element, while arrayForKey still returns it.
        QVERIFY(d.setValue(QStringLiteral("mixed"), QJsonArray{QStringLiteral("a"), 1}));
        QVERIFY(d.setDictionary(QStringLiteral("dict"), QJsonObject{{QStringLiteral("x"), 1}}));
        // The length is given because the data contains a zero byte: 12 characters of text, then
        // the zero and 0xff. Without it the array would end before the zero.
        const QByteArray bytes("[{\"id\":\"A\"}]\0\xff", 14);
        QVERIFY(d.setData(QStringLiteral("data"), bytes));
        // The half second at the end shows that milliseconds survive being stored.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC);
        QVERIFY(d.setDate(QStringLiteral("date"), when));
        QVERIFY(d.setInteger(QStringLiteral("int"), 7));

        // A second store on the same path has to take its values from the file, so the checks
        // below cover what was written and not what d remembers.
        UserDefaults other(path);
        QCOMPARE(other.stringListForKey(QStringLiteral("list")), std::optional<QStringList>({QStringLiteral("ja"), QStringLiteral("en")}));
        QVERIFY(!other.stringListForKey(QStringLiteral("mixed")));
        QVERIFY(other.arrayForKey(QStringLiteral("mixed")));
        QVERIFY(!other.stringListForKey(QStringLiteral("missing")));
        QCOMPARE(other.dictionaryForKey(QStringLiteral("dict"))->value(QStringLiteral("x")).toInt(), 1);
        QCOMPARE(other.dataForKey(QStringLiteral("data")), std::optional<QByteArray>(bytes));
        // Stored types are kept apart: binary data doesn't pass for a dictionary, nor a list for
        // binary data.
        QVERIFY(!other.dictionaryForKey(QStringLiteral("data")));
        QVERIFY(!other.dataForKey(QStringLiteral("list")));
        QCOMPARE(other.dateForKey(QStringLiteral("date")), std::optional<QDateTime>(when));
        QCOMPARE(other.integerForKey(QStringLiteral("int")), 7);
        QVERIFY(other.remove(QStringLiteral("int")));
        QVERIFY(!other.contains(QStringLiteral("int")));
        // The removal was made through the other store, so d finds out only by looking at the file
        // again.
        QVERIFY(!d.contains(QStringLiteral("int")));
        // The file is readable and writable by its owner alone, and the folder, which the store
        // created here, is closed to others too.
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(QFileInfo(path).absolutePath()), 0700);
    }

    void standardLocation()
    {
        QCOMPARE(UserDefaults::standardFilePath(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarnwick.orvelle/defaults.json"));
        // Both calls must return the same object; separate stores would each send their own change
        // signals.
        QCOMPARE(&UserDefaults::standard(), &UserDefaults::standard());
    }

    void changedSignal()
    {
        UserDefaults d(freshPath());
        QSignalSpy spy(&d, &UserDefaults::changed);
        QVERIFY(d.setBool(QStringLiteral("a"), true));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("a"));
        QVERIFY(d.setBool(QStringLiteral("a"), true)); // same value: nothing changed
        QCOMPARE(spy.count(), 1);
        QVERIFY(d.remove(QStringLiteral("a")));
        QCOMPARE(spy.count(), 2);
        // Removing a key that is already gone succeeds but changes nothing, so no signal is sent.
        QVERIFY(d.remove(QStringLiteral("a")));
        QCOMPARE(spy.count(), 2);
    }

    // Another process edits the file (without our lock, as a user or tool might): the change is
    // picked up by the watcher (signal) and by any read.
    void fileWrittenByAnotherProcessIsSeen()
    {
        const QString path = freshPath();
        UserDefaults d(path);
        QVERIFY(d.setString(QStringLiteral("mine"), QStringLiteral("app")));
        QSignalSpy spy(&d, &UserDefaults::changed);
        QProcess python;
        // The script writes a second file and renames it over the first. The path then refers to a
        // new file, so watching must survive a replacement and not just a change of content.
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(
            "import json, os, sys\n"
            "p = sys.argv[1]\n"
            "d = json.load(open(p)); d['mcpExposureLevel'] = 'readwrite'\n"
            "open(p + '.tmp', 'w').write(json.dumps(d)); os.replace(p + '.tmp', p)\n"), path});
        QVERIFY(python.waitForFinished(10000));
        QCOMPARE(python.exitCode(), 0);
        // Runs the event loop until the watcher has reported the edit.
        QTRY_VERIFY(spy.count() >= 1);
        // The signal names the key that was edited; the untouched key "mine" must not be reported
        // in its place.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("mcpExposureLevel"));
        QCOMPARE(d.stringForKey(QStringLiteral("mcpExposureLevel")), std::optional<QString>(QStringLiteral("readwrite")));
        QCOMPARE(d.stringForKey(QStringLiteral("mine")), std::optional<QString>(QStringLiteral("app")));

        // A reader without an event loop sees an in-place rewrite at its next read.
        UserDefaults reader(path);
        // This read loads the file before the next edit, so the later reads have to notice a
        // change and not merely load for the first time.
        QVERIFY(reader.contains(QStringLiteral("mine")));
        // This time the same file is truncated and written again in place. One key is added and
        // one deleted, so a stale read would fail both checks below.
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(
            "import json, sys\n"
            "p = sys.argv[1]\n"
            "d = json.load(open(p)); d['featureTagSystemEnabled'] = False; del d['mine']\n"
            "open(p, 'w').write(json.dumps(d, indent=2))\n"), path});
        QVERIFY(python.waitForFinished(10000));
        // Compares the raw JSON value, because boolForKey would give false for a missing key as
        // well.
        QCOMPARE(reader.objectForKey(QStringLiteral("featureTagSystemEnabled")), QJsonValue(false));
        QVERIFY(!reader.contains(QStringLiteral("mine")));
    }

    void damagedFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("invalid JSON") << QByteArray("{\"a\": tru");
        // Valid JSON, but the top level must be an object, so this counts as damage too.
        QTest::newRow("array at top") << QByteArray("[1, 2]");
        // An existing file with no content is treated as damaged, unlike a file that doesn't
        // exist.
        QTest::newRow("empty file") << QByteArray();
    }
    void damagedFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        const QString path = freshPath();
        const QString dir = QFileInfo(path).absolutePath();
        QDir().mkpath(dir);
        writeRaw(path, content);
        UserDefaults d(path);
        QVERIFY(!d.lastError().isEmpty());
        QVERIFY(d.lastError().contains(QStringLiteral("damaged")));
        // The name ends in a part that varies, hence the wildcard.
        const QStringList aside = QDir(dir).entryList({QStringLiteral("defaults.json.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // What was set aside must hold the original bytes unchanged, so that a user can still
        // recover settings from it.
        QFile kept(dir + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        // The damaged file is moved and not copied, so its path is free and the store starts out
        // empty.
        QVERIFY(!QFile::exists(path));
        QVERIFY(d.keys().isEmpty());
        QVERIFY(d.setBool(QStringLiteral("fresh"), true));
        QVERIFY(QFile::exists(path));
        // The write above created a new, valid file; it must not cause a second one to be set
        // aside.
        QCOMPARE(QDir(dir).entryList({QStringLiteral("defaults.json.damaged-*")}, QDir::Files).size(), 1);

        // Damage seen later by a running instance is handled the same way, not overwritten.
        writeRaw(path, "not json");
        // A plain read is enough to notice the damage. The count of two below also shows that the
        // second damaged file got its own name and did not replace the first.
        QVERIFY(!d.contains(QStringLiteral("fresh")));
        QCOMPARE(QDir(dir).entryList({QStringLiteral("defaults.json.damaged-*")}, QDir::Files).size(), 2);
    }

    // Two writers with their own view of the file (as two processes have) write different keys;
    // the re-read under the lock keeps every key.
    void concurrentWritersKeepEachOthersKeys()
    {
        const QString path = freshPath();
        UserDefaults first(path);
        UserDefaults second(path);
        constexpr int count = 20;
        // Each thread gets a store of its own and a letter to prefix its keys with, so the two
        // never write the same key and each lost key shows up in the count.
        auto writer = [](UserDefaults *d, QChar prefix) {
            for (int i = 0; i < count; ++i)
                d->setInteger(QString(prefix) + QString::number(i), i);
        };
        QThread *a = QThread::create(writer, &first, QLatin1Char('a'));
        QThread *b = QThread::create(writer, &second, QLatin1Char('b'));
        a->start();
        b->start();
        // Both threads must have ended before they are deleted and before the stores they used are
        // read here.
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        delete a;
        delete b;
        UserDefaults check(path);
        // Twenty keys from each writer make 40. A writer that saved just its own view of the file
        // would wipe keys the other had added.
        QCOMPARE(check.keys().size(), 2 * count);
        QCOMPARE(check.integerForKey(QStringLiteral("a19")), 19);
        QCOMPARE(check.integerForKey(QStringLiteral("b19")), 19);
        // This store wrote the "a" keys alone, so the full count shows that it also picks up the
        // other writer's keys.
        QCOMPARE(first.keys().size(), 2 * count);
        QVERIFY(first.lastError().isEmpty());
        QVERIFY(second.lastError().isEmpty());
    }
};

ORVELLE_TEST(TestUserDefaults)
#include "test_user_defaults.moc"
