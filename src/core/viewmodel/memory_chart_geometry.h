#pragma once
// The geometry of the settings' memory line chart, as pure functions: the value scale (at least
// 100 MB, not from zero), each record's position in a plot area inset by `padding`, the five grid
// lines with their value labels, the time labels (at most five, every step-th record) and the
// colour bands of the line (by the average) and of each dot (by its own value). Units: points and
// megabytes. Pure; any thread.
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

namespace orvelle {

struct MemoryChartSample {
    QDateTime timestamp;
    double memoryMB = 0;
};

enum class MemoryBand { green, orange, red, purple };

struct MemoryChartGeometry {
    double minMemory = 0;
    double maxMemory = 0;
    QList<QPointF> points;       // one per sample, in order
    QList<double> gridY;         // lines 0 (bottom) to 4 (top)
    QList<QString> valueLabels;  // level with gridY
    QList<int> timeLabelIndices; // sample positions that carry a time label
    MemoryBand lineBand = MemoryBand::green;
    QList<MemoryBand> pointBands;
    bool drawsLine = false; // two samples or more: line and fill
};

// Green below 2048, orange below 4096, else red (the line has no fourth band).
MemoryBand memoryLineBand(double averageMB);
// Green below 2048, orange below 4096, red below 6144, else purple.
MemoryBand memoryPointBand(double memoryMB);
// Empty geometry (no points) for no samples.
MemoryChartGeometry memoryChartGeometry(const QList<MemoryChartSample> &samples, double width, double height,
                                        double padding = 20);

} // namespace orvelle
