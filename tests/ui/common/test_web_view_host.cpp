/*
 * Checks what a mail body may do once shown: when the web engine starts, what is fetched, which
 * navigations and links get through, and whether a document written into the open page matches a
 * loaded one. A loopback server records requests, so a blocked fetch shows as a path missing from
 * its list, and signal spies catch refused navigations. Page results arrive through the event
 * loop, so the tests wait for them with a time limit.
 */
#include "loopback_http_server.h"
#include "test_registry.h"
#include "ui/common/mail_web_page.h"
#include "ui/common/web_view_host.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

using namespace orvelle;
using namespace orvelle::ui;
using test::HttpRequest;
using test::HttpResponse;
using test::LoopbackHttpServer;

namespace {
const QByteArray png = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

// A remote image, a script that would change the title and load another image, a form that the
// script would submit, a stylesheet, and a meta refresh to the server.
QString hostilePage(const QString &base)
{
    // Each way out has a path of its own, so a recorded request or refusal tells which rule gave
    // way. The title tells about the script: it stays "mail" unless the script runs and makes it
    // "ran".
    return QStringLiteral(
               "<!doctype html><html><head><title>mail</title>"
               "<meta http-equiv=\"refresh\" content=\"0;url=%1/refresh\">"
               "</head><body>"
               "<p>Hello</p><img src=\"%1/remote.png\" width=\"20\" height=\"20\">"
               "<form action=\"%1/form\" method=\"get\"><input name=\"q\" value=\"1\"></form>"
               "<script>document.title = 'ran'; new Image().src = '%1/script.png'; document.forms[0].submit();</script>"
               "</body></html>")
        .arg(base);
}
} // namespace

class TestWebViewHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noEngineUntilTheFirstBody();
    void remoteContentOnlyAfterAllowing();
    void inlinePartsLoadFromContentIds();
    void replacedDocumentKeepsTheRules();
    void replacedInPiecesIsTheWholeDocument_data();
    void replacedInPiecesIsTheWholeDocument();
    void otherLinkSchemesDoNothing_data();
    void otherLinkSchemesDoNothing();
    void webLinksOpenAfterConfirmation();
    void noNewWindows();
};

void TestWebViewHost::noEngineUntilTheFirstBody()
{
    // The flag belongs to the class and not to one host, so this test has to run before another
    // one gives a host a body in the same process.
    QVERIFY(!WebViewHost::engineStarted());
    WebViewHost host;
    host.show();
    QVERIFY(!host.view());
    QVERIFY(!WebViewHost::engineStarted());
    host.setHtml(QStringLiteral("<p>x</p>"));
    QVERIFY(host.view());
    QVERIFY(WebViewHost::engineStarted());
    // Being off the record does not by itself rule out a cache in memory, so the cache type is
    // checked as well.
    QVERIFY(host.page()->profile()->isOffTheRecord());
    QCOMPARE(host.page()->profile()->httpCacheType(), QWebEngineProfile::NoCache);
}

void TestWebViewHost::remoteContentOnlyAfterAllowing()
{
    LoopbackHttpServer server([](const HttpRequest &) {
        HttpResponse r;
        r.headers = {{"Content-Type", "image/png"}};
        r.body = png;
        return r;
    });
    QVERIFY(server.listen());
    WebViewHost host;
    host.resize(400, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // The same host serves both rounds, so the second shows that allowing takes effect on the next
    // body set.
    for (const bool allowed : {false, true}) {
        server.clearRequests();
        host.setRemoteContentAllowed(allowed);
        QSignalSpy finished(&host, &WebViewHost::loadFinished);
        host.setHtml(hostilePage(server.baseUrl()));
        // Attached after setHtml, because in the first round the view does not exist until a body
        // is set.
        QSignalSpy refused(host.page(), &MailWebPage::navigationRefused);
        QVERIFY(finished.count() > 0 || finished.wait(20000)); // it may come before the wait starts
        // The meta refresh comes after the load; it is asked for and refused.
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 10000);
        QCOMPARE(refused.first().at(0).toUrl(), QUrl(server.baseUrl() + QStringLiteral("/refresh")));
        if (allowed)
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        QCOMPARE(host.page()->title(), QStringLiteral("mail"));
        QStringList paths;
        for (const HttpRequest &r : server.requests())
            paths << r.path;
        // Allowing remote content lets in the image and nothing more: /script.png, /form and
        // /refresh stay out in both rounds.
        QCOMPARE(paths, allowed ? QStringList{QStringLiteral("/remote.png")} : QStringList());
    }
}

void TestWebViewHost::inlinePartsLoadFromContentIds()
{
    WebViewHost host;
    QStringList asked;
    // The id arrives without its scheme: cid:logo@seed is asked for as logo@seed. An empty
    // optional says there is no such part.
    host.setContentIdResolver([&](const QString &id) -> std::optional<ContentIdPart> {
        asked << id;
        if (id == QLatin1String("logo@seed"))
            return ContentIdPart{"image/png", png};
        return std::nullopt;
    });
    host.show();
    QSignalSpy finished(&host, &WebViewHost::loadFinished);
    host.setHtml(QStringLiteral("<img src=\"cid:logo@seed\"><img src=\"cid:missing@seed\">"));
    QVERIFY(finished.count() > 0 || finished.wait(20000)); // it may come before the wait starts
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 10000);
    QVERIFY(asked.contains(QStringLiteral("logo@seed")));
}

void TestWebViewHost::replacedDocumentKeepsTheRules()
{
    // A document put in place of the shown one runs no script of its own, loads remote content only
    // while allowed and navigates nowhere, as a loaded one.
    LoopbackHttpServer server([](const HttpRequest &) {
        HttpResponse r;
        r.headers = {{"Content-Type", "image/png"}};
        r.body = png;
        return r;
    });
    QVERIFY(server.listen());
    WebViewHost host;
    host.resize(400, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(!host.canReplaceDocument());
    QVERIFY(!host.replaceDocument(QStringLiteral("<p>x</p>"), QString(), nullptr));
    QSignalSpy finished(&host, &WebViewHost::loadFinished);
    host.setDocument(QStringLiteral("<!doctype html><p>first</p>"));
    QVERIFY(finished.count() > 0 || finished.wait(20000));
    QVERIFY(host.canReplaceDocument());
    // Kept to show at the end that neither the replacements nor the refused refreshes moved the
    // page to another address.
    const QUrl loaded = host.page()->url();

    // Whole, and in pieces cut anywhere (inside the script element too).
    for (const auto &[allowed, piece] : {std::pair{false, qsizetype(-1)}, std::pair{true, qsizetype(-1)},
                                         std::pair{false, qsizetype(9)}, std::pair{true, qsizetype(9)}}) {
        server.clearRequests();
        host.setRemoteContentAllowed(allowed);
        QSignalSpy refused(host.page(), &MailWebPage::navigationRefused);
        QVariant answer;
        // Addresses of their own: an image the page loaded before comes from its memory.
        const QString folder = piece > 0 ? QStringLiteral("/pieces") : QString();
        // A size of -1 leaves the document in one piece. With 9 the first piece is "<!doctype" and
        // the next " html><ht", so tags and the script element are split.
        QVERIFY(host.replaceDocumentWith(
            WebViewHost::documentReplacement(hostilePage(server.baseUrl() + folder), piece, piece),
            QStringLiteral("document.title"), [&](const QVariant &v) { answer = v; }));
        QTRY_VERIFY_WITH_TIMEOUT(answer.isValid(), 10000);
        QCOMPARE(answer.toString(), QStringLiteral("mail"));
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 10000);
        QCOMPARE(refused.first().at(0).toUrl(), QUrl(server.baseUrl() + folder + QStringLiteral("/refresh")));
        if (allowed)
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        // Nothing signals that a request did not happen, so the page gets some time in which a
        // late script or fetch would show up.
        QTest::qWait(300);
        QCOMPARE(host.page()->title(), QStringLiteral("mail"));
        QStringList paths;
        for (const HttpRequest &r : server.requests())
            paths << r.path;
        QCOMPARE(paths, allowed ? QStringList{folder + QStringLiteral("/remote.png")} : QStringList());
    }
    QCOMPARE(host.page()->url(), loaded);

    // A page that runs scripts of its own, or one given by setHtml, is never written into.
    host.setScriptsEnabled(true);
    QVERIFY(!host.canReplaceDocument());
    host.setScriptsEnabled(false);
    QVERIFY(host.canReplaceDocument());
    // setHtml takes the place of the document that setDocument loaded, and with it goes the
    // permission to replace.
    host.setHtml(QStringLiteral("<p>x</p>"));
    QVERIFY(!host.canReplaceDocument());
}

void TestWebViewHost::replacedInPiecesIsTheWholeDocument_data()
{
    QTest::addColumn<qsizetype>("first");
    QTest::addColumn<qsizetype>("piece");
    // The first column is the length of the opening piece and the second that of those after it;
    // -1 asks for no cut.
    QTest::newRow("whole") << qsizetype(-1) << qsizetype(-1);
    QTest::newRow("first piece longer than the document") << qsizetype(100000) << qsizetype(5);
    // Cut this way the document begins "<!docty", "pe ht", "ml><h".
    QTest::newRow("cut inside tags and references") << qsizetype(7) << qsizetype(5);
    // Every character apart: a cut falls inside each surrogate pair.
    QTest::newRow("one character each") << qsizetype(1) << qsizetype(1);
}

void TestWebViewHost::replacedInPiecesIsTheWholeDocument()
{
    QFETCH(qsizetype, first);
    QFETCH(qsizetype, piece);
    // Holds what would come out differently if the pieces were parsed separately: a reference such
    // as &eacute; cut in two would turn into plain text, and a table row outside its table would
    // lose its tags. The emoji takes two QChars, and the spaces in pre have to survive.
    const QString document =
        QStringLiteral("<!doctype html><html><head><title>T&amp;C</title><style>p { color: red }</style></head><body>"
                       "<table><tr><td><p class=\"a\">Caf\u00e9 &eacute;t&#233; &lt;b&gt; \U0001F600 "
                       "\u4E2D\u6587</p></td></tr></table>"
                       "<!-- a comment --><pre>  two  spaces\n</pre><p>end</p></body></html>");
    WebViewHost host;
    host.resize(400, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QSignalSpy finished(&host, &WebViewHost::loadFinished);
    host.setDocument(QStringLiteral("<!doctype html><p>first</p>"));
    QVERIFY(finished.count() > 0 || finished.wait(20000));

    // outerHTML is the tree the browser built, written back as text, so the two ways of replacing
    // are compared by their result. The replacement in one piece sets the measure.
    const QString read = QStringLiteral("document.title + '|' + document.documentElement.outerHTML");
    QVariant whole;
    QVERIFY(host.replaceDocument(document, read, [&](const QVariant &v) { whole = v; }));
    QTRY_VERIFY_WITH_TIMEOUT(whole.isValid(), 10000);
    // Both answers could be damaged in the same way and still be equal, so the emoji is looked for
    // in the first one.
    QVERIFY(whole.toString().contains(QStringLiteral("\U0001F600")));

    const QStringList pieces = WebViewHost::documentReplacement(document, first, piece);
    if (first > 0 && first < document.size())
        QVERIFY(pieces.size() > 1);
    QVariant answer;
    QVariant shown;
    QSignalSpy replaced(&host, &WebViewHost::documentReplaced);
    // The second script is a constant, so its answer shows that the first piece was reported,
    // however little of the document is there.
    QVERIFY(host.replaceDocumentWith(
        pieces, read, [&](const QVariant &v) { answer = v; }, QStringLiteral("'first'"),
        [&](const QVariant &v) { shown = v; }));
    QTRY_VERIFY_WITH_TIMEOUT(answer.isValid(), 60000);
    QCOMPARE(answer.toString(), whole.toString());
    // The first piece answers when there are more; the whole replacement is reported once.
    QCOMPARE(shown.isValid(), pieces.size() > 1);
    if (shown.isValid())
        QCOMPARE(shown.toString(), QStringLiteral("first"));
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(replaced.first().at(0).toBool(), true);

    // A replacement overtaken by the next one stops: the page ends with the later document.
    if (pieces.size() > 1) {
        QVariant overtaken;
        // Not waited for: the next call has to come while pieces of this one are still
        // outstanding.
        QVERIFY(host.replaceDocumentWith(pieces, read, [&](const QVariant &v) { overtaken = v; }));
        QVariant later;
        QVERIFY(host.replaceDocument(QStringLiteral("<!doctype html><title>later</title><p>later</p>"),
                                     QStringLiteral("document.title"), [&](const QVariant &v) { later = v; }));
        QTRY_VERIFY_WITH_TIMEOUT(later.isValid(), 10000);
        QCOMPARE(later.toString(), QStringLiteral("later"));
        QTest::qWait(300);
        QVERIFY(!overtaken.isValid());
        QVariant title;
        // Asks the page again after the wait, since the answer in later dates from before it. The
        // application world is used because the setting that turns page scripts off applies to the
        // main world.
        host.page()->runJavaScript(QStringLiteral("document.title"), QWebEngineScript::ApplicationWorld,
                                   [&](const QVariant &v) { title = v; });
        QTRY_VERIFY_WITH_TIMEOUT(title.isValid(), 10000);
        QCOMPARE(title.toString(), QStringLiteral("later"));
    }
}

void TestWebViewHost::otherLinkSchemesDoNothing_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd"));
    QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)"));
    QTest::newRow("own scheme") << QUrl(QStringLiteral("orvelle://message/1"));
    QTest::newRow("data") << QUrl(QStringLiteral("data:text/html,<b>x</b>"));
}

void TestWebViewHost::otherLinkSchemesDoNothing()
{
    QFETCH(QUrl, url);
    WebViewHost host;
    host.setHtml(QStringLiteral("<a href=\"#\">x</a>"));
    QList<QUrl> opened;
    // Records the addresses in place of opening them, so the test starts no other program.
    host.setUrlOpener([&](const QUrl &u) { opened << u; });
    QSignalSpy activated(host.page(), &MailWebPage::linkActivated);
    // The request is made by hand, as a click in the main frame would make it. False keeps the
    // page where it is, and the silent signal shows that the link is not passed on either.
    QVERIFY(!host.page()->acceptNavigationRequest(url, QWebEnginePage::NavigationTypeLinkClicked, true));
    QVERIFY(activated.isEmpty());
    // Calls the next step directly, so the scheme is seen to be refused there too and not just by
    // the page.
    host.confirmAndOpen(url);
    QVERIFY(!host.findChild<QMessageBox *>() && !host.window()->findChild<QMessageBox *>());
    QVERIFY(opened.isEmpty());
    // Nor do other navigations of the page.
    for (auto type : {QWebEnginePage::NavigationTypeFormSubmitted, QWebEnginePage::NavigationTypeReload,
                      QWebEnginePage::NavigationTypeRedirect, QWebEnginePage::NavigationTypeOther,
                      QWebEnginePage::NavigationTypeBackForward})
        QVERIFY(!host.page()->acceptNavigationRequest(QUrl(QStringLiteral("https://example.com/")), type, true));
}

void TestWebViewHost::webLinksOpenAfterConfirmation()
{
    QWidget window;
    auto *host = new WebViewHost(&window);
    window.show();
    host->setHtml(QStringLiteral("<a href=\"https://example.com/\">x</a>"));
    QList<QUrl> opened;
    host->setUrlOpener([&](const QUrl &u) { opened << u; });
    // A box that read its text as HTML would take the <b> for markup. The address has to appear in
    // encoded form, with a%3Cb%3Ec in the path.
    const QUrl url(QStringLiteral("https://example.com/a<b>c?x=1&y=2"));
    // A web link is refused as a navigation too; what it does is bring up the box, which is there
    // as soon as the call returns.
    QVERIFY(!host->page()->acceptNavigationRequest(url, QWebEnginePage::NavigationTypeLinkClicked, true));
    QMessageBox *box = window.findChild<QMessageBox *>(QStringLiteral("linkConfirmation"));
    QVERIFY(box);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(box->text().contains(url.toString(QUrl::FullyEncoded)));
    QVERIFY(opened.isEmpty());
    // The button is found by role and not by caption, so the test does not depend on the language.
    for (QAbstractButton *b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::AcceptRole)
            b->click();
    QTRY_COMPARE(opened, QList<QUrl>{url});

    // Cancelled: nothing opens.
    opened.clear();
    QVERIFY(!host->page()->acceptNavigationRequest(QUrl(QStringLiteral("mailto:a@example.com")),
                                                   QWebEnginePage::NavigationTypeLinkClicked, true));
    QTRY_VERIFY(window.findChild<QMessageBox *>(QStringLiteral("linkConfirmation")));
    box = window.findChild<QMessageBox *>(QStringLiteral("linkConfirmation"));
    box->reject();
    // Gives an opening queued by the box a chance to run, so that the empty list means something.
    QCoreApplication::processEvents();
    QVERIFY(opened.isEmpty());
}

void TestWebViewHost::noNewWindows()
{
    WebViewHost host;
    host.setHtml(QStringLiteral("<p>x</p>"));
    QVERIFY(!host.page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QVERIFY(!host.page()->settings()->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
}

ORVELLE_TEST(TestWebViewHost)
#include "test_web_view_host.moc"
