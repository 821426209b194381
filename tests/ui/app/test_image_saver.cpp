// Writing images: the fitted size, free file names, the two encoder paths and the destination file.
#include "test_registry.h"
#include "ui/app/app_resources.h"
#include "ui/app/image_saver.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace orvelle::ui;

namespace {
// Makes the same patterned image on each run. The colours change from pixel to pixel, for example
// red 70, green 65 and blue 45 at (10, 5), which gives the JPEG encoder detail that depends on the
// quality.
QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, ((x + y) * 3) % 256));
    return image;
}
// An unreadable file and an empty one both give an empty array, so callers must rule that out
// before they compare contents.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestImageSaver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<QSize>("expected");
        // The smaller of the two ratios decides. Here 1000/4000 is 0.25 and 1000/3000 is 0.33, so
        // both sides are scaled by 0.25.
        QTest::newRow("landscape") << QSize(4000, 3000) << 1000 << 1000 << QSize(1000, 750);
        QTest::newRow("portrait") << QSize(3000, 4000) << 1000 << 1000 << QSize(750, 1000);
        // The ratios are 0.25 for the width and 0.2 for the height; 0.2 wins and gives 800 by 200.
        QTest::newRow("wide, height bound") << QSize(4000, 1000) << 1000 << 200 << QSize(800, 200);
        QTest::newRow("never enlarged") << QSize(800, 600) << 1000 << 1000 << QSize(800, 600);
        // A single limit has no effect: the width stays at 4000 although the limit is 1000. Both
        // must be given for the image to shrink.
        QTest::newRow("width only") << QSize(4000, 3000) << 1000 << -1 << QSize(4000, 3000);
        QTest::newRow("height only") << QSize(4000, 3000) << -1 << 1000 << QSize(4000, 3000);
    }
    void sizes()
    {
        QFETCH(QSize, size);
        QFETCH(int, maxWidth);
        QFETCH(int, maxHeight);
        QFETCH(QSize, expected);
        // The table uses -1 for a limit that is not given, since its columns are plain ints.
        const auto w = maxWidth < 0 ? std::nullopt : std::optional<int>(maxWidth);
        const auto h = maxHeight < 0 ? std::nullopt : std::optional<int>(maxHeight);
        QCOMPARE(ImageSaver::targetSize(size, w, h), expected);
    }

    void savedAtFittedSize()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.png"));
        // Success is an empty error string. The factor is 100/400, which makes 300 rows into 75;
        // the size is then read from the written file, not from memory.
        QCOMPARE(ImageSaver::save(picture(400, 300), path, ImageFormat::png, 100, 100), QString());
        QCOMPARE(QImageReader(path).size(), QSize(100, 75));
    }

    void uniqueNames()
    {
        QTemporaryDir dir;
        QCOMPARE(ImageSaver::uniqueFileName(dir.path(), QStringLiteral("photo"), QStringLiteral("png")),
                 QStringLiteral("photo.png"));
        // The temporary QFile closes at the end of the statement and leaves an empty file. A taken
        // "photo_1.png" does not matter while the plain name is still free.
        QFile(dir.filePath(QStringLiteral("photo_1.png"))).open(QIODevice::WriteOnly);
        QCOMPARE(ImageSaver::uniqueFileName(dir.path(), QStringLiteral("photo"), QStringLiteral("png")),
                 QStringLiteral("photo.png"));
        // A directory blocks a name just as a file does. With "photo.png" and "photo_1.png" both
        // taken, the next free number is 2.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photo.png")));
        QCOMPARE(ImageSaver::uniqueFileName(dir.path(), QStringLiteral("photo"), QStringLiteral("png")),
                 QStringLiteral("photo_2.png"));
        // A base name with a path separator could lead out of the directory, so the answer is an
        // empty name.
        QCOMPARE(ImageSaver::uniqueFileName(dir.path(), QStringLiteral("../photo"), QStringLiteral("png")), QString());
        QCOMPARE(ImageSaver::uniqueFileName(dir.path(), QStringLiteral("a/b"), QStringLiteral("png")), QString());
    }

    void jpegQualityPaths()
    {
        QTemporaryDir dir;
        const QImage image = picture(64, 48);
        const auto write = [&](const QString &name, double quality, bool writer) {
            const QString path = dir.filePath(name);
            const QString error =
                ImageSaver::save(image, path, ImageFormat::jpg, std::nullopt, std::nullopt, quality, writer);
            // A failed save gives empty bytes. Two failures would compare as equal, which is why
            // low is checked for content before the comparison.
            return error.isEmpty() ? readAll(path) : QByteArray();
        };
        const QByteArray low = write(QStringLiteral("low.jpg"), 0.3, false);
        const QByteArray high = write(QStringLiteral("high.jpg"), 0.95, false);
        QVERIFY(!low.isEmpty());
        // Without the writer flag the quality has no influence, so 0.3 and 0.95 give identical
        // bytes. With the flag set, the same two values must give different files.
        QCOMPARE(low, high);
        const QByteArray writerLow = write(QStringLiteral("wlow.jpg"), 0.3, true);
        const QByteArray writerHigh = write(QStringLiteral("whigh.jpg"), 0.95, true);
        QVERIFY(!writerLow.isEmpty());
        QVERIFY(writerLow != writerHigh);
    }

    void destinationIsReplacedNotFollowed()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
        f.close();
        const QString path = dir.filePath(QStringLiteral("image.png"));
        // The destination is a link to another file. Writing through it would overwrite "keep", so
        // the save has to put a regular file in the place of the link.
        QVERIFY(QFile::link(victim, path));
        QCOMPARE(ImageSaver::save(picture(8, 8), path, ImageFormat::png), QString());
        QCOMPARE(readAll(victim), QByteArray("keep"));
        QVERIFY(!QFileInfo(path).isSymLink());

        // An older executable file keeps no execute bit.
        const QString exec = dir.filePath(QStringLiteral("exec.png"));
        QFile e(exec);
        QVERIFY(e.open(QIODevice::WriteOnly));
        e.close();
        QVERIFY(QFile::setPermissions(exec, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(ImageSaver::save(picture(8, 8), exec, ImageFormat::png), QString());
        QVERIFY(!(QFile::permissions(exec) & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
    }

    void walkingFramesResolve()
    {
        for (int i = 0; i < 16; ++i) {
            const QString name = penguinWalkFrameName(i);
            // The number is padded to two digits: frame 3 ends in "03", frame 12 in "12".
            QCOMPARE(name, QStringLiteral("PenguinWalkAbout%1").arg(i, 2, 10, QLatin1Char('0')));
            const QString path = assetImagePath(name);
            QVERIFY2(!path.isEmpty(), qPrintable(name));
            // Finding a path is not enough; the image must also decode.
            QVERIFY(!QImage(path).isNull());
        }
        // The frames run from 0 to 15, so 16 has no image. A name that climbs out of the asset
        // directory has no path either.
        QCOMPARE(assetImagePath(penguinWalkFrameName(16)), QString());
        QCOMPARE(assetImagePath(QStringLiteral("../orvelle")), QString());
    }

    void formats()
    {
        QCOMPARE(ImageSaver::fromRawValue(QStringLiteral("JPEG")), std::optional(ImageFormat::jpg));
        QCOMPARE(ImageSaver::fromRawValue(QStringLiteral("PNG")), std::optional(ImageFormat::png));
        // The stored names are matched with their case, so "jpeg" is unknown while "JPEG" is
        // accepted; the file extension is a separate, lower-case text.
        QVERIFY(!ImageSaver::fromRawValue(QStringLiteral("jpeg")));
        QCOMPARE(ImageSaver::fileExtension(ImageFormat::jpg), QStringLiteral("jpg"));
        QCOMPARE(ImageSaver::save(QImage(), QStringLiteral("/nonexistent/x.png"), ImageFormat::png),
                 ImageSaver::fileSaveFailed());
    }
};

ORVELLE_TEST(TestImageSaver)
#include "test_image_saver.moc"
