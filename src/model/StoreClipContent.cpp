/*
 * Answers questions about a clip's content from the store, the files beside it and the image
 * caches. Records and paths come from the store, while file bytes are read here and pictures come
 * from the thumbnail and preview helpers. Most lookups that find nothing return an empty optional,
 * so callers must be ready for absent content. The store is held by reference and has to outlive
 * this object.
 */
#include "model/StoreClipContent.h"

#include "core/store/Database.h"
#include "media/FilePreview.h"
#include "media/ThumbnailCache.h"

#include <QFile>

StoreClipContent::StoreClipContent(Database& store) : store(store) {}

std::optional<ClipItem> StoreClipContent::fullClip(qint64 id) const {
    return store.fetchClip(id);
}

QList<ClipItem> StoreClipContent::hydrated(const QList<ClipItem>& clips) const {
    // Only truncated clips are looked up, in one call: of clips 1, 2 and 3 with only 2 truncated,
    // the store is asked for 2 alone.
    QList<qint64> ids;
    for (const ClipItem& clip : clips) {
        if (clip.isTextTruncated)
            ids << clip.id;
    }
    if (ids.isEmpty())
        return clips;
    const QHash<qint64, ClipItem> full = store.fetchClips(ids);
    QList<ClipItem> result;
    result.reserve(clips.size());
    for (const ClipItem& clip : clips) {
        const auto found = clip.isTextTruncated ? full.constFind(clip.id) : full.constEnd();
        // Order and length match the input. A truncated clip that the store did not return keeps
        // its shortened text and is not dropped, so the result may still hold truncated clips.
        result << (found != full.constEnd() ? *found : clip);
    }
    return result;
}

std::optional<QByteArray> StoreClipContent::richTextData(const ClipItem& clip) const {
    if (clip.kind != ClipKind::richText || !clip.blobPath)
        return std::nullopt;
    return readWholeFile(store.blobFilePath(*clip.blobPath));
}

std::optional<QByteArray> StoreClipContent::readWholeFile(const std::optional<QString>& path) {
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so the error state is checked to keep a
    // partial file from passing as whole. An empty file yields an empty array, not an absent one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QString StoreClipContent::blobsFolder() const {
    return store.blobsPath();
}

QString StoreClipContent::thumbnailsFolder() const {
    return store.thumbsPath();
}

std::optional<QString> StoreClipContent::blobPath(const QString& name) const {
    return store.blobFilePath(name);
}

std::optional<QString> StoreClipContent::thumbnailPath(const QString& name) const {
    return store.thumbFilePath(name);
}

QImage StoreClipContent::image(const ClipItem& clip, int maxPixel) const {
    QImage decoded = ThumbnailCache::sharpImage(clip, maxPixel, store.blobsPath(), store.thumbsPath());
    // The fallback is made for displaySide and not for maxPixel, so callers can't rely on the
    // requested size. The image is still null if both attempts fail.
    if (decoded.isNull())
        decoded = ThumbnailCache::thumbnailImage(clip, ThumbnailCache::displaySide, store.blobsPath(), store.thumbsPath());
    return decoded;
}

std::optional<ClipContent::FileLook> StoreClipContent::fileLook(const QString& path, int maxPixel,
                                                                 int deadlineMs) const {
    // The time allowance starts counting here, when the deadline is built from the milliseconds.
    const std::optional<FilePreview::Look> look = FilePreview::look(path, maxPixel, QDeadlineTimer(deadlineMs));
    if (!look)
        return std::nullopt;
    FileLook out;
    // Any kind other than image or text is shown as an icon.
    out.kind = look->kind == FilePreview::Look::Kind::image  ? FileLook::Kind::image
               : look->kind == FilePreview::Look::Kind::text ? FileLook::Kind::text
                                                             : FileLook::Kind::icon;
    out.image = look->image;
    out.text = look->text;
    out.monospaced = look->monospaced;
    out.name = look->name;
    out.typeName = look->typeName;
    out.iconName = look->iconName;
    out.size = look->size;
    out.modified = look->modified;
    return out;
}

std::optional<ClipContent::RecognizedText> StoreClipContent::recognizedText(qint64 id) const {
    const std::optional<Database::RecognizedText> stored = store.ocrResult(id);
    if (!stored)
        return std::nullopt;
    return RecognizedText{stored->text, stored->lines};
}

bool StoreClipContent::isConcealed(qint64 id) const {
    // Every answer other than notConcealed counts as concealed, so a state added to the store's
    // enum would be hidden by default.
    return store.clipConcealment(id) != Database::Concealment::notConcealed;
}
