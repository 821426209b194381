// The image view against a loopback server that records every request: what is fetched, what is
// never asked for, the size cap and the fitted size.
#include "loopback_http_server.h"
#include "test_registry.h"
#include "ui/markdown/image_preview_view.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace orvelle;
using namespace orvelle::test;
using namespace orvelle::ui::markdown;

namespace {

// Encodes a solid picture in memory, so the tests need no image files on disk and can pick the
// exact pixel size.
QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

HttpResponse pngResponse(const QByteArray &bytes)
{
    HttpResponse r;
    r.headers = {{"Content-Type", "image/png"}};
    r.body = bytes;
    return r;
}

} // namespace

// One server serves the whole class. Its handler is installed once, while the request log is
// emptied before each test function and each data row, so a count read in a test covers that run
// alone.
class TestImagePreview : public QObject
{
    Q_OBJECT

    LoopbackHttpServer m_server;

private Q_SLOTS:
    void initTestCase()
    {
        m_server.setHandler([](const HttpRequest &request) -> HttpResponse {
            if (request.path == u"/wide.png")
                return pngResponse(png(2000, 1000));
            if (request.path == u"/huge") {
                // 20 * 1024 * 1024 = 20,971,520 bytes of filler under an image content type, so
                // the header alone gives no reason to refuse it.
                HttpResponse r = pngResponse(QByteArray(20 * 1024 * 1024, 'x'));
                return r;
            }
            HttpResponse r = HttpResponse::text("<html><body>Not found</body></html>", 404);
            r.headers = {{"Content-Type", "text/html"}};
            return r;
        });
        QVERIFY(m_server.listen());
    }
    void init() { m_server.clearRequests(); }

    // The failure column is compared only when shows is false. It holds the alt text if there is
    // one, as with "logo" and "a", and otherwise the general failure message. The requests column
    // is an exact count, so a repeated fetch fails a row just as a missing one does.
    void fetches_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("alt");
        QTest::addColumn<bool>("remoteAllowed");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("requests");
        const QString base = m_server.baseUrl();
        // The picture travels inside the URL itself, which is why it shows with 0 requests.
        QTest::newRow("data png") << QStringLiteral("data:image/png;base64,") +
                QString::fromLatin1(png(4, 2).toBase64())
                                  << "" << true << true << "" << 0;
        QTest::newRow("html 404 shows alt") << base + "/missing.png"
                                            << "logo" << true << false << "logo" << 1;
        QTest::newRow("relative") << "pictures/a.png"
                                  << "" << true << false << QString::fromUtf8("图片加载失败") << 0;
        QTest::newRow("file") << "file:///etc/hostname"
                              << "" << true << false << QString::fromUtf8("图片加载失败") << 0;
        QTest::newRow("empty") << ""
                               << "" << true << false << QString::fromUtf8("图片加载失败") << 0;
        QTest::newRow("data but not image") << "data:text/plain,hello"
                                            << "" << true << false << QString::fromUtf8("图片加载失败") << 0;
        // Same address as the last row, with only the permission changed: 0 requests here against
        // 1 there shows that the policy acts before anything is sent.
        QTest::newRow("policy blocks remote") << base + "/wide.png"
                                              << "a" << false << false << "a" << 0;
        QTest::newRow("20 MiB cut off") << base + "/huge"
                                        << "" << true << false << QString::fromUtf8("图片加载失败") << 1;
        QTest::newRow("wide fitted") << base + "/wide.png"
                                     << "" << true << true << "" << 1;
    }
    void fetches()
    {
        QFETCH(QString, url);
        QFETCH(QString, alt);
        QFETCH(bool, remoteAllowed);
        QFETCH(bool, shows);
        QFETCH(QString, failure);
        QFETCH(int, requests);
        // The permission is set and the spy attached before show(), so the load runs under the
        // row's policy and its finish signal cannot be missed. The view must report loading even
        // before it is shown.
        ImagePreviewView view(url, alt, false);
        view.setRemoteImagesAllowed(remoteAllowed);
        QVERIFY(view.isLoading());
        QSignalSpy finished(&view, &ImagePreviewView::loadFinished);
        view.show();
        // QTRY_COMPARE alone gives up after 5 seconds; the limit here is 20 because one row moves
        // a body of many megabytes.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished[0][0].toBool(), shows);
        QVERIFY(!view.isLoading());
        QCOMPARE(m_server.requests().size(), requests);
        if (shows) {
            QVERIFY(!view.image().isNull());
            // 2000 x 1000 shrinks by 400 / 2000 = 0.2 to 400 x 200, and the widget takes exactly
            // that size, with no margin around the picture.
            if (url.endsWith(u"wide.png")) {
                QCOMPARE(view.displayedImageSize(), QSize(400, 200));
                QCOMPARE(view.size(), QSize(400, 200));
            }
        } else {
            QVERIFY(view.image().isNull());
            // The label is found by its object name, so renaming it in the view breaks this
            // lookup.
            auto *label = view.findChild<QLabel *>(QStringLiteral("imagePreviewFailure"));
            QCOMPARE(label->text(), failure);
            QVERIFY(label->isVisible());
        }
    }

    // Loads a picture, forbids remote images, then hides and shows the view to bring on a second
    // load. That load must report failure yet leave the first picture and its fitted size in
    // place.
    void lastGoodImageStays()
    {
        const QString url = m_server.baseUrl() + "/wide.png";
        ImagePreviewView view(url, QStringLiteral("alt"), false);
        QSignalSpy finished(&view, &ImagePreviewView::loadFinished);
        view.show();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!view.image().isNull());
        view.setRemoteImagesAllowed(false);
        view.hide();
        view.show();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished[1][0].toBool(), false);
        QVERIFY(!view.image().isNull());
        QCOMPARE(view.displayedImageSize(), QSize(400, 200));
    }

    // Expected sizes keep the aspect ratio within 400 x 400, the longer side deciding: 100 x 800
    // scales by 400 / 800 = 0.5 to 50 x 400. An empty size gives the invalid QSize(), which is -1
    // x -1 and not 0 x 0.
    void fittedSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("wide") << QSize(2000, 1000) << QSize(400, 200);
        QTest::newRow("tall") << QSize(100, 800) << QSize(50, 400);
        QTest::newRow("square") << QSize(400, 400) << QSize(400, 400);
        QTest::newRow("empty") << QSize(0, 0) << QSize();
    }
    void fittedSize()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QCOMPARE(ImagePreviewView::fittedSize(size), fitted);
    }
};

ORVELLE_TEST(TestImagePreview)
#include "test_image_preview.moc"
