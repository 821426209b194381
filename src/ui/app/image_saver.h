#pragma once
// ImageSaver: writes an image as PNG or JPEG, shrunk to fit a box when asked, under a file name that
// does not collide, and shows a saved file in the file manager. Stateless; any thread but reveal
// (main thread).
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvelle::ui {

enum class ImageFormat { png, jpg };

class ImageSaver
{
public:
    // "文件保存失败"
    static QString fileSaveFailed();

    static QString fileExtension(ImageFormat format); // "png", "jpg"
    static QString rawValue(ImageFormat format);      // "PNG", "JPEG"
    static std::optional<ImageFormat> fromRawValue(const QString &raw);

    // base.ext, else base_1.ext, base_2.ext, ...: the first name nothing in dir has. Empty for a base
    // name holding "/" or "..", which would leave the folder.
    static QString uniqueFileName(const QString &dir, const QString &baseName, const QString &extension);
    // The size the image is written at: fitted into maxWidth × maxHeight, never enlarged.
    static QSize targetSize(const QSize &size, std::optional<int> maxWidth, std::optional<int> maxHeight);

    // Writes the image; empty on success, else the error. The bitmap path writes JPEG at a fixed
    // quality of 90; the writer path uses quality × 100 and converts PNG to sRGB for sharing. The
    // file replaces whatever is at the path (a symbolic link is replaced, not followed) and carries
    // no execute bits.
    static QString save(const QImage &image, const QString &path, ImageFormat format,
                        std::optional<int> maxWidth = std::nullopt, std::optional<int> maxHeight = std::nullopt,
                        double quality = 0.8, bool useWriter = false);

    // Shows the file selected in the desktop's file manager, else opens its folder.
    static void reveal(const QString &path);
};

} // namespace orvelle::ui
