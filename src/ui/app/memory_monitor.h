#pragma once
// MemoryMonitor: samples the resident size of this process (/proc/self/statm) and keeps a history of
// three tiers: every new sample is a perMinute record; compaction re-tiers older ones by age (one
// per5Minutes record per 5 minutes past an hour, one perHour record per hour past five days) and
// keeps each tier within its cap. The history lives in a JSON file of its own, written off the main
// thread; a summary gives averages, maxima and a trend. Application mode only.
//
// Main thread, except the file write.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <functional>

namespace orvelle::timing {
class Timer;
}

namespace orvelle::ui {

struct MemoryRecord {
    enum class RecordGranularity { perMinute, per5Minutes, perHour };
    QUuid id;
    QDateTime timestamp;
    double memoryMB = 0;
    RecordGranularity recordedAt = RecordGranularity::perMinute;
};

struct MemoryTrend {
    enum class Kind { rising, falling, stable };
    Kind kind = Kind::stable;
    double percent = 0;
};

struct MemorySummary {
    double currentMB = 0, hourAvgMB = 0, hourMaxMB = 0, dayAvgMB = 0, dayMaxMB = 0, allMaxMB = 0;
    MemoryTrend trend;
    int recordCount = 0;
    QString formattedCurrentMB() const;
    QString formattedHourAvgMB() const;
    QString formattedHourMaxMB() const;
    QString trendText() const;
};

class MemoryMonitor : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using Probe = std::function<double()>; // resident size in MB, 0 when unknown

    static constexpr int maxPerMinuteRecords = 60;
    static constexpr int maxPer5MinutesRecords = 1152;
    static constexpr int maxPerHourRecords = 720;
    static constexpr qint64 oneHourInterval = 3600;
    static constexpr qint64 fiveDaysInterval = 432000;
    static constexpr double warningThresholdMB = 2048;
    static constexpr double criticalThresholdMB = 4096;
    static constexpr double dangerThresholdMB = 6144;

    // $XDG_CACHE_HOME/com.tarnwick.orvelle/memory-monitor.json, empty when there is no cache folder.
    static QString defaultPath();
    // Resident size of this process from /proc/self/statm; 0 on failure.
    static double residentSizeMB();
    // Loads and starts monitoring on first use.
    static MemoryMonitor &shared();

    // Loads the history of `path`; monitoring starts with startMonitoring.
    MemoryMonitor(QString path, Clock clock = {}, Probe probe = {}, QObject *parent = nullptr);
    ~MemoryMonitor() override;

    double currentMemoryMB() const { return m_current; }
    const QList<MemoryRecord> &memoryHistory() const { return m_history; }
    bool isMonitoring() const { return m_monitoring; }

    void startMonitoring();
    void stopMonitoring();
    void refresh();
    QList<MemoryRecord> records(const QDateTime &from, const QDateTime &to) const;
    QList<MemoryRecord> recordsSinceMinutes(int minutes) const;
    QList<MemoryRecord> recordsSinceHours(int hours) const;
    MemorySummary summary() const;
    void clearHistory();
    QString formatMemory() const;

    void sampleMemory();
    void compactRecords();
    void pruneExpiredRecords();
    void saveRecords();
    void loadRecords();
    // Blocks until the pending writes are done (tests, shutdown).
    void waitForSaved();

    static QByteArray encode(const QList<MemoryRecord> &records);

Q_SIGNALS:
    void historyChanged();

private:
    void scheduleTimer();

    QString m_path;
    Clock m_clock;
    Probe m_probe;
    double m_current = 0;
    QList<MemoryRecord> m_history;
    bool m_monitoring = false;
    timing::Timer *m_timer = nullptr;
    QThreadPool m_writer;
};

} // namespace orvelle::ui
