// The body document's text work: blocking, proxying and compaction over 200 KB and 5 MB bodies
// (targets 16 ms and 400 ms, and at most 6x between 1 MB and 5 MB), plus 100 000 <br> and 10 000
// unclosed <img. The patterns are prepared first, as at start-up; the first 200 KB call is timed
// once, the other sizes as the median of five runs. Usage: reader_text_bench
#include "ui/reader/email_body_document.h"
#include "ui/reader/remote_content_policy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace orvelle;
using namespace orvelle::ui;

namespace {
QString body(qsizetype bytes)
{
    const QString block = QStringLiteral(
        "<div class=\"row\"><p>News item &amp; text <img src=\"https://cdn.example/i.png\" width=\"1\" height=\"1\">"
        "<a href=\"https://x.example/a?b=1\">link</a></p><p>&nbsp;</p><br><br><br>"
        "<td style=\"background:url(https://cdn.example/bg.png)\">cell</td></div>\n");
    QString html = QStringLiteral("<html><head><style>@import url(https://cdn.example/a.css);</style></head><body>");
    while (html.size() < bytes)
        html += block;
    return html + QStringLiteral("</body></html>");
}

double work(const QString &html)
{
    QElapsedTimer t;
    t.start();
    const QString compact = EmailBodyDocument::compactHTMLBlankLines(html);
    (void)RemoteContentPolicy::blockRemoteContent(compact);
    (void)RemoteContentPolicy::proxyRemoteImages(compact, QStringLiteral("https://proxy.example/p/"));
    return double(t.nsecsElapsed()) / 1e6;
}

// The median of five runs over the same body: one run on a busy machine says little.
double medianWork(const QString &html)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i)
        runs.push_back(work(html));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As the application does at start-up: the patterns compiled off the main thread, once per
    // process. The first body then only clones them for its thread.
    QElapsedTimer preparing;
    preparing.start();
    std::thread([] { EmailBodyDocument::prepareTextSteps(); }).join();
    const double prepared = double(preparing.nsecsElapsed()) / 1e6;
    const QString smallBody = body(200 * 1000);
    const double small = work(smallBody);
    const double smallAgain = medianWork(smallBody);
    const double mega = medianWork(body(1000 * 1000));
    const double big = medianWork(body(5 * 1000 * 1000));
    std::printf("patterns prepared at start-up (another thread): %.1f ms\n", prepared);
    std::printf("block + proxy + compaction, 200 KB: %.1f ms on the first call (target <= 16); after: %.1f ms "
                "(median of 5)\n",
                small, smallAgain);
    std::printf("block + proxy + compaction, 1 MB: %.1f ms (median of 5)\n", mega);
    std::printf("block + proxy + compaction, 5 MB, median of 5: %.1f ms (target <= 400 ms)\n", big);
    std::printf("block + proxy + compaction, 5 MB against 1 MB: ratio %.2f (target <= 6)\n", big / mega);
    QString breaks;
    for (int i = 0; i < 100000; ++i)
        breaks += QStringLiteral("<br>");
    std::printf("100 000 <br>: %.1f ms\n", work(breaks + QStringLiteral(" http")));
    QString images;
    for (int i = 0; i < 10000; ++i)
        images += QStringLiteral("<img src=https://x.example/a ");
    std::printf("10 000 unclosed <img: %.1f ms\n", work(images));
    return 0;
}
