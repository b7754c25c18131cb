/*
 * Serves clip images from three layers: a bounded cache in memory, thumbnail files, and the
 * original blobs. A lookup goes through them in that order, and what is decoded on the way is kept
 * in memory under a key of folder, name and size. When a blob had to be decoded, a missing
 * thumbnail file may be made afterwards on the thread pool. Requests for sharp images compare
 * header sizes first and go straight to the blob when the thumbnail has too few pixels. The memory
 * cache is shared by all callers and guarded by its own mutex.
 */
#include "media/ThumbnailCache.h"

#include "core/Paths.h"
#include "media/MediaFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QThreadPool>

#include <mutex>

namespace ThumbnailCache {

namespace {

using namespace MediaFiles;

// Least recently used entries leave first once the count or the total cost passes its limit.
class ImageCache {
public:
    // A hit counts as a use and moves the entry away from eviction, so even a lookup changes state
    // and needs the lock. A miss gives a null image.
    QImage find(const QString& key) {
        std::lock_guard guard(lock);
        auto it = entries.find(key);
        if (it == entries.end())
            return {};
        it->lastUse = ++clock;
        return it->image;
    }

    // An old entry under the same key is taken out first, so its cost is not counted twice. The
    // new entry has the highest clock value and is evicted last; one that alone exceeds the cost
    // limit empties the cache and then leaves too.
    void insert(const QString& key, const QImage& image, qint64 cost) {
        std::lock_guard guard(lock);
        auto it = entries.find(key);
        if (it != entries.end()) {
            totalCost -= it->cost;
            entries.erase(it);
        }
        entries.insert(key, Entry{image, cost, ++clock});
        totalCost += cost;
        while (!entries.isEmpty() && (entries.size() > cacheCountLimit || totalCost > cacheCostLimit)) {
            auto oldest = entries.begin();
            for (auto e = entries.begin(); e != entries.end(); ++e) {
                if (e->lastUse < oldest->lastUse)
                    oldest = e;
            }
            // The cost is read before the erase, which invalidates the iterator.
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
        quint64 lastUse = 0;
    };
    std::mutex lock;
    QHash<QString, Entry> entries;
    qint64 totalCost = 0;
    quint64 clock = 0;
};

ImageCache& memoryCache() {
    static ImageCache cache;
    return cache;
}

// Four bytes per pixel: 960 × 720 costs 2,764,800. The minimum of 1 gives even a null image a
// cost.
qint64 imageCost(const QImage& image) {
    return qMax<qint64>(1, qint64(image.width()) * image.height() * 4);
}

} // namespace

// Cleaning the path makes "/a/thumbs/" and "/a/thumbs" share one entry.
QString cacheKey(const QString& thumbsDir, const QString& blobName, int maxPixel) {
    return QDir::cleanPath(thumbsDir) + '|' + blobName + '|' + QString::number(maxPixel);
}

// Looks in memory only and never touches the disk; null may simply mean that the image is not
// loaded yet.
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
    // A thumbnail file that does not decode is passed over and the blob is used instead.
    if (QFileInfo::exists(thumbPath)) {
        if (QImage image = downsampledImageFile(thumbPath, maxPixel); !image.isNull()) {
            memoryCache().insert(key, image, imageCost(image));
            return image;
        }
    }
    const QString blobPath = joined(blobsDir, name);
    if (!QFileInfo::exists(blobPath))
        return {};
    QImage image = downsampledImageFile(blobPath, maxPixel);
    if (image.isNull())
        return {};
    memoryCache().insert(key, image, imageCost(image));
    // The task may outlive this call, so the strings are captured by copy, not by reference.
    if ((clip.kind == ClipKind::image || clip.kind == ClipKind::link) && !QFileInfo::exists(thumbPath)) {
        QThreadPool::globalInstance()->start(
            [name, blobsDir, thumbsDir] { generateThumbnailIfMissing(name, blobsDir, thumbsDir); }, utilityPriority);
    }
    return image;
}

// For maxPixel 1920, a 960 × 720 thumbnail of a 4000 × 3000 original is not enough, while a 640 ×
// 480 thumbnail of a 640 × 480 original is.
bool holdsEveryPixel(QSize thumbnail, QSize original, int maxPixel) {
    if (!thumbnail.isValid() || thumbnail.isEmpty())
        return false;
    const int longer = qMax(thumbnail.width(), thumbnail.height());
    if (longer >= maxPixel)
        return true;
    // Smaller than asked for, yet the original itself: a small image's thumbnail is never enlarged.
    return original.isValid() && qMax(original.width(), original.height()) <= longer;
}

QImage sharpImage(const ClipItem& clip, int maxPixel, const QString& blobsDir, const QString& thumbsDir) {
    if (!clip.blobPath || !isSafeBlobName(*clip.blobPath) || isRichTextName(*clip.blobPath) || maxPixel < 1)
        return {};
    const QString name = *clip.blobPath;
    const QString blobPath = joined(blobsDir, name);
    // Only the files' headers are read to decide.
    const QSize thumbnail = QImageReader(joined(thumbsDir, name)).size();
    // A missing thumbnail has an invalid size and so leads to the blob. An image read from the
    // blob below is not put in the memory cache.
    if (holdsEveryPixel(thumbnail, QImageReader(blobPath).size(), maxPixel))
        return thumbnailImage(clip, maxPixel, blobsDir, thumbsDir);
    return downsampledImageFile(blobPath, maxPixel);
}

void generateThumbnailIfMissing(const QString& blobName, const QString& blobsDir, const QString& thumbsDir) {
    if (!isSafeBlobName(blobName) || isRichTextName(blobName))
        return;
    const QString thumbPath = joined(thumbsDir, blobName);
    if (QFileInfo::exists(thumbPath))
        return;
    const QString blobPath = joined(blobsDir, blobName);
    if (!QFileInfo::exists(blobPath))
        return;
    // A blob that cannot be decoded gives a null image, which the encoder turns into nothing, so
    // no file is written.
    const auto png = encodeThumbnail(downsampledImageFile(blobPath, thumbnailSide));
    if (!png)
        return;
    Paths::ensurePrivateDirectory(thumbsDir);
    writeFile(thumbPath, *png, nullptr);
}

// The size is part of the key, so each size needs its own removal. Files on disk stay as they are.
void forget(const QString& blobName, const QString& thumbsDir) {
    memoryCache().remove(cacheKey(thumbsDir, blobName, displaySide));
    memoryCache().remove(cacheKey(thumbsDir, blobName, thumbnailSide));
}

} // namespace ThumbnailCache
