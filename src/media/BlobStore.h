#pragma once

#include "media/MediaFiles.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The one place that writes clip payload files: blobs and their thumbnails. Folders are passed as plain
// paths; names are bare file names inside them. Everything here except fileThumbnail() blocks: run it off
// the main thread.
namespace BlobStore {

constexpr int maxBlobSide = 12000;
constexpr int linkPreviewSide = 720;
constexpr int linkPreviewThumbnailSide = 480;
constexpr int linkPreviewMinSide = 24;
// File thumbnails are asked for at 160 x 160 points at scale 2.
constexpr int fileThumbnailPoints = 160;
constexpr int fileThumbnailScale = 2;
// Looking at a copied file for its thumbnail is given up after this (a file on a hung mount).
constexpr int fileLookTimeoutMs = 10'000;
constexpr qint64 maxRichTextBytes = InputLimits::maxRichTextBytes;

using WriteFailure = std::function<void(const QString& message)>;

struct StoredImage {
    QString blobPath; // <uuid>.png
    QString meta;     // "640 × 480"
    QSize pixelSize;  // of the stored blob, upright
    QString fingerprint;
};

struct StoredRichText {
    QString blobPath;  // <uuid>.rtf
    QString plainText; // not trimmed
};

struct ImageIngest {
    enum class Outcome { stored, duplicate, rejected };
    Outcome outcome = Outcome::rejected;
    StoredImage image;   // when stored
    QString fingerprint; // when stored or duplicate

    static ImageIngest rejected() { return {}; }
    static ImageIngest duplicate(const QString& fingerprint) { return {Outcome::duplicate, {}, fingerprint}; }
    static ImageIngest stored(const StoredImage& image) { return {Outcome::stored, image, image.fingerprint}; }
};

// Capture's entry for copied image bytes. `clipExists` answers whether a clip with this fingerprint is
// stored; a hit writes nothing. `onWriteFailure` is told when the blob cannot be written.
ImageIngest ingestImage(const QByteArray& data, const QString& uuid, const QString& blobsDir, const QString& thumbsDir,
                        const std::function<bool(const QString&)>& clipExists, const WriteFailure& onWriteFailure);

// Writes "<uuid>.png" (upright, longer side at most maxBlobSide; a PNG that needs no change is kept byte
// for byte) and a thumbnail of the same name. Nothing when the bytes are not a usable image.
std::optional<StoredImage> storeImage(const QByteArray& data, const QString& uuid,
                                      const std::optional<QString>& fingerprint, const QString& blobsDir,
                                      const QString& thumbsDir, const WriteFailure& onWriteFailure = {});

// Writes the RTF bytes unchanged as "<uuid>.rtf" when they read as RTF with a non-blank text; the text
// comes back untrimmed.
std::optional<StoredRichText> storeRichText(const QByteArray& data, const QString& uuid, const QString& blobsDir,
                                            const WriteFailure& onWriteFailure = {});

// An HTML copy (UTF-8) converted to RTF and written as "<uuid>.rtf", with the document's text. Nothing
// for empty or oversized input, a conversion failure, an RTF above the bound or a blank text.
std::optional<StoredRichText> storeHTMLAsRichText(const QByteArray& html, const QString& uuid, const QString& blobsDir,
                                                  const WriteFailure& onWriteFailure = {});

// "<uuid>-link.png" (at most 720 px) with a 480 px thumbnail; nothing for images under 24 px on a side.
std::optional<QString> storeLinkPreviewImage(const QImage& image, const QString& uuid, const QString& blobsDir,
                                             const QString& thumbsDir);

// "<uuid>.png" in blobsDir: the picture itself for an image file, else the freedesktop thumbnail cache
// ($XDG_CACHE_HOME/thumbnails), else the file type's themed icon. The icon is drawn on the main thread,
// so the caller must not block the main thread waiting for the result.
QFuture<std::optional<QString>> fileThumbnail(const QString& path, const QString& uuid, const QString& blobsDir);

// A thumbnail another program left in the freedesktop cache for the file, if it is still current; null
// otherwise. Reads the cache and the file's date, never the file.
QImage cachedFileThumbnail(const QString& path);

// The folder that holds the file ("Documents/"), else "/".
QString fileMeta(const QString& path);
// "" for none, fileMeta of one, "N files" for more.
QString fileMeta(const QStringList& paths);

// Encoded image bytes of any readable format as a PNG (upright, longer side at most maxBlobSide). The
// declared size is checked against the pixel cap before anything is decoded; nothing when it passes the cap
// or does not decode (the reason goes to the log). Blocks: run it off the main thread.
std::optional<QByteArray> pngFromImageBytes(const QByteArray& data);

// Removes the blob and thumbnail of that name and forgets their cached images.
void clean(const QString& imageName, const QString& blobsDir, const QString& thumbsDir);

} // namespace BlobStore
