// Avatars against a loopback server answering 200 PNG, 404, 200 text/html, 2 MiB and a stall:
// hashes and keys, the pattern read bottom-up, disk reuse, privacy, refused domains, shared
// lookups, no file after a transport error, and the view's initials and sizes.
#include "loopback_http_server.h"
#include "test_registry.h"

#include "ui/reader/avatar_service.h"
#include "ui/reader/email_avatar_view.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle;
using namespace orvelle::ui;
using test::HttpRequest;
using test::HttpResponse;
using test::LoopbackHttpServer;

namespace {
// One flat colour, so a test can recognise the picture by any single pixel, even after it was
// scaled from 8 to 36 pixels.
QByteArray pngBytes(QColor color, int side = 8)
{
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Holds the server and network manager that the services of a test share. The services keep a
// pointer to the network manager, so a rig must be declared before them and outlive them. The
// server's handler captures this, so a rig must stay where it was built.
struct Rig {
    Rig() : server([this](const HttpRequest &r) { return answer(r); }) { server.listen(); }
    HttpResponse answer(const HttpRequest &r)
    {
        HttpResponse out;
        if (r.path == QStringLiteral("/avatar/") + AvatarService::md5Hex(QStringLiteral("has@gravatar.example"))) {
            out.headers = {{"Content-Type", "image/png"}};
            out.body = pngBytes(Qt::red);
        } else if (r.path == QStringLiteral("/logo/png.example")) {
            out.headers = {{"Content-Type", "image/png"}};
            out.body = pngBytes(Qt::green);
        } else if (r.path == QStringLiteral("/logo/html.example")) {
            out.headers = {{"Content-Type", "text/html"}};
            out.body = "<html></html>";
        } else if (r.path == QStringLiteral("/logo/big.example")) {
            out.headers = {{"Content-Type", "image/png"}};
            out.body = QByteArray(2 * 1024 * 1024, 'x');
        } else if (r.path == QStringLiteral("/logo/stall.example")) {
            out.stall = true;
        } else {
            out.status = 404;
            out.body = "nope";
        }
        return out;
    }
    // Two services on the same directory share files but no memory, which lets a test imitate a
    // second run. The 400 ms timeout keeps the stalled case short, and blocked is captured by
    // value because the callback outlives this call.
    std::unique_ptr<AvatarService> service(const QString &dir, bool blocked = false)
    {
        AvatarService::Options o;
        o.gravatarBase = server.baseUrl();
        o.logoBase = server.baseUrl() + QStringLiteral("/logo");
        o.cacheDirectory = dir;
        o.timeoutMs = 400;
        o.network = &network;
        o.networkBlocked = [blocked] { return blocked; };
        return std::make_unique<AvatarService>(o);
    }
    QStringList paths() const
    {
        QStringList p;
        for (const HttpRequest &r : server.requests())
            p << r.path;
        return p;
    }
    LoopbackHttpServer server;
    QNetworkAccessManager network;
};

// Turns the asynchronous lookup into a blocking one by running the event loop until the callback
// has come. If nothing comes within 10 seconds the result is still a null image, so the caller's
// comparison fails instead of hanging.
QImage load(AvatarService &s, const QString &email, int size, bool network = true)
{
    QImage result;
    bool done = false;
    QObject context;
    s.loadAvatar(email, size, network, &context, [&](const QImage &img) {
        result = img;
        done = true;
    });
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result;
}
} // namespace

class TestAvatars : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysAndHashes();
    void patternIsReadBottomUp();
    void sourcesAndDisk();
    void privacyAndRefusedDomains();
    void sharedLookupsAndTransportErrors();
    void initials_data();
    void initials();
    void viewSizeAndReuse();
};

void TestAvatars::keysAndHashes()
{
    QCOMPARE(AvatarService::md5Hex(QStringLiteral("a")), QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
    // The cache key keeps the case of the address, although the avatar hash does not. Two
    // spellings are thus two entries.
    QVERIFY(AvatarService::cacheKey(QStringLiteral("A@x.com"), 36) !=
            AvatarService::cacheKey(QStringLiteral("a@x.com"), 36));
    QCOMPARE(AvatarService::cacheKey(QStringLiteral("a@x.com"), 36), QStringLiteral("a@x.com-36"));
    QCOMPARE(AvatarService::logoDomain(QStringLiteral("a@X.COM")), QStringLiteral("x.com"));
    // A name outside ASCII is turned into its punycode form before it is used as a host name.
    QCOMPARE(AvatarService::logoDomain(QStringLiteral("a@bücher.example")), QStringLiteral("xn--bcher-kva.example"));
    // Refused in turn: characters that would alter the request's path or query, a name with a
    // single label, and an empty label.
    QVERIFY(!AvatarService::logoDomain(QStringLiteral("a@x.com/../v1?k=")));
    QVERIFY(!AvatarService::logoDomain(QStringLiteral("a@localhost")));
    QVERIFY(!AvatarService::logoDomain(QStringLiteral("a@x..com")));
}

void TestAvatars::patternIsReadBottomUp()
{
    const QString email = QStringLiteral("pattern@example.org");
    const QImage img = AvatarService::generateAvatar(email, 36);
    QCOMPARE(img.size(), QSize(36, 36));
    const QByteArray h = AvatarService::md5Hex(email).toLatin1();
    // The channels come from the character codes of the first three hash digits, not from their
    // hex values: a digit '0' gives 48/255 and an 'a' gives 97/255.
    const QColor bg =
        QColor::fromRgbF(float(quint8(h[0]) / 255.0), float(quint8(h[1]) / 255.0), float(quint8(h[2]) / 255.0));
    // 36 / 5 in whole numbers. Five cells cover 35 pixels, so one pixel row at the top and one
    // column at the right are left over.
    const int cell = 7;
    for (int c = 0; c < 5; ++c)
        for (int r = 0; r < 3; ++r) {
            // A cell is white when the code of its own digit or of the digit in the mirrored
            // column is even, which makes the pattern symmetric. Column 0, row 1 reads digits 1
            // and 13, as does column 4, row 1; column 2 mirrors itself. The highest index is 14,
            // well inside the 32 digits.
            const bool white = quint8(h[3 * c + r]) % 2 == 0 || quint8(h[3 * (4 - c) + r]) % 2 == 0;
            // Row r counts from the bottom edge.
            const QColor px = img.pixelColor(c * cell + 3, 36 - r * cell - 4);
            QCOMPARE(px == QColor(Qt::white), white);
            if (!white)
                QCOMPARE(px.rgb(), bg.rgb());
        }
    // The upper two fifths keep the background.
    QCOMPARE(img.pixelColor(3, 3).rgb(), bg.rgb());
    // The same in every call; size 4 is a plain colour.
    QCOMPARE(AvatarService::generateAvatar(email, 36), img);
    // By the same division a side of 4 gives cells of 0 pixels, so only the background is left.
    const QImage tiny = AvatarService::generateAvatar(email, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            QCOMPARE(tiny.pixelColor(x, y).rgb(), bg.rgb());
}

void TestAvatars::sourcesAndDisk()
{
    Rig rig;
    QTemporaryDir dir;
    {
        // The inner block ends this service before the second one is made, so what the second one
        // knows can come only from the files.
        auto s = rig.service(dir.path());
        QCOMPARE(load(*s, QStringLiteral("has@gravatar.example"), 36).pixelColor(2, 2), QColor(Qt::red));
        QCOMPARE(load(*s, QStringLiteral("who@png.example"), 36).pixelColor(2, 2), QColor(Qt::green));
        // 404 and text/html: the pattern, written to disk.
        const QImage pattern = load(*s, QStringLiteral("who@html.example"), 36);
        QCOMPARE(pattern, AvatarService::generateAvatar(QStringLiteral("who@html.example"), 36));
        // The image can be handed over before its file is written, so the file is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(s->diskPath(QStringLiteral("who@html.example"), 36)), 5000);
        // 2 MiB is no image we take.
        QCOMPARE(load(*s, QStringLiteral("who@big.example"), 36),
                 AvatarService::generateAvatar(QStringLiteral("who@big.example"), 36));
        // Case and blanks: the Gravatar hash of the trimmed lower-case address.
        rig.server.clearRequests();
        // The key is case-sensitive, so the picture loaded above does not answer this spelling and
        // a request goes out. The list was cleared just before, so the path found belongs to this
        // load.
        load(*s, QStringLiteral(" Has@Gravatar.example "), 36);
        QVERIFY(rig.paths().contains(QStringLiteral("/avatar/") +
                                     AvatarService::md5Hex(QStringLiteral("has@gravatar.example"))));
        QFileInfo file(s->diskPath(QStringLiteral("has@gravatar.example"), 36));
        QTRY_VERIFY_WITH_TIMEOUT(file.exists(), 5000);
        // None of the three bits may be set: the file tells whom its owner corresponds with, so
        // group and others cannot read it, and it is not executable.
        QCOMPARE(QFile(file.filePath()).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOwner),
                 QFileDevice::Permissions());
    }
    // A second run reads the disk: no request.
    rig.server.clearRequests();
    auto again = rig.service(dir.path());
    QCOMPARE(load(*again, QStringLiteral("has@gravatar.example"), 36).pixelColor(2, 2), QColor(Qt::red));
    // The fallback pattern is remembered too: a sender without a picture is not looked up again in
    // the next run.
    load(*again, QStringLiteral("who@html.example"), 36);
    QCOMPARE(rig.paths(), QStringList());
}

void TestAvatars::privacyAndRefusedDomains()
{
    Rig rig;
    QTemporaryDir dir;
    auto s = rig.service(dir.path());
    // The caller's own flag is off here, while the service itself would allow the network.
    load(*s, QStringLiteral("has@gravatar.example"), 36, false);
    QCOMPARE(rig.paths(), QStringList());
    // The opposite case: the caller allows the network and the service's networkBlocked callback
    // refuses. Its own directory and 50 different addresses keep stored answers from hiding a
    // request.
    auto blocked = rig.service(dir.path() + QStringLiteral("/b"), true);
    for (int i = 0; i < 50; ++i)
        load(*blocked, QStringLiteral("m%1@png.example").arg(i), 36);
    QCOMPARE(rig.paths(), QStringList());
    // A domain that is no host name is never asked for a logo.
    load(*s, QStringLiteral("a@x.com/../v1?k="), 36);
    // Only the logo lookup is ruled out; the avatar request carries just a hash and may still be
    // sent.
    for (const QString &p : rig.paths())
        QVERIFY(!p.startsWith(QLatin1String("/logo")));
}

void TestAvatars::sharedLookupsAndTransportErrors()
{
    Rig rig;
    QTemporaryDir dir;
    auto s = rig.service(dir.path());
    QObject context;
    int answers = 0;
    // Both calls are made before the event loop runs again, so the second finds the first still
    // under way. Each callback must be answered, yet the server may see one request only.
    for (int i = 0; i < 2; ++i)
        s->loadAvatar(QStringLiteral("has@gravatar.example"), 44, true, &context, [&](const QImage &) { ++answers; });
    QTRY_COMPARE_WITH_TIMEOUT(answers, 2, 10000);
    QCOMPARE(rig.paths().size(), 1);
    // A stalled logo: the pattern for this run, no file.
    const QImage img = load(*s, QStringLiteral("who@stall.example"), 36);
    // The service gives up after 400 ms, well inside the 10 seconds load() waits, and falls back
    // to the pattern.
    QCOMPARE(img, AvatarService::generateAvatar(QStringLiteral("who@stall.example"), 36));
    QCoreApplication::processEvents();
    // Unlike the 404 above, a timeout says nothing about whether the sender has a picture, so no
    // file may be left for a later run to take as the answer.
    QVERIFY(!QFile::exists(s->diskPath(QStringLiteral("who@stall.example"), 36)));
}

void TestAvatars::initials_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("initials");
    QTest::newRow("empty") << ""
                           << "??";
    QTest::newRow("at first") << "@x"
                              << "??";
    QTest::newRow("one letter") << "a@x"
                                << "A";
    // An e followed by a combining accent counts as one letter: the initials are two visible
    // characters, here three code units.
    QTest::newRow("decomposed") << QStringLiteral("e\u0301li@x") << QStringLiteral("E\u0301L");
    // Without an @ the whole text is used as the name.
    QTest::newRow("no at") << "bob"
                           << "BO";
}

void TestAvatars::initials()
{
    QFETCH(QString, email);
    QFETCH(QString, initials);
    QCOMPARE(EmailAvatarView::initials(email), initials);
    // The colour must depend on the address alone, so that a sender keeps it from call to call.
    QCOMPARE(EmailAvatarView::discColor(email), EmailAvatarView::discColor(email));
}

void TestAvatars::viewSizeAndReuse()
{
    Rig rig;
    QTemporaryDir dir;
    auto s = rig.service(dir.path());
    // The fractional size is cut down, not rounded: 36.7 becomes 36, and that is also the size
    // sent to the server below.
    EmailAvatarView view(QStringLiteral("has@gravatar.example"), 36.7, true, nullptr, s.get());
    QCOMPARE(view.requestedSize(), 36);
    QSignalSpy changed(&view, &EmailAvatarView::imageChanged);
    view.show();
    QTRY_VERIFY_WITH_TIMEOUT(!view.image().isNull(), 10000);
    QCOMPARE(rig.server.requests().constFirst().query.queryItemValue(QStringLiteral("s")), QStringLiteral("36"));
    // A reused view never shows the previous sender's picture.
    view.setEmail(QStringLiteral("who@html.example"));
    // Checked before the event loop runs again, so the old picture has to be dropped within
    // setEmail() itself and not when the new one arrives.
    QVERIFY(view.image().isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!view.image().isNull(), 10000);
    QCOMPARE(view.image(), AvatarService::generateAvatar(QStringLiteral("who@html.example"), 36));
}

ORVELLE_TEST(TestAvatars)
#include "test_avatars.moc"
