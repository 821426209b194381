/*
 * Paints recorded memory use as a line chart and builds the dialog around it. Choosing a range,
 * recording and clearing all end in loadChartData(), which asks the monitor for the records of the
 * window up to now, hands them to the chart and shows the empty page or the chart page. The
 * summary row takes another path: it is filled at construction and again whenever the monitor
 * reports historyChanged. The build methods must run before either refresh, because they create
 * the widgets that are filled.
 */
#include "ui/settings/memory_chart_views.h"

#include "ui/common/form_section.h"
#include "ui/common/symbol_icon.h"
#include "ui/common/text_style.h"
#include "ui/common/ui_text.h"
#include "viewmodel/memory_chart_geometry.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvelle::ui {

namespace {
// raw is both the picker's value and the string handed to t() for its title, so changing it also
// changes what chartTimeRangeFromRawValue() accepts.
struct RangeRow {
    ChartTimeRange range;
    const char16_t *raw;
    qint64 seconds;
};
// rawValue() and windowSeconds() index this table with the enum's integer value, so the rows must
// stay in the order of ChartTimeRange: week is 2 and must find the row with 604800 (7 * 86400). An
// enumerator without a row would be read past the end.
const RangeRow kRanges[] = {
    {ChartTimeRange::hour, u"1小时", 3600},
    {ChartTimeRange::day, u"24小时", 86400},
    {ChartTimeRange::week, u"7天", 604800},
    {ChartTimeRange::month, u"30天", 2592000},
};

QColor bandColor(MemoryBand band)
{
    switch (band) {
    case MemoryBand::green:
        return QColor(52, 199, 89);
    case MemoryBand::orange:
        return QColor(255, 149, 0);
    case MemoryBand::red:
        return QColor(255, 59, 48);
    case MemoryBand::purple:
        return QColor(175, 82, 222);
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a band is added without a colour.
    return {};
}

QString t(const char16_t *s)
{
    return text(QString::fromUtf16(s), QString::fromUtf16(s));
}
} // namespace

QList<ChartTimeRange> allChartTimeRanges()
{
    QList<ChartTimeRange> all;
    for (const RangeRow &r : kRanges)
        all.append(r.range);
    return all;
}

QString rawValue(ChartTimeRange range)
{
    return QString::fromUtf16(kRanges[int(range)].raw);
}

// Searches the table by exact text; unknown or empty input gives nullopt, which the picker's
// handler ignores.
std::optional<ChartTimeRange> chartTimeRangeFromRawValue(const QString &raw)
{
    for (const RangeRow &r : kRanges)
        if (raw == QString::fromUtf16(r.raw))
            return r.range;
    return std::nullopt;
}

qint64 windowSeconds(ChartTimeRange range)
{
    return kRanges[int(range)].seconds;
}

// ---- Line chart ----

MemoryLineChart::MemoryLineChart(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(250);
    setObjectName(QStringLiteral("memoryLineChart"));
}

// Keeps the records for painting and only schedules a repaint, so several calls in one turn of the
// event loop end in a single paintEvent().
void MemoryLineChart::setData(const QList<MemoryRecord> &data, ChartTimeRange range)
{
    m_data = data;
    m_range = range;
    update();
}

void MemoryLineChart::paintEvent(QPaintEvent *)
{
    if (m_data.isEmpty())
        return;
    QList<MemoryChartSample> samples;
    samples.reserve(m_data.size());
    // Sample i comes from record i; the time labels below rely on this when they use one index for
    // both m_data and g.points.
    for (const MemoryRecord &r : std::as_const(m_data))
        samples.append({r.timestamp, r.memoryMB});
    const double w = width();
    const double h = height();
    const double p = 20;
    // The same margin p goes to the geometry and to the drawing here, so that grid lines, fill and
    // labels agree with the points.
    const MemoryChartGeometry g = memoryChartGeometry(samples, w, h, p);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);

    QColor grid = secondary;
    grid.setAlphaF(0.2f * 0.6f);
    painter.setPen(QPen(grid, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    for (double y : g.gridY)
        painter.drawLine(QPointF(p, y), QPointF(w - p, y));

    const QColor line = bandColor(g.lineBand);
    // This branch takes the first and the last point, so drawsLine must be true only when there
    // are points.
    if (g.drawsLine) {
        QPainterPath path(g.points.constFirst());
        for (int i = 1; i < g.points.size(); ++i)
            path.lineTo(g.points.at(i));
        painter.setPen(QPen(line, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        // The area starts on the baseline h - p under the first point, runs through the points and
        // drops to the baseline under the last one. With h = 250 and p = 20 the baseline is at y =
        // 230.
        QPainterPath fill(QPointF(g.points.constFirst().x(), h - p));
        for (const QPointF &pt : g.points)
            fill.lineTo(pt);
        fill.lineTo(QPointF(g.points.constLast().x(), h - p));
        fill.closeSubpath();
        QColor wash = line;
        wash.setAlphaF(0.1f);
        painter.fillPath(fill, wash);
    }
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < g.points.size(); ++i) {
        painter.setBrush(bandColor(g.pointBands.at(i)));
        painter.drawEllipse(g.points.at(i), 3, 3);
    }
    const QFont caption = textStyleFont(TextStyle::caption2);
    const QFontMetricsF m(caption);
    painter.setFont(caption);
    painter.setPen(secondary);
    for (int i = 0; i < g.gridY.size(); ++i) {
        const QString label = g.valueLabels.at(i);
        const double lw = m.horizontalAdvance(label);
        // Centred on x = p - 10 = 10 and on the grid line; the extra unit of width keeps rounding
        // from making the box narrower than the text.
        painter.drawText(QRectF(p - 10 - lw / 2, g.gridY.at(i) - m.height() / 2, lw + 1, m.height()), Qt::AlignCenter,
                         label);
    }
    for (int index : g.timeLabelIndices) {
        const QString label = m_data.at(index).timestamp.toLocalTime().toString(QStringLiteral("HH:mm"));
        const double lw = m.horizontalAdvance(label);
        const double x = g.points.at(index).x();
        painter.drawText(QRectF(x - lw / 2, h - p + 15 - m.height() / 2, lw + 1, m.height()), Qt::AlignCenter, label);
    }
}

// ---- Monitor chart sheet ----

MonitorChartView::MonitorChartView(MemoryMonitor &monitor, QWidget *parent, std::function<QDateTime()> now)
    : QDialog(parent), m_monitor(monitor), m_now(std::move(now))
{
    setObjectName(QStringLiteral("MonitorChartView"));
    setMinimumSize(600, 500);
    // An empty function stands for the default clock, so loadChartData() can call m_now without a
    // check.
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    // Cancel is the default button of the box, so Return alone deletes nothing; only Yes counts as
    // consent.
    m_confirmClear = [](QWidget *parent) {
        return QMessageBox::question(parent, t(u"清除记录"), t(u"确定要清除全部内存记录吗？此操作无法撤销。"),
                                     QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
    };
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addLayout(buildHeader());
    auto line = [this, root] {
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        root->addWidget(divider);
    };
    line();

    root->addLayout(buildSummary());
    line();

    root->addWidget(buildChartArea(), 1);
    line();

    root->addLayout(buildFooter());

    // Only the summary follows the monitor's signal. The chart keeps its loaded records until
    // loadChartData() runs again, which is why recordNow() and clearHistory() call it themselves.
    connect(&m_monitor, &MemoryMonitor::historyChanged, this, &MonitorChartView::refreshSummary);
    refreshSummary();
    loadChartData();
}

QHBoxLayout *MonitorChartView::buildHeader()
{
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    QLabel *title = plainLabel(t(u"内存使用监控"), this);
    title->setFont(textStyleFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    QStringList raws;
    QStringList titles;
    for (ChartTimeRange r : allChartTimeRanges()) {
        raws << rawValue(r);
        titles << t(kRanges[int(r)].raw);
    }
    m_picker = new SegmentedPicker(raws, titles, this);
    m_picker->setObjectName(QStringLiteral("chartRangePicker"));
    m_picker->setFixedWidth(280);
    // Set before the connection is made, so this first value cannot reach setSelectedRange() while
    // the chart does not exist yet.
    m_picker->setValue(rawValue(m_range));
    connect(m_picker, &SegmentedPicker::valueChosen, this, [this](const QString &raw) {
        if (const auto r = chartTimeRangeFromRawValue(raw))
            setSelectedRange(*r);
    });
    header->addWidget(m_picker);
    return header;
}

QHBoxLayout *MonitorChartView::buildSummary()
{
    auto *summary = new QHBoxLayout;
    summary->setContentsMargins(16, 12, 16, 12);
    summary->setSpacing(30);
    // The order fixes the indices used by refreshSummary(): 0 current, 1 trend, 2 average, 3 peak,
    // 4 count. The loop bound of 5 must match the length of this array.
    const char16_t *captions[] = {u"当前内存", u"趋势", u"1小时平均", u"1小时峰值", u"记录数"};
    for (int i = 0; i < 5; ++i) {
        if (i == 4)
            summary->addStretch(1);
        auto *item = new QVBoxLayout;
        item->setSpacing(4);
        QLabel *caption = plainLabel(t(captions[i]), this);
        caption->setFont(textStyleFont(TextStyle::caption));
        caption->setForegroundRole(QPalette::PlaceholderText);
        QLabel *value = plainLabel(QString(), this);
        value->setObjectName(QStringLiteral("summaryValue%1").arg(i));
        QFont f = textStyleFont(TextStyle::body);
        f.setPixelSize(i == 0 ? 28 : 16);
        f.setWeight(i == 0 ? QFont::Bold : QFont::Medium);
        value->setFont(f);
        const Qt::Alignment align = i == 4 ? Qt::AlignRight : Qt::AlignLeft;
        caption->setAlignment(align);
        value->setAlignment(align);
        item->addWidget(caption);
        item->addWidget(value);
        summary->addLayout(item);
        m_summaryValues.append(value);
    }
    return summary;
}

QStackedWidget *MonitorChartView::buildChartArea()
{
    // The order in which the pages are added matters: loadChartData() selects 0 for the empty
    // state and 1 for the chart.
    m_chartArea = new QStackedWidget(this);
    auto *empty = new QWidget(m_chartArea);
    empty->setObjectName(QStringLiteral("chartEmptyState"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto *emptyIcon = new QLabel(empty);
    emptyIcon->setTextFormat(Qt::PlainText);
    setSymbolPixmap(emptyIcon, QStringLiteral("chart.xyaxis.line"), 48);
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    QLabel *emptyText = plainLabel(t(u"暂无数据"), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);
    m_chartArea->addWidget(empty);
    auto *chartHolder = new QWidget(m_chartArea);
    auto *chartLayout = new QVBoxLayout(chartHolder);
    chartLayout->setContentsMargins(16, 16, 16, 16);
    m_chart = new MemoryLineChart(chartHolder);
    m_chart->setFixedHeight(250);
    chartLayout->addWidget(m_chart);
    chartLayout->addStretch(1);
    m_chartArea->addWidget(chartHolder);
    return m_chartArea;
}

QHBoxLayout *MonitorChartView::buildFooter()
{
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    footer->setSpacing(12);
    m_record = new QPushButton(t(u"立即记录"), this);
    m_record->setObjectName(QStringLiteral("recordNow"));
    // Push buttons in a dialog are autoDefault unless told otherwise, and a focused one takes over
    // as the default button. With this off on both buttons, recording stays the default even while
    // the clear button has the focus.
    m_record->setAutoDefault(false);
    m_record->setDefault(true);
    connect(m_record, &QPushButton::clicked, this, &MonitorChartView::recordNow);
    footer->addWidget(m_record);
    footer->addStretch(1);
    m_clear = new QPushButton(t(u"清除记录"), this);
    m_clear->setObjectName(QStringLiteral("clearHistory"));
    m_clear->setAutoDefault(false);
    QPalette red = m_clear->palette();
    red.setColor(QPalette::ButtonText, QColor(255, 59, 48));
    m_clear->setPalette(red);
    connect(m_clear, &QPushButton::clicked, this, &MonitorChartView::clearHistory);
    footer->addWidget(m_clear);
    return footer;
}

// Serves the picker as well as outside callers, so it sets the picker too. It reloads even when
// the range is unchanged, which moves the window up to the present.
void MonitorChartView::setSelectedRange(ChartTimeRange range)
{
    m_range = range;
    m_picker->setValue(rawValue(range));
    loadChartData();
}

void MonitorChartView::loadChartData()
{
    // The clock is read once, so both ends of the window belong to the same moment: for day at
    // 12:00 the window starts 86400 seconds earlier, at 12:00 UTC the day before with the default
    // clock.
    const QDateTime now = m_now();
    m_chartData = m_monitor.records(now.addSecs(-windowSeconds(m_range)), now);
    m_chart->setData(m_chartData, m_range);
    m_chartArea->setCurrentIndex(m_chartData.isEmpty() ? 0 : 1);
}

void MonitorChartView::refreshSummary()
{
    const MemorySummary s = m_monitor.summary();
    m_summaryValues.at(0)->setText(s.formattedCurrentMB());
    // Starts from the dialog's palette at each refresh, so no colour from an earlier reading
    // remains.
    QPalette current = palette();
    current.setColor(QPalette::WindowText, bandColor(memoryPointBand(s.currentMB)));
    m_summaryValues.at(0)->setPalette(current);
    m_summaryValues.at(1)->setText(s.trendText());
    QPalette trend = palette();
    if (s.trend.kind == MemoryTrend::Kind::rising)
        trend.setColor(QPalette::WindowText, QColor(255, 59, 48));
    else if (s.trend.kind == MemoryTrend::Kind::falling)
        trend.setColor(QPalette::WindowText, QColor(52, 199, 89));
    else
        trend.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_summaryValues.at(1)->setPalette(trend);
    m_summaryValues.at(2)->setText(s.formattedHourAvgMB());
    m_summaryValues.at(3)->setText(s.formattedHourMaxMB());
    m_summaryValues.at(4)->setText(QString::number(s.recordCount));
}

void MonitorChartView::recordNow()
{
    m_monitor.refresh();
    loadChartData();
}

// An empty function set through setClearConfirmation() means clearing without a question; a false
// answer leaves history and chart untouched.
void MonitorChartView::clearHistory()
{
    // Deleting the whole history asks first.
    if (m_confirmClear && !m_confirmClear(this))
        return;
    m_monitor.clearHistory();
    loadChartData();
}

void MonitorChartView::keyPressEvent(QKeyEvent *event)
{
    // Return and the keypad's Enter are handled here and not passed on: QDialog would click the
    // default button as well and record a second time.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        recordNow();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event); // Escape rejects
}

} // namespace orvelle::ui
