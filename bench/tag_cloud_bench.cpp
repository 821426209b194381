// Tag cloud benchmark: building 2 000 chips (filter, reference count, fonts, sizes, arrangement)
// and arranging them again for a new width, offscreen.
// Usage: QT_QPA_PLATFORM=offscreen tag_cloud_bench [chips] [runs]
#include "followup/tag_cloud_presenters.h"
#include "ui/followup/tag_cloud_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

namespace {
// Takes its list by value, so the sort leaves the caller's samples in run order. An even count
// averages the two middle values: 20 runs give the mean of values[9] and values[10]. The list must
// not be empty, which the lower bound of one run ensures.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int chips = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    QList<TagStatistic> stats;
    // Names repeat their tail every seven tags (tag-0-x, tag-6-xxxxxxx, tag-7-x), so widths vary,
    // while the counts fall from chips to 1 without a tie.
    for (int i = 0; i < chips; ++i)
        stats.append({QStringLiteral("tag-%1-%2").arg(i).arg(QString(i % 7 + 1, QLatin1Char('x'))), chips - i});
    const auto colour = [](const QString &) { return QColor(40, 120, 200); };

    ui::TagCloudCanvas canvas;
    canvas.resize(620, 400);
    QList<double> build, resize, filter;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const QList<TagStatistic> filtered = filteredTagStatistics(stats, QStringLiteral("-1"));
        filter << double(t.nsecsElapsed()) / 1e6;
        t.restart();
        canvas.setChips(stats, colour);
        build << double(t.nsecsElapsed()) / 1e6;
        t.restart();
        // Even runs ask for 500 + r and odd ones for 620 + r (500, 621, 502, ...), so no run
        // repeats the width before it.
        canvas.arrange(500 + (r % 2) * 120 + r);
        resize << double(t.nsecsElapsed()) / 1e6;
        Q_UNUSED(filtered);
    }
    std::printf("%d chips\n", chips);
    std::printf("  search filter: median %.3f ms\n", median(filter));
    std::printf("  chips built and arranged: median %.3f ms (target < 50 ms)\n", median(build));
    std::printf("  arranged for a new width: median %.3f ms (target < 10 ms)\n", median(resize));
    return 0;
}
