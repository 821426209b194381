// The body view in the web engine (Xvfb): a tracker corpus against a loopback server that records
// every request, images off and on; the mail's script does not run while the height still
// arrives; the message's own cid: part loads and another host's does not; heights and reloads;
// a long page drawn only where the reader shows it.
#include "loopback_http_server.h"
#include "test_registry.h"

#include "model/email_reading_theme.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/string_tables.h"
#include "preferences/user_preferences.h"
#include "ui/common/mail_web_page.h"
#include "ui/common/web_view_host.h"
#include "ui/reader/email_body_web_view.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cmath>
#include <csignal>

using namespace orvelle;
using namespace orvelle::ui;
using test::HttpRequest;
using test::HttpResponse;
using test::LoopbackHttpServer;

namespace {
// Stands in for a real picture in two places: the loopback server sends it as the answer to any
// path, and the inline part sources return it for a cid: address.
const QByteArray png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// Every way a mail body can ask for something remote; the images are /img*.
QString corpus(const QString &b)
{
    // The first placeholder is the server's base address, the second only its port, taken from
    // behind the last colon. The port is needed for the entity image, whose scheme starts with a
    // character reference: the raw text does not read http there, but the HTML parser turns it
    // into that. Passing both values in one arg call keeps the second from being filled into text
    // that came from the first.
    return QStringLiteral(
               "<html><head><meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">"
               "<link rel=\"stylesheet\" href=\"%1/link.css\">"
               "<style>@import url(%1/import.css); @import '%1/import2.css'; "
               "li{list-style-image:url(%1/list.png)} .u{background:URL(%1/upper.png)}</style></head>"
               "<body background=\"%1/bgattr.png\"><p>Corpus</p>"
               "<img src=\"%1/img1.png\" width=\"20\" height=\"20\">"
               "<img srcset=\"%1/img2.png 1x\">"
               "<picture><source srcset=\"%1/source.png\"><img src=\"%1/img3.png\"></picture>"
               "<video poster=\"%1/poster.png\"></video><audio src=\"%1/audio.mp3\"></audio>"
               "<iframe src=\"%1/frame\"></iframe><object data=\"%1/object\"></object>"
               "<div style=\"background-image:url('%1/bg.png')\">x</div>"
               "<svg><image href=\"%1/svg.png\" width=\"5\" height=\"5\"/></svg>"
               "<ul><li class=\"u\">l</li></ul>"
               "<img src=\"&#104;ttp://127.0.0.1:%2/entity.png\">"
               "<form action=\"%1/form\" method=\"post\"><input name=\"q\"></form>"
               "<a href=\"%1/ping-target\" ping=\"%1/ping\">link</a>"
               "<script>document.title='ran'; new Image().src='%1/script.png'; document.forms[0].submit();</script>"
               "</body></html>")
        .arg(b, b.section(u':', -1));
}

// Preferences for one test, gone with it. Members are built in the order they are declared: the
// directory first, then the defaults file inside it, then the preferences on top, and they are
// destroyed in reverse. Reordering them would hand out a path or a reference before it exists.
struct Prefs {
    Prefs() : defaults(dir.filePath(QStringLiteral("d.json"))), prefs(defaults, std::make_shared<MemorySecretStore>())
    {
        // Classic mode gives a document without the prefers-color-scheme rules, so results do not
        // depend on whether the desktop is light or dark.
        prefs.set<Setting::emailReadingThemeMode>(QStringLiteral("classic"));
    }
    QTemporaryDir dir;
    UserDefaults defaults;
    UserPreferences prefs;
};

// WCAG contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    // Converts the sRGB channels to linear light and weights them by how bright the eye sees them.
    // White gives 1 and black 0, so their contrast is 1.05 / 0.05 = 21; two equal colours give 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    // Larger over smaller, so the order of the arguments does not matter and the result is at
    // least 1.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// "rgb(r, g, b)" as the engine reports a computed colour.
QColor computedColour(const QString &css)
{
    // Accepts rgb and rgba alike and ignores an alpha value. Text of another form yields an
    // invalid QColor, which then differs from the expected colour in the comparison.
    static const QRegularExpression rgb(QStringLiteral(R"(rgba?\((\d+),\s*(\d+),\s*(\d+))"));
    const auto m = rgb.match(css);
    return m.hasMatch() ? QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()) : QColor();
}

bool waitRendered(EmailBodyWebView &view, int timeout = 30000)
{
    // The spy sees only what is emitted from here on, so call this right after setContent and
    // before the event loop runs again. It reports that a render ended, not that it succeeded: the
    // signal's argument is not looked at.
    QSignalSpy rendered(&view, &EmailBodyWebView::renderFinished);
    return rendered.wait(timeout);
}

// The rows of a test that runs on a fresh page and on one that already shows another body (which
// takes the next body in place).
void pageRows()
{
    QTest::addColumn<bool>("shownBefore");
    QTest::newRow("fresh page") << false;
    QTest::newRow("page showing another body") << true;
}

// Shows another body first when the row asks for it.
bool prepare(EmailBodyWebView &view)
{
    // Reads the column of the row now running, so this helper works only in tests whose table
    // comes from pageRows.
    QFETCH(bool, shownBefore);
    if (!shownBefore)
        return true;
    // The earlier body must be finished before the test sets its own. Otherwise its late signal
    // could satisfy the next waitRendered and the checks would run against the wrong page.
    view.setContent(QStringLiteral("<p id=\"before\">the message before</p>"), std::nullopt, false);
    return waitRendered(view);
}
} // namespace

// Runs the body view with a real web engine and looks at it from outside: through the requests a
// loopback server records, the heights and signals of the view, and scripts that read the page. A
// test usually sets content, waits for renderFinished and then polls, because heights, network
// requests and script answers arrive through the event loop. Those scripts run in the application
// world, apart from the mail's own scripts. Slots with the rows of pageRows run twice, since a
// first body is loaded and a later one is put into the page already there.
class TestBodyWebView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void corpusImagesOffAndOn_data() { pageRows(); }
    void corpusImagesOffAndOn();
    void scriptDoesNotRunYetHeightArrives_data() { pageRows(); }
    void scriptDoesNotRunYetHeightArrives();
    void laterBodiesTakeNoNavigation();
    void ownInlinePartOnly();
    void heightsFollowTheContent();
    void renderOfAnUpdateIsItsOwn();
    void reloadsOnlyOnKeyChanges();
    void bigNewsletterRenders();
    void longPageDrawsOnlyWhatIsShown();
    void windowTallerThanItsScreenDrawsOnlyTheScreen();
    void killedRendererIsNotReloaded();
    void darkThemeKeepsContentColours();
    void brokenImageSaysSoInTheInterfaceLanguage_data() { pageRows(); }
    void brokenImageSaysSoInTheInterfaceLanguage();
    void blockedImageIsNoFailedImage();
    void blockedImageSaysSoInTheInterfaceLanguage();
};

void TestBodyWebView::corpusImagesOffAndOn()
{
    // Any path is answered with a picture, so a request that should not happen succeeds and is
    // recorded under its path instead of being lost in an error.
    LoopbackHttpServer server([](const HttpRequest &) {
        HttpResponse r;
        r.headers = {{"Content-Type", "image/png"}};
        r.body = png;
        return r;
    });
    QVERIFY(server.listen());
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(prepare(view));
    view.setContent(corpus(server.baseUrl()), std::nullopt, false);
    QVERIFY(waitRendered(view));
    // Requests can trail the end of the render, for example from style rules. An empty list
    // checked at once would prove little, so late ones get time to arrive.
    QTest::qWait(300);
    QStringList paths;
    for (const HttpRequest &r : server.requests())
        paths << r.path;
    // Comparing with an empty list instead of testing the size lets a failure show which path got
    // through.
    QCOMPARE(paths, QStringList());

    // The body is the same and only the image flag differs, so the view has to render again on
    // that flag alone.
    view.setContent(corpus(server.baseUrl()), std::nullopt, true);
    QVERIFY(waitRendered(view));
    // Waits until image loading is clearly under way; the pause after it collects the rest. The
    // checks below mostly ask what is missing, which means little before anything has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() >= 3, 10000);
    QTest::qWait(300);
    paths.clear();
    for (const HttpRequest &r : server.requests())
        paths << r.path;
    // Only our main-frame load navigates; the script never runs, so no script.png or form.
    QVERIFY(!paths.contains(QStringLiteral("/script.png")));
    QVERIFY(!paths.contains(QStringLiteral("/form")));
    QVERIFY(!paths.contains(QStringLiteral("/refresh")));
    QVERIFY(!paths.contains(QStringLiteral("/ping")));
    // Exactly one request: the picture is shown and the body is not loaded twice to show it.
    QCOMPARE(paths.count(QStringLiteral("/img1.png")), 1);
    // The images flag covers images only. The frame in the corpus stays unloaded even now.
    QVERIFY(!paths.contains(QStringLiteral("/frame")));
    QCOMPARE(view.host()->page()->title().contains(QLatin1String("ran")), false);
}

void TestBodyWebView::scriptDoesNotRunYetHeightArrives()
{
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    QVERIFY(prepare(view));
    // The script would leave two traces: a changed title, and a body only 10 pixels high, which
    // the view would raise to its minimum of 100. A height of 700 or more therefore shows that the
    // view could measure the page while the mail's script stayed idle.
    view.setContent(QStringLiteral("<div style=\"height:700px\">tall</div><script>document.title='ran';"
                                   "document.body.style.height='10px'</script>"),
                    std::nullopt, false);
    QVERIFY(waitRendered(view));
    QVERIFY(view.host()->page()->title() != QLatin1String("ran"));
    QVERIFY(view.webViewHeight() >= 700);
}

void TestBodyWebView::laterBodiesTakeNoNavigation()
{
    // A navigation costs an open more than the parse of its body: once a page is up, the next
    // bodies go into it, each shown whole and measured for itself.
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    view.setContent(QStringLiteral("<div style=\"height:900px\">first</div>"), std::nullopt, false);
    QVERIFY(waitRendered(view));
    QTRY_VERIFY_WITH_TIMEOUT(view.webViewHeight() >= 900, 5000);
    MailWebPage *page = view.host()->page();
    const QUrl loaded = page->url();
    // Watches from after the first body on, because that one does need a navigation. Any later
    // load would be counted here.
    QSignalSpy navigations(page, &QWebEnginePage::loadStarted);
    // The answer comes back through the event loop, so this waits for it. The variant stays
    // invalid until then, which tells a pending answer from a body without text.
    const auto shownText = [&] {
        QVariant text;
        page->runJavaScript(QStringLiteral("document.body.innerText"), QWebEngineScript::ApplicationWorld,
                            [&](const QVariant &v) { text = v; });
        QTest::qWaitFor([&] { return text.isValid(); }, 5000);
        return text.toString().trimmed();
    };
    // The second body is shorter than the first, the third taller, and the last has no height of
    // its own. A height carried over from the body before would show in one of these steps.
    for (const int height : {300, 1500, 0}) {
        const QString marker = QStringLiteral("body of %1").arg(height);
        view.setContent(QStringLiteral("<div style=\"height:%1px\">%2</div>").arg(height).arg(marker), std::nullopt,
                        false);
        QVERIFY(waitRendered(view));
        QCOMPARE(shownText(), marker);
        // The minimum applies to the last body: a height of 0 is expected as at least 100. The 60
        // pixels allowed on top leave room for the space the page itself adds around the content,
        // so 300 may be reported as anything from 300 up to but not including 360.
        const double expected = std::max(double(EmailBodyWebView::minimumHeight), double(height));
        QVERIFY2(view.webViewHeight() >= expected && view.webViewHeight() < expected + 60,
                 qPrintable(QStringLiteral("%1 for %2").arg(view.webViewHeight()).arg(height)));
    }
    // The bodies were exchanged within the page, so neither a load nor a new address may appear.
    QCOMPARE(navigations.count(), 0);
    QCOMPARE(page->url(), loaded);
}

void TestBodyWebView::ownInlinePartOnly()
{
    Prefs p;
    EmailBodyWebView own(p.prefs);
    EmailBodyWebView other(p.prefs);
    QStringList ownAsked;
    QStringList otherAsked;
    // This message has one part. For any other id it answers with nothing, as a message does when
    // its body refers to a part it does not contain.
    own.setInlinePartSource([&](const QString &id) -> std::optional<ContentIdPart> {
        ownAsked << id;
        return id == QLatin1String("mine@x") ? std::optional<ContentIdPart>(ContentIdPart{"image/png", png})
                                             : std::nullopt;
    });
    // The second source would answer any id. If a request went to the wrong view it would be
    // served and noted here, not fail unseen.
    other.setInlinePartSource([&](const QString &id) -> std::optional<ContentIdPart> {
        otherAsked << id;
        return ContentIdPart{"image/png", png};
    });
    own.show();
    other.show();
    own.setContent(QStringLiteral("<img src=\"cid:mine@x\"><img src=\"cid:foreign@y\">"), std::nullopt, false);
    QVERIFY(waitRendered(own));
    // Both ids must have been asked for, the foreign one too, before the empty list of the other
    // view says anything.
    QTRY_COMPARE_WITH_TIMEOUT(ownAsked.size(), 2, 10000);
    // The other message's parts are never asked for this page.
    QVERIFY(otherAsked.isEmpty());
}

void TestBodyWebView::heightsFollowTheContent()
{
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    view.setContent(QStringLiteral("<div style=\"height:1200px\">a</div>"), std::nullopt, false);
    QVERIFY(waitRendered(view));
    QTRY_VERIFY_WITH_TIMEOUT(view.webViewHeight() >= 1200, 5000);
    // A page can report at least the height of the view it is drawn in, so going from 1200 down to
    // 300 checks that the old size does not hold the new content up.
    view.setContent(QStringLiteral("<div style=\"height:300px\">b</div>"), std::nullopt, false);
    QVERIFY(waitRendered(view));
    QTRY_VERIFY_WITH_TIMEOUT(view.webViewHeight() < 400, 5000);
    view.setContent(QStringLiteral("<p>short</p>"), std::nullopt, false);
    QVERIFY(waitRendered(view));
    // A single line is lower than the minimum, so the view settles at exactly 100, the value it
    // also starts with.
    QTRY_COMPARE_WITH_TIMEOUT(view.webViewHeight(), 100.0, 5000);
}

void TestBodyWebView::renderOfAnUpdateIsItsOwn()
{
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    view.setContent(QStringLiteral("<div style=\"height:2000px\">tall</div>"), std::nullopt, false);
    QVERIFY(waitRendered(view));
    // A long newsletter grows while the engine parses it, and re-measures meanwhile: the render
    // reported is that of the whole document, not of a part of it or of the page before.
    QString html;
    // The size counts UTF-16 units, so the loop stops just past 3,145,728 of them, enough for
    // parsing to stretch over several steps.
    while (html.size() < 3 * 1024 * 1024)
        html += QStringLiteral("<table><tr><td><p>Item with some text &amp; a "
                               "<a href=\"https://x.example/\">link</a></p></td></tr></table>\n");
    view.setContent(html, std::nullopt, false);
    // The new width arrives while the body is still being taken in and changes the line wrapping.
    // It provokes a measurement in the middle, which must not be reported as the finished render.
    view.resize(590, 400);
    QVERIFY(waitRendered(view, 60000));
    // Taken straight after the signal and before the event loop runs again, so a later correction
    // of the height cannot hide a signal that came too early.
    const double reported = view.webViewHeight();
    QVariant full;
    view.host()->page()->runJavaScript(QStringLiteral("document.body.scrollHeight"), QWebEngineScript::ApplicationWorld,
                                       [&](const QVariant &v) { full = v; });
    QTRY_VERIFY_WITH_TIMEOUT(full.isValid(), 10000);
    // Not an exact comparison, because the view ignores a change of a single pixel, as the heights
    // test of the body document shows with 500 and 501.
    QVERIFY2(std::abs(reported - full.toDouble()) < 2,
             qPrintable(QStringLiteral("%1 of %2").arg(reported).arg(full.toDouble())));
}

void TestBodyWebView::reloadsOnlyOnKeyChanges()
{
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.show();
    view.setContent(QStringLiteral("<p>x</p>"), std::nullopt, false);
    QVERIFY(waitRendered(view));
    // The sequence number is the measure here: it stays while the content key stays, and a reload
    // moves it up by one.
    const quint64 loaded = view.sequence();
    view.setContent(QStringLiteral("<p>x</p>"), std::nullopt, false);
    QCOMPARE(view.sequence(), loaded);
    // The content key has no field for this preference, and a single short paragraph holds nothing
    // to compact. Text and key are therefore the same as before, and the page is left alone.
    p.prefs.set<Setting::emailCompactBlankLines>(!p.prefs.get<Setting::emailCompactBlankLines>());
    QCOMPARE(view.sequence(), loaded);
    // The font size is part of the key, so this setting reloads the page by itself, without
    // another setContent. One change must cost one reload, not several.
    p.prefs.set<Setting::emailReadingFontSize>(qint64(18));
    QCOMPARE(view.sequence(), loaded + 1);
    QVERIFY(view.lastContentKey().contains(QLatin1String("_18_")));
    QVERIFY(waitRendered(view));
    QVariant size;
    // Reads the size from the page, because the key alone would only prove that a reload was asked
    // for. The value of a custom property can keep the blank after its colon, so it is trimmed
    // before comparing.
    view.host()->page()->runJavaScript(
        QStringLiteral("getComputedStyle(document.documentElement).getPropertyValue('--font-size')"),
        QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { size = v; });
    QTRY_VERIFY_WITH_TIMEOUT(size.isValid(), 5000);
    QCOMPARE(size.toString().trimmed(), QStringLiteral("18px"));
}

void TestBodyWebView::bigNewsletterRenders()
{
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(800, 600);
    view.show();
    QString html;
    while (html.size() < 3 * 1024 * 1024)
        html += QStringLiteral("<table><tr><td><p>Newsletter item with some text &amp; a link "
                               "<a href=\"https://x.example/\">here</a></p></td></tr></table>\n");
    view.setContent(html, std::nullopt, false);
    // Parsing and layout of a body this large take longer than usual, so the wait is twice the
    // default.
    QVERIFY(waitRendered(view, 60000));
    QVERIFY(view.webViewHeight() > 1000);
}

void TestBodyWebView::longPageDrawsOnlyWhatIsShown()
{
    Prefs p;
    QScrollArea area;
    area.resize(800, 600);
    // Lets the area set the width of its content, so the view follows the area's width while its
    // own height decides how far there is to scroll.
    area.setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *view = new EmailBodyWebView(p.prefs);
    column->addWidget(view);
    column->addStretch(1);
    area.setWidget(content);
    area.show();
    QString html;
    // 300 blocks of 100 pixels make a page of at least 30000, which is where the limits below come
    // from. In an area about 600 high the scroll bar then reaches a little past 29000.
    for (int i = 0; i < 300; ++i)
        html += QStringLiteral("<div id=\"b%1\" style=\"height:100px\">block %1</div>").arg(i);
    view->setContent(html, std::nullopt, false);
    QVERIFY(waitRendered(*view));
    // The widget takes the whole page; the web view only the visible part and its margins.
    QTRY_VERIFY_WITH_TIMEOUT(view->height() >= 30000 && area.verticalScrollBar()->maximum() >= 29000, 5000);
    const int shown = area.viewport()->height();
    // The web view may be as high as the visible part plus one margin above and one below, however
    // long the page is.
    QVERIFY(view->pageWindow().height() <= shown + 2 * EmailBodyWebView::pageWindowMargin);
    QCOMPARE(view->pageWindow().top(), 0);
    const auto pageScroll = [&] { return int(std::lround(view->host()->page()->scrollPosition().y())); };
    // Three things must hold together: the window starts at or above the visible top, reaches the
    // visible bottom or the end of the view, and the page inside is scrolled to the window's own
    // top. Without the last, the window would be in the right place but show another part of the
    // mail. The minus one is there because QRect::bottom names the last row inside the rectangle.
    const auto covers = [&](int top) {
        const QRect w = view->pageWindow();
        return w.top() <= top && w.bottom() >= std::min(top + shown, view->height()) - 1 && pageScroll() == w.top();
    };
    // A far jump, a short step, a place near the end, one near the start and the very top, so the
    // window has to move both ways and stop at the edges.
    for (const int top : {15000, 15300, 29000, 400, 0}) {
        area.verticalScrollBar()->setValue(top);
        QCOMPARE(area.verticalScrollBar()->value(), top);
        // The scroll bar counts from the content widget and the window from the view, which sits
        // lower by the layout's margin. At the very top the difference would be negative and is
        // held at 0.
        const int visibleTop = std::max(0, area.verticalScrollBar()->value() - view->y());
        QTRY_VERIFY2_WITH_TIMEOUT(covers(visibleTop),
                                  qPrintable(QStringLiteral("top %1: window %2..%3, page %4")
                                                 .arg(visibleTop)
                                                 .arg(view->pageWindow().top())
                                                 .arg(view->pageWindow().bottom())
                                                 .arg(pageScroll())),
                                  10000);
    }
    // The page shows the block that stands at the top of the reader.
    area.verticalScrollBar()->setValue(15000);
    QTRY_VERIFY_WITH_TIMEOUT(covers(15000 - view->y()), 10000);
    QVariant id;
    // Turns the place in the reader into one inside the web view, as elementFromPoint counts from
    // the top of what is drawn. The 5 pixels keep the point off the edge between two blocks. With
    // a layout margin of 9, for example, it lands at 14996 of the page and so in block 149.
    const int inWindow = 15000 - view->y() - view->pageWindow().top() + 5;
    view->host()->page()->runJavaScript(QStringLiteral("document.elementFromPoint(100, %1).id").arg(inWindow),
                                        QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { id = v; });
    QTRY_VERIFY_WITH_TIMEOUT(id.isValid(), 5000);
    // The body's own padding moves the blocks down by its top edge.
    QVERIFY2(id.toString() == QStringLiteral("b149") || id.toString() == QStringLiteral("b150"),
             qPrintable(id.toString()));
}

void TestBodyWebView::windowTallerThanItsScreenDrawsOnlyTheScreen()
{
    // The view as a window of its own takes the page's whole height (as far as the window system
    // lets a window grow), far beyond the screen. The
    // web view covering all of it made the engine draw one surface of that height, which took
    // seconds a frame and crashed the program for a 12 MB newsletter.
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(800, 600);
    view.show();
    QString html;
    for (int i = 0; i < 300; ++i)
        html += QStringLiteral("<div style=\"height:100px\">block %1</div>").arg(i);
    view.setContent(html, std::nullopt, false);
    QVERIFY(waitRendered(view));
    QTRY_VERIFY_WITH_TIMEOUT(view.height() >= 30000, 5000);
    const QRect screen = view.screen()->geometry();
    // Guards the test itself: on a screen as tall as the page the limits below would hold without
    // any windowing.
    QVERIFY(screen.height() < 30000);
    QVERIFY2(
        view.pageWindow().height() <= screen.height() + 2 * EmailBodyWebView::pageWindowMargin,
        qPrintable(QStringLiteral("window %1 high, screen %2").arg(view.pageWindow().height()).arg(screen.height())));
    // The lower bound belongs to the upper one: a window that is too small would pass the check
    // above while leaving part of the screen blank.
    QVERIFY(view.pageWindow().height() >= std::min(screen.height(), view.height()));
    // Moved up beyond the screen's top edge, the window's middle is on screen: the page follows.
    view.move(view.x(), -20000);
    // The screen's top edge in the view's own coordinates. With the window at -20000 on a screen
    // starting at 0 this is about 20000, so the part on screen lies deep inside the page.
    const int shownTop = view.mapFromGlobal(screen.topLeft()).y();
    // Moving a window is completed by the window system, so the page follows a moment later and
    // the check is repeated until it does.
    QTRY_VERIFY2_WITH_TIMEOUT(view.pageWindow().top() <= shownTop &&
                                  view.pageWindow().bottom() >= shownTop + screen.height() - 1,
                              qPrintable(QStringLiteral("window %1..%2, shown from %3")
                                             .arg(view.pageWindow().top())
                                             .arg(view.pageWindow().bottom())
                                             .arg(shownTop)),
                              10000);
}

void TestBodyWebView::killedRendererIsNotReloaded()
{
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.show();
    view.setContent(QStringLiteral("<p>x</p>"), std::nullopt, false);
    QVERIFY(waitRendered(view));
    const qint64 pid = view.renderProcessPid();
    // Must come before the kill: a pid of 0 would send the signal to the test's own process group,
    // and -1 to every process it may signal.
    QVERIFY(pid > 0);
    const quint64 loaded = view.sequence();
    // Set up before the signal is sent, so the report of the lost renderer cannot slip by. That
    // report is again renderFinished, this time with false.
    QSignalSpy failed(&view, &EmailBodyWebView::renderFinished);
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.last().at(0).toBool(), false);
    // The same body has the same key, so it is not loaded again after the crash. A body that
    // brings down its renderer would otherwise do so each time it is set.
    view.setContent(QStringLiteral("<p>x</p>"), std::nullopt, false);
    QCOMPARE(view.sequence(), loaded);
}

void TestBodyWebView::darkThemeKeepsContentColours()
{
    // A newsletter with white tables read in the dark theme: inside them the text and links keep
    // the mail's own colours (or the light ones it was written for), readable on white; outside,
    // the theme's colours.
    Prefs p;
    // Replaces the classic mode that Prefs chose; the dark style rules are what this test reads.
    p.prefs.set<Setting::emailReadingThemeMode>(QStringLiteral("dark"));
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    // Three zones: text on the theme's own background, a white table with and without inline
    // colours, and a dark band that the mail paints itself with light text on it.
    view.setContent(QStringLiteral("<p id=\"outside\">Hi <a id=\"outsideLink\" href=\"https://x.example/\">all</a></p>"
                                   "<table bgcolor=\"#ffffff\"><tr><td id=\"cell\">News "
                                   "<a id=\"plain\" href=\"https://x.example/a\">read</a> "
                                   "<span id=\"own\" style=\"color:#8a1c1c\">sale</span> "
                                   "<a id=\"ownLink\" style=\"color:#d14836\" href=\"https://x.example/b\">shop</a>"
                                   "</td></tr></table>"
                                   "<div style=\"background-color:#202830\"><span id=\"onDark\" "
                                   "style=\"color:#f0f0f0\">band</span></div>"),
                    std::nullopt, false);
    QVERIFY(waitRendered(view));
    QVariantMap colours;
    // Asks for the computed colours in a single script, so they describe one state of the page and
    // arrive in one answer. An empty map means the answer is still to come.
    view.host()->page()->runJavaScript(
        QStringLiteral("(() => { const r = {}; for (const id of ['outside', 'outsideLink', 'cell', 'plain', 'own', "
                       "'ownLink', 'onDark']) r[id] = getComputedStyle(document.getElementById(id)).color; "
                       "return r; })()"),
        QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { colours = v.toMap(); });
    QTRY_VERIFY_WITH_TIMEOUT(!colours.isEmpty(), 10000);
    const auto colour = [&](const char *id) {
        return computedColour(colours.value(QString::fromLatin1(id)).toString());
    };
    const ThemeColors &dark = themeColors(EmailReadingTheme::dark);
    QCOMPARE(colour("outside"), QColor(dark.text));
    QCOMPARE(colour("outsideLink"), QColor(dark.link));
    // These two have no inline colour, so only legibility is required and not a given value. A
    // ratio of 4.5 is the WCAG level AA minimum for text of normal size.
    for (const char *id : {"cell", "plain"})
        QVERIFY2(contrast(colour(id), Qt::white) >= 4.5,
                 qPrintable(QString::fromLatin1(id) + u' ' + colour(id).name()));
    QCOMPARE(colour("own"), QColor(0x8a, 0x1c, 0x1c));
    QCOMPARE(colour("ownLink"), QColor(0xd1, 0x48, 0x36));
    // The light text stays light because it stands on the mail's own dark band. Forcing a dark
    // colour inside anything with a background would make it unreadable.
    QCOMPARE(colour("onDark"), QColor(0xf0, 0xf0, 0xf0));
}

void TestBodyWebView::brokenImageSaysSoInTheInterfaceLanguage()
{
    // The picture drawn in place of an image that failed: in English on an English interface.
    const QString before = StringTables::installedLanguage();
    // The language is shared by the whole program, and a failing QVERIFY returns from the slot at
    // once. The guard restores it on that way out too, so later tests do not inherit English.
    const auto restore = qScopeGuard([&before] {
        if (!before.isEmpty())
            StringTables::installLanguage(before);
    });
    StringTables::installLanguage(QStringLiteral("en"));
    // Outlives the view: a script answer still pending when the page closes arrives then.
    QVariantMap shown;
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    QVERIFY(prepare(view));
    // The source is a data: address whose content is no picture, so the image fails without a
    // server or a network request.
    view.setContent(QStringLiteral("<p>x</p><img src=\"data:image/png;base64,AAAA\" width=\"80\" height=\"40\">"),
                    std::nullopt, false);
    QVERIFY(waitRendered(view));
    // Asks afresh on each call and gets an empty object until the failed image has its class, so
    // the QTRY below can call it repeatedly. In the page, atob yields one character per byte;
    // escape and decodeURIComponent join these into UTF-8 text, without which letters beyond ASCII
    // would come out wrong.
    const auto read = [&] {
        shown.clear();
        view.host()->page()->runJavaScript(
            QStringLiteral(
                "(() => { const i = document.images[0]; if (!i.classList.contains('image-error')) return {}; "
                "return {alt: i.alt, picture: decodeURIComponent(escape(atob(i.src.split(',')[1])))}; })()"),
            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { shown = v.toMap(); });
        return QTest::qWaitFor([&] { return !shown.isEmpty(); }, 2000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(read(), 10000);
    QCOMPARE(shown.value(QStringLiteral("alt")).toString(), QStringLiteral("Image could not be loaded"));
    // The brackets on both sides make sure the words are the whole content of an element in the
    // picture, not part of a longer sentence or of an attribute.
    QVERIFY2(shown.value(QStringLiteral("picture")).toString().contains(QLatin1String(">Image could not be loaded<")),
             qPrintable(shown.value(QStringLiteral("picture")).toString()));
}

void TestBodyWebView::blockedImageIsNoFailedImage()
{
    // A remote image held back keeps the blocked-image look; only one that was asked for and did
    // not come takes the failed-image placeholder.
    LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::text("gone", 404); });
    QVERIFY(server.listen());
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString body =
        QStringLiteral("<img id=\"pic\" src=\"%1/pic.png\" width=\"240\" height=\"80\">").arg(server.baseUrl());
    // Joins the class and the first ten characters of the source, so both are compared at one
    // moment; ten is the length of data:image. A flag marks the arrival of the answer, because the
    // text itself can be nearly empty.
    const auto state = [&view] {
        QString result;
        bool done = false;
        view.host()->page()->runJavaScript(
            QStringLiteral("(function(){var i=document.getElementById('pic');"
                           "return i.className+'|'+(i.getAttribute('src')||'').slice(0,10);})()"),
            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
                result = v.toString();
                done = true;
            });
        QTest::qWaitFor([&done] { return done; }, 5000);
        return result;
    };

    view.setContent(body, std::nullopt, false);
    QVERIFY(waitRendered(view));
    QTest::qWait(200);
    // Nothing on either side of the bar: the image has neither the error class nor a source.
    QCOMPARE(state(), QStringLiteral("|"));
    QVERIFY(server.requests().isEmpty());

    view.setContent(body, std::nullopt, true);
    QVERIFY(waitRendered(view));
    // Polled, because the refusal and the swap to the placeholder come after the render has ended.
    QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("image-error|data:image"), 10000);
}

void TestBodyWebView::blockedImageSaysSoInTheInterfaceLanguage()
{
    // An image held back shows the frame picture and the words in the interface language, keeps
    // no source and is never asked for; a tracking pixel stays hidden.
    const QString before = StringTables::installedLanguage();
    const auto restore = qScopeGuard([&before] {
        if (!before.isEmpty())
            StringTables::installLanguage(before);
    });
    StringTables::installLanguage(QStringLiteral("en"));
    LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::text("no", 404); });
    QVERIFY(server.listen());
    QVariantMap shown;
    Prefs p;
    EmailBodyWebView view(p.prefs);
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Both images are remote and differ in their declared size: 240 by 80 is a picture worth a
    // notice, 1 by 1 a pixel that gets none.
    view.setContent(
        QStringLiteral("<p>x</p><img id=\"pic\" src=\"%1/pic.png\" width=\"240\" height=\"80\" alt=\"Sale\">"
                       "<img id=\"pixel\" src=\"%1/p.gif\" width=\"1\" height=\"1\">")
            .arg(server.baseUrl()),
        std::nullopt, false);
    QVERIFY(waitRendered(view));
    // The notice is drawn through the CSS content property and not through src, so it is read from
    // the computed style. As long as no base64 picture is found there the script returns an empty
    // object, and the caller tries again.
    const auto read = [&] {
        shown.clear();
        view.host()->page()->runJavaScript(
            QStringLiteral("(() => { const i = document.getElementById('pic'); const c = getComputedStyle(i).content;"
                           "const m = c.match(/base64,([^\")]+)/); if (!m) return {};"
                           "const r = i.getBoundingClientRect();"
                           "return {src: i.getAttribute('src') || '', picture: decodeURIComponent(escape(atob(m[1]))),"
                           "width: r.width, height: r.height,"
                           "pixel: getComputedStyle(document.getElementById('pixel')).content}; })()"),
            QWebEngineScript::ApplicationWorld, [&](const QVariant &v) { shown = v.toMap(); });
        return QTest::qWaitFor([&] { return !shown.isEmpty(); }, 2000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(read(), 10000);
    QCOMPARE(shown.value(QStringLiteral("src")).toString(), QString());
    const QString picture = shown.value(QStringLiteral("picture")).toString();
    QVERIFY2(picture.contains(QLatin1String(">Image blocked for privacy<")), qPrintable(picture));
    // The declared box, and the dashed frame of the stylesheet around it.
    QVERIFY(shown.value(QStringLiteral("width")).toDouble() >= 240);
    QVERIFY(shown.value(QStringLiteral("height")).toDouble() >= 80);
    // The pixel's content must not carry the notice either, or a mark would appear where the mail
    // shows nothing.
    QVERIFY(!shown.value(QStringLiteral("pixel")).toString().contains(QLatin1String("data:")));
    // Checked last, so the rendering and the repeated reads above have also passed without a
    // request.
    QVERIFY(server.requests().isEmpty());
}

ORVELLE_TEST(TestBodyWebView)
#include "test_body_web_view.moc"
