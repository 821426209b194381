/*
 * Encodes an image in memory and puts it on disk in one replacing step, with helpers that pick a
 * free file name and a fitted size. save asks targetSize for the pixel size, scales if it differs,
 * encodes through QImage or QImageWriter, then commits through QSaveFile. Errors come back as text
 * and an empty string means success. A caller can choose the name with uniqueFileName before save
 * and show the result with reveal after it.
 */
#include "ui/app/image_saver.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QUrl>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvelle::ui {

QString ImageSaver::fileSaveFailed()
{
    return QStringLiteral("文件保存失败");
}

QString ImageSaver::fileExtension(ImageFormat format)
{
    return format == ImageFormat::png ? QStringLiteral("png") : QStringLiteral("jpg");
}

QString ImageSaver::rawValue(ImageFormat format)
{
    return format == ImageFormat::png ? QStringLiteral("PNG") : QStringLiteral("JPEG");
}

std::optional<ImageFormat> ImageSaver::fromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive, so the extension "png" gives nullopt.
    if (raw == QLatin1String("PNG"))
        return ImageFormat::png;
    if (raw == QLatin1String("JPEG"))
        return ImageFormat::jpg;
    return std::nullopt;
}

QString ImageSaver::uniqueFileName(const QString &dir, const QString &baseName, const QString &extension)
{
    if (baseName.isEmpty() || baseName.contains(QLatin1Char('/')) || baseName.contains(QLatin1String("..")) ||
        extension.contains(QLatin1Char('/')) || extension.contains(QLatin1String("..")))
        return {};
    const QDir folder(dir);
    QString candidate = baseName + QLatin1Char('.') + extension;
    for (int n = 1;; ++n) {
        // Any entry counts, a folder or a dangling link included.
        struct stat st {};
        // Any lstat failure ends the search, so a missing folder yields the first candidate
        // instead of an endless loop. With a.png and a_1.png taken, the result is a_2.png.
        if (::lstat(QFile::encodeName(folder.filePath(candidate)).constData(), &st) != 0)
            return candidate;
        candidate = baseName + QLatin1Char('_') + QString::number(n) + QLatin1Char('.') + extension;
    }
}

QSize ImageSaver::targetSize(const QSize &size, std::optional<int> maxWidth, std::optional<int> maxHeight)
{
    // Both limits are needed: with one of them unset the size stays as it is.
    if (!maxWidth || !maxHeight || size.isEmpty())
        return size;
    const double w = size.width(), h = size.height(), a = w / h;
    const double W = *maxWidth, H = *maxHeight;
    double tw = 0, th = 0;
    if (w > h) {
        tw = W;
        th = W / a;
        // The longer side is fitted first and corrected if the other still overflows: 4000×3000
        // into 1000×500 gives 1000×750, too tall, so it becomes 667×500.
        if (th > H) {
            th = H;
            tw = a * H;
        }
    } else {
        th = H;
        tw = a * H;
        if (tw > W) {
            tw = W;
            th = W / a;
        }
    }
    // 800×600 into 1000×1000 works out at 1000×750, larger than the source, so the source size is
    // kept.
    if (tw >= w && th >= h)
        return size;
    // A thin image could round to zero pixels: 5000×2 into 100×100 gives a height of 0.04, raised
    // to 1.
    return QSize(std::max(1, int(std::lround(tw))), std::max(1, int(std::lround(th))));
}

QString ImageSaver::save(const QImage &image, const QString &path, ImageFormat format, std::optional<int> maxWidth,
                         std::optional<int> maxHeight, double quality, bool useWriter)
{
    if (image.isNull() || path.isEmpty())
        return fileSaveFailed();
    const QFileInfo target(path);
    if (target.fileName().isEmpty() || target.fileName() == QLatin1String("..") ||
        target.fileName() == QLatin1String("."))
        return fileSaveFailed();

    QImage out = image;
    const QSize size = targetSize(image.size(), maxWidth, maxHeight);
    if (size != image.size())
        out = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    // Encoding to memory first means an encoder failure returns before the destination is touched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const QByteArray type = format == ImageFormat::png ? "png" : "jpeg";
    if (useWriter) {
        if (format == ImageFormat::png && out.colorSpace().isValid() && out.colorSpace() != QColorSpace::SRgb)
            out.convertToColorSpace(QColorSpace::SRgb);
        QImageWriter writer(&buffer, type);
        // 0.8 becomes 80; 1.5 would be 150 and is held at 100.
        if (format == ImageFormat::jpg)
            writer.setQuality(std::clamp(int(std::lround(quality * 100)), 0, 100));
        if (!writer.write(out))
            return fileSaveFailed();
    } else {
        if (!out.save(&buffer, type.constData(), format == ImageFormat::jpg ? 90 : -1))
            return fileSaveFailed();
    }
    buffer.close();

    // A link at the destination is replaced by the new file, never written through.
    struct stat st {};
    // QSaveFile follows a link to its target, so the link has to go before the file is opened.
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(native.constData()) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Images are data: no execute bits, whatever an older file at the path had.
    if (::fchmod(file.handle(), 0644) != 0)
        return QString::fromLocal8Bit(strerror(errno));
    // commit renames the temporary file over the path; after a short write it is not reached and
    // the temporary file is discarded.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return file.errorString();
    return {};
}

void ImageSaver::reveal(const QString &path)
{
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString()} << QString();
    // Blocks for up to 5 seconds. An error reply or a timeout falls back to opening the folder.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace orvelle::ui
