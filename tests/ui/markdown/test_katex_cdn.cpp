// The CDN fallback of the formula page with the resources hidden, against loopback hosts that
// answer 404, refuse the connection, serve altered bytes or serve the pinned KaTeX 0.16.0 files.
#include "loopback_http_server.h"
#include "markdown/markdown_pages.h"
#include "test_registry.h"
#include "ui/markdown/markdown_web_view.h"
#include "ui/markdown/web_libs.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::markdown;
using namespace orvelle::test;
using namespace orvelle::ui::markdown;

namespace {

// Each test starts small local servers, hands their addresses to a CDNManager as its six hosts and
// renders one formula page in a real MarkdownWebView. A Behaviour picks what a server sends back,
// and render() carries the host list through KatexAssets into the page and waits for the rendered
// signal. The tests then look at both ends: the MarkdownRenderResult that came back and the
// requests the servers recorded. The servers must stay alive during render(), since the page
// fetches from them while it waits.
enum class Behaviour { notFound, good, altered };

// Takes the last part of the path as a file name in KaTeX's dist folder; auto-render is the
// exception, as it lives in the contrib folder below. A file that cannot be opened gives an empty
// body.
QByteArray katexFile(const QString &path)
{
    const QString dist = QStringLiteral(ORVELLE_WEBDEPS_MODULES "/katex/dist/");
    const QString name =
        path.endsWith(u"auto-render.min.js") ? QStringLiteral("contrib/auto-render.min.js") : path.section(u'/', -1);
    QFile f(dist + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Null when the server cannot listen, so callers check the pointer before they ask for baseUrl().
std::unique_ptr<LoopbackHttpServer> server(Behaviour behaviour)
{
    auto s = std::make_unique<LoopbackHttpServer>([behaviour](const HttpRequest &r) {
        if (behaviour == Behaviour::notFound)
            return HttpResponse::text("missing", 404);
        QByteArray body = katexFile(r.path);
        // A trailing comment leaves scripts and style sheets valid, so the altered copy would work
        // if it were run; its bytes alone give it away.
        if (behaviour == Behaviour::altered)
            body.append("\n/* changed */");
        HttpResponse response;
        response.body = body;
        const QByteArray type = r.path.endsWith(u".css") ? "text/css" : "application/javascript";
        // The browser checks the hash of a file from another origin only if the response allows
        // that origin to read it; without this header the good copies would be refused too.
        response.headers = {{"Content-Type", type}, {"Access-Control-Allow-Origin", "*"}};
        return response;
    });
    return s->listen() ? std::move(s) : nullptr;
}

// A port nothing listens on.
QString refusedHost()
{
    QTcpServer probe;
    // With no port given the system picks a free one. It has to be read before close(), which
    // resets it.
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

} // namespace

class TestKatexCdn : public QObject
{
    Q_OBJECT

    QTemporaryDir m_noResources;

    MarkdownRenderResult render(const CDNManager::Hosts &hosts)
    {
        // An empty folder and an empty list leave nothing to find locally, which pushes the
        // manager to the hosts.
        LocalWebResourceManager local(m_noResources.path(), QStringList());
        // A fixed locale keeps the choice of hosts independent of the machine that runs the test.
        CDNManager manager(local, hosts, [] { return CdnLocale{{QStringLiteral("en-US")}, QStringLiteral("US")}; });
        const KatexAssets assets = KatexAssets::from(manager);
        MarkdownWebView web(QStringLiteral("renderComplete"), MarkdownWebView::Scrolling::own, false);
        web.resize(400, 200);
        web.show();
        QSignalSpy rendered(&web, &MarkdownWebView::rendered);
        web.load(buildLatexHTML(QStringLiteral("\\frac{1}{2}"), false, false, assets, pageNonce()), katexBaseUrl(),
                 assets.cssSources + assets.jsSources + assets.autoRenderSources);
        if (!QTest::qWaitFor([&] { return rendered.size() >= 1; }, 60000))
            return {false, QStringLiteral("timeout"), std::nullopt, std::nullopt};
        return rendered.first()[0].value<MarkdownRenderResult>();
    }

private Q_SLOTS:
    void initTestCase() { ensureWebLibs(); }

    void fallsBackInOrder()
    {
        auto missing = server(Behaviour::notFound);
        auto altered = server(Behaviour::altered);
        auto good = server(Behaviour::good);
        QVERIFY(missing && altered && good);
        const CDNManager::Hosts hosts{missing->baseUrl(), refusedHost(),   altered->baseUrl(),
                                      good->baseUrl(),    good->baseUrl(), good->baseUrl()};
        const MarkdownRenderResult result = render(hosts);
        QVERIFY2(result.success, qPrintable(result.message));
        QVERIFY(result.height);
        // The altered copy was asked for and refused by its hash; the next source served.
        QVERIFY(!altered->requests().isEmpty());
        QVERIFY(!good->requests().isEmpty());
        LocalWebResourceManager none(m_noResources.path(), QStringList());
        // Lists the sources for the same hosts again. Only the paths are compared, so neither the
        // host nor the order matters.
        CDNManager pinned(none, hosts, [] { return CdnLocale{}; });
        QStringList allowed;
        for (const QString &u : pinned.katexCSSSources() + pinned.katexJSSources() + pinned.katexAutoRenderSources())
            allowed.append(QUrl(u).path());
        for (const auto *s : {missing.get(), altered.get(), good.get()})
            for (const HttpRequest &r : s->requests())
                QVERIFY2(allowed.contains(r.path), qPrintable(r.path));
    }

    void everySourceFails()
    {
        auto missing = server(Behaviour::notFound);
        QVERIFY(missing);
        const QString m = missing->baseUrl();
        const MarkdownRenderResult result = render({m, m, m, m, m, m});
        QVERIFY(!result.success);
        // The page must report the missing function itself; the "timeout" result of render() would
        // not pass here.
        QVERIFY2(result.message.contains(QStringLiteral("renderMathInElement 未加载")), qPrintable(result.message));
    }
};

ORVELLE_TEST(TestKatexCdn)
#include "test_katex_cdn.moc"
