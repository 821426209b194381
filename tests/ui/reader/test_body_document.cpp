// The body document without a display: the remote-content rewriting tables, the document assembly
// for (classic | auto) x images on/off, the placement cases, compaction, the content key, the
// height rule and the text path.
#include "test_registry.h"
#include "ui_test_fixture.h"

#include "model/appearance_provider.h"
#include "platform/memory_secret_store.h"
#include "platform/user_defaults.h"
#include "preferences/user_preferences.h"
#include "ui/common/web_view_host.h"
#include "ui/reader/email_body_document.h"
#include "ui/reader/email_body_web_view.h"
#include "ui/reader/icu_pattern.h"
#include "ui/reader/remote_content_policy.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>
#include <cmath>

using namespace orvelle;
using namespace orvelle::ui;
namespace P = orvelle::ui::RemoteContentPolicy;
namespace D = orvelle::ui::EmailBodyDocument;

namespace {
const QString proxy = QStringLiteral("https://proxy.example/p/");

struct FixedAppearance : AppearanceProvider {
    Appearance value = Appearance::light;
    std::optional<Appearance> effectiveAppearance() const override { return value; }
};
} // namespace

// Checks the text steps of a message body by exact strings, and the body view by its state. Qt
// Test runs a slot ending in _data first and then calls the slot of the same name once per row, so
// the column names of a table must match the QFETCH names in its test. The rewriting, compaction,
// marking and document slots call free functions and need no widget; heights, textPath and
// textFollowsWidth build an EmailBodyWebView on preferences kept in a temporary directory. No slot
// relies on state left by another.
class TestBodyDocument : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void block_data();
    void block();
    void proxyImages_data();
    void proxyImages();
    void proxiedImageURL_data();
    void proxiedImageURL();
    void proxyBase_data();
    void proxyBase();
    void compaction_data();
    void compaction();
    void documents_data();
    void documents();
    void ownBackgrounds_data();
    void ownBackgrounds();
    void darkDocumentKeepsOwnColours();
    void placement_data();
    void placement();
    void contentKey();
    void heights();
    void textPath();
    void textFollowsWidth();
    void patternTemplates_data();
    void patternTemplates();
    void preparedOnAnotherThread();
};

// Rows pair an input with the exact text expected back, so an unrelated byte that moves fails the
// row too. Attributes are renamed with the prefix data-original- and keep their value, while
// addresses in CSS are replaced by none, about:blank or a CSS comment.
void TestBodyDocument::block_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("blocked");
    QTest::newRow("no http") << "<img src=\"a.png\">"
                             << "<img src=\"a.png\">";
    // The single quotes around the value survive: only the attribute name changes when the value
    // is already quoted.
    QTest::newRow("quoted pixel") << "<img width=\"1\" height=\"1\" src='https://t.example/p.gif'>"
                                  << "<img width=\"1\" height=\"1\" data-original-src='https://t.example/p.gif'>";
    // An unquoted value gains double quotes on the way. It ends at the space, so alt=x must stay
    // outside the new quotes.
    QTest::newRow("unquoted protocol-relative") << "<img src=//t.example/p.gif alt=x>"
                                                << "<img data-original-src=\"//t.example/p.gif\" alt=x>";
    // The srcset is renamed although b.png is relative, while a cid: source keeps its name because
    // it refers to a part of the message itself. The bare word http at the end puts that text into
    // an input that would otherwise lack it.
    QTest::newRow("cid stays, srcset moves") << "<img src=\"cid:a\" srcset=\"b.png 2x\"> http"
                                             << "<img src=\"cid:a\" data-original-srcset=\"b.png 2x\"> http";
    // The prefix goes in front of the name as the mail spelled it. HTML attribute names are
    // matched without regard to case, so the mixed-case result is still the same attribute to a
    // selector or a script.
    QTest::newRow("upper-case source") << "<SOURCE SRCSET=\"https://x/a.png\">"
                                       << "<SOURCE data-original-SRCSET=\"https://x/a.png\">";
    // The name must be matched whole: a search for src alone would also hit the end of data-src
    // and produce data-data-original-src.
    QTest::newRow("data-src untouched") << "<img data-src=\"https://x/a.png\">"
                                        << "<img data-src=\"https://x/a.png\">";
    // Only the url(...) part of the shorthand gives way, together with the space before it. The
    // no-repeat behind it stays, so the declaration remains valid CSS with none as its image.
    QTest::newRow("background shorthand") << "<td style=\"background: url('https://x/b.png') no-repeat\">"
                                          << "<td style=\"background:none /* pellor-blocked */ no-repeat\">";
    QTest::newRow("list-style in attribute stays") << "<li style=\"list-style-image: url(https://x/l.png)\">"
                                                   << "<li style=\"list-style-image: url(https://x/l.png)\">";
    // Inside a style element the address alone is swapped, which leaves the brackets and the
    // closing brace of the rule where the CSS parser expects them.
    QTest::newRow("list-style in style element") << "<style>li{list-style-image:url(https://x/l.png)}</style>"
                                                 << "<style>li{list-style-image:url(about:blank)}</style>";
    QTest::newRow("@import url") << "<style>@import url(\"https://x/a.css\");</style>"
                                 << "<style>@import url(about:blank);</style>";
    // The quoted form of @import has no url(...) to swap, so the whole statement, its semicolon
    // included, becomes a comment. The row above keeps its statement and only loses the address.
    QTest::newRow("@import quoted") << "<style>@import 'https://x/a.css';</style>"
                                    << "<style>/* pellor-blocked @import */</style>";
    QTest::newRow("upper URL stays") << "<style>a{x:URL(https://x/a.png)}</style>"
                                     << "<style>a{x:URL(https://x/a.png)}</style>";
    // A style element with nothing between its tags must come back whole, without swallowing the
    // text behind it.
    QTest::newRow("empty style") << "<style></style> http"
                                 << "<style></style> http";
    // No text stands between the two tags, and the second value is unquoted and ends at the
    // bracket. Taking one character too many would move the closing bracket inside the new quotes.
    QTest::newRow("mixed case, adjacent")
        << "<IMG SRC=\"https://x/a\"><Img alt=1 src=//y/b>"
        << "<IMG data-original-src=\"https://x/a\"><Img alt=1 data-original-src=\"//y/b\">";
    // The letter before the tag takes two bytes in UTF-8 but one unit in a QString. A rewrite that
    // mixed the two ways of counting would cut the tag one place off, and the same letter inside
    // the address must survive as well.
    QTest::newRow("text beyond ASCII") << QString::fromUtf8("<p>é</p><IMG SRC=\"https://x/é.png\">")
                                       << QString::fromUtf8("<p>é</p><IMG data-original-src=\"https://x/é.png\">");
    // The attribute that loads something differs by element: src for frames and inputs, data for
    // an object, href for a link, poster for a video. The renamed attribute keeps that name after
    // the prefix.
    QTest::newRow("frames, objects, links, posters")
        << "<iframe src=\"https://x/f\"></iframe><object data=\"https://x/o\"></object><link href=\"https://x/s.css\">"
           "<video poster=\"https://x/v.jpg\"></video><input type=image src=\"https://x/i.png\">"
        << "<iframe data-original-src=\"https://x/f\"></iframe><object data-original-data=\"https://x/o\"></object>"
           "<link data-original-href=\"https://x/s.css\"><video data-original-poster=\"https://x/v.jpg\"></video>"
           "<input type=image data-original-src=\"https://x/i.png\">";
    // Two kinds of element alternate here, so the replacements have to be written back in document
    // order. The cid: embed between them is passed over without upsetting the ones that follow.
    QTest::newRow("embeds and frames in turn, any case")
        << "<EMBED SRC='https://x/e'><iframe title=a src=\"//x/f\"><embed src=\"cid:c\"><Iframe src=\"https://x/g\">"
        << "<EMBED data-original-src='https://x/e'><iframe title=a data-original-src=\"//x/f\"><embed src=\"cid:c\">"
           "<Iframe data-original-src=\"https://x/g\">";
    QTest::newRow("frame in text beyond ASCII")
        << QString::fromUtf8("<p>é</p><embed src=\"https://x/e\"><IFRAME SRC=\"https://x/f\">")
        << QString::fromUtf8(
               "<p>é</p><embed data-original-src=\"https://x/e\"><IFRAME data-original-src=\"https://x/f\">");
    // Element names count only when whole: frameset begins with frame and embedded with embed, yet
    // neither is touched.
    QTest::newRow("src of a frame only") << "<frameset src=\"https://x/f\"><embedded src=\"https://x/e\"> http"
                                         << "<frameset src=\"https://x/f\"><embedded src=\"https://x/e\"> http";
}

void TestBodyDocument::block()
{
    QFETCH(QString, html);
    QFETCH(QString, blocked);
    QCOMPARE(P::blockRemoteContent(html), blocked);
}

// Only the address inside an attribute or a CSS url(...) may change in these rows; quotes, spacing
// and descriptors are part of the expected text.
void TestBodyDocument::proxyImages_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("proxied");
    QTest::newRow("quoted") << "<img src=\"https://x.example/a.png\">"
                            << "<img src=\"https://proxy.example/p/x.example/a.png\">";
    QTest::newRow("already proxied") << "<img src=\"https://proxy.example/p/x.example/a.png\">"
                                     << "<img src=\"https://proxy.example/p/x.example/a.png\">";
    // A srcset is handled candidate by candidate: the relative a.png, the doubled comma and the 1x
    // and 2x descriptors stay, and only the absolute address takes the base.
    QTest::newRow("srcset") << "<img srcset=\"a.png 1x,, https://x.example/b.png 2x\">"
                            << "<img srcset=\"a.png 1x,, https://proxy.example/p/x.example/b.png 2x\">";
    QTest::newRow("upper scheme stays") << "<img src=\"HTTPS://x.example/a.png\">"
                                        << "<img src=\"HTTPS://x.example/a.png\">";
    // The blanks around the address are not part of it, so the base goes between the leading blank
    // and the host, and both blanks remain.
    QTest::newRow("spaces kept") << "<img src=\" https://x.example/a.png \">"
                                 << "<img src=\" https://proxy.example/p/x.example/a.png \">";
    // An http address comes out as https, because its own scheme is dropped and the base brings
    // one along.
    QTest::newRow("css url") << "<div style=\"background:url('http://x.example/b.png')\">"
                             << "<div style=\"background:url('https://proxy.example/p/x.example/b.png')\">";
    QTest::newRow("user-info stays") << "<img src=\"https://u:p@x.example/a.png\">"
                                     << "<img src=\"https://u:p@x.example/a.png\">";
    // The query goes to the proxy because it may select the picture. A fragment is never sent in
    // an HTTP request, so nothing is lost by leaving it out.
    QTest::newRow("fragment dropped") << "<img src=\"https://x.example/a.png?q=1#f\">"
                                      << "<img src=\"https://proxy.example/p/x.example/a.png?q=1\">";
    // The same address appears double-quoted, in a CSS url(...) and unquoted, and the three places
    // must agree. Unlike blocking, proxying adds no quotes to the unquoted value. The fourth image
    // has another file name and must not receive the result of the first.
    QTest::newRow("one address, every place")
        << "<img src=\"https://x.example/a.png\"><div style=\"background:url(https://x.example/a.png)\">"
           "<img src=https://x.example/a.png><img src=\"https://x.example/b.png\">"
        << "<img src=\"https://proxy.example/p/x.example/a.png\">"
           "<div style=\"background:url(https://proxy.example/p/x.example/a.png)\">"
           "<img src=https://proxy.example/p/x.example/a.png><img src=\"https://proxy.example/p/x.example/b.png\">";
}

void TestBodyDocument::proxyImages()
{
    QFETCH(QString, html);
    QFETCH(QString, proxied);
    QCOMPARE(P::proxyRemoteImages(html, proxy), proxied);
    // No base, no proxy.
    QCOMPARE(P::proxyRemoteImages(html, QString()), html);
}

// These rows test the step for a single address. An address that cannot be proxied comes back
// unchanged rather than empty, so a caller can put the result in place without a check.
void TestBodyDocument::proxiedImageURL_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("result");
    // Port, percent escape and query pass through as written. Decoding %20 here would put a raw
    // space into the address.
    QTest::newRow("https") << "https://x.example:8443/a%20b?c=d"
                           << "https://proxy.example/p/x.example:8443/a%20b?c=d";
    // A space and a double quote are not allowed in a strict URL. The quote would also end the
    // attribute that the result is written into, so such text is not joined to the base.
    QTest::newRow("not strict stays") << "https://x.example/a b\"onerror=x"
                                      << "https://x.example/a b\"onerror=x";
    QTest::newRow("protocol-relative stays") << "//x.example/a.png"
                                             << "//x.example/a.png";
    QTest::newRow("data stays") << "data:image/png;base64,AA"
                                << "data:image/png;base64,AA";
    // With three slashes the host is empty, so there is nothing to put behind the base.
    QTest::newRow("no host") << "https:///a"
                             << "https:///a";
}

void TestBodyDocument::proxiedImageURL()
{
    QFETCH(QString, url);
    QFETCH(QString, result);
    QCOMPARE(P::proxiedImageURL(url, proxy), result);
}

// Decides whether a configured base may be used. A refused base gives the empty string, which
// proxyRemoteImages takes as no proxy at all, as the second comparison in proxyImages shows.
void TestBodyDocument::proxyBase_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("usable");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("https") << "https://proxy.example/p/"
                           << "https://proxy.example/p/";
    QTest::newRow("http refused") << "http://proxy.example/p/"
                                  << "";
    // Plain http is accepted for the loopback address, where the request does not leave the
    // machine. The row above has the same scheme with an ordinary host and is refused.
    QTest::newRow("loopback http") << "http://127.0.0.1:8080/p/"
                                   << "http://127.0.0.1:8080/p/";
    QTest::newRow("user-info refused") << "https://u@proxy.example/"
                                       << "";
}

void TestBodyDocument::proxyBase()
{
    QFETCH(QString, configured);
    QFETCH(QString, usable);
    QCOMPARE(P::usableProxyBase(configured), usable);
}

// Compaction shortens runs of breaks and drops elements without visible content. Elements that
// hold text, and input without markup, must come back as they were.
void TestBodyDocument::compaction_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("compact");
    // Two breaks make one blank line, so a run of three or more is cut to exactly two.
    QTest::newRow("three breaks") << "a<br><br><br>b"
                                  << "a<br><br>b";
    // Case, the closing slash and the white space between the breaks do not split a run. It is
    // replaced as a whole, so the blanks and newlines inside it go too and the two breaks left are
    // in the plain form.
    QTest::newRow("mixed breaks") << "a<BR/> \n<br >\n<Br>b"
                                  << "a<br><br>b";
    QTest::newRow("two stay") << "a<br><br>b"
                              << "a<br><br>b";
    // A non-breaking space and a break count as nothing to read, so the paragraph goes with its
    // tags rather than staying behind as an empty line.
    QTest::newRow("empty paragraph") << "<p>&nbsp;<br></p>x"
                                     << "x";
    QTest::newRow("empty division") << "<div class=\"a\"> </div>x"
                                    << "x";
    QTest::newRow("letter stays") << "<p>a</p>"
                                  << "<p>a</p>";
    // The pre element starts with the same letter as a paragraph and is empty too, but it must
    // stay: the tag name has to be matched to its end. The division goes although it carries an
    // attribute and a break.
    QTest::newRow("upper-case tags") << "<P> </P><DIV class=x><BR></DIV><p>a</p><pre></pre>x"
                                     << "<p>a</p><pre></pre>x";
    // Newlines in text without tags are not shortened by this function. Plain text has its blank
    // lines reduced on a path of its own, which textPath covers.
    QTest::newRow("no markup") << "a\n\n\n\nb"
                               << "a\n\n\n\nb";
}

void TestBodyDocument::compaction()
{
    QFETCH(QString, html);
    QFETCH(QString, compact);
    QCOMPARE(D::compactHTMLBlankLines(html), compact);
}

// The mode travels as an int and is cast back to the enum in documents(). The four rows cross both
// modes with images on and off.
void TestBodyDocument::documents_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("showImages");
    QTest::newRow("classic, blocked") << int(EmailReadingThemeMode::classic) << false;
    QTest::newRow("classic, images") << int(EmailReadingThemeMode::classic) << true;
    QTest::newRow("auto, blocked") << int(EmailReadingThemeMode::automatic) << false;
    QTest::newRow("auto, images") << int(EmailReadingThemeMode::automatic) << true;
}

void TestBodyDocument::documents()
{
    QFETCH(int, mode);
    QFETCH(bool, showImages);
    const auto m = EmailReadingThemeMode(mode);
    const QString html = QStringLiteral("<div>Hi <img src=\"https://x.example/a.png\"></div>");
    // The last argument is empty, so even with images on the address in the img tag is expected
    // unproxied, exactly as the mail wrote it.
    const QString doc = D::buildHTMLDocument(html, showImages, m, EmailReadingTheme::classic, 18, 1.6, QString());
    // The expected text is assembled from the same constants the builder uses, so a changed style
    // rule does not break the test but a changed order does. Order matters in CSS: of two rules
    // with equal weight the later one wins, which is why the blocked-image and error rules follow
    // the base rules.
    const QString expected =
        QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<style>\n") +
        cssVariables(EmailReadingTheme::classic, 18, 1.6) + u'\n' +
        (m == EmailReadingThemeMode::automatic ? autoDarkCSS() : QString()) + D::baseCSS +
        (showImages ? QString() : D::blockedImageCSS) + D::imageErrorCSS + QStringLiteral("\n</head>\n<body>\n") +
        (showImages ? html : QStringLiteral("<div>Hi <img data-original-src=\"https://x.example/a.png\"></div>")) +
        QStringLiteral("\n</body>\n</html>");
    QCOMPARE(doc, expected);
    // The full comparison would still hold if one of the shared constants became empty. These
    // three checks look for literal text instead: the size, the media query in automatic mode
    // only, and the blocked-image selector only while images are held back.
    QVERIFY(doc.contains(QLatin1String("--font-size: 18px")));
    QCOMPARE(doc.contains(QLatin1String("prefers-color-scheme")), m == EmailReadingThemeMode::automatic);
    QCOMPARE(doc.contains(QLatin1String("img[data-original-src]")), !showImages);
}

// The marker attribute is expected directly after the tag name, ahead of the attributes already
// there. It is due only where the element paints a colour of its own.
void TestBodyDocument::ownBackgrounds_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("marked");
    const QString a = QStringLiteral("data-orvelle-own-bg");
    QTest::newRow("bgcolor") << "<table bgcolor=\"#ffffff\"><tr><td>x</td></tr></table>"
                             << "<table " + a + " bgcolor=\"#ffffff\"><tr><td>x</td></tr></table>";
    QTest::newRow("bgcolor unquoted, upper case") << "<TD BGCOLOR=white>x</TD>"
                                                  << "<TD " + a + " BGCOLOR=white>x</TD>";
    // The background is the second declaration here, behind a color that has nothing to do with
    // it, so the search may not stop at the first property.
    QTest::newRow("inline background-color")
        << "<div style=\"color:#333; background-color: #FAFAFA\">x</div>"
        << "<div " + a + " style=\"color:#333; background-color: #FAFAFA\">x</div>";
    // A shorthand counts as soon as it names a colour, even with a picture beside it. The image
    // only row below has the picture without a colour and stays unmarked.
    QTest::newRow("shorthand with colour") << "<td style='background:#fff url(x.png) no-repeat'>x</td>"
                                           << "<td " + a + " style='background:#fff url(x.png) no-repeat'>x</td>";
    QTest::newRow("named colour") << "<td style=\"background: white !important\">x</td>"
                                  << "<td " + a + " style=\"background: white !important\">x</td>";
    QTest::newRow("transparent") << "<td style=\"background-color: transparent\">x</td>"
                                 << "<td style=\"background-color: transparent\">x</td>";
    // An alpha of zero paints nothing, so the page behind shows through and its colours still
    // apply.
    QTest::newRow("clear rgba") << "<td style=\"background-color: rgba(255, 255, 255, 0)\">x</td>"
                                << "<td style=\"background-color: rgba(255, 255, 255, 0)\">x</td>";
    // The counterpart to the row above: this value also ends in a zero, but it is the blue channel
    // and not an alpha. Opaque black has to be marked.
    QTest::newRow("black rgb") << "<td style=\"background-color: rgb(0, 0, 0)\">x</td>"
                               << "<td " + a + " style=\"background-color: rgb(0, 0, 0)\">x</td>";
    // In the form with spaces the alpha stands behind the slash, so a check that only splits at
    // commas would miss it.
    QTest::newRow("clear slash form") << "<td style=\"background-color: rgb(0 0 0 / 0)\">x</td>"
                                      << "<td style=\"background-color: rgb(0 0 0 / 0)\">x</td>";
    QTest::newRow("image only") << "<td style=\"background: url(x.png)\">x</td>"
                                << "<td style=\"background: url(x.png)\">x</td>";
    QTest::newRow("other property") << "<td style=\"background-image: url(x.png); color: red\">x</td>"
                                    << "<td style=\"background-image: url(x.png); color: red\">x</td>";
    QTest::newRow("empty bgcolor") << "<td bgcolor=\"\">x</td>"
                                   << "<td bgcolor=\"\">x</td>";
    // The words match a declaration but stand between tags, where they are only text. Marking has
    // to look inside tags alone.
    QTest::newRow("word in text") << "<p>background: white</p>"
                                  << "<p>background: white</p>";
    // A second pass must not add the marker again.
    QTest::newRow("already marked") << "<td " + a + " bgcolor=red>x</td>"
                                    << "<td " + a + " bgcolor=red>x</td>";
}

void TestBodyDocument::ownBackgrounds()
{
    QFETCH(QString, html);
    QFETCH(QString, marked);
    QCOMPARE(D::markOwnBackgrounds(html), marked);
}

void TestBodyDocument::darkDocumentKeepsOwnColours()
{
    // The dark theme forces its colours only outside content with a background of its own; the
    // light themes' documents stay as they were.
    const QString html = QStringLiteral("<table bgcolor=\"#ffffff\"><tr><td><a href=\"https://x.example/\">a</a>"
                                        "</td></tr></table>");
    const QString dark =
        D::buildHTMLDocument(html, false, EmailReadingThemeMode::dark, EmailReadingTheme::dark, 16, 1.6, QString());
    QVERIFY(dark.contains(QLatin1String("<table data-orvelle-own-bg bgcolor=\"#ffffff\">")));
    QVERIFY(!dark.contains(QLatin1String("a { color: var(--link) !important;")));
    // The selector list leaves out both the marked element and whatever lies inside it. Excluding
    // the marked element alone would still force the theme's link colour on a link in a cell of a
    // marked table.
    QVERIFY(dark.contains(QLatin1String("a:not([data-orvelle-own-bg], [data-orvelle-own-bg] *) { color: "
                                        "var(--link) !important; }")));
    QVERIFY(!dark.contains(QLatin1String("td, th, li { font-family: inherit !important; line-height: inherit "
                                         "!important; color: inherit !important; }")));
    // Matches a marked element with no marked element above it, so the light text colour is set
    // once and inherited inward. The rule carries no !important, so a colour set inline by the
    // mail still wins.
    QVERIFY(dark.contains(QStringLiteral("[data-orvelle-own-bg]:not([data-orvelle-own-bg] *) { color: %1; }")
                              .arg(themeColors(EmailReadingTheme::classic).text)));
    // With the light themes the base style has to be present unaltered and the marker absent,
    // although the same table with a background goes in.
    for (const auto theme : {EmailReadingTheme::classic, EmailReadingTheme::warmPaper, EmailReadingTheme::eyeCare}) {
        const QString light =
            D::buildHTMLDocument(html, false, EmailReadingThemeMode::classic, theme, 16, 1.6, QString());
        QVERIFY(light.contains(D::baseCSS));
        QVERIFY(!light.contains(QLatin1String("data-orvelle-own-bg")));
    }
}

// Only the start of the document is compared, since that shows which way the builder took: insert
// into an existing head, add a head, or wrap the body in a new document.
void TestBodyDocument::placement_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("prefix");
    // The upper-case tag is recognised and kept as spelled, and the style goes directly behind it
    // instead of into a second head.
    QTest::newRow("head") << "<html><HEAD><title>t</title></HEAD><body>x</body></html>"
                          << "<html><HEAD><style>";
    QTest::newRow("html without head") << "<html><body>x</body></html>"
                                       << "<html><head><style>";
    QTest::newRow("html with attribute") << "<html lang=\"en\"><body>x</body></html>"
                                         << "<!DOCTYPE html>\n<html>\n";
    QTest::newRow("fragment") << "<div>x</div>"
                              << "<!DOCTYPE html>\n";
}

void TestBodyDocument::placement()
{
    QFETCH(QString, html);
    QFETCH(QString, prefix);
    const QString doc = D::buildHTMLDocument(html, false, EmailReadingThemeMode::classic, EmailReadingTheme::classic,
                                             16, 1.6, QString());
    QVERIFY2(doc.startsWith(prefix), qPrintable(doc.left(60)));
    // Body attributes go; an upper-case body tag keeps them.
    QVERIFY(D::buildHTMLDocument(QStringLiteral("<body bgcolor=\"red\" style=\"x\">a</body>"), false,
                                 EmailReadingThemeMode::classic, EmailReadingTheme::classic, 16, 1.6, QString())
                .contains(QLatin1String("<body>a</body>")));
    QVERIFY(D::buildHTMLDocument(QStringLiteral("<BODY bgcolor=\"red\">a</BODY>"), false,
                                 EmailReadingThemeMode::classic, EmailReadingTheme::classic, 16, 1.6, QString())
                .contains(QLatin1String("<BODY bgcolor=\"red\">")));
}

void TestBodyDocument::contentKey()
{
    const QString a = D::contentKey(QStringLiteral("x"), false, EmailReadingThemeMode::automatic,
                                    EmailReadingTheme::classic, 16, 1.6);
    // The key ends in images, mode with theme, font size and line height, in that order. The part
    // before it is left unchecked, so the test does not depend on how the content itself enters
    // the key.
    QVERIFY(a.endsWith(QLatin1String("_false_auto/classic_16_1.6")));
    // The theme counts even in automatic mode: same text, same size, another theme, another key.
    QVERIFY(
        a !=
        D::contentKey(QStringLiteral("x"), false, EmailReadingThemeMode::automatic, EmailReadingTheme::dark, 16, 1.6));
    QVERIFY(a !=
            D::contentKey(QStringLiteral("x"), false, EmailReadingThemeMode::automatic, EmailReadingTheme::classic, 18,
                          1.6));
    // Equal input must give an equal key on every call. The view compares keys to decide about
    // loading again, so a key that varied would reload an unchanged message.
    QCOMPARE(a,
             D::contentKey(QStringLiteral("x"), false, EmailReadingThemeMode::automatic, EmailReadingTheme::classic, 16,
                           1.6));
}

void TestBodyDocument::heights()
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    EmailBodyWebView view(prefs);
    QCOMPARE(view.webViewHeight(), 100.0);
    const quint64 s = view.sequence();
    // A report below the minimum of 100 is raised to it, so 40 leaves the height where it started.
    view.applyReportedHeight(s, 40);
    QCOMPARE(view.webViewHeight(), 100.0);
    // A difference of one pixel is ignored and one of two is taken. It is measured from the height
    // last accepted, not the last reported: 501 is dropped against 500, and 502 then counts as two
    // away from 500, not one away from 501.
    view.applyReportedHeight(s, 500);
    view.applyReportedHeight(s, 501);
    QCOMPARE(view.webViewHeight(), 500.0);
    view.applyReportedHeight(s, 502);
    QCOMPARE(view.webViewHeight(), 502.0);
    // A shorter report is accepted as readily as a taller one; the height does not only grow.
    view.applyReportedHeight(s, 1200);
    view.applyReportedHeight(s, 300);
    QCOMPARE(view.webViewHeight(), 300.0);
    // A stale load's height is dropped.
    view.applyReportedHeight(s + 1, 900);
    QCOMPARE(view.webViewHeight(), 300.0);
}

void TestBodyDocument::textPath()
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    prefs.set<Setting::emailCompactBlankLines>(true);
    EmailBodyWebView view(prefs);
    view.resize(400, 300);
    // With empty HTML the text is used, and its tags are shown as characters rather than
    // interpreted. The outer newlines go, and the middle run, whose lines hold only a space or a
    // tab, shrinks to a single blank line.
    view.setContent(QString(), QStringLiteral("\n<b>one</b>\n \n\t\n\ntwo\n\n"), false);
    QVERIFY(view.showsText());
    QVERIFY(!view.showsWebPage());
    QCOMPARE(view.textView()->toPlainText(), QStringLiteral("<b>one</b>\n\ntwo"));
    QVERIFY(view.textView()->isReadOnly());
    QCOMPARE(view.textView()->document()->firstBlock().blockFormat().lineHeight(), 6.0);
    // Nothing to show.
    view.setContent(QString(), std::nullopt, false);
    QVERIFY(!view.showsText() && !view.showsWebPage());
    QCOMPARE(view.height(), 0);
    QVERIFY(!view.host()->view()); // no web engine for text
}

void TestBodyDocument::textFollowsWidth()
{
    // Text set while the column is wide, then the column narrows: the last line still shows.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
    UserPreferences prefs(defaults, std::make_shared<MemorySecretStore>());
    EmailBodyWebView view(prefs);
    view.resize(700, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setContent(QString(),
                    QStringLiteral("Hello,\n\nthe quarterly report is attached and the numbers are final now.\n"
                                   "The meeting moves to Tuesday 10:00 in the large room.\n\nBest,\nLin"),
                    false);
    // The height at 700 wide is the yardstick: at 240 the same text wraps into more lines, so the
    // view has to grow as part of the resize, without new content being set.
    const int wide = view.height();
    view.resize(240, view.height());
    QVERIFY(view.height() > wide);
    // The layout height can be a fraction. Rounding it up keeps the last line whole, while
    // rounding down would cut into it.
    QCOMPARE(view.height(), int(std::ceil(view.textView()->document()->size().height())));
    QCOMPARE(view.textView()->document()->textWidth(), 240.0);
}

void TestBodyDocument::patternTemplates_data()
{
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("result");
    QTest::newRow("groups and text") << "[$2|$1]"
                                     << "x [b|a] y [d|c] z";
    QTest::newRow("dollar at the end") << "$1$"
                                       << "x a$ y c$ z";
    // A dollar not followed by a digit is ordinary text, so $x stays and the $1 behind it is still
    // expanded.
    QTest::newRow("dollar before a letter") << "$x$1"
                                            << "x $xa y $xc z";
    // Two dollars are no escape here: the first is kept as text and the second opens the group
    // reference.
    QTest::newRow("double dollar") << "$$2"
                                   << "x $b y $d z";
    QTest::newRow("group that took no part") << "<$3>"
                                             << "x <> y <> z";
    QTest::newRow("literal only") << "-"
                                  << "x - y - z";
    QTest::newRow("empty") << ""
                           << "x  y  z";
}

void TestBodyDocument::patternTemplates()
{
    QFETCH(QString, replacement);
    QFETCH(QString, result);
    // The third group is optional and the text holds no exclamation mark, so it takes part in
    // neither match. That is what the row with $3 needs to show an unmatched group expanding to
    // nothing.
    const IcuPattern pattern(QStringLiteral("(\\w)=(\\w)(!)?"), IcuPattern::none);
    const QString text = QStringLiteral("x a=b y c=d z");
    QCOMPARE(pattern.replaceAll(text, replacement), result);
    // The same as the template expanded match by match.
    QCOMPARE(pattern.replaceAll(text, [&](const IcuPattern::Match &m) { return expandTemplate(replacement, text, m); }),
             result);
}

void TestBodyDocument::preparedOnAnotherThread()
{
    // Patterns compiled on a start-up thread serve this one (each thread searches its own clone).
    QThread *preparing = QThread::create([] { D::prepareTextSteps(); });
    preparing->start();
    QVERIFY(preparing->wait(30000));
    delete preparing;
    // One input for three steps, built so that each leaves a part alone: compaction keeps both
    // addresses, blocking keeps the empty paragraph and the four breaks, and proxying rewrites the
    // image but not the embed.
    const QString html =
        QStringLiteral("<p> </p><br><br><br><br><IMG SRC=\"https://x/a.png\"><embed src=\"https://x/e\">");
    QCOMPARE(D::compactHTMLBlankLines(html),
             QStringLiteral("<br><br><IMG SRC=\"https://x/a.png\"><embed src=\"https://x/e\">"));
    QCOMPARE(P::blockRemoteContent(html),
             QStringLiteral("<p> </p><br><br><br><br><IMG data-original-src=\"https://x/a.png\">"
                            "<embed data-original-src=\"https://x/e\">"));
    QCOMPARE(P::proxyRemoteImages(html, proxy),
             QStringLiteral(
                 "<p> </p><br><br><br><br><IMG SRC=\"https://proxy.example/p/x/a.png\"><embed src=\"https://x/e\">"));
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it;
// without that include the meta-object has no definition at link time.
ORVELLE_TEST(TestBodyDocument)
#include "test_body_document.moc"
