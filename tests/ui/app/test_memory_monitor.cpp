// The memory history on a fake clock: tiers, caps and windows, the trend, thresholds, the file.
#include "app_test_support.h"
#include "model/localized_text.h"
#include "preferences/string_tables.h"
#include "test_registry.h"
#include "ui/app/memory_monitor.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

using Tier = MemoryRecord::RecordGranularity;

// The clock and the memory reading are plain members that the monitor reads through callbacks, so
// a test moves time or usage by assigning m_now or m_mb before the next sample.
class TestMemoryMonitor : public QObject
{
    Q_OBJECT

    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    double m_mb = 300;
    // Held by pointer so that init() can swap in a fresh directory; the old one is removed with
    // its object.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Each call makes a new monitor on the same file, so a second one sees what the first has
    // saved. The callbacks capture this and read the members at the time of the call, not at
    // construction.
    std::unique_ptr<MemoryMonitor> monitor()
    {
        return std::make_unique<MemoryMonitor>(
            m_dir->filePath(QStringLiteral("memory-monitor.json")), [this] { return m_now; }, [this] { return m_mb; });
    }

private Q_SLOTS:
    // Runs before each data row as well, so no history file, time or reading carries over from one
    // row to the next.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_now = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
        m_mb = 300;
    }

    void sevenDaysOfSamples()
    {
        auto m = monitor();
        const QDateTime start = m_now;
        // One sample a minute for a week makes 10080, the last one minute short of seven full
        // days.
        for (int i = 0; i < 7 * 24 * 60; ++i) {
            m_now = start.addSecs(60LL * i);
            m->sampleMemory();
        }
        int minutes = 0, fives = 0, hours = 0;
        // The two borders between the tiers, counted back from the last sample: one hour and five
        // days.
        const QDateTime hourAgo = m_now.addSecs(-3600);
        const QDateTime fiveDaysAgo = m_now.addSecs(-432000);
        // Start values for the search: no record is newer than now, and the invalid default date
        // sorts before all records, so the first hourly one replaces it.
        QDateTime oldestFive = m_now;
        QDateTime newestHour;
        for (const auto &r : m->memoryHistory()) {
            switch (r.recordedAt) {
            case Tier::perMinute:
                ++minutes;
                // A record exactly one hour old already belongs to the 5-minute tier. That leaves
                // the samples from 0 to 59 minutes ago, which is the count of 60 checked below.
                QVERIFY(r.timestamp > hourAgo);
                break;
            case Tier::per5Minutes:
                ++fives;
                QVERIFY(r.timestamp > fiveDaysAgo && r.timestamp <= hourAgo);
                oldestFive = std::min(oldestFive, r.timestamp);
                break;
            case Tier::perHour:
                ++hours;
                newestHour = std::max(newestHour, r.timestamp);
                break;
            }
        }
        QCOMPARE(minutes, 60);
        QCOMPARE(fives, MemoryMonitor::maxPer5MinutesRecords);
        QVERIFY(hours > 0 && hours <= MemoryMonitor::maxPerHourRecords);
        // Hourly records are older than every 5-minute one, one per hour, back to the first day.
        QVERIFY(newestHour < oldestFive);
        // The division drops the started hour. A span of 47.5 hours gives 47, and either 47 or 48
        // hourly records are right, depending on how the hours fall.
        const int spanHours = int((oldestFive.toSecsSinceEpoch() - start.toSecsSinceEpoch()) / 3600);
        QVERIFY2(hours == spanHours || hours == spanHours + 1, qPrintable(QString::number(hours)));
        // The history is kept oldest first across all tiers, not only within each of them.
        QVERIFY(std::is_sorted(m->memoryHistory().cbegin(), m->memoryHistory().cend(),
                               [](const auto &a, const auto &b) { return a.timestamp < b.timestamp; }));
    }

    void trend_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QString>("text");
        // With five values the middle one counts towards the later half: 100 on average before,
        // 340/3 or about 113.3 after, hence 13%. Counted in the earlier half it would give 20%.
        QTest::newRow("rising 13%") << QList<double>{100, 100, 100, 120, 120} << QStringLiteral("↑ 13%");
        // The change must exceed 10% to count as a trend; from 100 to 110 is exactly 10%.
        QTest::newRow("exactly 10% is stable") << QList<double>{100, 100, 110, 110} << QStringLiteral("稳定");
        QTest::newRow("falling") << QList<double>{200, 200, 100, 100} << QStringLiteral("↓ 50%");
        QTest::newRow("one record") << QList<double>{500} << QStringLiteral("稳定");
    }
    void trend()
    {
        QFETCH(QList<double>, values);
        QFETCH(QString, text);
        // The steady trend is a looked-up text: read it in Chinese whatever an earlier test installed.
        const QString before = StringTables::installedLanguage();
        StringTables::installLanguage(QStringLiteral("zh-Hans"));
        // A failed QCOMPARE returns early, so the restoring sits in a scope guard. If no language
        // was installed before, the lookup is removed and the default locale goes back to the
        // system's.
        const auto restore = qScopeGuard([&] {
            if (before.isEmpty()) {
                localized::setLookup({});
                QLocale::setDefault(QLocale::system());
            } else {
                StringTables::installLanguage(before);
            }
        });
        auto m = monitor();
        for (const double v : values) {
            m_mb = v;
            m->sampleMemory();
            // Each sample gets its own minute. Even the longest row stays well within the hour, so
            // nothing is thinned out and the record count equals the number of values.
            m_now = m_now.addSecs(60);
        }
        QCOMPARE(m->summary().trendText(), text);
        QCOMPARE(m->summary().recordCount, int(values.size()));
    }

    void thresholds_data()
    {
        QTest::addColumn<double>("mb");
        QTest::addColumn<QString>("line");
        QTest::newRow("6144 is severe, not danger") << 6144.0 << QStringLiteral("内存严重: 6144MB - 建议释放资源");
        // The limit itself does not trigger the higher level, only a value above it. 6144.5 is
        // over it yet is still shown as 6144MB, so the two rows differ in level and not in the
        // number.
        QTest::newRow("above 6144") << 6144.5 << QStringLiteral("内存危险: 6144MB - 建议立即重启");
        QTest::newRow("2048 prints nothing") << 2048.0 << QString();
        QTest::newRow("above 2048") << 2049.0 << QStringLiteral("内存警告: 2049MB");
    }
    void thresholds()
    {
        QFETCH(double, mb);
        QFETCH(QString, line);
        auto m = monitor();
        LogCapture log;
        m_mb = mb;
        m->sampleMemory();
        // The prefix picks out the level messages from whatever else the monitor logs. An empty
        // expectation means that there must be none at all.
        const auto lines = log.matching(QStringLiteral("[MemoryMonitor] 内存"));
        QCOMPARE(lines.size(), line.isEmpty() ? 0 : 1);
        if (!line.isEmpty())
            QVERIFY2(lines.first().contains(line), qPrintable(lines.first()));
    }

    void historySurvivesAReload()
    {
        {
            auto m = monitor();
            // Starting takes the first sample at 08:00 and refresh() adds the second a minute
            // later; these are the two records expected after the reload.
            m->startMonitoring();
            m_now = m_now.addSecs(60);
            m->refresh();
            m->stopMonitoring();
            // The file is looked at right after this block, so the pending save has to be finished
            // first.
            m->waitForSaved();
        }
        // Qt reports the rights of the current user next to those of the owner, so both pairs
        // appear for a file that only its owner can read and write.
        QCOMPARE(QFile::permissions(m_dir->filePath(QStringLiteral("memory-monitor.json"))),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // Nothing but its own file is written.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("memory-monitor.json")});
        // The history is there without startMonitoring, because the file is read when the monitor
        // is created.
        auto again = monitor();
        QCOMPARE(again->memoryHistory().size(), 2);
        QCOMPARE(again->memoryHistory().first().timestamp.toString(Qt::ISODate),
                 QStringLiteral("2026-03-01T08:00:00Z"));
        again->clearHistory();
        again->waitForSaved();
        QFile file(m_dir->filePath(QStringLiteral("memory-monitor.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Clearing leaves a valid empty array on disk instead of removing the file.
        QCOMPARE(file.readAll(), QByteArray("[]"));
    }

    void corruptFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not json") << QByteArray("[{\"id\": ");
        // This one is well-formed JSON, but "day" is no known tier. The record must be refused and
        // reported, not kept under some default.
        QTest::newRow("unknown tier") << QByteArray(
            "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"timestamp\":\"2026-03-01T07:59:00Z\","
            "\"memoryMB\":12,\"recordedAt\":\"day\"}]");
    }
    void corruptFile()
    {
        QFETCH(QByteArray, bytes);
        QFile file(m_dir->filePath(QStringLiteral("memory-monitor.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        LogCapture log;
        // The bad file and the log capture must both be in place before this line, since loading
        // happens during construction.
        auto m = monitor();
        QVERIFY(m->memoryHistory().isEmpty());
        QCOMPARE(log.matching(QStringLiteral("❌ [MemoryMonitor] 加载失败: ")).size(), 1);
    }
};

ORVELLE_TEST(TestMemoryMonitor)
#include "test_memory_monitor.moc"
