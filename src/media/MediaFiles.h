#pragma once

#include "core/InputLimits.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

// What the blob store and the thumbnail cache share: bounds on images, safe names, decoding with those
// bounds, encoding and atomic writes. Everything here blocks; run it off the main thread.
namespace MediaFiles {

// Image bytes above this are not taken at all.
constexpr qint64 maxImageBytes = InputLimits::maxImageBytes;
// An image that declares more pixels than this is refused before anything is decoded: a small file can
// declare a huge canvas, and scaling such an image expands it to four bytes per pixel.
constexpr qint64 maxImagePixels = 100'000'000;
// Qt's own decoder cap, in MiB: enough for the largest accepted image at four bytes per pixel.
constexpr int decoderAllocationLimitMiB = 400;
// The longer side of every stored thumbnail.
constexpr int thumbnailSide = 960;

// Thread-pool priorities of detached work: capture runs ahead of upkeep.
constexpr int userInitiatedPriority = 1;
constexpr int utilityPriority = 0;

// Sets Qt's decoder allocation cap; called by every decoding entry point, harmless to call again.
void configureDecoder();

// A blob name taken from a row or a caller: one path component, not "." or "..", no separators or NUL,
// at most 240 bytes of UTF-8. Everything that builds a path from a name checks it.
bool isSafeBlobName(const QString& name);

// "640 × 480"
QString pixelSizeText(QSize size);

// The declared size is usable and within maxImagePixels.
bool acceptableSize(QSize size);

// Image 0 of the bytes or file, upright, its longer side at most maxPixel (never enlarged); null when the
// source is not a usable image.
QImage downsampledImage(const QByteArray& bytes, int maxPixel);
QImage downsampledImageFile(const QString& path, int maxPixel);
QImage downsampledImageDevice(QIODevice* device, int maxPixel);

std::optional<QByteArray> encodePNG(const QImage& image);
// PNG made for speed rather than size: thumbnails are remade at will.
std::optional<QByteArray> encodeThumbnail(const QImage& image);
// Redrawn so that the longer side is at most maxPixel; the same image when already small enough.
QImage downscaled(const QImage& image, int maxPixel);

// Atomic write; on failure `message` (when given) names the file and the system's reason.
bool writeFile(const QString& path, const QByteArray& data, QString* message);

QString joined(const QString& dir, const QString& name);

// The bytes of the file `name` directly inside `folder`: the name must be a safe blob name and the file a regular
// file reached without following a link, of at most maxBytes. Nothing otherwise; a FIFO never blocks the read.
std::optional<QByteArray> readContainedFile(const QString& folder, const QString& name, qint64 maxBytes);

bool isRichTextName(const QString& name);

} // namespace MediaFiles
