#pragma once

#include "core/ClipTypes.h"

#include <QImage>
#include <QString>

// The read side of clip images: decoded thumbnails kept in one process-wide memory cache, read by cards
// and preview. Everything except cachedThumbnailImage() may touch the disk.
namespace ThumbnailCache {

// What every reader asks for; forget() drops this size and the thumbnail size.
constexpr int displaySide = 560;
constexpr int cacheCountLimit = 160;
constexpr qint64 cacheCostLimit = 67108864;

// The cached image only; never touches the disk. Null when not cached.
QImage cachedThumbnailImage(const ClipItem& clip, int maxPixel, const QString& thumbsDir);
// The cached image, else the thumbnail file, else the blob (then the missing thumbnail is written in the
// background for image and link clips). Null for rich text and clips without a blob.
QImage thumbnailImage(const ClipItem& clip, int maxPixel, const QString& blobsDir, const QString& thumbsDir);
// The sharpest picture a window showing `maxPixel` pixels along its longer side needs: the thumbnail file
// when it holds every one of those pixels, else the blob decoded at that size. Null when neither decodes.
QImage sharpImage(const ClipItem& clip, int maxPixel, const QString& blobsDir, const QString& thumbsDir);
// A thumbnail of that size holds every pixel a window of `maxPixel` shows of an original of that size (an
// invalid original size: not known).
bool holdsEveryPixel(QSize thumbnail, QSize original, int maxPixel);
void generateThumbnailIfMissing(const QString& blobName, const QString& blobsDir, const QString& thumbsDir);

// Drops the cached images of that blob name.
void forget(const QString& blobName, const QString& thumbsDir);

// The cache key of one decoded image.
QString cacheKey(const QString& thumbsDir, const QString& blobName, int maxPixel);

} // namespace ThumbnailCache
