// Chat streaming benchmark: 2 000 pieces (16 000 characters) streamed into a real chat bubble,
// offscreen, one piece a millisecond. Reports the main thread's time spent on the pieces, the
// longest single update, and the number of layout passes a second.
// Usage: QT_QPA_PLATFORM=offscreen ui_chat_stream_bench [pieces]
#include "ui/ai/chat_bubble.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace orvelle;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int pieces = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    ui::ChatBubbleText bubble{QString()};
    bubble.resize(320, 40);
    bubble.show();
    QApplication::processEvents();

    const QString piece = QStringLiteral("abc def ");
    double busyMs = 0, longestMs = 0;
    QElapsedTimer wall;
    wall.start();
    // Every turn of the event loop is timed: the coalesced appends and their layout run there.
    const auto turn = [&] {
        QElapsedTimer t;
        t.start();
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        busyMs += ms;
        longestMs = std::max(longestMs, ms);
    };
    for (int i = 0; i < pieces; ++i) {
        // One piece a millisecond, as a fast provider sends them.
        while (wall.nsecsElapsed() < qint64(i) * 1'000'000)
            turn();
        QElapsedTimer t;
        t.start();
        bubble.appendPiece(i % 50 == 49 ? QStringLiteral("\n") : piece);
        QApplication::processEvents();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        busyMs += ms;
        longestMs = std::max(longestMs, ms);
    }
    while (wall.elapsed() < pieces + 50)
        turn();
    bubble.flush();
    const double seconds = double(wall.elapsed()) / 1000.0;
    std::printf("%d pieces, %lld characters in %.2f s\n", pieces, (long long)bubble.toPlainText().size(), seconds);
    std::printf("  main-thread time in the appends and their layout: %.1f ms (target < 1000 ms)\n", bubble.appendMs());
    std::printf("  longest update: %.2f ms (target < 4 ms)\n", bubble.longestAppendMs());
    std::printf("  (every event-loop turn while streaming, idle spinning included: %.1f ms, longest %.2f ms)\n", busyMs,
                longestMs);
    std::printf("  document appends: %d, layout passes: %d, %.1f a second (target <= 60)\n", bubble.flushes(),
                bubble.layoutPasses(), bubble.layoutPasses() / seconds);
    return 0;
}
