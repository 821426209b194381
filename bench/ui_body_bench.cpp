// The body view under Xvfb: from setting the content to the applied height, for an 80 KB body
// (target < 150 ms) and a 5 MB body (its first screen, target < 1 s, and the whole page); the
// first, cold view is reported apart. Then
// 12 MB of HTML and 12 MB of plain text: the time to the whole page and the longest stall of the
// main thread meanwhile (target < 100 ms).
// The view sits in a scroll area, as in the reader: on its own it is a window of the page's whole
// height, and each change of that height resizes a window tens of thousands of pixels tall (over
// 100 ms of the main thread for a long page), a cost of such a window and not of the body.
// Usage: xvfb-run -a ui_body_bench
#include "main_thread_stall_meter.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "ui/common/content_id_scheme.h"
#include "ui/reader/email_body_web_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <unistd.h>

using namespace orvelle;
using namespace orvelle::ui;

namespace {
QString body(qsizetype bytes, int salt)
{
    QString html;
    const QString block =
        QStringLiteral("<table><tr><td><p>Item %1 with text &amp; <a href=\"https://x.example/\">a link"
                       "</a></p></td></tr></table>\n")
            .arg(salt);
    while (html.size() < bytes)
        html += block;
    return html;
}

double timeToHeight(EmailBodyWebView &view, const QString &html, const std::optional<QString> &text = std::nullopt,
                    double *worstStallMs = nullptr, double *firstScreenMs = nullptr)
{
    orvelle::test::MainThreadStallMeter meter;
    meter.start();
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    const auto done = QObject::connect(&view, &EmailBodyWebView::renderFinished, &loop, &QEventLoop::quit);
    // A long page shows its beginning, with its height so far, before the rest is in.
    double firstHeightMs = -1;
    const auto first = QObject::connect(&view, &EmailBodyWebView::heightChanged, &loop, [&] {
        if (firstHeightMs < 0)
            firstHeightMs = double(t.nsecsElapsed()) / 1e6;
    });
    view.setContent(html, text, false);
    loop.exec();
    const double elapsed = double(t.nsecsElapsed()) / 1e6;
    QObject::disconnect(done);
    QObject::disconnect(first);
    if (firstScreenMs)
        *firstScreenMs = firstHeightMs < 0 ? elapsed : firstHeightMs;
    meter.stop();
    if (worstStallMs)
        *worstStallMs = meter.worstStallMs();
    return elapsed;
}

QString text(qsizetype chars)
{
    QString out;
    for (int line = 0; out.size() < chars; ++line)
        out += QStringLiteral("Line %1 of the export, with figures 12.5, 7 and 42 and a few words.\n").arg(line);
    return out;
}
} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The engine's sandbox refuses to start as root (containers, CI machines).
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    registerContentIdScheme();
    QApplication app(argc, argv);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    QScrollArea area;
    area.resize(900, 700);
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *bodyView = new EmailBodyWebView(prefs);
    column->addWidget(bodyView);
    column->addStretch(1);
    area.setWidget(content);
    area.show();
    EmailBodyWebView &view = *bodyView;
    std::printf("cold first view, 80 KB: %.1f ms\n", timeToHeight(view, body(80 * 1000, 0)));
    std::printf("80 KB: %.1f ms (target < 150)\n", timeToHeight(view, body(80 * 1000, 1)));
    double stall = 0;
    double firstScreen = 0;
    double ms = timeToHeight(view, body(5 * 1000 * 1000, 2), std::nullopt, nullptr, &firstScreen);
    std::printf("5 MB, first screen: %.1f ms (target < 1000)\n", firstScreen);
    std::printf("5 MB, whole page: %.1f ms\n", ms);
    ms = timeToHeight(view, body(12 * 1000 * 1000, 3), std::nullopt, &stall, &firstScreen);
    std::printf("12 MB HTML: %.1f ms (first screen %.1f ms), longest main-thread stall %.1f ms (target < 100)\n", ms,
                firstScreen, stall);
    ms = timeToHeight(view, QString(), text(12 * 1000 * 1000), &stall, &firstScreen);
    std::printf("12 MB text: %.1f ms (first screen %.1f ms), longest main-thread stall %.1f ms (target < 100)\n", ms,
                firstScreen, stall);
    return 0;
}
