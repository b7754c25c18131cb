/*
 * Bounded image decoding and encoding, blob-name checks and guarded file access. The three
 * decoding entry points wrap their input in one source type and share a single path: read the
 * declared size, refuse it if too large, then decode already reduced. That path may open the
 * source twice, once for Qt's reader and once for the PNG row scaler, so a source must be able to
 * start again from its beginning. Encoders and readers report failure through an empty optional or
 * a null image, not an exception.
 */
#include "media/MediaFiles.h"

#include "core/Paths.h"
#include "media/PNGRowScaler.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace MediaFiles {

namespace {

// Where the bytes of one image come from; a QImageReader reads once, so every pass opens a new one.
struct ImageSource {
    const QByteArray* bytes = nullptr;
    QString path;
    QIODevice* device = nullptr; // an already opened file, read from its start

    // The buffer belongs to the caller because the reader keeps only a pointer to it: it has to
    // stay alive until the last read. A device wins over bytes, and bytes over the path.
    bool open(QImageReader& reader, QBuffer& buffer) const {
        if (device) {
            if (!device->seek(0))
                return false;
            reader.setDevice(device);
        } else if (bytes) {
            buffer.setData(*bytes);
            if (!buffer.open(QIODevice::ReadOnly))
                return false;
            reader.setDevice(&buffer);
        } else {
            reader.setFileName(path);
        }
        // The content decides the format, so a file whose suffix is wrong or missing still
        // decodes.
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        return true;
    }

    // Nothing when the bytes are not a PNG the row scaler takes; they are then read as before.
    std::optional<QImage> readScaledPNG(QSize target) const {
        if (device)
            return device->seek(0) ? PNGRowScaler::read(device, target) : std::nullopt;
        if (bytes) {
            QBuffer buffer;
            buffer.setData(*bytes);
            return buffer.open(QIODevice::ReadOnly) ? PNGRowScaler::read(&buffer, target) : std::nullopt;
        }
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? PNGRowScaler::read(&file, target) : std::nullopt;
    }
};

// The longer side scaled to maxPixel, each side cut toward zero and at least 1.
QSize fittedSize(QSize size, int maxPixel) {
    // With maxPixel 960, 4000 × 3000 becomes 960 × 720, and 10000 × 5 becomes 960 × 1 because its
    // height would be cut to 0. The products are taken in 64 bits, as they can pass the range of
    // int.
    const qint64 longer = qMax(size.width(), size.height());
    if (longer <= maxPixel)
        return size;
    const int w = int(qint64(maxPixel) * size.width() / longer);
    const int h = int(qint64(maxPixel) * size.height() / longer);
    return QSize(qMax(1, w), qMax(1, h));
}

QImage downsampled(const ImageSource& source, int maxPixel) {
    configureDecoder();
    QImageReader reader;
    QBuffer buffer;
    if (!source.open(reader, buffer))
        return {};
    // This comes from the header, before any pixel is decoded and before rotation. A quarter turn
    // only swaps the sides, so the bound on the longer one holds either way.
    const QSize declared = reader.size();
    if (!acceptableSize(declared))
        return {};
    const QSize target = fittedSize(declared, maxPixel);
    // A PNG (every stored image is one) is scaled row by row as it is read: Qt would decode it whole first.
    if (target != declared && reader.format() == "png" &&
        reader.transformation() == QImageIOHandler::TransformationNone) {
        // An empty optional falls through to Qt, but a null image is returned as it is: a broken
        // PNG is not decoded a second time. The scaler applies no orientation, hence the
        // transformation test above.
        if (std::optional<QImage> scaled = source.readScaledPNG(target))
            return *scaled;
    }
    if (target != declared)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A decoder that ignores the scaled size (or reports a different size than it decodes) still
    // must not hand back more than was asked for.
    if (qMax(image.width(), image.height()) > maxPixel)
        image = downscaled(image, maxPixel);
    return image;
}

// Qt's PNG quality picks the zlib level.
constexpr int thumbnailPNGQuality = 50;

// A quality of -1 leaves the choice to Qt's default.
std::optional<QByteArray> encodePNGWithQuality(const QImage& image, int quality) {
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    writer.setQuality(quality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

QString errnoText(int error) {
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("unknown error");
}

} // namespace

void configureDecoder() {
    // The limit is global to the process, so it is set once even when several threads start
    // decoding together.
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(decoderAllocationLimitMiB); });
}

bool isSafeBlobName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains('/') || name.contains('\\') || name.contains(QChar(0)))
        return false;
    // The limit counts encoded bytes, not characters: 121 letters "é" take 242 bytes and are
    // refused.
    return name.toUtf8().size() <= 240;
}

QString pixelSizeText(QSize size) {
    return QStringLiteral("%1 \u00D7 %2").arg(size.width()).arg(size.height());
}

bool acceptableSize(QSize size) {
    if (!size.isValid() || size.width() < 1 || size.height() < 1)
        return false;
    // Multiplied as 64-bit values, since 100000 × 100000 would overflow int. Exactly 10000 × 10000
    // still passes.
    return qint64(size.width()) * qint64(size.height()) <= maxImagePixels;
}

QImage downsampledImage(const QByteArray& bytes, int maxPixel) {
    return downsampled(ImageSource{&bytes, {}}, maxPixel);
}

QImage downsampledImageDevice(QIODevice* device, int maxPixel) {
    return downsampled(ImageSource{nullptr, QString(), device}, maxPixel);
}

QImage downsampledImageFile(const QString& path, int maxPixel) {
    return downsampled(ImageSource{nullptr, path}, maxPixel);
}

std::optional<QByteArray> encodePNG(const QImage& image) {
    return encodePNGWithQuality(image, -1);
}

std::optional<QByteArray> encodeThumbnail(const QImage& image) {
    return encodePNGWithQuality(image, thumbnailPNGQuality);
}

QImage downscaled(const QImage& image, int maxPixel) {
    if (image.isNull() || maxPixel < 1)
        return {};
    const QSize target = fittedSize(image.size(), maxPixel);
    if (target == image.size())
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool writeFile(const QString& path, const QByteArray& data, QString* message) {
    // Cleared first so that a failure which sets no errno is reported as unknown, not with a stale
    // reason.
    errno = 0;
    if (Paths::writeFileAtomically(path, data))
        return true;
    // Saved before the message is built, as the calls made for that may change errno.
    const int error = errno;
    if (message)
        *message = QStringLiteral("Could not write %1: %2").arg(QFileInfo(path).fileName(), errnoText(error));
    return false;
}

QString joined(const QString& dir, const QString& name) {
    return QDir(dir).filePath(name);
}

bool isRichTextName(const QString& name) {
    return QFileInfo(name).suffix().compare(QStringLiteral("rtf"), Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> readContainedFile(const QString& folder, const QString& name, qint64 maxBytes) {
    if (folder.isEmpty() || !isSafeBlobName(name))
        return std::nullopt;
    const QByteArray path = QFile::encodeName(joined(folder, name));
    // O_NOFOLLOW covers only the last component; links within the folder's own path are still
    // followed. O_NONBLOCK keeps the open from waiting for a FIFO's writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    struct stat info {};
    // The checks use the open descriptor, so they hold for the very file that is read even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxBytes) {
        QByteArray out(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        // One read may return less than asked for. A file that shrank ends the loop early and
        // gives nothing, growth past the measured size is ignored, and an empty file gives an
        // empty array, not an absent one.
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, size_t(out.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        if (done == out.size())
            bytes = std::move(out);
    }
    ::close(fd);
    return bytes;
}

} // namespace MediaFiles
