/*
 * Turns copied payloads (image bytes, RTF, HTML, link preview pictures, file paths) into files
 * named after the clip's uuid, and removes them again. The writers check the built name with
 * isSafeBlobName before joining it to a folder, and write the blob before its thumbnail, so a
 * failed blob leaves no lone thumbnail. Image bytes pass a byte bound and then a pixel cap read
 * from the header before their pixels are decoded. A file thumbnail starts with a look on a
 * worker, crosses to the main thread for a themed icon when no picture was found, and goes back to
 * a worker for the write. No state is kept here between calls; refusals come back as empty
 * results.
 */
#include "media/BlobStore.h"
#include "core/Futures.h"

#include "core/ClipTypes.h"
#include "core/Diagnostics.h"
#include "core/FileProbe.h"
#include "core/UnicodeText.h"
#include "core/text/HtmlReader.h"
#include "core/text/RtfReader.h"
#include "core/text/RtfWriter.h"
#include "media/ThumbnailCache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPixmap>
#include <QUrl>
#include <QtConcurrent/qtconcurrenttask.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BlobStore {

namespace {

using namespace MediaFiles;

// What a worker thread finds for a file thumbnail before the icon step.
struct FileLook {
    // Stays false as well when the look ran out of time, because the stand-by FileLook in
    // fileThumbnail() carries only the path. The later steps then write nothing.
    bool exists = false;
    bool isDir = false;
    QImage image;
    QString path;
};

// 160 points at scale 2 make 320 pixels, the bound given both to the decoder and to a cached
// thumbnail.
int fileThumbnailPixels() {
    return fileThumbnailPoints * fileThumbnailScale;
}

QString thumbnailCacheRoot() {
    // A relative XDG_CACHE_HOME is ignored, as the base directory rules ask, and ~/.cache is used
    // as if it were unset.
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
        // Judged before read(), so that a cache file with an unacceptable size is passed over
        // without decoding it. Like every other failure in this loop, it moves on to the next
        // size.
        if (!acceptableSize(reader.size()))
            continue;
        const QImage image = reader.read();
        if (image.isNull())
            continue;
        // Read from the decoded image: QImageReader::text() cuts keys at the first colon.
        const QString mtime = image.text(QStringLiteral("Thumb::MTime"));
        // The key holds whole seconds, hence the comparison in seconds. A thumbnail without the
        // key is accepted, as there is nothing to compare; a value that is not a number parses as
        // 0 and so counts as stale for an ordinary file date.
        if (!mtime.isEmpty() && mtime.toLongLong() != info.lastModified().toSecsSinceEpoch())
            continue; // stale: the file changed after the thumbnail was made
        return downscaled(image, fileThumbnailPixels());
    }
    return {};
}

// Runs on a file-probe thread, since each call on the path may block. The file's own picture is
// preferred to a cached one, and a null image with `exists` set tells fileThumbnail() to try the
// type icon.
FileLook lookAtFile(const QString& path) {
    FileLook look;
    look.path = path;
    const FileProbe::Kind kind = FileProbe::kindOf(path);
    look.exists = kind != FileProbe::Kind::missing;
    look.isDir = kind == FileProbe::Kind::directory;
    if (kind != FileProbe::Kind::regular)
        return look; // a FIFO, socket or device is never opened: reading one may wait for ever
    {
        // Non-blocking, and checked again once open: the path may have been swapped for a FIFO meanwhile.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        // A file that cannot be opened still counts as existing, so it ends up with its type icon.
        // The thumbnail cache is not asked on this way out.
        if (fd < 0)
            return look;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return look;
        }
        // Once open() succeeds, the QFile owns the descriptor and closes it at the end of this
        // block. Until then each exit has to close it by hand.
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return look;
        }
        configureDecoder();
        QImageReader probe(&file);
        // The content decides the format, so a picture with a wrong or missing extension is still
        // recognised.
        probe.setDecideFormatFromContent(true);
        if (probe.canRead())
            look.image = downsampledImageDevice(&file, fileThumbnailPixels());
    }
    // Serves files that Qt cannot decode, such as a video for which a file manager has already
    // made a thumbnail.
    if (look.image.isNull())
        look.image = cachedFreedesktopThumbnail(QFileInfo(path));
    return look;
}

// The themed icon of the file's type. QIcon and QPixmap belong to the main thread.
QImage fileTypeIcon(const FileLook& look) {
    // Pixmaps need a GUI application. Under a plain QCoreApplication the file simply has no icon.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    QStringList names;
    if (look.isDir) {
        names << QStringLiteral("folder") << QStringLiteral("inode-directory");
    } else {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(look.path);
        // From the exact icon to the most general, because a theme often lacks the exact one: a
        // PNG file asks for "image-png", then "image-x-generic", then the two fallbacks below.
        names << mime.iconName() << mime.genericIconName();
        names << QStringLiteral("text-x-generic") << QStringLiteral("application-octet-stream");
    }
    for (const QString& name : names) {
        if (name.isEmpty() || !QIcon::hasThemeIcon(name))
            continue;
        const QIcon icon = QIcon::fromTheme(name);
        // The size is in points and the ratio multiplies it, so this asks for up to 320 x 320 real
        // pixels.
        const QPixmap pixmap = icon.pixmap(QSize(fileThumbnailPoints, fileThumbnailPoints), qreal(fileThumbnailScale));
        if (!pixmap.isNull())
            return pixmap.toImage();
    }
    return {};
}

void logOverPixelCap(QSize declared) {
    Diagnostics::log(QStringLiteral("Image not kept: it declares %1 pixels, over the cap of %2 pixels")
                         .arg(pixelSizeText(declared))
                         .arg(maxImagePixels));
}

} // namespace

// Passes the same gates as storeImage() but writes no file, and encodes again even when the input
// is already a PNG.
std::optional<QByteArray> pngFromImageBytes(const QByteArray& data) {
    if (data.isEmpty() || data.size() > maxImageBytes) {
        Diagnostics::log(
            QStringLiteral("Image not kept: %1 bytes, outside 1 to %2 bytes").arg(data.size()).arg(maxImageBytes));
        return std::nullopt;
    }
    configureDecoder();
    QSize declared;
    {
        QBuffer buffer;
        buffer.setData(data);
        if (!buffer.open(QIODevice::ReadOnly))
            return std::nullopt;
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        if (!reader.canRead()) {
            Diagnostics::log(QStringLiteral("Image not kept: %1 bytes in no readable image format").arg(data.size()));
            return std::nullopt;
        }
        // Comes from the header, without decoding pixels. A tiny file can declare 30000 x 30000
        // pixels, which at 4 bytes each would take 3.6 GB, so the cap has to act before the
        // decode.
        declared = reader.size();
    }
    if (!acceptableSize(declared)) {
        logOverPixelCap(declared);
        return std::nullopt;
    }
    const QImage image = downsampledImage(data, maxBlobSide);
    // A readable header does not prove that the pixel data behind it is complete, so the decode
    // can still fail here.
    if (image.isNull()) {
        Diagnostics::log(QStringLiteral("Image not kept: its %1 bytes do not decode").arg(data.size()));
        return std::nullopt;
    }
    return encodePNG(image);
}

ImageIngest ingestImage(const QByteArray& data, const QString& uuid, const QString& blobsDir, const QString& thumbsDir,
                        const std::function<bool(const QString&)>& clipExists, const WriteFailure& onWriteFailure) {
    // Checked before the hash, which bounds the work that the fingerprint can cost.
    if (data.isEmpty() || data.size() > maxImageBytes) {
        Diagnostics::log(
            QStringLiteral("Image not kept: %1 bytes, outside 1 to %2 bytes").arg(data.size()).arg(maxImageBytes));
        return ImageIngest::rejected();
    }
    // Taken over the copied bytes as they came, so a repeat is found without decoding. The same
    // picture in another encoding has another fingerprint and counts as a new clip.
    const QString fingerprint = Fingerprint::data(data);
    // With no clipExists function the duplicate check is skipped and the image goes straight to
    // storing.
    if (clipExists && clipExists(fingerprint))
        return ImageIngest::duplicate(fingerprint);
    const auto stored = storeImage(data, uuid, fingerprint, blobsDir, thumbsDir, onWriteFailure);
    // Unusable bytes and a failed write both become `rejected`; only a call to onWriteFailure
    // tells them apart.
    return stored ? ImageIngest::stored(*stored) : ImageIngest::rejected();
}

std::optional<StoredImage> storeImage(const QByteArray& data, const QString& uuid,
                                      const std::optional<QString>& fingerprint, const QString& blobsDir,
                                      const QString& thumbsDir, const WriteFailure& onWriteFailure) {
    // Repeated from ingestImage() because this function can be called directly; here the refusal
    // is not logged.
    if (data.isEmpty() || data.size() > maxImageBytes)
        return std::nullopt;
    const QString name = uuid + QStringLiteral(".png");
    // The name becomes part of a path, so it is checked before any decoding work and before either
    // folder is touched.
    if (!isSafeBlobName(name))
        return std::nullopt;
    configureDecoder();

    QSize declared;
    bool upright = true;
    bool isPNG = false;
    {
        QBuffer buffer;
        buffer.setData(data);
        if (!buffer.open(QIODevice::ReadOnly))
            return std::nullopt;
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(true);
        if (!reader.canRead()) {
            Diagnostics::log(QStringLiteral("Image not kept: %1 bytes in no readable image format").arg(data.size()));
            return std::nullopt;
        }
        // This is the size as stored, before any rotation. A photo declared as 4000 x 3000 with a
        // quarter turn comes out as 3000 x 4000.
        declared = reader.size();
        // False when the file carries an orientation, such as an EXIF rotation. Its pixels then
        // have to be turned and encoded anew to be stored upright.
        upright = reader.transformation() == QImageIOHandler::TransformationNone;
        isPNG = reader.format() == "png";
    }
    if (!acceptableSize(declared)) {
        logOverPixelCap(declared);
        return std::nullopt;
    }
    // A quarter turn swaps width and height but leaves the longer side the same, so this holds for
    // the upright image too.
    const int longer = qMax(declared.width(), declared.height());

    QByteArray blobBytes;
    QSize storedSize;
    QImage decoded; // kept to make the thumbnail without decoding again
    // All three conditions are needed to keep the bytes. An upright 800 x 600 PNG is stored as it
    // came, a JPEG of that size is encoded as PNG, and a 15000 x 1000 PNG is reduced to 12000 x
    // 800.
    if (isPNG && upright && longer <= maxBlobSide) {
        blobBytes = data;
        storedSize = declared;
        // Kept byte for byte, but only when it decodes: a valid header over missing data would be stored as
        // a picture that can never be shown. The thumbnail needs this decode anyway.
        decoded = downsampledImage(data, thumbnailSide);
    } else {
        // Asking for the image's own longer side when it is under the bound keeps its size: a 800
        // x 600 JPEG is decoded at 800.
        decoded = downsampledImage(data, qMin(longer, maxBlobSide));
        if (!decoded.isNull()) {
            const auto png = encodePNG(decoded);
            if (!png)
                return std::nullopt;
            blobBytes = *png;
            // Read from the decoded image and not from `declared`, which may differ by a rotation
            // or by the reduction.
            storedSize = decoded.size();
        }
    }
    // Both branches meet here, before anything is written, so bytes that do not decode leave no
    // file behind.
    if (decoded.isNull()) {
        Diagnostics::log(QStringLiteral("Image not kept: its %1 bytes do not decode").arg(data.size()));
        return std::nullopt;
    }

    QString message;
    if (!writeFile(joined(blobsDir, name), blobBytes, &message)) {
        if (onWriteFailure)
            onWriteFailure(message);
        return std::nullopt;
    }

    // The thumbnail is a convenience: without it readers fall back to the blob.
    const QImage thumb = downscaled(decoded, thumbnailSide);
    // The thumbnail takes the blob's name in the other folder, which is how clean() finds it from
    // one name.
    if (const auto png = encodeThumbnail(thumb))
        writeFile(joined(thumbsDir, name), *png, nullptr);

    StoredImage result;
    result.blobPath = name;
    result.meta = pixelSizeText(storedSize);
    result.pixelSize = storedSize;
    // Describes the copied bytes, not the PNG made from them, so copying the same JPEG again
    // matches. ingestImage() hands over the value it already has, which saves a second hash.
    result.fingerprint = fingerprint ? *fingerprint : Fingerprint::data(data);
    return result;
}

namespace {

// The RTF a rich-text copy keeps, and the document's text.
struct RichTextBlob {
    // What goes to disk: the copied bytes for an RTF copy, the converted document for an HTML
    // copy.
    QByteArray rtf;
    QString text;
};

// What both rich-text writers share: the bound on the copied bytes, the blob's name and the write. `read` turns
// the copy into what is kept, or gives nothing (having logged why).
std::optional<StoredRichText> storeRichTextBlob(const QByteArray& copied, const char* format, const QString& uuid,
                                                const QString& blobsDir, const WriteFailure& onWriteFailure,
                                                const std::function<std::optional<RichTextBlob>()>& read) {
    if (copied.isEmpty() || copied.size() > maxRichTextBytes) {
        Diagnostics::log(QStringLiteral("Rich text not kept: %1 bytes of %2, outside 1 to %3 bytes")
                             .arg(copied.size())
                             .arg(QLatin1String(format))
                             .arg(maxRichTextBytes));
        return std::nullopt;
    }
    const QString name = uuid + QStringLiteral(".rtf");
    if (!isSafeBlobName(name))
        return std::nullopt;
    // Parsing is the costly step, so it comes after the size and name checks. `read` is called
    // here and not kept, which is why the callers' lambdas may capture their input by reference.
    const std::optional<RichTextBlob> blob = read();
    if (!blob)
        return std::nullopt;
    QString message;
    if (!writeFile(joined(blobsDir, name), blob->rtf, &message)) {
        if (onWriteFailure)
            onWriteFailure(message);
        return std::nullopt;
    }
    return StoredRichText{name, blob->text};
}

} // namespace

std::optional<StoredRichText> storeRichText(const QByteArray& data, const QString& uuid, const QString& blobsDir,
                                            const WriteFailure& onWriteFailure) {
    return storeRichTextBlob(data, "RTF", uuid, blobsDir, onWriteFailure, [&data]() -> std::optional<RichTextBlob> {
        // Parsed only to prove that it is RTF and to get its text. The copied bytes are what is
        // stored, so formatting the reader does not model stays in the file.
        const auto styled = RtfReader::read(data);
        if (!styled) {
            Diagnostics::log(QStringLiteral("Rich text not kept: %1 bytes that do not read as RTF").arg(data.size()));
            return std::nullopt;
        }
        const QString text = styled->text();
        // Trimming serves the blank test alone; the text is handed on with its outer white space.
        if (UnicodeText::trimmed(text).isEmpty()) {
            Diagnostics::log(QStringLiteral("Rich text not kept: the RTF document has no text"));
            return std::nullopt;
        }
        return RichTextBlob{data, text};
    });
}

std::optional<StoredRichText> storeHTMLAsRichText(const QByteArray& html, const QString& uuid, const QString& blobsDir,
                                                  const WriteFailure& onWriteFailure) {
    return storeRichTextBlob(html, "HTML", uuid, blobsDir, onWriteFailure, [&html]() -> std::optional<RichTextBlob> {
        QString refusal;
        // fromUtf8() does not fail on malformed bytes but puts replacement characters in their
        // place.
        const auto styled = HtmlReader::read(QString::fromUtf8(html), &refusal);
        if (!styled) {
            if (!refusal.isEmpty())
                Diagnostics::log(QStringLiteral("Rich text not kept: HTML with %1").arg(refusal));
            return std::nullopt;
        }
        const QByteArray rtf = RtfWriter::write(*styled);
        const QString text = styled->text();
        // The bound is applied again because the converted RTF can be longer than the HTML that
        // passed it.
        if (rtf.isEmpty() || rtf.size() > maxRichTextBytes || UnicodeText::trimmed(text).isEmpty()) {
            Diagnostics::log(rtf.size() > maxRichTextBytes
                                 ? QStringLiteral("Rich text not kept: the HTML makes %1 bytes of RTF, over %2 bytes")
                                       .arg(rtf.size())
                                       .arg(maxRichTextBytes)
                                 : QStringLiteral("Rich text not kept: the HTML document has no text"));
            return std::nullopt;
        }
        return RichTextBlob{rtf, text};
    });
}

std::optional<QString> storeLinkPreviewImage(const QImage& image, const QString& uuid, const QString& blobsDir,
                                             const QString& thumbsDir) {
    // One short side is enough to refuse: 300 x 20 is dropped, 24 x 24 is kept.
    if (image.isNull() || image.width() < linkPreviewMinSide || image.height() < linkPreviewMinSide)
        return std::nullopt;
    // The suffix keeps the preview apart from a "<uuid>.png" of the same clip.
    const QString name = uuid + QStringLiteral("-link.png");
    if (!isSafeBlobName(name))
        return std::nullopt;
    const QImage large = downscaled(image, linkPreviewSide);
    const auto png = encodePNG(large);
    if (!png || !writeFile(joined(blobsDir, name), *png, nullptr))
        return std::nullopt;
    // Made from the reduced picture, which is cheaper than starting from the original: 1440 x 720
    // becomes a 720 x 360 blob and then a 480 x 240 thumbnail. A failure here still returns the
    // name, since the blob is in place.
    if (const auto thumb = encodeThumbnail(downscaled(large, linkPreviewThumbnailSide)))
        writeFile(joined(thumbsDir, name), *thumb, nullptr);
    return name;
}

QFuture<std::optional<QString>> fileThumbnail(const QString& path, const QString& uuid, const QString& blobsDir) {
    // The look runs on a file-probe thread: a file on a hung mount holds that thread, never this pool's.
    QFuture<FileLook> look = QtConcurrent::task([path] {
                                 FileLook none;
                                 none.path = path;
                                 // Waits at most 10 seconds. A look without an answer becomes
                                 // `none`, whose `exists` is false, and the future ends with no
                                 // name.
                                 return FileProbe::run<FileLook>([path] { return lookAtFile(path); },
                                                                 QDeadlineTimer(fileLookTimeoutMs))
                                     .value_or(none);
                             })
                                 .withPriority(userInitiatedPriority)
                                 .spawn();
    QObject* app = QCoreApplication::instance();
    if (qobject_cast<QGuiApplication*>(app)) {
        // Runs in the application object's thread, where icons may be drawn. Without a GUI
        // application this step is left out and only a real picture gives a thumbnail.
        look = Futures::then(look, app, [](FileLook found) {
            if (found.exists && found.image.isNull())
                found.image = fileTypeIcon(found);
            return found;
        });
    }
    // Async takes the PNG encoding and the write off the main thread, where the icon step may just
    // have finished.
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

QImage cachedFileThumbnail(const QString& path) {
    return cachedFreedesktopThumbnail(QFileInfo(path));
}

QString fileMeta(const QString& path) {
    QString trimmed = path;
    // "/srv/docs/" is treated as "/srv/docs" and gives "srv/". The size test leaves a lone "/" as
    // it is.
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    QString parent;
    if (slash == 0)
        parent = QStringLiteral("/");
    else if (slash > 0)
        parent = trimmed.left(slash);
    // "/srv/docs/a.txt" has the parent "/srv/docs" and gives "docs/". For "docs/a.txt" the parent
    // holds no slash, so lastIndexOf() is -1 and mid(0) takes all of it. "/a.txt" and "a.txt"
    // leave this empty and give "/".
    const QString folder = parent.mid(parent.lastIndexOf('/') + 1);
    if (!folder.isEmpty() && parent != QLatin1String("/"))
        return folder + '/';
    return QStringLiteral("/");
}

QString fileMeta(const QStringList& paths) {
    if (paths.isEmpty())
        return QString();
    if (paths.size() == 1)
        return fileMeta(paths.first());
    return QString::number(paths.size()) + QStringLiteral(" files");
}

void clean(const QString& imageName, const QString& blobsDir, const QString& thumbsDir) {
    // An empty or unsuitable name must not reach remove(), where it could point at something other
    // than a blob.
    if (!isSafeBlobName(imageName))
        return;
    // The results are ignored, so a missing blob or thumbnail is no error and a second call does
    // no harm.
    QFile::remove(joined(blobsDir, imageName));
    QFile::remove(joined(thumbsDir, imageName));
    // Comes after the removals, so that a load in between cannot bring the old picture back into
    // the cache.
    ThumbnailCache::forget(imageName, thumbsDir);
}

} // namespace BlobStore
