// The formula, diagram and rich-text web views under Xvfb: offline typesetting from the resources,
// parse errors, heights, a terminated renderer, Mermaid's strict mode and the link policy.
#include "loopback_http_server.h"
#include "markdown/markdown_pages.h"
#include "test_registry.h"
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
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <signal.h>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui::markdown;

namespace {

constexpr int webTimeout = 60000;

QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    QDeadlineTimer deadline(webTimeout);
    while (!done && !deadline.hasExpired())
        QTest::qWait(10);
    return result;
}

// A window holding one view, shown so that the page loads.
template<typename View> struct Shown {
    QWidget window;
    View *view;
    template<typename... Args> explicit Shown(Args &&...args)
    {
        window.resize(640, 480);
        auto *layout = new QVBoxLayout(&window);
        view = new View(std::forward<Args>(args)...);
        layout->addWidget(view);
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
        QVERIFY(shown.view->webViewHeight() >= 120);
        QWebEnginePage *page = shown.view->webView()->view()->page();
        QVERIFY(evaluate(page, QStringLiteral("document.querySelectorAll('.katex').length")).toInt() >= 1);
        // The font is a local resource, but it loads after the typesetting that asks for it.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(page, QStringLiteral("document.fonts.check('16px KaTeX_Main')")).toBool(),
                                 webTimeout);
        QVERIFY(evaluate(page, QStringLiteral("document.querySelector('link, script[src]') === null")).toBool());
    }

    void inlineFormulaInRichText()
    {
        Shown<RichTextView> shown(QStringLiteral("Half is $\\frac{1}{2}$ and $a<b$."), false);
        auto *web = qobject_cast<RichTextWebView *>(shown.view->renderer());
        QVERIFY(web);
        QSignalSpy height(web, &RichTextWebView::heightChanged);
        QTRY_VERIFY_WITH_TIMEOUT(height.size() >= 1, webTimeout);
        QVERIFY(web->webViewHeight() >= 30);
        QWebEnginePage *page = web->webView()->view()->page();
        QCOMPARE(evaluate(page, QStringLiteral("document.querySelectorAll('.katex').length")).toInt(), 2);
    }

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
        block.handleLatexRenderComplete(true, std::nullopt, reported);
        QTRY_COMPARE(block.webViewHeight(), latex);
        RichTextWebView web(QStringLiteral("$x^2$"), orvelle::markdown::parseInlineFormats(QStringLiteral("$x^2$")),
                            false);
        web.onHeightChange(reported);
        QTRY_COMPARE(web.webViewHeight(), richText);
        LatexBlockView missing(QStringLiteral("x"), false);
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
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, webTimeout);
        QCOMPARE(shown.view->renderError(), std::optional<QString>(QStringLiteral("Web content process terminated")));
    }

    void mermaidFlowchart()
    {
        Shown<MermaidBlockView> shown(QStringLiteral("graph TD\n  A[R&amp;D <b>x</b>] --> B[Ship]"), false);
        QSignalSpy finished(shown.view, &MermaidBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        QVERIFY2(!shown.view->renderError(), qPrintable(shown.view->renderError().value_or(QString())));
        QVERIFY(shown.view->contentHeight() >= 120);
        QWebEnginePage *page = shown.view->webView()->view()->page();
        QVERIFY(evaluate(page, QStringLiteral("document.querySelector('.mermaid svg') !== null")).toBool());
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
        QCOMPARE(QGuiApplication::clipboard()->text(), shown.view->source());
    }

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

    void mermaidRunsNothingFromTheSource()
    {
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::text("x"); });
        QVERIFY(server.listen());
        const QString base = server.baseUrl();
        const QString source = QStringLiteral("graph TD\n  A[\"<img src=") + base +
            QStringLiteral("/i onerror=window.canary=1>\"] --> B\n  click A call canaryCall()\n"
                           "  click B \"javascript:window.canary=2\"\n");
        Shown<MermaidBlockView> shown(source, false);
        QSignalSpy finished(shown.view, &MermaidBlockView::renderFinished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, webTimeout);
        if (shown.view->webView()) {
            QWebEnginePage *page = shown.view->webView()->view()->page();
            QCOMPARE(evaluate(page, QStringLiteral("typeof window.canary")).toString(), QStringLiteral("undefined"));
        }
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
        web.load(orvelle::markdown::buildMermaidHTML(QStringLiteral("graph TD\n A-->B"), false, script, QString(),
                                                     QStringLiteral("N")),
                 QUrl(QStringLiteral("qrc:/WebLibs/mermaid/")), {script});
        QTRY_VERIFY_WITH_TIMEOUT(rendered.size() >= 1, webTimeout);
        const auto result = rendered.last()[0].value<MarkdownRenderResult>();
        QVERIFY(!result.success);
        QCOMPARE(result.message, QStringLiteral("mermaid 未加载"));
    }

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
        const QString text = QStringLiteral("$x^2$ [link](") + url + u')';
        Shown<RichTextView> shown(text, false);
        auto *web = qobject_cast<RichTextWebView *>(shown.view->renderer());
        QSignalSpy height(web, &RichTextWebView::heightChanged);
        QTRY_VERIFY_WITH_TIMEOUT(height.size() >= 1, webTimeout);
        QWebEnginePage *page = web->webView()->view()->page();
        const bool anchor = evaluate(page, QStringLiteral("document.querySelector('a') !== null")).toBool();
        QCOMPARE(anchor, opens);
        if (opens) {
            QCOMPARE(evaluate(page, QStringLiteral("document.querySelector('a').target")).toString(),
                     QStringLiteral("_blank"));
            const QVariantList rect = evaluate(page,
                                               QStringLiteral("(function(){var r=document.querySelector('a')"
                                                              ".getBoundingClientRect();return [r.left+r.width/2,"
                                                              "r.top+r.height/2];})()"))
                                          .toList();
            QWidget *target = web->webView()->view()->focusProxy();
            QVERIFY(target);
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(int(rect[0].toDouble()), int(rect[1].toDouble())));
            bool answered = false;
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
        QCOMPARE(evaluate(page, QStringLiteral("typeof window.canary")).toString(), QStringLiteral("undefined"));
        setMarkdownLinkOpener({});
    }
};

ORVELLE_TEST(TestMarkdownWeb)
#include "test_markdown_web.moc"
