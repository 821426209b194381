/*
 * Samples the process's resident memory on a timer and keeps a history that grows coarser with
 * age, saved as JSON. The constructor loads the file; startMonitoring then takes a sample, prunes
 * old records and arms a one-shot timer, whose timeout samples and arms it again. Each sample goes
 * through compactRecords, which re-tiers and caps the history and announces the change. Saves run
 * on a single background thread from a copy of the history, so the writer shares no list with the
 * sampling code. Queries and the summary read the history in memory.
 */
#include "ui/app/memory_monitor.h"

#include "model/localized_text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timing.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelle::ui {

namespace {

using Tier = MemoryRecord::RecordGranularity;

// These words are the file format: loadRecords accepts exactly these three and rejects the whole
// file on another.
QString tierText(Tier tier)
{
    switch (tier) {
    case Tier::perMinute:
        return QStringLiteral("minute");
    case Tier::per5Minutes:
        return QStringLiteral("5minutes");
    case Tier::perHour:
        return QStringLiteral("hour");
    }
    return {};
}

QString wholeMB(double mb)
{
    // Cuts the fraction instead of rounding: 199.9 shows as "199 MB".
    return QString::number(qint64(std::trunc(mb))) + QStringLiteral(" MB");
}

bool byTime(const MemoryRecord &a, const MemoryRecord &b)
{
    return a.timestamp < b.timestamp;
}

} // namespace

QString MemorySummary::formattedCurrentMB() const
{
    return wholeMB(currentMB);
}
QString MemorySummary::formattedHourAvgMB() const
{
    return wholeMB(hourAvgMB);
}
QString MemorySummary::formattedHourMaxMB() const
{
    return wholeMB(hourMaxMB);
}
QString MemorySummary::trendText() const
{
    // The percentage is positive in both directions, as summary stores a fall of -23.7 as 23.7;
    // the arrow carries the sign and the text reads "↓ 23%".
    switch (trend.kind) {
    case MemoryTrend::Kind::rising:
        return QStringLiteral("↑ %1%").arg(qint64(std::trunc(trend.percent)));
    case MemoryTrend::Kind::falling:
        return QStringLiteral("↓ %1%").arg(qint64(std::trunc(trend.percent)));
    case MemoryTrend::Kind::stable:
        break;
    }
    return localized::text(QStringLiteral("稳定"));
}

QString MemoryMonitor::defaultPath()
{
    const auto dir = paths::cacheDir(QStringLiteral("com.tarnwick.orvelle"));
    // Without a cache folder the path is empty, which turns loading and saving off while sampling
    // goes on in memory.
    return dir.ok() ? dir.path + QStringLiteral("/memory-monitor.json") : QString();
}

double MemoryMonitor::residentSizeMB()
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages: 51200 pages of 4096 bytes make 200
    // MB. A missing field fails the number conversion and gives 0.
    const auto fields = file.readLine().simplified().split(' ');
    bool ok = false;
    const qint64 pages = fields.value(1).toLongLong(&ok);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!ok || pageSize <= 0)
        return 0;
    return double(pages) * double(pageSize) / 1024.0 / 1024.0;
}

MemoryMonitor &MemoryMonitor::shared()
{
    // Created and started on the first call, then kept for the life of the process.
    static auto *monitor = [] {
        auto *m = new MemoryMonitor(defaultPath());
        m->startMonitoring();
        return m;
    }();
    return *monitor;
}

MemoryMonitor::MemoryMonitor(QString path, Clock clock, Probe probe, QObject *parent)
    : QObject(parent), m_path(std::move(path)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_probe(probe ? std::move(probe) : Probe(residentSizeMB))
{
    // One writer, so saves land in order.
    m_writer.setMaxThreadCount(1);
    // Comes after the clock and probe are set, because loading calls both.
    loadRecords();
}

MemoryMonitor::~MemoryMonitor()
{
    // Saves still queued are finished before the object goes, so the last one reaches the disk.
    m_writer.waitForDone();
}

void MemoryMonitor::startMonitoring()
{
    // A second start would otherwise take an extra sample and restart the countdown.
    if (m_monitoring)
        return;
    m_monitoring = true;
    sampleMemory();
    pruneExpiredRecords();
    // The sample has to come first: its fresh per-minute record is what makes the timer choose 60
    // seconds.
    scheduleTimer();
    log::info("✅", "MemoryMonitor", QStringLiteral("内存监控已启动"));
}

void MemoryMonitor::stopMonitoring()
{
    // Cleared before the timer is stopped, since the timeout handler checks it and then neither
    // samples nor rearms.
    m_monitoring = false;
    if (m_timer)
        m_timer->stop();
    saveRecords();
    log::info("⏸️", "MemoryMonitor", QStringLiteral("内存监控已停止"));
}

void MemoryMonitor::refresh()
{
    // Works while monitoring is stopped too, and leaves the timer's countdown as it is.
    sampleMemory();
    saveRecords();
}

void MemoryMonitor::clearHistory()
{
    m_history.clear();
    Q_EMIT historyChanged();
    // Writes the empty list, so the old records do not return at the next load. The current
    // reading is kept.
    saveRecords();
    log::info("🗑️", "MemoryMonitor", QStringLiteral("已清除所有记录"));
}

QString MemoryMonitor::formatMemory() const
{
    return wholeMB(m_current);
}

QList<MemoryRecord> MemoryMonitor::records(const QDateTime &from, const QDateTime &to) const
{
    QList<MemoryRecord> out;
    // Both ends are included; from later than to gives an empty list.
    for (const auto &r : m_history)
        if (r.timestamp >= from && r.timestamp <= to)
            out << r;
    std::stable_sort(out.begin(), out.end(), byTime);
    return out;
}

QList<MemoryRecord> MemoryMonitor::recordsSinceMinutes(int minutes) const
{
    const QDateTime since = m_clock().addSecs(-60LL * minutes);
    QList<MemoryRecord> out;
    // Per-minute records only. Compaction turns them into coarser ones after an hour, so asking
    // for more minutes than that brings little more.
    for (const auto &r : m_history)
        if (r.recordedAt == Tier::perMinute && r.timestamp >= since)
            out << r;
    std::stable_sort(out.begin(), out.end(), byTime);
    return out;
}

QList<MemoryRecord> MemoryMonitor::recordsSinceHours(int hours) const
{
    const QDateTime since = m_clock().addSecs(-3600LL * hours);
    QList<MemoryRecord> out;
    // Takes records of every tier, so spacing between neighbours can vary from a minute to an hour
    // or more.
    for (const auto &r : m_history)
        if (r.timestamp >= since)
            out << r;
    std::stable_sort(out.begin(), out.end(), byTime);
    return out;
}

MemorySummary MemoryMonitor::summary() const
{
    // One reading of the clock serves both windows, so they end at the same moment.
    const QDateTime now = m_clock();
    const auto hour = records(now.addSecs(-oneHourInterval), now);
    const auto day = records(now.addSecs(-86400), now);
    const auto stats = [](const QList<MemoryRecord> &list) {
        // An empty list gives 0 for both values and avoids dividing by zero.
        double sum = 0, max = 0;
        for (const auto &r : list) {
            sum += r.memoryMB;
            max = std::max(max, r.memoryMB);
        }
        return std::pair{list.isEmpty() ? 0.0 : sum / list.size(), list.isEmpty() ? 0.0 : max};
    };
    MemorySummary s;
    s.currentMB = m_current;
    std::tie(s.hourAvgMB, s.hourMaxMB) = stats(hour);
    std::tie(s.dayAvgMB, s.dayMaxMB) = stats(day);
    s.allMaxMB = stats(m_history).second;
    s.recordCount = int(m_history.size());
    if (hour.size() >= 2) {
        // The trend compares the older and newer halves of the last ten records, or fewer. With
        // five records the halves hold two and three.
        const auto last = hour.mid(std::max<qsizetype>(0, hour.size() - 10));
        const qsizetype half = last.size() / 2;
        const double first = stats(last.mid(0, half)).first;
        const double second = stats(last.mid(half)).first;
        // A mean going from 200 to 230 MB is +15 and counts as rising; 200 to 215 is +7.5, within
        // the 10 percent band, and leaves the trend at its initial value.
        const double change = (second - first) / first * 100;
        if (change > 10)
            s.trend = {MemoryTrend::Kind::rising, change};
        else if (change < -10)
            s.trend = {MemoryTrend::Kind::falling, -change};
    }
    return s;
}

void MemoryMonitor::sampleMemory()
{
    const double mb = m_probe();
    // Set before compactRecords emits historyChanged, so a listener that reads the current value
    // gets the new one.
    m_current = mb;
    m_history.append({QUuid::createUuid(), m_clock(), mb, Tier::perMinute});
    compactRecords();
    const QString n = QString::number(qint64(std::trunc(mb)));
    // Tested from the highest threshold down, so one sample logs at most one warning.
    if (mb > dangerThresholdMB)
        log::warning("🔴", "MemoryMonitor", QStringLiteral("内存危险: ") + n + QStringLiteral("MB - 建议立即重启"));
    else if (mb > criticalThresholdMB)
        log::warning("🚨", "MemoryMonitor", QStringLiteral("内存严重: ") + n + QStringLiteral("MB - 建议释放资源"));
    else if (mb > warningThresholdMB)
        log::warning("⚠️", "MemoryMonitor", QStringLiteral("内存警告: ") + n + QStringLiteral("MB"));
    // The count is taken after compaction: a save follows when it is, say, 20 or 30, not after
    // every sample.
    if (m_history.size() % 10 == 0)
        saveRecords();
}

void MemoryMonitor::compactRecords()
{
    const QDateTime now = m_clock();
    const QDateTime hourAgo = now.addSecs(-oneHourInterval);
    const QDateTime fiveDaysAgo = now.addSecs(-fiveDaysInterval);
    auto all = m_history;
    // Newest first, so the first record met in a slot is its newest, and the caps further down cut
    // off the oldest.
    std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.timestamp > b.timestamp; });

    // Re-tier by age: the newest record of each 5-minute slot past an hour, of each hour past five days.
    QList<MemoryRecord> tiered;
    QSet<qint64> fiveMinuteSlots;
    QSet<qint64> hourSlots;
    for (auto r : std::as_const(all)) {
        const qint64 secs = r.timestamp.toSecsSinceEpoch();
        if (r.timestamp > hourAgo) {
            // A coarser record less than an hour old is dropped; this range holds per-minute ones
            // alone.
            if (r.recordedAt != Tier::perMinute)
                continue;
        } else if (r.timestamp > fiveDaysAgo) {
            // Already demoted by the cap below in an earlier pass, so it stays hourly and takes no
            // 5-minute slot.
            if (r.recordedAt == Tier::perHour) {
                tiered << r;
                continue;
            }
            // Slots are counted from the epoch, not from now, so their borders do not shift
            // between passes. Seconds 1000 and 1100 both fall in slot 3; 1100 is met first and
            // stays. While a slot is crossing the hour mark, each newer record replaces the one
            // kept before.
            if (fiveMinuteSlots.contains(secs / 300))
                continue;
            fiveMinuteSlots.insert(secs / 300);
            r.recordedAt = Tier::per5Minutes;
        } else {
            if (hourSlots.contains(secs / 3600))
                continue;
            hourSlots.insert(secs / 3600);
            r.recordedAt = Tier::perHour;
        }
        tiered << r;
    }

    // The per5Minutes cap covers 96 of the window's 119 hours: what it drops moves on to the perHour
    // tier (one per hour), so the hourly history is fed and all three tiers stay within their caps.
    int minutes = 0, fives = 0, hours = 0;
    // Separate from hourSlots because the hourly tier is now fed from two sides: records over five
    // days old and 5-minute records over their cap.
    QSet<qint64> keptHours;
    QList<MemoryRecord> kept;
    for (auto r : std::as_const(tiered)) {
        const qint64 hourSlot = r.timestamp.toSecsSinceEpoch() / 3600;
        if (r.recordedAt == Tier::perMinute) {
            if (r.timestamp > hourAgo && minutes < maxPerMinuteRecords) {
                ++minutes;
                kept << r;
            }
            continue;
        }
        // A record over the cap does not stop here but falls through to the hourly test. Of twelve
        // such records in one hour, the newest becomes the hourly one and the other eleven are
        // dropped.
        if (r.recordedAt == Tier::per5Minutes && fives < maxPer5MinutesRecords) {
            ++fives;
            kept << r;
            continue;
        }
        if (hours < maxPerHourRecords && !keptHours.contains(hourSlot)) {
            keptHours.insert(hourSlot);
            ++hours;
            r.recordedAt = Tier::perHour;
            kept << r;
        }
    }
    // Back to oldest first for storing; the signal goes out even if nothing was dropped.
    std::stable_sort(kept.begin(), kept.end(), byTime);
    m_history = kept;
    Q_EMIT historyChanged();
}

void MemoryMonitor::pruneExpiredRecords()
{
    // A record exactly 30 days old goes too. This neither emits historyChanged nor saves.
    const QDateTime limit = m_clock().addSecs(-30LL * 86400);
    m_history.removeIf([&](const MemoryRecord &r) { return r.timestamp <= limit; });
}

QByteArray MemoryMonitor::encode(const QList<MemoryRecord> &records)
{
    QJsonArray array;
    for (const auto &r : records) {
        // Times are written in UTC to the whole second, so a reloaded record has lost its
        // milliseconds.
        array.append(QJsonObject{
            {QStringLiteral("id"), r.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("timestamp"), r.timestamp.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))},
            {QStringLiteral("memoryMB"), r.memoryMB},
            {QStringLiteral("recordedAt"), tierText(r.recordedAt)}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

void MemoryMonitor::saveRecords()
{
    if (m_path.isEmpty())
        return;
    // Copied on the calling thread, so later samples cannot change what the queued job writes. The
    // job captures no member of the monitor.
    const auto copy = m_history;
    const QString path = m_path;
    m_writer.start([copy, path] {
        const QByteArray bytes = encode(copy);
        QSaveFile file(path);
        bool ok = file.open(QIODevice::WriteOnly);
        // Set on the temporary file before commit, so the finished file appears readable by its
        // owner alone. A failure at any step skips commit and leaves the previous file in place.
        if (ok && ::fchmod(file.handle(), 0600) != 0)
            ok = false;
        if (ok)
            ok = file.write(bytes) == bytes.size();
        if (ok)
            ok = file.commit();
        if (!ok)
            log::error("❌", "MemoryMonitor", QStringLiteral("保存失败: ") + file.errorString());
    });
}

void MemoryMonitor::waitForSaved()
{
    // Blocks until the queued saves have ended, successfully or not.
    m_writer.waitForDone();
}

void MemoryMonitor::loadRecords()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    // No file yet is the normal first run: an empty history and no error logged.
    if (!file.exists())
        return;
    const auto fail = [this](const QString &why) {
        log::error("❌", "MemoryMonitor", QStringLiteral("加载失败: ") + why);
        m_history.clear();
    };
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QJsonParseError error;
    // Reads at most 16 MiB. A longer file is cut off there, fails to parse and is treated like any
    // other broken one.
    const auto doc = QJsonDocument::fromJson(file.read(16 * 1024 * 1024), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return fail(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an array"));
    // Collected apart from the history, which is replaced only once every record has passed: one
    // bad record rejects the whole file.
    QList<MemoryRecord> loaded;
    for (const auto &value : doc.array()) {
        const auto o = value.toObject();
        MemoryRecord r;
        r.id = QUuid::fromString(o.value(QLatin1String("id")).toString());
        r.timestamp = QDateTime::fromString(o.value(QLatin1String("timestamp")).toString(), Qt::ISODate);
        const auto mb = o.value(QLatin1String("memoryMB"));
        const QString tier = o.value(QLatin1String("recordedAt")).toString();
        if (tier == QLatin1String("minute"))
            r.recordedAt = Tier::perMinute;
        else if (tier == QLatin1String("5minutes"))
            r.recordedAt = Tier::per5Minutes;
        else if (tier == QLatin1String("hour"))
            r.recordedAt = Tier::perHour;
        else
            return fail(QStringLiteral("unknown recordedAt \"%1\"").arg(tier));
        if (r.id.isNull() || !r.timestamp.isValid() || !mb.isDouble())
            return fail(QStringLiteral("malformed record"));
        r.memoryMB = mb.toDouble();
        loaded << r;
    }
    m_history = loaded;
    m_current = m_probe();
    // Time passed since the save, so records may now belong to a coarser tier.
    compactRecords();
    log::info("✅", "MemoryMonitor", QStringLiteral("已加载 %1 条记录").arg(m_history.size()));
}

void MemoryMonitor::scheduleTimer()
{
    const QDateTime now = m_clock();
    qint64 interval = 3600;
    // The finest tier still inside its age window sets the pace: 60 seconds for per-minute
    // records, 300 for 5-minute ones, otherwise an hour.
    if (std::any_of(m_history.cbegin(), m_history.cend(), [&](const auto &r) {
            return r.recordedAt == Tier::perMinute && r.timestamp > now.addSecs(-oneHourInterval);
        }))
        interval = 60;
    else if (std::any_of(m_history.cbegin(), m_history.cend(), [&](const auto &r) {
                 return r.recordedAt == Tier::per5Minutes && r.timestamp > now.addSecs(-fiveDaysInterval);
             }))
        interval = 300;
    // One timer is made on first use and reused. Being one-shot, it is armed again after each
    // sample with an interval chosen from the history at that moment.
    if (!m_timer) {
        m_timer = new timing::Timer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &timing::Timer::timeout, this, [this] {
            if (!m_monitoring)
                return;
            sampleMemory();
            scheduleTimer();
        });
    }
    m_timer->stop();
    m_timer->setInterval(std::chrono::seconds(interval));
    m_timer->start();
}

} // namespace orvelle::ui
