// The body view under Xvfb: from setting the content to the applied height, for an 80 KB body
// (target < 150 ms) and a 5 MB body (its first screen, target < 1 s, and the whole page); the
// first, cold view is reported apart. Then
// 12 MB of HTML and 12 MB of plain text: the time to the whole page and the longest stall of the
// main thread meanwhile (target < 100 ms).
// Beside the 80 KB and 5 MB bodies, the engine's own floor: a plain web view of the same size,
// scripts off, loading the same document from a file, timed to its load and one height answer.
// Ours over that floor is what the view adds to what the engine needs anyway (target: the 5 MB
// whole page at most 1.5 times the floor).
// The view sits in a scroll area, as in the reader: on its own it is a window of the page's whole
// height, and each change of that height resizes a window tens of thousands of pixels tall (over
// 100 ms of the main thread for a long page), a cost of such a window and not of the body.
// Usage: xvfb-run -a ui_body_bench
#include "main_thread_stall_meter.h"
#include "model/email_reading_theme.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "ui/common/content_id_scheme.h"
#include "ui/reader/email_body_document.h"
#include "ui/reader/email_body_web_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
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

// The document our view gives the engine for `html`, with the same reading settings.
QString documentFor(const QString &html, const UserPreferences &prefs)
{
    const EmailReadingThemeMode mode = emailReadingThemeModeFromRawValue(prefs.get<Setting::emailReadingThemeMode>())
                                           .value_or(EmailReadingThemeMode::automatic);
    const bool compact = prefs.get<Setting::emailCompactBlankLines>();
    return EmailBodyDocument::buildHTMLDocument(
        compact ? EmailBodyDocument::compactHTMLBlankLines(html) : html, false, mode, resolvedTheme(mode),
        int(prefs.get<Setting::emailReadingFontSize>()), prefs.readingLineHeight(), QString());
}

// A plain web view, scripts off, loading `document` from a file in `dir`: from the call to its
// load and one answer of the body's height. The file is written before the clock starts.
double engineLoad(QWebEngineView &view, const QDir &dir, const QString &document, const QString &name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(document.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return -1;
    }
    file.close();
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    double elapsed = -1;
    QWebEnginePage *page = view.page();
    const auto loaded = QObject::connect(page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
        if (!ok) {
            std::fprintf(stderr, "the engine did not load %s\n", qPrintable(path));
            loop.quit();
            return;
        }
        page->runJavaScript(QStringLiteral("document.body.scrollHeight"), QWebEngineScript::ApplicationWorld,
                            [&](const QVariant &) {
                                elapsed = double(t.nsecsElapsed()) / 1e6;
                                loop.quit();
                            });
    });
    view.load(QUrl::fromLocalFile(path));
    loop.exec();
    QObject::disconnect(loaded);
    QFile::remove(path);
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
    const QString small = body(80 * 1000, 1);
    const QString large = body(5 * 1000 * 1000, 2);
    std::printf("cold first view, 80 KB: %.1f ms\n", timeToHeight(view, body(80 * 1000, 0)));
    double smallFirst = 0;
    const double smallMs = timeToHeight(view, small, std::nullopt, nullptr, &smallFirst);
    std::printf("80 KB: %.1f ms (target < 150)\n", smallMs);
    double stall = 0;
    double firstScreen = 0;
    const double largeMs = timeToHeight(view, large, std::nullopt, nullptr, &firstScreen);
    const double largeFirst = firstScreen;
    std::printf("5 MB, first screen: %.1f ms (target < 1000)\n", largeFirst);
    std::printf("5 MB, whole page: %.1f ms\n", largeMs);

    // The floor, in the same minutes as our figures of the same documents, in its own
    // off-the-record profile without cache, from a private folder; gone before the 12 MB bodies.
    {
        const QString scratch = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        QDir().mkpath(scratch);
        QTemporaryDir floorDir(QDir(scratch).filePath(QStringLiteral("orvelle-body-floor-XXXXXX")));
        QWebEngineProfile floorProfile;
        floorProfile.setHttpCacheType(QWebEngineProfile::NoCache);
        QWebEngineView floorView;
        auto *floorPage = new QWebEnginePage(&floorProfile, &floorView);
        floorPage->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        floorView.setPage(floorPage);
        floorView.resize(area.viewport()->size());
        floorView.show();
        const QDir floorFolder(floorDir.path());
        std::printf(
            "engine's own load, cold first view, 80 KB: %.1f ms\n",
            engineLoad(floorView, floorFolder, documentFor(body(80 * 1000, 0), prefs), QStringLiteral("0.html")));
        const double smallFloor =
            engineLoad(floorView, floorFolder, documentFor(small, prefs), QStringLiteral("1.html"));
        const double largeFloor =
            engineLoad(floorView, floorFolder, documentFor(large, prefs), QStringLiteral("2.html"));
        const auto ratio = [](double ours, double floor) { return floor > 0 ? ours / floor : 0.0; };
        std::printf("80 KB: ours %.1f ms (first screen %.1f ms), engine's own load %.1f ms, ours / engine %.2f\n",
                    smallMs, smallFirst, smallFloor, ratio(smallMs, smallFloor));
        std::printf("5 MB: ours %.1f ms (first screen %.1f ms), engine's own load %.1f ms, ours / engine %.2f "
                    "(first screen / engine %.2f)\n",
                    largeMs, largeFirst, largeFloor, ratio(largeMs, largeFloor), ratio(largeFirst, largeFloor));
        std::printf("5 MB whole page against the engine's own load: %.2f (target <= 1.5)\n",
                    ratio(largeMs, largeFloor));
    }

    double ms = timeToHeight(view, body(12 * 1000 * 1000, 3), std::nullopt, &stall, &firstScreen);
    std::printf("12 MB HTML: %.1f ms (first screen %.1f ms), longest main-thread stall %.1f ms (target < 100)\n", ms,
                firstScreen, stall);
    ms = timeToHeight(view, QString(), text(12 * 1000 * 1000), &stall, &firstScreen);
    std::printf("12 MB text: %.1f ms (first screen %.1f ms), longest main-thread stall %.1f ms (target < 100)\n", ms,
                firstScreen, stall);
    return 0;
}
