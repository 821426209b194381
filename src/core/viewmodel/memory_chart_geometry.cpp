/*
 * Converts memory samples into plot positions, labels and colour bands. A first pass finds the
 * range and sum, and a second places the points on that range, which the grid labels share.
 * Samples must be in ascending time order, since the first and last set the horizontal scale.
 */
#include "viewmodel/memory_chart_geometry.h"

#include <algorithm>

namespace orvelle {

MemoryBand memoryLineBand(double averageMB)
{
    if (averageMB < 2048)
        return MemoryBand::green;
    if (averageMB < 4096)
        return MemoryBand::orange;
    return MemoryBand::red;
}

MemoryBand memoryPointBand(double memoryMB)
{
    if (memoryMB < 2048)
        return MemoryBand::green;
    if (memoryMB < 4096)
        return MemoryBand::orange;
    if (memoryMB < 6144)
        return MemoryBand::red;
    return MemoryBand::purple;
}

MemoryChartGeometry memoryChartGeometry(const QList<MemoryChartSample> &samples, double width, double height,
                                        double padding)
{
    MemoryChartGeometry g;
    if (samples.isEmpty())
        return g;
    const double p = padding;
    double lowest = samples.constFirst().memoryMB;
    double highest = lowest;
    double sum = 0;
    for (const MemoryChartSample &s : samples) {
        lowest = std::min(lowest, s.memoryMB);
        highest = std::max(highest, s.memoryMB);
        sum += s.memoryMB;
    }
    g.minMemory = lowest;
    // The minimum span also keeps the divisor below above zero: a flat 500 MB series is scaled
    // from 500 to 600.
    g.maxMemory = std::max(highest, lowest + 100);

    const qint64 t0 = samples.constFirst().timestamp.toMSecsSinceEpoch();
    const qint64 tN = samples.constLast().timestamp.toMSecsSinceEpoch();
    for (const MemoryChartSample &s : samples) {
        // A single sample, or samples all at one instant, would divide by zero; they go to the
        // bottom left corner whatever their value.
        if (t0 == tN) {
            g.points.append(QPointF(p, height - p));
        } else {
            const double x = p + double(s.timestamp.toMSecsSinceEpoch() - t0) / double(tN - t0) * (width - 2 * p);
            // Y grows downwards, so values are subtracted from the bottom edge: height 200 and
            // padding 20 put a mid-range value at 100.
            const double y = (height - p) - (s.memoryMB - g.minMemory) / (g.maxMemory - g.minMemory) * (height - 2 * p);
            g.points.append(QPointF(x, y));
        }
        g.pointBands.append(memoryPointBand(s.memoryMB));
    }
    for (int i = 0; i <= 4; ++i) {
        g.gridY.append((height - p) - i * (height - 2 * p) / 4.0);
        const double value = g.minMemory + (g.maxMemory - g.minMemory) * i / 4.0;
        g.valueLabels.append(QString::number(qint64(value)));
    }
    const int count = int(samples.size());
    const int n = std::min(count, 5);
    // Integer division: 12 samples give step 2 and labels at 0, 2, 4, 6 and 8, so the last sample
    // may go unlabelled.
    const int step = std::max(1, count / n);
    for (int i = 0; i < n; ++i)
        g.timeLabelIndices.append(i * step);
    g.lineBand = memoryLineBand(sum / count);
    g.drawsLine = count >= 2;
    return g;
}

} // namespace orvelle
