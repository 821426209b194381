// Formula and diagram rendering (plain timing program, needs a display: xvfb-run -a): the first
// LaTeX block in a fresh process (cold) and the next ones (warm), the same for a Mermaid diagram,
// and 50 paragraphs with inline formulas until all have reported, with the PSS the process tree
// added meanwhile. Each block's window goes before the next block starts.
//   xvfb-run -a bench/webrender_bench
#include "ui/common/window_mode.h"
#include "ui/markdown/latex_block_view.h"
#include "ui/markdown/mermaid_block_view.h"
#include "ui/markdown/rich_text_view.h"
#include "ui/markdown/rich_text_web_view.h"
#include "ui/markdown/web_libs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <unistd.h>

using namespace orvelle::ui::markdown;

namespace {

// Short slices of the event loop, so the condition is looked at often.
template<typename Condition> void waitFor(Condition condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

qint64 pssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The PSS of this process and its children (the web engine's processes).
qint64 treePssKiB()
{
    qint64 total = pssKiB(getpid());
    const QString self = QString::number(getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == getpid())
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            total += pssKiB(pid);
    }
    return total;
}

// One view in a window of its own, from creation to its report.
template<typename View, typename Signal> double timeOne(QWidget &, View *view, Signal signal)
{
    QElapsedTimer t;
    t.start();
    auto *window = new QWidget;
    window->resize(700, 400);
    auto *layout = new QVBoxLayout(window);
    QSignalSpy spy(view, signal);
    layout->addWidget(view);
    layout->addStretch(1);
    window->show();
    waitFor([&] { return spy.size() >= 1; }, 30000);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    delete window;
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    orvelle::ui::prepareWindowMode();
    QApplication app(argc, argv);
    ensureWebLibs();
    QWidget page;
    page.resize(800, 900);
    new QVBoxLayout(&page);
    page.show();

    const double latexCold =
        timeOne(page, new LatexBlockView(QStringLiteral("\\frac{1}{2}"), false), &LatexBlockView::renderFinished);
    double latexWarm = 0;
    for (int i = 0; i < 3; ++i)
        latexWarm += timeOne(page, new LatexBlockView(QStringLiteral("x^%1").arg(i + 2), false),
                             &LatexBlockView::renderFinished) /
            3;
    std::printf("LaTeX block cold: %.0f ms (target < 1500 ms)\nLaTeX block warm: %.0f ms (target < 250 ms)\n",
                latexCold, latexWarm);

    const QString diagram = QStringLiteral("graph TD\n A-->B\n B-->C");
    const double mermaidCold = timeOne(page, new MermaidBlockView(diagram, false), &MermaidBlockView::renderFinished);
    double mermaidWarm = 0;
    for (int i = 0; i < 3; ++i)
        mermaidWarm += timeOne(page, new MermaidBlockView(diagram + QStringLiteral("\n C-->D%1").arg(i), false),
                               &MermaidBlockView::renderFinished) /
            3;
    std::printf("Mermaid block cold: %.0f ms (target < 2500 ms)\nMermaid block warm: %.0f ms (target < 800 ms)\n",
                mermaidCold, mermaidWarm);

    const qint64 before = treePssKiB();
    QWidget paragraphs;
    paragraphs.resize(800, 900);
    auto *layout = new QVBoxLayout(&paragraphs);
    paragraphs.show();
    QElapsedTimer t;
    t.start();
    int reported = 0;
    for (int i = 0; i < 50; ++i) {
        auto *view = new RichTextView(QStringLiteral("Paragraph %1 with $x_%1^2 + \\frac{1}{%1}$.").arg(i + 1), false);
        layout->addWidget(view);
        auto *web = qobject_cast<RichTextWebView *>(view->renderer());
        QObject::connect(web, &RichTextWebView::heightChanged, web, [&reported, done = false](int) mutable {
            if (!done) {
                done = true;
                ++reported;
            }
        });
    }
    waitFor([&] { return reported >= 50; }, 60000);
    const double all = double(t.nsecsElapsed()) / 1e6;
    const qint64 after = treePssKiB();
    std::printf("50 formula paragraphs (%d reported): %.0f ms (target < 6000 ms)\n", reported, all);
    std::printf("50 formula paragraphs: added PSS %.0f MiB (target < 300 MiB)\n", double(after - before) / 1024.0);
    return 0;
}
