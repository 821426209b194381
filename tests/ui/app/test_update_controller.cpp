// Update notices from a loopback feed: one notification for a newer version, nothing else fetched.
#include "loopback_http_server.h"
#include "test_registry.h"
#include "ui/app/update_controller.h"

#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui;

namespace {

// Builds a feed with an old 1.0.0 item ahead of the release, so a reader that stops at the first
// item finds nothing new. The enclosure has an address of its own, which makes an unwanted
// download visible as a further request.
QByteArray feed(const QByteArray &version, const QByteArray &link = "https://example.org/releases/new")
{
    return "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Orvelle</title>"
           "<item><title>Old</title><sparkle:version>1.0.0</sparkle:version></item>"
           "<item><title>Release " +
        version + "</title><link>" + link + "</link><sparkle:shortVersionString>" + version +
        "</sparkle:shortVersionString><enclosure url=\"/enclosure.tar.gz\" sparkle:version=\"" + version +
        "\" length=\"1\" type=\"application/octet-stream\"/></item></channel></rss>";
}

} // namespace

// Each controller gets callbacks for showing a notice and opening a link, so the tests record both
// and no desktop service is involved.
class TestUpdateController : public QObject
{
    Q_OBJECT

    struct Notice {
        // Keeps the click action with its title, so a test can run the click later, as a user
        // would.
        QString title;
        std::function<void()> click;
    };

private Q_SLOTS:
    void feedChecks_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("notified");
        // The rows are measured against the installed version 1.2.0. An empty last column means
        // that no notice may appear.
        QTest::newRow("newer") << 200 << feed("1.3.0") << QByteArray() << QStringLiteral("1.3.0");
        QTest::newRow("same") << 200 << feed("1.2.0") << QByteArray() << QString();
        QTest::newRow("older") << 200 << feed("1.1.9") << QByteArray() << QString();
        QTest::newRow("malformed") << 200 << QByteArray("<rss><channel><item><title>x</ti") << QByteArray()
                                   << QString();
        // The document type must follow the XML declaration, which may occur only once, so mid(22)
        // cuts the 21 characters of the declaration and its line break from the feed. 9.9 would be
        // newer, so only the DTD can be the reason for silence.
        QTest::newRow("dtd") << 200
                             << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY v \"9.9\">]>") +
                feed("9.9").mid(22)
                             << QByteArray() << QString();
        // The feed in front is the one of the "newer" row; the 5,242,880 spaces after it are
        // harmless XML, so the size alone must make the check give up.
        QTest::newRow("5 MB") << 200 << feed("1.3.0") + QByteArray(5 * 1024 * 1024, ' ') << QByteArray() << QString();
        QTest::newRow("server error") << 500 << feed("1.3.0") << QByteArray() << QString();
        // The target is on the same server, where any path but the feed's answers with version
        // 7.0.0. Following the redirect would therefore show up as a notice and as a second
        // request.
        QTest::newRow("redirect to http") << 302 << QByteArray() << QByteArray("/elsewhere") << QString();
    }
    void feedChecks()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, location);
        QFETCH(QString, notified);
        // The handler captures the local variables and the server itself by reference. That works
        // because it runs only for requests, which come after listen() and within this function.
        LoopbackHttpServer server([&](const HttpRequest &request) {
            if (request.path != QLatin1String("/api/v1/public/app-updates/appcast.xml"))
                return HttpResponse::text(feed("7.0.0"));
            HttpResponse response = HttpResponse::text(body, status);
            response.headers = {{"Content-Type", "application/rss+xml"}};
            // Only the redirect row sets a location; the header holds a full address made from the
            // server's base and the path.
            if (!location.isEmpty())
                response.headers.append({"Location", server.baseUrl().toUtf8() + location});
            return response;
        });
        QVERIFY(server.listen());
        QList<Notice> notices;
        QList<QUrl> opened;
        UpdateController controller(
            server.baseUrl(), QStringLiteral("1.2.0"),
            [&](const QString &title, const QString &, std::function<void()> click) {
                notices.append({title, std::move(click)});
            },
            [&](const QUrl &url) { opened << url; });
        QSignalSpy finished(&controller, &UpdateController::finished);
        controller.runCheck();
        QVERIFY(finished.count() > 0 || finished.wait(20000)); // it may come before the wait starts
        // The signal carries the version that was notified, or an empty string when there was
        // nothing to tell, whatever the cause.
        QCOMPARE(finished.first().first().toString(), notified);
        QCOMPARE(notices.size(), notified.isEmpty() ? 0 : 1);
        // Only the feed itself: neither the enclosure nor a redirect target.
        QCOMPARE(server.requests().size(), 1);
        // The target includes the query, unlike the path compared in the handler, so this also
        // fixes the three parameters.
        QCOMPARE(server.requests().first().target,
                 QByteArray("/api/v1/public/app-updates/appcast.xml?app_id=orvelle&platform=linux&channel=stable"));
        if (notified.isEmpty())
            return;
        // Showing the notice must not open anything by itself; the link is opened by the click.
        QVERIFY(opened.isEmpty());
        notices.first().click();
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/releases/new"))});

        // The same version is told once.
        finished.clear();
        controller.runCheck();
        QVERIFY(finished.count() > 0 || finished.wait(20000)); // it may come before the wait starts
        // The feed is still newer than 1.2.0, so the empty result comes from the controller
        // remembering what it has already told.
        QCOMPARE(finished.first().first().toString(), QString());
        QCOMPARE(notices.size(), 1);
    }

    void linkOtherThanWebIsNotOpened()
    {
        // 2.0 is newer than 1.2.0, so the notice itself must still appear; only the file link
        // behind it is refused.
        LoopbackHttpServer server(
            [](const HttpRequest &) { return HttpResponse::text(feed("2.0", "file:///etc/passwd")); });
        QVERIFY(server.listen());
        std::function<void()> click;
        QList<QUrl> opened;
        UpdateController controller(
            server.baseUrl(), QStringLiteral("1.2.0"),
            [&](const QString &, const QString &, std::function<void()> c) { click = std::move(c); },
            [&](const QUrl &url) { opened << url; });
        QSignalSpy finished(&controller, &UpdateController::finished);
        controller.runCheck();
        QVERIFY(finished.count() > 0 || finished.wait(20000)); // it may come before the wait starts
        // Shows that the notice arrived, and guards the next line, since calling an empty
        // std::function throws.
        QVERIFY(click);
        click();
        QVERIFY(opened.isEmpty());
    }

    void noRequestUnderTestRun()
    {
        // The test depends on this variable being set for the run. runCheck() does send requests
        // in the tests above, so the restriction belongs to startUpdater() and checkForUpdates().
        QVERIFY(qEnvironmentVariableIsSet("ORVELLE_TEST_RUN"));
        LoopbackHttpServer server([](const HttpRequest &) { return HttpResponse::text(feed("9.0")); });
        QVERIFY(server.listen());
        UpdateController controller(server.baseUrl(), QStringLiteral("1.2.0"),
                                    [](const QString &, const QString &, std::function<void()>) {});
        controller.startUpdater();
        controller.checkForUpdates();
        QVERIFY(!controller.hasStarted());
        // Gives a request that was merely queued the chance to go out before the server's list is
        // examined.
        QCoreApplication::processEvents();
        QVERIFY(server.requests().isEmpty());
    }

    // An empty expected address means that feedUrl() returns no value. Plain http is accepted for
    // the loopback address, with its port kept, and refused for another host.
    void feedAddresses_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        const QString tail =
            QStringLiteral("/api/v1/public/app-updates/appcast.xml?app_id=orvelle&platform=linux&channel=stable");
        QTest::newRow("https") << QStringLiteral("https://updates.example.org")
                               << QStringLiteral("https://updates.example.org") + tail;
        QTest::newRow("loopback http") << QStringLiteral("http://127.0.0.1:8080")
                                       << QStringLiteral("http://127.0.0.1:8080") + tail;
        QTest::newRow("empty: off") << QString() << QString();
        QTest::newRow("plain http") << QStringLiteral("http://updates.example.org") << QString();
        QTest::newRow("other scheme") << QStringLiteral("ftp://updates.example.org") << QString();
        QTest::newRow("credentials") << QStringLiteral("https://u:p@updates.example.org") << QString();
    }
    void feedAddresses()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        const auto built = UpdateController::feedUrl(base);
        // A missing result is turned into an empty string, so accepted and refused bases share one
        // comparison.
        QCOMPARE(built ? built->toString() : QString(), url);
    }

    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // Parts compare as numbers: 10 is above 9, though as text "1.10" would sort before "1.9".
        QTest::newRow("numeric parts") << QStringLiteral("1.10") << QStringLiteral("1.9") << 1;
        QTest::newRow("missing part is zero") << QStringLiteral("1.2") << QStringLiteral("1.2.0") << 0;
        QTest::newRow("older") << QStringLiteral("0.9.9") << QStringLiteral("1.0") << -1;
    }
    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // The comparison is exact, so the function must return -1, 0 or 1 and not just a value of
        // the right sign.
        QCOMPARE(UpdateController::compareVersions(a, b), order);
    }
};

ORVELLE_TEST(TestUpdateController)
#include "test_update_controller.moc"
