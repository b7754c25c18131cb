/*
 * Turns copied images, rich text, HTML and files into blobs and PNG thumbnails on disk, and serves
 * decoded thumbnails back. Storing code checks byte count and blob name first, then checks or
 * converts the content, and writes the blob before the thumbnail that shares its name in a second
 * directory. Loading tries the memory cache, then the thumbnail file, then the blob, and queues a
 * background job when an image or link clip lacks its thumbnail file. Image decoding is bounded by
 * the declared pixel count and by a process-wide allocation limit that configureDecoder sets
 * beforehand. The memory cache is shared between threads and guarded by its own mutex.
 */
#include "capture/Thumbnailer.h"

#include "core/Paths.h"
#include "core/UnicodeText.h"
#include "core/text/HtmlReader.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPixmap>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace Thumbnailer {

namespace {

// Where the bytes of one image come from; a QImageReader reads once, so every pass opens a new one.
struct ImageSource {
    // Not owned: the array must outlive this source. When it is null, path is used instead.
    const QByteArray* bytes = nullptr;
    QString path;

    // The caller supplies the buffer because the reader keeps only a pointer to it, so it must
    // live as long as the reader is in use. For a path, true does not mean the file exists; a
    // missing file shows up later as an invalid size or a null image.
    bool open(QImageReader& reader, QBuffer& buffer) const {
        if (bytes) {
            buffer.setData(*bytes);
            if (!buffer.open(QIODevice::ReadOnly))
                return false;
            reader.setDevice(&buffer);
        } else {
            reader.setFileName(path);
        }
        // The content decides the format, so a misleading file extension does not matter.
        reader.setDecideFormatFromContent(true);
        // Rotation is applied by read(), while size() still reports the unrotated size. A quarter
        // turn swaps the sides but changes neither the longer side nor the pixel count, so the
        // checks on the declared size still hold.
        reader.setAutoTransform(true);
        return true;
    }
};

// The declared size, checked against the pixel bound before any decoding.
bool acceptableSize(QSize size) {
    // A format whose handler cannot report a size yields an invalid QSize and is refused here.
    if (!size.isValid() || size.width() < 1 || size.height() < 1)
        return false;
    // The product needs 64 bits: 50000 x 50000 is 2,500,000,000, which overflows a 32-bit int.
    return qint64(size.width()) * qint64(size.height()) <= maxImagePixels;
}

// The longer side scaled to maxPixel, each side cut toward zero and at least 1.
QSize fittedSize(QSize size, int maxPixel) {
    // With maxPixel 320, 4000 x 3000 becomes 320 x 240. A 10000 x 10 strip gives a height of 320 *
    // 10 / 10000 = 0, which is raised to 1 because an image with an empty side is null. A size
    // that already fits comes back unchanged, and callers compare against it to learn whether
    // scaling is needed.
    const qint64 longer = qMax(size.width(), size.height());
    if (longer <= maxPixel)
        return size;
    const int w = int(qint64(maxPixel) * size.width() / longer);
    const int h = int(qint64(maxPixel) * size.height() / longer);
    return QSize(qMax(1, w), qMax(1, h));
}

// Image 0 of the source, upright, its longer side at most maxPixel (never enlarged).
QImage downsampledImage(const ImageSource& source, int maxPixel) {
    configureDecoder();
    QImageReader reader;
    QBuffer buffer;
    if (!source.open(reader, buffer))
        return {};
    const QSize declared = reader.size();
    if (!acceptableSize(declared))
        return {};
    const QSize target = fittedSize(declared, maxPixel);
    // Scaling inside the reader lets some handlers, such as JPEG, decode at a reduced size rather
    // than build the full image first.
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

// Qt's PNG quality picks the zlib level; thumbnails are remade at will, so they favour speed over size.
constexpr int thumbnailPNGQuality = 50;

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

// A null image gives nullopt, so callers can pass the result of a failed decode straight in.
std::optional<QByteArray> encodeThumbnail(const QImage& image) {
    return encodePNGWithQuality(image, thumbnailPNGQuality);
}

// Zero means that no call recorded a reason; strerror(0) would describe success, which would be
// misleading in a failure message.
QString errnoText(int error) {
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("unknown error");
}

// Atomic write; on failure the message names the file and the system's reason.
bool writeFile(const QString& path, const QByteArray& data, QString* message) {
    // Cleared first so that a value left by some earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    if (Paths::writeFileAtomically(path, data))
        return true;
    // Saved at once, because building the message may itself change errno.
    const int error = errno;
    // The two-argument arg() fills both places in one pass, so a file name that contains "%2" is
    // not itself substituted.
    if (message)
        *message = QStringLiteral("Could not write %1: %2").arg(QFileInfo(path).fileName(), errnoText(error));
    return false;
}

// filePath returns an absolute name unchanged and does not resolve "..", so blob names have to
// pass isSafeBlobName before they get here.
QString joined(const QString& dir, const QString& name) {
    return QDir(dir).filePath(name);
}

// Makes "/a/thumbs/" and "/a/thumbs" the same text, so both lead to the same cache key. Symbolic
// links are not resolved.
QString cleanDir(const QString& dir) {
    return QDir::cleanPath(dir);
}

// The process-wide cache of decoded images: least recently used entries leave first once the count or
// the total cost passes its limit.
class ImageCache {
public:
    // A hit also marks the entry as most recently used, which is why even a lookup needs the lock.
    // The returned QImage shares its pixels with the entry and stays valid after the entry is
    // evicted; a miss gives a null image.
    QImage find(const QString& key) {
        std::lock_guard guard(lock);
        auto it = entries.find(key);
        if (it == entries.end())
            return {};
        it->lastUse = ++clock;
        return it->image;
    }

    void insert(const QString& key, const QImage& image, qint64 cost) {
        std::lock_guard guard(lock);
        auto it = entries.find(key);
        if (it != entries.end()) {
            // The old cost must come off before the replacement is added, or the total would count
            // the key twice and evict too early.
            totalCost -= it->cost;
            entries.erase(it);
        }
        entries.insert(key, Entry{image, cost, ++clock});
        totalCost += cost;
        // Each round scans all entries for the smallest lastUse, which is affordable because the
        // count is limited. The new entry has the highest lastUse and so leaves last; an image
        // that alone exceeds the cost limit empties the cache and is then dropped itself, while
        // the caller still holds its copy.
        while (!entries.isEmpty() && (entries.size() > cacheCountLimit || totalCost > cacheCostLimit)) {
            auto oldest = entries.begin();
            for (auto e = entries.begin(); e != entries.end(); ++e) {
                if (e->lastUse < oldest->lastUse)
                    oldest = e;
            }
            totalCost -= oldest->cost;
            entries.erase(oldest);
        }
    }

    void remove(const QString& key) {
        std::lock_guard guard(lock);
        auto it = entries.find(key);
        if (it == entries.end())
            return;
        totalCost -= it->cost;
        entries.erase(it);
    }

private:
    struct Entry {
        QImage image;
        qint64 cost = 1;
        // Value of clock at the last insert or hit; the smallest one is evicted first.
        quint64 lastUse = 0;
    };
    std::mutex lock;
    QHash<QString, Entry> entries;
    // Always the sum of the costs in entries, so each insertion or removal must adjust it under
    // the lock.
    qint64 totalCost = 0;
    // A counter, not a time: it advances on each insert and hit under the lock, so no two entries
    // share a value and the order of use is unambiguous.
    quint64 clock = 0;
};

ImageCache& memoryCache() {
    static ImageCache cache;
    return cache;
}

// Counts four bytes per pixel whatever the real format: 320 x 240 costs 307,200. Widening the
// width first keeps the product from overflowing int.
qint64 imageCost(const QImage& image) {
    return qMax<qint64>(1, qint64(image.width()) * image.height() * 4);
}

// Keeps rich text blobs, which share the directory with images, away from the image decoder.
bool isRichTextName(const QString& name) {
    return QFileInfo(name).suffix().compare(QStringLiteral("rtf"), Qt::CaseInsensitive) == 0;
}

// What a worker thread finds for a file thumbnail before the icon step.
struct FileLook {
    bool exists = false;
    bool isDir = false;
    // Stays null for directories and for files without a usable picture, which is the signal for
    // the icon step.
    QImage image;
    QString path;
};

int fileThumbnailPixels() {
    return fileThumbnailPoints * fileThumbnailScale;
}

QString thumbnailCacheRoot() {
    // Following the XDG convention, a relative XDG_CACHE_HOME is ignored and ~/.cache is used.
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) ? xdg : QDir::homePath() + "/.cache";
    return base + QStringLiteral("/thumbnails");
}

// A thumbnail another program left in the freedesktop cache, if it is still current for the file.
QImage cachedFreedesktopThumbnail(const QFileInfo& info) {
    const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex());
    const QString root = thumbnailCacheRoot();
    // Largest first: the wanted 320 px lie between "large" (256) and "x-large" (512).
    for (const char* size : {"x-large", "xx-large", "large", "normal"}) {
        const QString path = root + '/' + QLatin1String(size) + '/' + hash + QStringLiteral(".png");
        if (!QFileInfo::exists(path))
            continue;
        configureDecoder();
        QImageReader reader(path, "png");
        if (!acceptableSize(reader.size()))
            continue;
        const QImage image = reader.read();
        if (image.isNull())
            continue;
        // Read from the decoded image: QImageReader::text() cuts keys at the first colon.
        const QString mtime = image.text(QStringLiteral("Thumb::MTime"));
        // Thumb::MTime holds whole seconds, hence the comparison in seconds. A thumbnail without
        // the entry is accepted, while unreadable text parses as 0 and normally counts as stale.
        if (!mtime.isEmpty() && mtime.toLongLong() != info.lastModified().toSecsSinceEpoch())
            continue; // stale: the file changed after the thumbnail was made
        // Only ever shrinks, so a hit in a smaller size class is returned at its own size.
        return downscaled(image, fileThumbnailPixels());
    }
    return {};
}

// Runs on a pool thread and therefore stays with QImage, leaving icons to fileTypeIcon. A missing
// file or a directory returns early with a null image.
FileLook lookAtFile(const QString& path) {
    FileLook look;
    look.path = path;
    const QFileInfo info(path);
    look.exists = info.exists();
    if (!look.exists)
        return look;
    look.isDir = info.isDir();
    if (look.isDir)
        return look;
    {
        configureDecoder();
        QImageReader probe(path);
        probe.setDecideFormatFromContent(true);
        // canRead looks at the content, so ordinary documents skip the decode and go straight to
        // the freedesktop lookup. That lookup also serves pictures that downsampledImage refused
        // or could not decode.
        if (probe.canRead())
            look.image = downsampledImage(ImageSource{nullptr, path}, fileThumbnailPixels());
    }
    if (look.image.isNull())
        look.image = cachedFreedesktopThumbnail(info);
    return look;
}

// The themed icon of the file's type. QIcon and QPixmap belong to the main thread.
QImage fileTypeIcon(const FileLook& look) {
    // QPixmap needs a QGuiApplication; under a plain QCoreApplication there is no icon to offer.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    QStringList names;
    if (look.isDir) {
        names << QStringLiteral("folder") << QStringLiteral("inode-directory");
    } else {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(look.path);
        // Ordered from specific to general, and the first name the theme can draw wins. A PDF, for
        // example, tries its own icon, then the generic document icon, then the two fixed
        // fallbacks.
        names << mime.iconName() << mime.genericIconName();
        names << QStringLiteral("text-x-generic") << QStringLiteral("application-octet-stream");
    }
    for (const QString& name : names) {
        if (name.isEmpty() || !QIcon::hasThemeIcon(name))
            continue;
        const QIcon icon = QIcon::fromTheme(name);
        // The size is in logical points and the second argument is the device pixel ratio, so the
        // request matches fileThumbnailPixels(). A theme without that size may supply a smaller
        // pixmap.
        const QPixmap pixmap = icon.pixmap(QSize(fileThumbnailPoints, fileThumbnailPoints), qreal(fileThumbnailScale));
        if (!pixmap.isNull())
            return pixmap.toImage();
    }
    return {};
}

} // namespace

// The limit is a static setting of QImageReader that covers the whole process, so it is set once,
// and decoding paths call this before they read.
void configureDecoder() {
    static std::once_flag once;
    std::call_once(once, [] { QImageReader::setAllocationLimit(decoderAllocationLimitMiB); });
}

// Accepts only a single path component, so that joining it to a directory cannot lead elsewhere.
// The length is counted in UTF-8 bytes: 80 characters of three bytes each make 240 and pass, 81
// make 243 and fail.
bool isSafeBlobName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains('/') || name.contains('\\') || name.contains(QChar(0)))
        return false;
    return name.toUtf8().size() <= 240;
}

QString pixelSizeText(QSize size) {
    return QStringLiteral("%1 \u00D7 %2").arg(size.width()).arg(size.height());
}

// The size is part of the key, so one blob can have several entries, and removal has to name each
// size. The same directory and size must be passed when loading and when removing.
QString cacheKey(const QString& thumbsDir, const QString& blobName, int maxPixel) {
    return cleanDir(thumbsDir) + '|' + blobName + '|' + QString::number(maxPixel);
}

std::optional<QByteArray> encodePNG(const QImage& image) {
    // A quality of -1 leaves the choice to Qt's default.
    return encodePNGWithQuality(image, -1);
}

QImage downscaled(const QImage& image, int maxPixel) {
    if (image.isNull() || maxPixel < 1)
        return {};
    const QSize target = fittedSize(image.size(), maxPixel);
    // An image that already fits is returned as it is, sharing its pixels, so nothing is enlarged
    // or resampled needlessly.
    if (target == image.size())
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

ImageIngest ingestImage(const QByteArray& data, const QString& uuid, const QString& blobsDir, const QString& thumbsDir,
                        const std::function<bool(const QString&)>& clipExists, const WriteFailure& onWriteFailure) {
    if (data.isEmpty() || data.size() > maxImageBytes)
        return ImageIngest::rejected();
    // The fingerprint covers the bytes as received, not the stored blob, so the same copy is
    // recognised again even when its blob was re-encoded. The duplicate check comes before any
    // decoding or writing; an empty clipExists skips it.
    const QString fingerprint = Fingerprint::data(data);
    if (clipExists && clipExists(fingerprint))
        return ImageIngest::duplicate(fingerprint);
    const auto stored = storeImage(data, uuid, fingerprint, blobsDir, thumbsDir, onWriteFailure);
    return stored ? ImageIngest::stored(*stored) : ImageIngest::rejected();
}

std::optional<StoredImage> storeImage(const QByteArray& data, const QString& uuid,
                                      const std::optional<QString>& fingerprint, const QString& blobsDir,
                                      const QString& thumbsDir, const WriteFailure& onWriteFailure) {
    if (data.isEmpty() || data.size() > maxImageBytes)
        return std::nullopt;
    // The suffix is fixed because whatever is stored is PNG, either the original bytes or a
    // re-encoded image.
    const QString name = uuid + QStringLiteral(".png");
    if (!isSafeBlobName(name))
        return std::nullopt;
    configureDecoder();
    const ImageSource source{&data, {}};

    QSize declared;
    bool upright = true;
    bool isPNG = false;
    {
        QImageReader reader;
        QBuffer buffer;
        if (!source.open(reader, buffer) || !reader.canRead())
            return std::nullopt;
        declared = reader.size();
        // Must be read before the reader goes out of scope. A PNG that carries an orientation may
        // not be stored as it is, because TextRecognizer reads blobs with auto-transform off and
        // relies on upright pixels.
        upright = reader.transformation() == QImageIOHandler::TransformationNone;
        isPNG = reader.format() == "png";
    }
    if (!acceptableSize(declared))
        return std::nullopt;
    const int longer = qMax(declared.width(), declared.height());

    QByteArray blobBytes;
    QSize storedSize;
    QImage decoded; // kept to make the thumbnail without decoding again
    // An upright PNG within the limit keeps its exact bytes, which avoids a re-encode and
    // preserves its metadata. Other formats, rotated PNGs and larger images take the decode path.
    if (isPNG && upright && longer <= maxBlobSide) {
        blobBytes = data;
        storedSize = declared;
    } else {
        // The smaller of the two bounds keeps an image that already fits at its full size, so a
        // small JPEG changes format but not dimensions.
        decoded = downsampledImage(source, qMin(longer, maxBlobSide));
        if (decoded.isNull())
            return std::nullopt;
        const auto png = encodePNG(decoded);
        if (!png)
            return std::nullopt;
        blobBytes = *png;
        // Taken from the decoded image because rotation can swap the sides: a declared 4000 x 3000
        // with a quarter turn is stored as 3000 x 4000, if the limit allows.
        storedSize = decoded.size();
    }

    QString message;
    // The blob goes first so that a failed write leaves no thumbnail without a blob.
    if (!writeFile(joined(blobsDir, name), blobBytes, &message)) {
        if (onWriteFailure)
            onWriteFailure(message);
        return std::nullopt;
    }

    // The thumbnail is a convenience: without it readers fall back to the blob.
    const QImage thumb =
        decoded.isNull() ? downsampledImage(source, thumbnailSide) : downscaled(decoded, thumbnailSide);
    if (const auto png = encodeThumbnail(thumb))
        writeFile(joined(thumbsDir, name), *png, nullptr);

    StoredImage result;
    // A bare file name, not a full path; readers join it to whichever blob or thumbnail directory
    // they are given.
    result.blobPath = name;
    result.meta = pixelSizeText(storedSize);
    result.pixelSize = storedSize;
    result.fingerprint = fingerprint ? *fingerprint : Fingerprint::data(data);
    return result;
}

std::optional<StoredRichText> storeRichText(const QByteArray& data, const QString& uuid, const QString& blobsDir,
                                            const WriteFailure& onWriteFailure) {
    if (data.isEmpty() || data.size() > maxRichTextBytes)
        return std::nullopt;
    const QString name = uuid + QStringLiteral(".rtf");
    if (!isSafeBlobName(name))
        return std::nullopt;
    // Parsing serves to reject unreadable data and to extract the plain text; the blob itself
    // keeps the original bytes.
    const auto styled = RtfReader::read(data);
    if (!styled)
        return std::nullopt;
    const QString text = styled->text();
    // Trimming is only the test for blank content. The text returned to the caller keeps its white
    // space.
    if (UnicodeText::trimmed(text).isEmpty())
        return std::nullopt;
    QString message;
    if (!writeFile(joined(blobsDir, name), data, &message)) {
        if (onWriteFailure)
            onWriteFailure(message);
        return std::nullopt;
    }
    return StoredRichText{name, text};
}

std::optional<StoredRichText> storeHTMLAsRichText(const QByteArray& html, const QString& uuid, const QString& blobsDir,
                                                  const WriteFailure& onWriteFailure) {
    if (html.isEmpty() || html.size() > maxRichTextBytes)
        return std::nullopt;
    const QString name = uuid + QStringLiteral(".rtf");
    if (!isSafeBlobName(name))
        return std::nullopt;
    // The input is taken as UTF-8; invalid sequences become replacement characters rather than an
    // error.
    const auto styled = HtmlReader::read(QString::fromUtf8(html));
    if (!styled)
        return std::nullopt;
    const QByteArray rtf = RtfWriter::write(*styled);
    const QString text = styled->text();
    // The limit is checked again because the generated RTF can be larger than the HTML it came
    // from.
    if (rtf.isEmpty() || rtf.size() > maxRichTextBytes || UnicodeText::trimmed(text).isEmpty())
        return std::nullopt;
    QString message;
    if (!writeFile(joined(blobsDir, name), rtf, &message)) {
        if (onWriteFailure)
            onWriteFailure(message);
        return std::nullopt;
    }
    return StoredRichText{name, text};
}

std::optional<QString> storeLinkPreviewImage(const QImage& image, const QString& uuid, const QString& blobsDir,
                                             const QString& thumbsDir) {
    if (image.isNull() || image.width() < linkPreviewMinSide || image.height() < linkPreviewMinSide)
        return std::nullopt;
    // The "-link" part keeps this file apart from the "uuid.png" that storeImage and fileThumbnail
    // would write for the same uuid.
    const QString name = uuid + QStringLiteral("-link.png");
    if (!isSafeBlobName(name))
        return std::nullopt;
    const QImage large = downscaled(image, linkPreviewSide);
    const auto png = encodePNG(large);
    if (!png || !writeFile(joined(blobsDir, name), *png, nullptr))
        return std::nullopt;
    // Made from the reduced image, so the source is not scaled a second time. A failure here is
    // ignored, as the blob is already stored.
    if (const auto thumb = encodeThumbnail(downscaled(large, linkPreviewThumbnailSide)))
        writeFile(joined(thumbsDir, name), *thumb, nullptr);
    return name;
}

// Works in three steps: a pool thread inspects the file, the application's thread supplies an icon
// if no picture was found, and a pool thread encodes and writes. Blocking the application's thread
// on the returned future would stall, because the middle step needs that thread's event loop.
QFuture<std::optional<QString>> fileThumbnail(const QString& path, const QString& uuid, const QString& blobsDir) {
    QFuture<FileLook> look =
        QtConcurrent::task([path] { return lookAtFile(path); }).withPriority(userInitiatedPriority).spawn();
    QObject* app = QCoreApplication::instance();
    if (qobject_cast<QGuiApplication*>(app)) {
        // Passing app as context runs this step in its thread, which icons require. Without a GUI
        // application the step is skipped, and a file without a picture ends in nullopt.
        look = look.then(app, [](FileLook found) {
            if (found.exists && found.image.isNull())
                found.image = fileTypeIcon(found);
            return found;
        });
    }
    // Async moves encoding and disk work off the application's thread, where the previous step may
    // have finished. The strings are captured by value because the caller's references may be gone
    // by then.
    return look.then(QtFuture::Launch::Async, [uuid, blobsDir](const FileLook& found) -> std::optional<QString> {
        if (!found.exists || found.image.isNull())
            return std::nullopt;
        const QString name = uuid + QStringLiteral(".png");
        if (!isSafeBlobName(name))
            return std::nullopt;
        const auto png = encodePNG(found.image);
        if (!png || !writeFile(joined(blobsDir, name), *png, nullptr))
            return std::nullopt;
        return name;
    });
}

// Gives the name of the containing folder: "/home/u/docs/a.txt" gives "docs/", and the directory
// "/home/u/docs/" gives "u/" once its trailing slash is cut. "/a.txt", "/" and a bare "a.txt" have
// no named parent and give "/".
QString fileMeta(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    QString parent;
    if (slash == 0)
        parent = QStringLiteral("/");
    else if (slash > 0)
        parent = trimmed.left(slash);
    // With no slash in parent, lastIndexOf gives -1 and mid(0) takes it whole, so "docs/a.txt"
    // gives "docs/".
    const QString folder = parent.mid(parent.lastIndexOf('/') + 1);
    if (!folder.isEmpty() && parent != QLatin1String("/"))
        return folder + '/';
    return QStringLiteral("/");
}

// No paths give an empty text, one gives its folder, and three give "3 files".
QString fileMeta(const QStringList& paths) {
    if (paths.isEmpty())
        return QString();
    if (paths.size() == 1)
        return fileMeta(paths.first());
    return QString::number(paths.size()) + QStringLiteral(" files");
}

// Looks in memory only and never touches the disk. A null result may just mean not loaded yet, in
// which case thumbnailImage can load it.
QImage cachedThumbnailImage(const ClipItem& clip, int maxPixel, const QString& thumbsDir) {
    if (!clip.blobPath || !isSafeBlobName(*clip.blobPath) || isRichTextName(*clip.blobPath))
        return {};
    return memoryCache().find(cacheKey(thumbsDir, *clip.blobPath, maxPixel));
}

QImage thumbnailImage(const ClipItem& clip, int maxPixel, const QString& blobsDir, const QString& thumbsDir) {
    if (!clip.blobPath || !isSafeBlobName(*clip.blobPath) || isRichTextName(*clip.blobPath))
        return {};
    const QString name = *clip.blobPath;
    const QString key = cacheKey(thumbsDir, name, maxPixel);
    if (QImage cached = memoryCache().find(key); !cached.isNull())
        return cached;

    const QString thumbPath = joined(thumbsDir, name);
    if (QFileInfo::exists(thumbPath)) {
        // A thumbnail that cannot be decoded is not fatal: control falls through to the blob. The
        // result may be smaller than maxPixel, since nothing is enlarged.
        if (QImage image = downsampledImage(ImageSource{nullptr, thumbPath}, maxPixel); !image.isNull()) {
            memoryCache().insert(key, image, imageCost(image));
            return image;
        }
    }
    const QString blobPath = joined(blobsDir, name);
    if (!QFileInfo::exists(blobPath))
        return {};
    QImage image = downsampledImage(ImageSource{nullptr, blobPath}, maxPixel);
    if (image.isNull())
        return {};
    memoryCache().insert(key, image, imageCost(image));
    // Existence is checked again because the fallback also runs when the file is present but
    // unreadable, and then no job is queued. The job copies its strings, as it can outlive this
    // call.
    if ((clip.kind == ClipKind::image || clip.kind == ClipKind::link) && !QFileInfo::exists(thumbPath)) {
        QThreadPool::globalInstance()->start(
            [name, blobsDir, thumbsDir] { generateThumbnailIfMissing(name, blobsDir, thumbsDir); }, utilityPriority);
    }
    return image;
}

void generateThumbnailIfMissing(const QString& blobName, const QString& blobsDir, const QString& thumbsDir) {
    if (!isSafeBlobName(blobName) || isRichTextName(blobName))
        return;
    const QString thumbPath = joined(thumbsDir, blobName);
    // Repeated here because the job runs later, and several loads of the same clip may each have
    // queued one; those that start after the file is in place stop at this point.
    if (QFileInfo::exists(thumbPath))
        return;
    const QString blobPath = joined(blobsDir, blobName);
    if (!QFileInfo::exists(blobPath))
        return;
    const auto png = encodeThumbnail(downsampledImage(ImageSource{nullptr, blobPath}, thumbnailSide));
    if (!png)
        return;
    Paths::ensurePrivateDirectory(thumbsDir);
    writeFile(thumbPath, *png, nullptr);
}

// Rich text names are accepted too, so this removes blobs of either sort. A file that does not
// exist is simply skipped.
void clean(const QString& imageName, const QString& blobsDir, const QString& thumbsDir) {
    if (!isSafeBlobName(imageName))
        return;
    QFile::remove(joined(blobsDir, imageName));
    QFile::remove(joined(thumbsDir, imageName));
    // Each size has its own key, so displaySide and thumbnailSide are removed separately.
    // thumbsDir must be the directory used for loading, or the keys will not match.
    memoryCache().remove(cacheKey(thumbsDir, imageName, displaySide));
    memoryCache().remove(cacheKey(thumbsDir, imageName, thumbnailSide));
}

} // namespace Thumbnailer
