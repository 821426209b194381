#pragma once
// The memory charts of the settings: MemoryLineChart paints records with the geometry of core's
// memoryChartGeometry; MonitorChartView is the sheet with the range picker, the summary of the
// monitor, the chart and the two buttons ("立即记录" is the default button; "清除记录" asks
// first; Escape closes). The monitor must outlive the views. Main thread only.
#include "ui/app/memory_monitor.h"

#include <QDialog>
#include <QList>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace orvelle::ui {

class SegmentedPicker;

enum class ChartTimeRange { hour, day, week, month };
QList<ChartTimeRange> allChartTimeRanges();
// "1小时", "24小时", "7天", "30天".
QString rawValue(ChartTimeRange range);
std::optional<ChartTimeRange> chartTimeRangeFromRawValue(const QString &raw);
qint64 windowSeconds(ChartTimeRange range);

class MemoryLineChart : public QWidget
{
    Q_OBJECT
public:
    explicit MemoryLineChart(QWidget *parent = nullptr);
    void setData(const QList<MemoryRecord> &data, ChartTimeRange range);
    const QList<MemoryRecord> &data() const { return m_data; }
    QSize sizeHint() const override { return {560, 250}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<MemoryRecord> m_data;
    ChartTimeRange m_range = ChartTimeRange::hour;
};

class MonitorChartView : public QDialog
{
    Q_OBJECT
public:
    // now: the clock of the chart's time window (default: the current time).
    explicit MonitorChartView(MemoryMonitor &monitor, QWidget *parent = nullptr, std::function<QDateTime()> now = {});

    ChartTimeRange selectedRange() const { return m_range; }
    void setSelectedRange(ChartTimeRange range);
    const QList<MemoryRecord> &chartData() const { return m_chartData; }
    QPushButton *recordButton() const { return m_record; }
    QPushButton *clearButton() const { return m_clear; }
    // Asked before the history is cleared; answers whether to go on. Default: a question box.
    void setClearConfirmation(std::function<bool(QWidget *parent)> confirm) { m_confirmClear = std::move(confirm); }

    void recordNow();
    void clearHistory();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void loadChartData();
    QHBoxLayout *buildHeader();
    QHBoxLayout *buildSummary();
    QStackedWidget *buildChartArea();
    QHBoxLayout *buildFooter();
    void refreshSummary();

    MemoryMonitor &m_monitor;
    std::function<QDateTime()> m_now;
    std::function<bool(QWidget *)> m_confirmClear;
    ChartTimeRange m_range = ChartTimeRange::hour;
    QList<MemoryRecord> m_chartData;
    SegmentedPicker *m_picker = nullptr;
    QList<QLabel *> m_summaryValues;
    QStackedWidget *m_chartArea = nullptr;
    MemoryLineChart *m_chart = nullptr;
    QPushButton *m_record = nullptr;
    QPushButton *m_clear = nullptr;
};

} // namespace orvelle::ui
