/*
 * Turns a stored image by writing a new file and then pointing the clip at it, so the old file
 * stays available for undo. rotateImage marks the clip as busy and hands the work to a pool
 * thread, where rotateStoredImage does the decoding, file writing and store update. Its Outcome
 * travels back through a queued call to apply, which runs on the model's thread, frees the clip
 * and reports the failure or registers the undo. The set of busy ids is touched only in
 * rotateImage and apply, not by the worker.
 */
#include "model/commands/RotationCommands.h"

#include "core/L10n.h"
#include "media/BlobStore.h"
#include "media/MediaFiles.h"
#include "model/ClipTrash.h"
#include "model/commands/CommandContext.h"
#include "model/commands/OpeningCommands.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QPointer>
#include <QTransform>
#include <QUuid>

#include <climits>
#include <stdexcept>

// Carries everything apply needs across the threads by value, so it does not depend on the
// worker's state.
struct RotationCommands::Outcome {
    enum class Kind { success, writeFailed, invalid, replaceFailed };
    // Starts as invalid, so each early return before the file is written reports that the clip
    // could not be turned.
    Kind kind = Kind::invalid;
    qint64 id = 0; // as asked for; the clip may be gone
    // The clip as it was before the turn; the undo takes its old file name, fingerprint and meta
    // from here.
    ClipItem current;
    QString newName;
    // The clip read again after the change, for an open preview.
    std::optional<ClipItem> updated;
    // Filled only for writeFailed.
    QString error;
};

namespace {

// Declared ahead because rotateImage uses it before its body. It runs on a worker, so it is given
// the store and the folder instead of reading them from the context.
RotationCommands::Outcome rotateStoredImage(Database& store, qint64 id, bool clockwise, const QString& imagesRoot);

} // namespace

RotationCommands::RotationCommands(CommandContext& context) : context(context) {}

// Gives nothing when the image is null or when converting, turning or encoding fails, so a caller
// never gets a picture without its PNG.
std::optional<std::pair<QImage, QByteArray>> RotationCommands::rotatedPNG(const QImage& image, bool clockwise) {
    if (image.isNull())
        return std::nullopt;
    QImage source = image;
    // Everything we store is 8-bit sRGB with alpha: a grey, wide-gamut or extended-range picture is
    // converted, one whose space Qt cannot convert from is taken as sRGB.
    const QColorSpace srgb(QColorSpace::SRgb);
    if (source.colorSpace().isValid() && source.colorSpace() != srgb)
        source.convertToColorSpace(srgb);
    // Changes only the tag, not the pixels: after a conversion it confirms the space, and for an
    // untagged picture it declares the values to be sRGB.
    source.setColorSpace(srgb);
    source = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (source.isNull())
        return std::nullopt;
    // Qt's y axis points down, so a positive angle turns the picture clockwise as seen.
    QImage turned = source.transformed(QTransform().rotate(clockwise ? 90 : -90));
    // A quarter turn must swap the sides exactly: 300 by 200 has to come out as 200 by 300.
    // Anything else is treated as a failure.
    if (turned.isNull() || turned.width() != image.height() || turned.height() != image.width())
        return std::nullopt;
    // Tagged again on the turned image, so the encoder gets sRGB whatever the transform carried
    // over.
    turned.setColorSpace(srgb);
    std::optional<QByteArray> png = MediaFiles::encodePNG(turned);
    if (!png)
        return std::nullopt;
    return std::make_pair(turned, *png);
}

void RotationCommands::rotateImage(const ClipItem& clip, bool clockwise) {
    if (rotatingClipIDs.contains(clip.id))
        return;
    // Marked before the work starts, so a second request made while the first is running is
    // ignored. Only apply removes the mark.
    rotatingClipIDs.insert(clip.id);
    Database* store = &context.store;
    // Read here, on the calling thread, and passed to the worker as a copy.
    const QString imagesRoot = context.exportedImagesRoot();
    const qint64 id = clip.id;
    AppModel* model = &context.model;
    // The commands' own pool: it is drained before the model (and the store it was handed) goes, and
    // the result comes back through the model, so none arrives after it.
    context.sideWrites.start([this, model, store, imagesRoot, id, clockwise] {
        Outcome outcome = rotateStoredImage(*store, id, clockwise, imagesRoot);
        QMetaObject::invokeMethod(
            model, [this, outcome = std::move(outcome)] { apply(outcome); }, Qt::QueuedConnection);
    });
}

namespace {

// Works in a fixed order: read the clip, turn the picture, write the new file, then change the
// row. The row comes last so that the clip never points at a file that has not been written.
RotationCommands::Outcome rotateStoredImage(Database& store, qint64 id, bool clockwise, const QString& imagesRoot) {
    using Outcome = RotationCommands::Outcome;
    Outcome outcome;
    outcome.id = id;
    // Read afresh by id, because the clip may have changed or gone since the request.
    const std::optional<ClipItem> current = store.fetchClip(id);
    if (!current || current->kind != ClipKind::image || !current->blobPath)
        return outcome;
    outcome.current = *current;
    const std::optional<QString> source = store.blobFilePath(*current->blobPath);
    if (!source)
        return outcome;
    // Decoded upright (its orientation tag applied), at full size within the decoder's bounds.
    const QImage image = MediaFiles::downsampledImageFile(*source, INT_MAX);
    const std::optional<std::pair<QImage, QByteArray>> turned = RotationCommands::rotatedPNG(image, clockwise);
    if (!turned)
        return outcome;

    const QString suffix =
        u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower() + QStringLiteral(".png");
    // The random part gives each turn its own name, the uuid part followed by something like
    // "-1a2b3c4d.png", so the file in use is not overwritten.
    QString newName = ClipPaths::uuidComponent(current->uuid) + suffix;
    if (!MediaFiles::isSafeBlobName(newName))
        newName = Fingerprint::text(current->uuid) + suffix; // a uuid too long to leave room for the suffix
    const std::optional<QString> target = store.blobFilePath(newName);
    QString message;
    // Without a target path nothing is written and the message stays empty, which is why a general
    // text is filled in below.
    if (!target || !MediaFiles::writeFile(*target, turned->second, &message)) {
        if (message.isEmpty())
            message = QStringLiteral("Could not write %1").arg(newName);
        store.reportWriteFailure(std::runtime_error(message.toStdString()));
        outcome.kind = Outcome::Kind::writeFailed;
        outcome.error = message;
        return outcome;
    }
    // A missing thumbnail is made again on demand.
    if (const std::optional<QString> thumb = store.thumbFilePath(newName)) {
        const QImage small = MediaFiles::downscaled(turned->first, MediaFiles::thumbnailSide);
        if (const std::optional<QByteArray> bytes = MediaFiles::encodeThumbnail(small))
            MediaFiles::writeFile(*thumb, *bytes, nullptr);
    }
    // Taken from the turned picture, because width and height have changed places.
    const QString meta = MediaFiles::pixelSizeText(turned->first.size());
    if (!store.replaceImage(current->id, newName, Fingerprint::data(turned->second), meta)) {
        // The row still names the old file, so the new one and its thumbnail belong to no clip and
        // are removed.
        BlobStore::clean(newName, store.blobsPath(), store.thumbsPath());
        outcome.kind = Outcome::Kind::replaceFailed;
        return outcome;
    }
    // Opening or dragging the clip now exports the turned picture.
    OpeningCommands::clearExportedImage(current->uuid, imagesRoot);
    outcome.kind = Outcome::Kind::success;
    outcome.newName = newName;
    outcome.updated = store.fetchClip(current->id);
    return outcome;
}

} // namespace

// Ends a rotation on the model's thread, whatever its result.
void RotationCommands::apply(const Outcome& outcome) {
    Database& store = context.store;
    // Done before the result is looked at, so a clip whose rotation failed can be turned again.
    rotatingClipIDs.remove(outcome.id);
    switch (outcome.kind) {
    case Outcome::Kind::invalid:
        context.beep();
        return;
    case Outcome::Kind::writeFailed:
        context.presentWriteFailure(std::runtime_error(outcome.error.toStdString()));
        return;
    case Outcome::Kind::replaceFailed:
        context.presentWriteFailure(DatabaseError::step(QStringLiteral("rotate")));
        return;
    case Outcome::Kind::success:
        break;
    }
    const ClipItem current = outcome.current;
    const QString oldName = current.blobPath.value_or(QString());
    const QString newName = outcome.newName;
    // The old file is handed to ClipTrash, and the names it returns are what the undo step later
    // puts back or purges.
    const QList<QString> kept = ClipTrash::keep({oldName}, store);
    const QString imagesRoot = context.exportedImagesRoot();
    QPointer<AppModel> self(&context.model);
    RotationCommands* commands = this;
    Database* storePointer = &store;
    // The step gets two callbacks: the first purges the kept file, the second puts the old picture
    // back.
    context.model.registerUndo(
        L10n::t(QStringLiteral("Rotate")), [storePointer, kept] { ClipTrash::purge(kept, *storePointer); },
        [self, commands, storePointer, current, kept, oldName, newName, imagesRoot]() -> bool {
            Database& store = *storePointer;
            qint64 id = current.id;
            // The uuid is asked first, since the clip may by now have another row id; the old id
            // serves when the uuid is not found.
            if (const std::optional<ClipItem> byUUID = store.clipByUUID(current.uuid))
                id = byUUID->id;
            const std::optional<ClipItem> now = store.fetchClip(id);
            // A clip that is gone or no longer an image cannot take the old picture back, so the
            // kept file is purged.
            if (!now || now->kind != ClipKind::image) {
                ClipTrash::purge(kept, store);
                return false;
            }
            // The file returns before the row names it; if it is still not there, the clip keeps
            // the turned picture.
            ClipTrash::putBack(kept, store);
            const std::optional<QString> oldPath = store.blobFilePath(oldName);
            if (!oldPath || !QFileInfo::exists(*oldPath))
                return false;
            if (!store.replaceImage(id, oldName, current.fingerprint, current.meta))
                return false;
            // The turned file is removed only once the row has stopped naming it.
            BlobStore::clean(newName, store.blobsPath(), store.thumbsPath());
            OpeningCommands::clearExportedImage(current.uuid, imagesRoot);
            if (self) {
                commands->context.requestTextRecognition();
                commands->context.scheduleSync();
                commands->reloadPreviewIfShowing(id, std::nullopt);
                self->pendingFocusID = id;
                self->refresh(true, 0);
            }
            return true;
        });
    // The store dropped the clip's recognised text; it is recognised anew.
    context.requestTextRecognition();
    context.scheduleSync();
    context.model.refresh(true, 0);
    reloadPreviewIfShowing(current.id, outcome.updated);
}

// Does nothing unless this very clip is being previewed. Without a fresh copy, as in the undo, the
// clip is read in full through the content service.
void RotationCommands::reloadPreviewIfShowing(qint64 id, const std::optional<ClipItem>& fresh) {
    PreviewControl* preview = context.services.preview;
    if (context.model.previewingClipID() != id || !preview)
        return;
    const std::optional<ClipItem> clip = fresh ? fresh : context.content.fullClip(id);
    if (clip)
        preview->update(*clip);
}
