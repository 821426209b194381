// A streamed AI answer of 2 000 server-sent events over 2 s from a loopback provider on its own
// thread. Reports the latency the client adds per piece (event written by the server → piece
// handed to the consumer), the main thread's CPU time as a share of wall time, and resident memory
// before, during and after the stream.
//   ai_stream_bench [events] [interval-ms]
#include "ai/ai_network.h"
#include "ai/chat_ai_service.h"
#include "loopback_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace orvelle;

namespace {

// The steady clock is shared by the threads of the process and does not jump when the system time
// is set, so a stamp taken on the server thread can be subtracted from a reading on the main
// thread.
qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Per-thread time keeps the loopback server's work out of the client's figure, provided both
// readings are taken on the main thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Resident pages times page size, 0 if statm cannot be read. The figure is for the whole process,
// server thread included.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Takes the list by value, so sorting leaves the caller's arrival order alone. The rank is rounded
// to the nearest index: with 2000 values, p = 0.95 gives 0.95 * 1999 + 0.5 = 1899.55, hence index
// 1899. For p = 1 the sum is 1999.5, and min holds it at the last index, 1999. An empty list gives
// 0.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(qsizetype(std::min<double>(values.size() - 1, p * (values.size() - 1) + 0.5)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int intervalMs = argc > 2 ? std::atoi(argv[2]) : 1;

    QThread serverThread;
    auto *server = new test::LoopbackHttpServer([events, intervalMs](const test::HttpRequest &) {
        test::HttpResponse r;
        r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
        // The empty chunks are placeholders, one per event, which stampChunk fills in later. With
        // the closing [DONE] there are 2001 chunks for 2000 events.
        for (int i = 0; i < events; ++i)
            r.chunks.append(QByteArray());
        r.chunks.append("data: [DONE]\n\n");
        r.chunkDelayMs = intervalMs;
        r.steadyRate = true;
        // The stamp is taken when this hook is called. A time written while the response is built
        // would add the whole wait of the later events to their latency. [DONE] is not empty and
        // passes through unchanged.
        r.stampChunk = [](const QByteArray &chunk) -> QByteArray {
            if (!chunk.isEmpty())
                return chunk;
            // The content is the time in nanoseconds and a closing semicolon, which the consumer
            // cuts off again before it reads the number.
            return "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray::number(nowNs()) + ";\"}}]}\n\n";
        };
        return r;
    });
    server->moveToThread(&serverThread);
    serverThread.start();
    // Waits until the server listens on its own thread, because the base URL is read right after.
    QMetaObject::invokeMethod(
        server, [server] { server->listen(); }, Qt::BlockingQueuedConnection);
    const QString base = server->baseUrl();

    QNetworkAccessManager network;
    ai::configureNetwork(network);
    AIServiceAdapter adapter(&network);
    ChatAIService service(&adapter, &network);
    AIServiceProfile profile;
    profile.protocolType = AIProtocolType::openAI;
    profile.endpoint = base + QStringLiteral("/v1");
    profile.defaultModel = QStringLiteral("bench");
    profile.timeout = 30;

    // Read once the client objects exist, so that later growth belongs to the stream.
    const double rssBefore = residentMiB();
    double rssMid = 0;
    QList<double> latenciesMs;
    // Room for all latencies is set aside first, so the list does not have to grow and copy itself
    // during the measurement.
    latenciesMs.reserve(events);
    QElapsedTimer wall;
    const double cpuStart = threadCpuMs();
    wall.start();

    auto stream = service.streamChat(QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                            {QStringLiteral("content"), QStringLiteral("go")}}},
                                     profile);
    QObject::connect(stream.get(), &ChatAIStream::updated, &app, [&] {
        // One signal may stand for several waiting pieces, so the queue is emptied each time. The
        // clock is read anew for each piece, so a piece that waited behind others has that wait in
        // its latency.
        while (stream->pendingCount() > 0) {
            const qint64 received = nowNs();
            const QString piece = stream->takePiece();
            // Relies on a piece being exactly one event's content. A stamp of 5 000 000 000
            // received at 5 000 250 000 gives 0.25 ms.
            latenciesMs.append(double(received - piece.chopped(1).toLongLong()) / 1e6);
            // The size grows by one per piece, so this holds once, at piece 1000 of 2000.
            if (latenciesMs.size() == events / 2)
                rssMid = residentMiB();
        }
    });
    QObject::connect(stream.get(), &ChatAIStream::finished, &app, &QCoreApplication::quit);
    app.exec();

    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    // Covers the request as well as the reading: 60 ms of CPU in 2000 ms of wall time is 3 %.
    const double cpuMs = threadCpuMs() - cpuStart;
    const double rssAfter = residentMiB();
    if (stream->error())
        std::fprintf(stderr, "stream failed: %s\n", qPrintable(stream->error()->description()));

    std::printf("events received       %lld of %d over %.0f ms\n", qlonglong(latenciesMs.size()), events, wallMs);
    std::printf("latency per piece     median %.3f ms, p95 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                percentile(latenciesMs, 0.5), percentile(latenciesMs, 0.95), percentile(latenciesMs, 0.99),
                percentile(latenciesMs, 1.0));
    std::printf("main thread busy      %.1f ms CPU = %.2f %% of wall time\n", cpuMs, 100.0 * cpuMs / wallMs);
    std::printf("resident memory       before %.1f MiB, halfway %.1f MiB, after %.1f MiB\n", rssBefore, rssMid,
                rssAfter);

    // The stream is dropped before the server it read from is deleted.
    stream.reset();
    // The deletion runs on the server's own thread, and quit() follows only after it is complete.
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    // A lost or surplus piece makes the run fail; the latency itself does not affect the exit
    // code.
    return latenciesMs.size() == events ? 0 : 1;
}
