// The formula, diagram and rich-text web views under Xvfb: offline typesetting from the resources,
// parse errors, heights, a terminated renderer, Mermaid's strict mode and the link policy.
#include "loopback_http_server.h"
#include "markdown/markdown_pages.h"
#include "test_registry.h"
#include "ui/markdown/formula_sheet.h"
#include "ui/markdown/latex_block_view.h"
#include "ui/markdown/markdown_style.h"
#include "ui/markdown/mermaid_block_view.h"
#include "ui/markdown/rich_text_view.h"
#include "ui/markdown/rich_text_web_view.h"
#include "ui/markdown/web_libs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <memory>
#include <signal.h>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui::markdown;

namespace {

// The tests drive real web engine pages and judge them from outside: evaluate() asks a page about
// its document, the pixel helpers count or compare what was drawn, and signal spies tell when a
// view is done. Display formulas and diagrams have web views of their own, while paragraphs with
// inline formulas receive pictures from the one FormulaSheet::shared(), whose state carries over
// between tests; some therefore wait until its pendingCount() is 0. Pages work in other processes
// and answer through the event loop, so long waits poll, with this limit in milliseconds.
constexpr int webTimeout = 60000;

// Makes the asynchronous call look synchronous by running the event loop until the callback has
// stored the value. When time runs out the result is an invalid QVariant, which callers read as 0,
// false or an empty string, so their checks fail instead of hanging.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    QDeadlineTimer deadline(webTimeout);
    // The answer is delivered by the event loop, so the wait must process events; a plain sleep
    // would never see it.
    while (!done && !deadline.hasExpired())
        QTest::qWait(10);
    return result;
}

// Pixels that are not the background (white or clear).
int inkPixels(const QImage &image)
{
    int ink = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            if (c.alpha() > 0 && c != QColor(Qt::white))
                ++ink;
        }
    return ink;
}

// Counts opaque pixels close to the colour, each channel less than 24 away. For (204, 0, 0), a
// pixel of (190, 10, 10) counts and one of (170, 0, 0) does not. The margin absorbs smoothing at
// the edges of glyphs.
int colourPixels(const QImage &image, const QColor &colour)
{
    int count = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 24 && std::abs(c.green() - colour.green()) < 24 &&
                std::abs(c.blue() - colour.blue()) < 24 && c.alpha() == 255)
                ++count;
        }
    return count;
}

// The share of pixels that differ by more than a little, over the larger picture.
double differingShare(const QImage &a, const QImage &b)
{
    // Pictures of different size cannot be compared point by point and count as wholly different.
    if (a.size() != b.size())
        return 1.0;
    // In premultiplied form a fully clear pixel is zero in all channels, so two clear pixels
    // compare equal whatever colour they carried before.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    qint64 differing = 0;
    for (int r = 0; r < x.height(); ++r) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(r));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c)
            if (std::abs(qRed(p[c]) - qRed(q[c])) > 8 || std::abs(qGreen(p[c]) - qGreen(q[c])) > 8 ||
                std::abs(qBlue(p[c]) - qBlue(q[c])) > 8 || std::abs(qAlpha(p[c]) - qAlpha(q[c])) > 8)
                ++differing;
    }
    // The divisor is at least 1, so two empty pictures give 0 instead of a division by zero. For
    // 480 by 40 pixels, 192 differing ones make 0.01.
    return double(differing) / double(std::max<qint64>(1, qint64(x.width()) * x.height()));
}

// A window holding one view, shown so that the page loads.
template<typename View> struct Shown {
    QWidget window;
    // Owned by the window through its layout, so it is valid as long as the Shown object lives and
    // must not be deleted separately.
    View *view;
    // The window is shown before a test can attach its signal spy. That works because page results
    // arrive through the event loop, which does not run between the constructor and the spy.
    template<typename... Args> explicit Shown(Args &&...args)
    {
        window.resize(640, 480);
        auto *layout = new QVBoxLayout(&window);
        view = new View(std::forward<Args>(args)...);
        layout->addWidget(view);
        // The stretch takes the spare space, so the view gets the height it asks for and not the
        // whole 480 pixels.
        layout->addStretch(1);
        window.show();
    }
};

} // namespace

class TestMarkdownWeb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ensureWebLibs(); }

    // A bare "<" followed by a letter would open a tag if the formula were put into the page
    // without escaping.
    void latexTypesetsOffline_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("fraction") << "\\frac{1}{2}";
        QTest::newRow("less than") << "a<b";
    }
    void latexTypesetsOffline()
    {
        QFETCH(QString, code);
        Shown<LatexBlockView> shown(code, false);
        QSignalSpy finished(shown.view, &LatexBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        QVERIFY2(!shown.view->renderError(), qPrintable(shown.view->renderError().value_or(QString())));
        QVERIFY(!shown.view->isLoading());
        // A short formula still gets the least height of 120.
        QVERIFY(shown.view->webViewHeight() >= 120);
        QWebEnginePage *page = shown.view->webView()->view()->page();
        // KaTeX marks its output with this class, so finding it shows that the formula was typeset
        // and not left as source text.
        QVERIFY(evaluate(page, QStringLiteral("document.querySelectorAll('.katex').length")).toInt() >= 1);
        // The font is a local resource, but it loads after the typesetting that asks for it.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, QStringLiteral("document.fonts.check('16px KaTeX_Main')")).toBool(),
                                 webTimeout);
        // Styles and scripts are written into the page itself; with no link or script source there
        // is nothing for the page to fetch.
        QVERIFY(evaluate(page, QStringLiteral("document.querySelector('link, script[src]') === null")).toBool());
    }

    // A formula taller than the block's least height is shown whole: the block is as tall as the
    // formula with the space the page keeps above and below it, none of it cut off.
    void tallFormulaShownWhole_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("transparent");
        QTest::newRow("matrix") << "\\begin{pmatrix} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\\\ 6 \\end{pmatrix}" << false;
        QTest::newRow("cases") << "f(x) = \\begin{cases} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\end{cases}" << true;
    }
    void tallFormulaShownWhole()
    {
        QFETCH(QString, code);
        QFETCH(bool, transparent);
        Shown<LatexBlockView> shown(code, transparent);
        QSignalSpy finished(shown.view, &LatexBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        QVERIFY2(!shown.view->renderError(), qPrintable(shown.view->renderError().value_or(QString())));
        QWebEnginePage *page = shown.view->webView()->view()->page();
        // Glyph sizes can change when the font arrives, so the formula is measured only after
        // that.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, QStringLiteral("document.fonts.check('16px KaTeX_Main')")).toBool(),
                                 webTimeout);
        // The rectangle is relative to the visible part of the page, so its top and bottom can be
        // compared directly with 0 and the height of the view.
        const QVariantList box =
            evaluate(page,
                     QStringLiteral("(function() { const r = document.querySelector('.katex')"
                                    ".getBoundingClientRect(); return [r.top, r.bottom, r.height]; })()"))
                .toList();
        QCOMPARE(box.size(), 3);
        // Guards the test itself: a formula that fits into the least height would pass the later
        // checks without proving anything.
        QVERIFY2(box.at(2).toDouble() > 120, "the formula is taller than the least height");
        QVERIFY(box.at(0).toDouble() >= 0);
        const int viewHeight = shown.view->webView()->height();
        QVERIFY2(box.at(1).toDouble() <= viewHeight,
                 qPrintable(QStringLiteral("bottom %1 > view %2").arg(box.at(1).toDouble()).arg(viewHeight)));
        // The height the block reports must be the one the layout really gave the web view.
        QCOMPARE(viewHeight, shown.view->webViewHeight());
    }

    void inlineFormulaInRichText()
    {
        Shown<RichTextView> shown(QStringLiteral("Half is $\\frac{1}{2}$ and $a<b$."), false);
        auto *web = qobject_cast<RichTextWebView *>(shown.view->renderer());
        QVERIFY(web);
        QSignalSpy height(web, &RichTextWebView::heightChanged);
        QTRY_VERIFY_WITH_TIMEOUT(height.size() >= 1, webTimeout);
        QVERIFY(web->webViewHeight() >= 30);
        // Both formulas count, including the one whose "<" could be mistaken for the start of a
        // tag.
        QCOMPARE(web->formulaCount(), 2);
        // The paragraph draws a picture made by the shared sheet and holds no web view of its own.
        QVERIFY(!web->findChild<QWebEngineView *>());
        QVERIFY(inkPixels(web->picture()) > 0);
        // The sheet loads nothing but its own page.
        QWebEnginePage *sheet = FormulaSheet::shared().webView()->view()->page();
        QVERIFY(evaluate(sheet, QStringLiteral("document.querySelector('link, script[src]') === null")).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(sheet, QStringLiteral("document.fonts.check('16px KaTeX_Main')")).toBool(),
                                 webTimeout);
    }

    // The same paragraph, one run after another on the shared sheet: in a dark skin's colours, in
    // the transparent mode, then in a light skin's. Each picture has its own text colour, whatever
    // the sheet drew before, and no background of its own: the surface behind shows through, as
    // behind a paragraph without formulas, not the text background of the cards.
    void inlineRunsTakeTheirOwnColours()
    {
        const QString text = QStringLiteral("Euler: $e^{i\\pi} + 1 = 0$.");
        struct Run {
            bool transparent;
            QColor text;
            QColor background;
        };
        // The last run repeats the first, so colours left over from the light run before it would
        // be noticed.
        const QList<Run> runs{{false, QColor(0xE6, 0xE8, 0xF0), QColor(0x1C, 0x1F, 0x3A)},
                              {true, Qt::white, Qt::transparent},
                              {false, QColor(0x1D, 0x1D, 0x1F), Qt::white},
                              {false, QColor(0xE6, 0xE8, 0xF0), QColor(0x1C, 0x1F, 0x3A)}};
        for (const Run &run : runs) {
            // The sheet must be idle first, so that work left from an earlier paragraph does not
            // mix with this run.
            QTRY_COMPARE_WITH_TIMEOUT(FormulaSheet::shared().pendingCount(), 0, webTimeout);
            QWidget window;
            QPalette palette = window.palette();
            for (auto role : {QPalette::WindowText, QPalette::Text})
                palette.setColor(role, run.text);
            palette.setColor(QPalette::Base, run.background);
            // Set before the paragraph is made, so that it asks the sheet for its picture with
            // these colours from the start.
            window.setPalette(palette);
            auto *layout = new QVBoxLayout(&window);
            auto *web = new RichTextWebView(text, orvelle::markdown::parseInlineFormats(text), run.transparent);
            web->setFixedWidth(420);
            layout->addWidget(web);
            QSignalSpy height(web, &RichTextWebView::heightChanged);
            window.show();
            QTRY_VERIFY_WITH_TIMEOUT(height.size() >= 1, webTimeout);
            const QImage picture = web->picture();
            QVERIFY(!picture.isNull());
            // Right of the text: clear; the text itself: mostly the text colour.
            const QColor corner = picture.pixelColor(picture.width() - 2, picture.height() - 2);
            // The text is far shorter than 420 pixels, so the bottom right corner has no ink and
            // shows whether a background was painted.
            QCOMPARE(corner.alpha(), 0);
            int inkLike = 0;
            int otherInk = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width() / 2; ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    // Skips the soft edges of glyphs, whose colour is blended, and pixels that are
                    // exactly the background colour.
                    if (c.alpha() < 200 || c.rgba() == run.background.rgba())
                        continue;
                    // The differences of the three channels are added up, so 24 is the limit for
                    // all of them together and not for each.
                    const int d = qAbs(c.red() - run.text.red()) + qAbs(c.green() - run.text.green()) +
                        qAbs(c.blue() - run.text.blue());
                    (d < 24 ? inkLike : otherInk)++;
                }
            // Only a fair number of pixels in the right colour is required; the other count is
            // there to explain a failure.
            QVERIFY2(inkLike > 20, qPrintable(QStringLiteral("%1 / %2").arg(inkLike).arg(otherInk)));
        }
    }

    // A display block in the normal mode takes the skin's text and text background, as the card
    // around it and the inline formulas do, and follows a change of skin; the transparent mode
    // stays clear with white text.
    void displayBlocksTakeTheSkinsColours()
    {
        const QColor darkText(0xE6, 0xE8, 0xF0);
        const QColor darkBase(0x1C, 0x1F, 0x3A);
        // Changes the palette of the window alone; the block inside inherits it. The same helper
        // sets the first skin and later switches it.
        auto skin = [](QWidget &w, const QColor &text, const QColor &base) {
            QPalette palette = w.palette();
            for (auto role : {QPalette::WindowText, QPalette::Text})
                palette.setColor(role, text);
            palette.setColor(QPalette::Base, base);
            w.setPalette(palette);
        };
        // Writes a colour the way a browser returns computed colours, for example "rgb(28, 31,
        // 58)" for the dark base, so that strings can be compared.
        auto css = [](const QColor &c) {
            return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
        };
        // Both colours come back in one string, background first, so one comparison covers a
        // single state of the page.
        const QString colours = QStringLiteral("getComputedStyle(document.body).backgroundColor + '|' + "
                                               "getComputedStyle(document.body).color");
        for (const bool transparent : {false, true}) {
            QWidget window;
            window.resize(640, 480);
            skin(window, darkText, darkBase);
            auto *layout = new QVBoxLayout(&window);
            auto *block = new LatexBlockView(QStringLiteral("\\frac{1}{2}"), transparent);
            layout->addWidget(block);
            QSignalSpy finished(block, &LatexBlockView::renderFinished);
            window.show();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
            QWebEnginePage *page = block->webView()->view()->page();
            // A clear background is reported as black with zero alpha, and the transparent mode
            // has white text whatever the palette says.
            const QString expectedDark = transparent ? QStringLiteral("rgba(0, 0, 0, 0)|rgb(255, 255, 255)")
                                                     : css(darkBase) + u'|' + css(darkText);
            QCOMPARE(evaluate(page, colours).toString(), expectedDark);
            // The skin changes after the page has finished, so the block has to pass the new
            // colours to a page that is already loaded.
            skin(window, QColor(0x1D, 0x1D, 0x1F), Qt::white);
            const QString expectedLight =
                transparent ? expectedDark : css(Qt::white) + u'|' + css(QColor(0x1D, 0x1D, 0x1F));
            // The change reaches the page in its own time, so this polls. In the transparent mode
            // the expected string is the same as before and the first answer should match.
            QTRY_COMPARE_WITH_TIMEOUT(evaluate(page, colours).toString(), expectedLight, webTimeout);
        }
    }

    // A paragraph on the shared sheet measures and looks as on a rich-text page of its own.
    void sheetMatchesOwnPage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("transparent");
        // The rows vary what can upset the height: a single line, twelve repeats that wrap, a
        // deeply nested root that stretches its line, and a link in the transparent mode.
        QTest::newRow("one line") << "Half is $\\frac{1}{2}$ and $a<b$." << false;
        QTest::newRow("wrapping") << QStringLiteral("Sum $\\sum_{k=1}^{n} k$ ").repeated(12) << false;
        QTest::newRow("tall") << "Root $\\sqrt{\\frac{a^2+b^2}{c^{2^{k}}}}$ end" << false;
        QTest::newRow("transparent") << "On colour $e^{i\\pi}+1=0$ [a](https://example.com)" << true;
    }
    void sheetMatchesOwnPage()
    {
        QFETCH(QString, text);
        QFETCH(bool, transparent);
        constexpr int width = 480;
        const auto segments = orvelle::markdown::parseInlineFormats(text);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Without margins and spacing both views start at the same left edge and have exactly the
        // width under test.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *web = new RichTextWebView(text, segments, transparent);
        web->setFixedWidth(width);
        layout->addWidget(web);
        auto *own = new MarkdownWebView(QStringLiteral("renderComplete"),
                                        MarkdownWebView::Scrolling::passesToSurroundings, transparent);
        // Both get the same width so that lines break alike. The height of 600 is only room to
        // draw in; the content's own height is asked from the page later.
        own->setFixedSize(width, 600);
        layout->addWidget(own);
        window.show();
        QSignalSpy height(web, &RichTextWebView::heightChanged);
        QSignalSpy rendered(own, &MarkdownWebView::rendered);
        own->load(orvelle::markdown::buildRichTextHTML(
                      text, segments, transparent,
                      orvelle::markdown::KatexAssets::from(orvelle::markdown::CDNManager::shared()),
                      orvelle::markdown::pageNonce()),
                  katexBaseUrl(), {});
        // The two pages work independently and may finish in either order, so both are awaited
        // together.
        QTRY_VERIFY_WITH_TIMEOUT(height.size() >= 1 && rendered.size() >= 1, webTimeout);
        QVERIFY(rendered.last()[0].value<MarkdownRenderResult>().success);
        QWebEnginePage *page = own->view()->page();
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, QStringLiteral("document.fonts.check('16px KaTeX_Main')")).toBool(),
                                 webTimeout);
        const double ownHeight =
            evaluate(page, QStringLiteral("document.getElementById('content').scrollHeight")).toDouble();
        // The least height of a paragraph is 30: content of 18 gives 30, content of 57 gives 57.
        QCOMPARE(web->webViewHeight(), std::max(30, int(std::ceil(ownHeight))));
        QCOMPARE(web->formulaCount(),
                 evaluate(page, QStringLiteral("document.querySelectorAll('.katex').length")).toInt());
        const QVariantList ownLinks = evaluate(page,
                                               QStringLiteral("Array.from(document.querySelectorAll('a'))"
                                                              ".map(a => a.getAttribute('href'))"))
                                          .toList();
        // The sheet may report more link areas than the page has links, but not fewer, and each
        // must carry an address the page knows.
        QCOMPARE(web->links().size() >= ownLinks.size(), true);
        for (const FormulaSheetLink &link : web->links())
            QVERIFY(ownLinks.contains(link.address));
        // The pictures: the sheet's against the page's own, drawn by the same engine. The sheet's
        // paints no background: seen over the page's white it must look the same.
        QImage picture = web->picture();
        // Sizes are compared in logical pixels, so the check also holds on a screen with a scale
        // factor.
        QCOMPARE(picture.deviceIndependentSize().toSize(), QSize(width, web->webViewHeight()));
        if (!transparent) {
            QCOMPARE(picture.pixelColor(picture.width() - 1, picture.height() - 1).alpha(), 0);
            QImage onWhite(picture.size(), QImage::Format_ARGB32_Premultiplied);
            // Set before painting: with the same ratio on both images, drawing at (0, 0) maps
            // pixel to pixel without scaling.
            onWhite.setDevicePixelRatio(picture.devicePixelRatio());
            onWhite.fill(Qt::white);
            QPainter painter(&onWhite);
            painter.drawImage(QPointF(0, 0), picture);
            // The painter has to let go of the image before it is copied and compared.
            painter.end();
            picture = onWhite;
        }
        QImage shown;
        // A page can be complete before its last frame is on the widget, so the view is drawn
        // again and again until the pictures agree.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const qreal ratio = own->view()->devicePixelRatioF();
                shown = QImage(QSize(width, web->webViewHeight()) * ratio, QImage::Format_ARGB32_Premultiplied);
                shown.setDevicePixelRatio(ratio);
                shown.fill(Qt::transparent);
                // Only the children are drawn, without the window's background, so clear parts of
                // the page stay clear in the image.
                own->view()->render(&shown, QPoint(), QRegion(0, 0, width, web->webViewHeight()),
                                    QWidget::DrawChildren);
                // Less than one pixel in a hundred may differ, which leaves room for small
                // differences in smoothing but not for a shifted line.
                return differingShare(picture, shown) < 0.01;
            }(),
            webTimeout);
        if (transparent)
            QCOMPARE(picture.pixelColor(picture.width() - 1, picture.height() - 1).alpha(), 0);
    }

    // One formula that KaTeX rejects is drawn as an error in its own paragraph only.
    void failingFormulaKeepsTheOthers()
    {
        QWidget window;
        window.resize(640, 480);
        auto *layout = new QVBoxLayout(&window);
        QList<RichTextWebView *> runs;
        // The bad formula sits between two good ones, so harm done to work before it or after it
        // on the sheet would show.
        for (const QString &text : {QStringLiteral("Good $x^2$ one"), QStringLiteral("Bad $\\nosuchcommand{1}$ here"),
                                    QStringLiteral("Good $\\sqrt{2}$ two")}) {
            auto *view = new RichTextView(text, false);
            layout->addWidget(view);
            runs.append(qobject_cast<RichTextWebView *>(view->renderer()));
        }
        layout->addStretch(1);
        window.show();
        // The paragraphs are ready at different times; a picture that is not null marks one as
        // finished, the failed one included.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(runs.begin(), runs.end(), [](auto *r) { return !r->picture().isNull(); }),
                                 webTimeout);
        // KaTeX draws the unknown command in the error colour; the neighbours have none of it.
        for (RichTextWebView *run : runs)
            QCOMPARE(run->formulaCount(), 1);
        QVERIFY(colourPixels(runs[1]->picture(), QColor(0xcc, 0, 0)) > 0);
        QCOMPARE(colourPixels(runs[0]->picture(), QColor(0xcc, 0, 0)), 0);
        QCOMPARE(colourPixels(runs[2]->picture(), QColor(0xcc, 0, 0)), 0);
        // Having no error colour could also mean an empty picture, so the good ones must contain
        // ink.
        QVERIFY(inkPixels(runs[0]->picture()) > 0 && inkPixels(runs[2]->picture()) > 0);
    }

    // Paragraphs that go while their typesetting waits or runs leave the others and the sheet intact.
    void teardownWithPendingTypesetting()
    {
        auto window = std::make_unique<QWidget>();
        window->resize(640, 900);
        auto *layout = new QVBoxLayout(window.get());
        // A QPointer turns null when its paragraph is deleted, which lets the later loop tell a
        // lost view from one that is still waiting.
        QList<QPointer<RichTextWebView>> runs;
        for (int i = 0; i < 8; ++i) {
            auto *view = new RichTextView(QStringLiteral("Item %1: $x_%1^2$").arg(i), false);
            layout->addWidget(view);
            runs.append(qobject_cast<RichTextWebView *>(view->renderer()));
        }
        window->show();
        // The parent is the RichTextView around the paragraph. These two go before the event loop
        // has run again, while their requests have had no chance to be answered.
        delete runs[0]->parentWidget();
        delete runs[1]->parentWidget();
        // Waits for the moment when the third paragraph is being typeset, so the next deletions
        // hit one that is in work and one that may still be queued.
        QTRY_VERIFY_WITH_TIMEOUT(runs[2]->isTypesetting() && FormulaSheet::shared().pendingCount() > 0, webTimeout);
        QTest::qWait(1);
        delete runs[2]->parentWidget();
        delete runs[3]->parentWidget();
        // The four left over must get their pictures although others vanished from the queue
        // before them.
        for (int i = 4; i < 8; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(runs[i] && !runs[i]->picture().isNull(), webTimeout);
        QTRY_COMPARE(FormulaSheet::shared().pendingCount(), 0);
        // A window that goes with its paragraphs still waiting.
        for (int i = 4; i < 8; ++i)
            runs[i]->resize(320, runs[i]->height());
        // The new width of 320 asked for typesetting again, and the window goes before the event
        // loop can serve it. The queue must still drain to 0.
        window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(FormulaSheet::shared().pendingCount(), 0, webTimeout);
        // The last proof that the sheet still works: a new paragraph gets its picture.
        Shown<RichTextView> after(QStringLiteral("After $y^3$"), false);
        auto *web = qobject_cast<RichTextWebView *>(after.view->renderer());
        QTRY_VERIFY_WITH_TIMEOUT(!web->picture().isNull(), webTimeout);
    }

    // The sheet's renderer ends: what waited is dropped and the next paragraph loads a new sheet.
    void sheetComesBackAfterItsRendererEnded()
    {
        Shown<RichTextView> first(QStringLiteral("First $a^2$"), false);
        auto *web = qobject_cast<RichTextWebView *>(first.view->renderer());
        // The first picture must be there, because only then is the sheet known to have a running
        // renderer to end.
        QTRY_VERIFY_WITH_TIMEOUT(!web->picture().isNull(), webTimeout);
        const qint64 pid = FormulaSheet::shared().webView()->view()->page()->renderProcessPid();
        // kill() with 0 or a negative number addresses whole process groups, so the number must be
        // a real process before it is used.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        // The sheet gives up its web view once it learns of the end. Waiting for that makes sure
        // the second paragraph does not go to the dead page.
        QTRY_VERIFY_WITH_TIMEOUT(!FormulaSheet::shared().webView(), webTimeout);
        Shown<RichTextView> second(QStringLiteral("Second $b^2$"), false);
        auto *next = qobject_cast<RichTextWebView *>(second.view->renderer());
        QTRY_VERIFY_WITH_TIMEOUT(!next->picture().isNull(), webTimeout);
        QCOMPARE(next->formulaCount(), 1);
    }

    // The second group is never closed, so KaTeX throws. The block then swaps its web view for a
    // panel with the message and the formula as it was typed.
    void parseErrorReachesThePanel()
    {
        Shown<LatexBlockView> shown(QStringLiteral("\\frac{1}{"), false);
        QSignalSpy finished(shown.view, &LatexBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        QVERIFY(shown.view->renderError());
        QVERIFY2(shown.view->renderError()->contains(u"ParseError"), qPrintable(*shown.view->renderError()));
        auto *source = shown.view->findChild<QLabel *>(QStringLiteral("renderErrorSource"));
        QVERIFY(source);
        QCOMPARE(source->text(), QStringLiteral("\\frac{1}{"));
        QVERIFY(!shown.view->webView());
    }

    // A reported height is used as it is unless it lies under the least height: 12 becomes 120 for
    // a block and 30 for a paragraph, while 40 is raised only for the block.
    void heights_data()
    {
        QTest::addColumn<double>("reported");
        QTest::addColumn<int>("latex");
        QTest::addColumn<int>("richText");
        QTest::newRow("40") << 40.0 << 120 << 40;
        QTest::newRow("500") << 500.0 << 500 << 500;
        QTest::newRow("12") << 12.0 << 120 << 30;
        QTest::newRow("300") << 300.0 << 300 << 300;
    }
    void heights()
    {
        QFETCH(double, reported);
        QFETCH(int, latex);
        QFETCH(int, richText);
        LatexBlockView block(QStringLiteral("x"), false);
        // The handler is called directly with the values a page would report, so the limits are
        // tested without waiting for a page.
        block.handleLatexRenderComplete(true, std::nullopt, reported);
        QTRY_COMPARE(block.webViewHeight(), latex);
        RichTextWebView web(QStringLiteral("$x^2$"), orvelle::markdown::parseInlineFormats(QStringLiteral("$x^2$")),
                            false);
        web.onHeightChange(reported);
        QTRY_COMPARE(web.webViewHeight(), richText);
        LatexBlockView missing(QStringLiteral("x"), false);
        // Success without a height is treated as a failure, since the block would not know how
        // tall to be.
        missing.handleLatexRenderComplete(true, std::nullopt, std::nullopt);
        QTRY_COMPARE(missing.renderError(), std::optional<QString>(QStringLiteral("Unknown rendering error")));
    }

    void terminatedRenderer()
    {
        Shown<LatexBlockView> shown(QStringLiteral("x^2"), false);
        QSignalSpy finished(shown.view, &LatexBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        QWebEnginePage *page = shown.view->webView()->view()->page();
        const qint64 pid = page->renderProcessPid();
        // As above, a number that is not positive would make kill() reach more than one process.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        // The end of the renderer is reported through the same signal as a normal finish, so the
        // count goes from 1 to 2 and the error tells them apart.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, webTimeout);
        QCOMPARE(shown.view->renderError(), std::optional<QString>(QStringLiteral("Web content process terminated")));
        // A waiting page that went with that renderer is not handed out: the next blocks typeset.
        for (const QString &code : {QStringLiteral("y^2"), QStringLiteral("z^2")}) {
            // A fresh block for each formula, in turn, so that more than one page has to come up
            // after the loss.
            Shown<LatexBlockView> next(code, false);
            QSignalSpy done(next.view, &LatexBlockView::renderFinished);
            QTRY_COMPARE_WITH_TIMEOUT(done.size(), 1, webTimeout);
            QVERIFY2(!next.view->renderError(), qPrintable(next.view->renderError().value_or(QString())));
        }
    }

    // A block typeset in a waiting page measures as on a page built for its formula.
    void blockMatchesOwnPage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("transparent");
        // Taller than the 120 minimum.
        QTest::newRow("matrix") << "\\begin{pmatrix} 1 \\\\ 2 \\\\ 3 \\\\ 4 \\\\ 5 \\\\ 6 \\end{pmatrix}" << false;
        QTest::newRow("nested") << "\\frac{\\frac{a}{b}}{\\frac{c}{\\sqrt{d}}} + \\sum_{k=1}^{n} k" << true;
    }
    void blockMatchesOwnPage()
    {
        QFETCH(QString, code);
        QFETCH(bool, transparent);
        // The second round typesets the same formula in a new block, whose result must not depend
        // on the one before it.
        for (int round = 0; round < 2; ++round) {
            Shown<LatexBlockView> shown(code, transparent);
            QSignalSpy finished(shown.view, &LatexBlockView::renderFinished);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
            QVERIFY2(!shown.view->renderError(), qPrintable(shown.view->renderError().value_or(QString())));
            MarkdownWebView own(QStringLiteral("renderComplete"), MarkdownWebView::Scrolling::passesToSurroundings,
                                transparent);
            // The same size gives both pages the same width to lay the formula out in.
            own.resize(shown.view->webView()->size());
            own.show();
            QSignalSpy rendered(&own, &MarkdownWebView::rendered);
            own.load(orvelle::markdown::buildLatexHTML(
                         code, transparent, false,
                         orvelle::markdown::KatexAssets::from(orvelle::markdown::CDNManager::shared()),
                         orvelle::markdown::pageNonce()),
                     katexBaseUrl(), {});
            QTRY_VERIFY_WITH_TIMEOUT(rendered.size() >= 1, webTimeout);
            QWebEnginePage *page = own.view()->page();
            QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, QStringLiteral("document.fonts.check('16px KaTeX_Main')")).toBool(),
                                     webTimeout);
            // The formula with the room the page keeps above and below it.
            const double height =
                evaluate(page,
                         QStringLiteral("(function() { const d = document.querySelector('.katex-display'); "
                                        "const s = getComputedStyle(d); return d.offsetHeight + "
                                        "parseFloat(s.marginTop) + parseFloat(s.marginBottom); })()"))
                    .toDouble();
            // A script that failed would read as 0, and the maximum below would turn that into 120
            // and could hide it.
            QVERIFY(height > 0);
            // Rounded up so that a fraction of a pixel is not cut off, then raised to the least
            // height: 95.5 gives 120, 171.2 gives 172.
            QCOMPARE(shown.view->webViewHeight(), std::max(120, int(std::ceil(height))));
            QWebEnginePage *block = shown.view->webView()->view()->page();
            // The markup must be the same as well, since different content could happen to have
            // the same height.
            QCOMPARE(evaluate(block, QStringLiteral("document.getElementById('content').innerHTML")).toString(),
                     evaluate(page, QStringLiteral("document.getElementById('content').innerHTML")).toString());
        }
    }

    void mermaidFlowchart()
    {
        // The label mixes an entity with a tag to see which survives the way through the page and
        // through Mermaid.
        Shown<MermaidBlockView> shown(QStringLiteral("graph TD\n  A[R&amp;D <b>x</b>] --> B[Ship]"), false);
        QSignalSpy finished(shown.view, &MermaidBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        QVERIFY2(!shown.view->renderError(), qPrintable(shown.view->renderError().value_or(QString())));
        QVERIFY(shown.view->contentHeight() >= 120);
        QWebEnginePage *page = shown.view->webView()->view()->page();
        QVERIFY(evaluate(page, QStringLiteral("document.querySelector('.mermaid svg') !== null")).toBool());
        // The texts of the nodes are joined with a bar, so one string holds them all and a failure
        // prints them.
        const QString labels = evaluate(page,
                                        QStringLiteral("Array.from(document.querySelectorAll('.mermaid .nodeLabel'))"
                                                       ".map(e => e.textContent).join('|')"))
                                   .toString();
        // The page hands Mermaid the source exactly (the entity is not decoded by the page);
        // Mermaid itself reads entities in labels, as it does everywhere.
        QVERIFY2(labels.contains(u"R&D"), qPrintable(labels));
        // Strict mode: labels are sanitised; no handler attribute survives.
        QVERIFY(
            evaluate(page, QStringLiteral("document.querySelector('.mermaid [onerror], .mermaid [onclick]') === null"))
                .toBool());
        shown.view->copyButton()->click();
        // The clipboard gets the source as it was given, with the entity and the tag still in it.
        QCOMPARE(QGuiApplication::clipboard()->text(), shown.view->source());
    }

    // Each diagram in a window of its own, one after the other, as the program's windows are
    // made (the block first, then the window's size): the later ones take pages that loaded while
    // they waited out of sight. Once a block says it is done, what its view shows is the drawing.
    void mermaidDrawnWhenDone_data()
    {
        QTest::addColumn<bool>("transparent");
        QTest::newRow("opaque") << false;
        QTest::newRow("transparent") << true;
    }
    void mermaidDrawnWhenDone()
    {
        QFETCH(bool, transparent);
        // The number in the label makes each of the four sources different, so a drawing left from
        // another diagram cannot stand in for this one.
        for (int i = 0; i < 4; ++i) {
            auto window = std::make_unique<QWidget>();
            auto *layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(24, 20, 24, 20);
            auto *block = new MermaidBlockView(
                QStringLiteral("graph LR\n  A[Draft %1] --> B{Review}\n  B -->|approve| C[Send]\n  B -->|revise| A")
                    .arg(i),
                transparent);
            // The block enters the layout before the window has its size, so its first layout may
            // have another width than the final one.
            layout->addWidget(block);
            layout->addStretch(1);
            window->resize(720, 480);
            window->show();
            // The picture is taken the moment the block says it is done: what its view shows
            // then (over nothing, so a clear page stays clear).
            QImage picture;
            // The slot runs inside the signal, before the test's own wait returns. A picture taken
            // after the wait could hide a drawing that arrived late.
            connect(block, &MermaidBlockView::renderFinished, window.get(), [block, &picture] {
                QWebEngineView *web = block->webView() ? block->webView()->view() : nullptr;
                // A block that failed may have no web view. The picture then stays null and
                // contains no pixels of the expected colour.
                if (!web)
                    return;
                picture = QImage(web->size(), QImage::Format_ARGB32_Premultiplied);
                picture.fill(Qt::transparent);
                web->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            });
            QSignalSpy finished(block, &MermaidBlockView::renderFinished);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
            QVERIFY2(!block->renderError(), qPrintable(block->renderError().value_or(QString())));
            QVERIFY(!block->isLoading());
            // The default theme outlines nodes in purple; the dark one fills them in near black.
            const int drawn = transparent ? colourPixels(picture, QColor(0x1f, 0x20, 0x20))
                                          : colourPixels(picture, QColor(0x93, 0x70, 0xdb));
            // Forty pixels are far fewer than the outlines or fills of three nodes need, yet more
            // than stray smoothing would give.
            QVERIFY2(drawn > 40, qPrintable(QStringLiteral("diagram %1: %2 drawn pixels").arg(i).arg(drawn)));
        }
    }

    // The arrow has no target. Mermaid's own message must come through, so neither an empty text
    // nor the general fallback is accepted.
    void mermaidSyntaxError()
    {
        Shown<MermaidBlockView> shown(QStringLiteral("graph TD\n  A -->"), false);
        QSignalSpy finished(shown.view, &MermaidBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        QVERIFY(shown.view->renderError());
        QVERIFY(!shown.view->renderError()->isEmpty());
        QVERIFY(*shown.view->renderError() != u"未知错误");
        // Copying works in every state.
        shown.view->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), shown.view->source());
    }

    // The source tries four ways out: an image from a local server, its error handler, a click
    // callback and a script address. The handler and the script address would set window.canary,
    // and the image would show up as a request.
    void mermaidRunsNothingFromTheSource()
    {
        // It would answer normally; what counts is that nothing asks.
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::text("x"); });
        QVERIFY(server.listen());
        const QString base = server.baseUrl();
        const QString source = QStringLiteral("graph TD\n  A[\"<img src=") + base +
            QStringLiteral("/i onerror=window.canary=1>\"] --> B\n  click A call canaryCall()\n"
                           "  click B \"javascript:window.canary=2\"\n");
        Shown<MermaidBlockView> shown(source, false);
        QSignalSpy finished(shown.view, &MermaidBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        // If the source ends in an error there may be no page left to ask, but the request count
        // below is checked in both cases.
        if (shown.view->webView()) {
            QWebEnginePage *page = shown.view->webView()->view()->page();
            QCOMPARE(evaluate(page, QStringLiteral("typeof window.canary")).toString(), QStringLiteral("undefined"));
        }
        // A fetch could start just after the drawing is done, so it gets 200 ms to arrive before
        // the requests are counted.
        QTest::qWait(200);
        QCOMPARE(server.requests().size(), 0);
    }

    void mermaidWithoutScript()
    {
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::text("nope", 404); });
        QVERIFY(server.listen());
        MarkdownWebView web(QStringLiteral("mermaidDone"), MarkdownWebView::Scrolling::own, false);
        web.resize(400, 300);
        web.show();
        QSignalSpy rendered(&web, &MarkdownWebView::rendered);
        const QString script = server.baseUrl() + QStringLiteral("/mermaid.min.js");
        // The page is given the address of a script that answers 404, with no inline script to
        // replace it, so Mermaid never gets defined.
        web.load(orvelle::markdown::buildMermaidHTML(QStringLiteral("graph TD\n A-->B"), false, script, QString(),
                                                     QStringLiteral("N")),
                 QUrl(QStringLiteral("qrc:/WebLibs/mermaid/")), {script});
        QTRY_VERIFY_WITH_TIMEOUT(rendered.size() >= 1, webTimeout);
        const auto result = rendered.last()[0].value<MarkdownRenderResult>();
        QVERIFY(!result.success);
        // The page notices this itself and reports through its own channel, so the view gets a
        // clear message instead of waiting until the time runs out.
        QCOMPARE(result.message, QStringLiteral("mermaid 未加载"));
    }

    // Text without a formula is drawn natively, which spares the cost of a web engine for ordinary
    // paragraphs.
    void richTextWithoutFormulaStartsNoEngine()
    {
        RichTextView view(QStringLiteral("plain **bold** [x](https://example.com)"), false);
        QVERIFY(!view.findChild<QWebEngineView *>());
    }

    void richTextLinksGoThroughThePolicy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << "http://example.com/a" << true;
        QTest::newRow("javascript") << "javascript:window.canary=1" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("orvelle") << "orvelle://reply" << false;
    }
    void richTextLinksGoThroughThePolicy()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QList<QUrl> opened;
        setMarkdownLinkOpener([&](const QUrl &u) { opened.append(u); });
        // The formula in front makes the paragraph take the way through the sheet; without it the
        // native view would handle the link.
        const QString text = QStringLiteral("$x^2$ [link](") + url + u')';
        Shown<RichTextView> shown(text, false);
        auto *web = qobject_cast<RichTextWebView *>(shown.view->renderer());
        QSignalSpy height(web, &RichTextWebView::heightChanged);
        QTRY_VERIFY_WITH_TIMEOUT(height.size() >= 1, webTimeout);
        // A refused address yields no link area at all, so there is nothing to click and no
        // question to answer.
        QCOMPARE(!web->links().isEmpty(), opens);
        if (opens) {
            QCOMPARE(web->links()[0].address, url);
            // The rectangle is in the paragraph's own coordinates, so its centre can be clicked
            // directly, as a user would.
            QTest::mouseClick(web, Qt::LeftButton, {}, web->links()[0].rect.center().toPoint());
            bool answered = false;
            // The condition is evaluated repeatedly, even after it first held, so answered
            // remembers the click and keeps it from searching for a box that has already closed.
            QTRY_VERIFY_WITH_TIMEOUT(
                answered ||
                    [&] {
                        for (QWidget *w : QApplication::allWidgets())
                            if (auto *box = qobject_cast<QMessageBox *>(w);
                                box && box->objectName() == QLatin1String("linkConfirmation")) {
                                for (QAbstractButton *b : box->buttons())
                                    if (box->buttonRole(b) == QMessageBox::AcceptRole)
                                        b->click();
                                answered = true;
                            }
                        return answered;
                    }(),
                webTimeout);
            QTRY_COMPARE(opened.size(), 1);
            QCOMPARE(opened[0], QUrl(url));
        }
        // Checked for each row: the sheet outlives the paragraph, so a script that had run in it
        // would have left its mark there.
        QWebEnginePage *sheet = FormulaSheet::shared().webView()->view()->page();
        QCOMPARE(evaluate(sheet, QStringLiteral("typeof window.canary")).toString(), QStringLiteral("undefined"));
        setMarkdownLinkOpener({});
    }
};

ORVELLE_TEST(TestMarkdownWeb)
#include "test_markdown_web.moc"
