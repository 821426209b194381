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
    void otherLinkSchemesDoNothing_data();
    void otherLinkSchemesDoNothing();
    void webLinksOpenAfterConfirmation();
    void noNewWindows();
};

void TestWebViewHost::noEngineUntilTheFirstBody()
{
    QVERIFY(!WebViewHost::engineStarted());
    WebViewHost host;
    host.show();
    QVERIFY(!host.view());
    QVERIFY(!WebViewHost::engineStarted());
    host.setHtml(QStringLiteral("<p>x</p>"));
    QVERIFY(host.view());
    QVERIFY(WebViewHost::engineStarted());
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

    for (const bool allowed : {false, true}) {
        server.clearRequests();
        host.setRemoteContentAllowed(allowed);
        QSignalSpy finished(&host, &WebViewHost::loadFinished);
        host.setHtml(hostilePage(server.baseUrl()));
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
        QCOMPARE(paths, allowed ? QStringList{QStringLiteral("/remote.png")} : QStringList());
    }
}

void TestWebViewHost::inlinePartsLoadFromContentIds()
{
    WebViewHost host;
    QStringList asked;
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
    const QUrl loaded = host.page()->url();

    for (const bool allowed : {false, true}) {
        server.clearRequests();
        host.setRemoteContentAllowed(allowed);
        QSignalSpy refused(host.page(), &MailWebPage::navigationRefused);
        QVariant answer;
        QVERIFY(host.replaceDocument(hostilePage(server.baseUrl()), QStringLiteral("document.title"),
                                     [&](const QVariant &v) { answer = v; }));
        QTRY_VERIFY_WITH_TIMEOUT(answer.isValid(), 10000);
        QCOMPARE(answer.toString(), QStringLiteral("mail"));
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 10000);
        QCOMPARE(refused.first().at(0).toUrl(), QUrl(server.baseUrl() + QStringLiteral("/refresh")));
        if (allowed)
            QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        QTest::qWait(300);
        QCOMPARE(host.page()->title(), QStringLiteral("mail"));
        QStringList paths;
        for (const HttpRequest &r : server.requests())
            paths << r.path;
        QCOMPARE(paths, allowed ? QStringList{QStringLiteral("/remote.png")} : QStringList());
    }
    QCOMPARE(host.page()->url(), loaded);

    // A page that runs scripts of its own, or one given by setHtml, is never written into.
    host.setScriptsEnabled(true);
    QVERIFY(!host.canReplaceDocument());
    host.setScriptsEnabled(false);
    QVERIFY(host.canReplaceDocument());
    host.setHtml(QStringLiteral("<p>x</p>"));
    QVERIFY(!host.canReplaceDocument());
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
    host.setUrlOpener([&](const QUrl &u) { opened << u; });
    QSignalSpy activated(host.page(), &MailWebPage::linkActivated);
    QVERIFY(!host.page()->acceptNavigationRequest(url, QWebEnginePage::NavigationTypeLinkClicked, true));
    QVERIFY(activated.isEmpty());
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
    const QUrl url(QStringLiteral("https://example.com/a<b>c?x=1&y=2"));
    QVERIFY(!host->page()->acceptNavigationRequest(url, QWebEnginePage::NavigationTypeLinkClicked, true));
    QMessageBox *box = window.findChild<QMessageBox *>(QStringLiteral("linkConfirmation"));
    QVERIFY(box);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QVERIFY(box->text().contains(url.toString(QUrl::FullyEncoded)));
    QVERIFY(opened.isEmpty());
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
