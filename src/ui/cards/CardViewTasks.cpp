/*
 * Gives a card the picture or rich text loaded so far and starts loading what is absent. State
 * lives in one slot per clip id: prepare() starts a load if the slot needs one and returns what it
 * holds, a finished load fills the slot and emits loaded(), and the next prepare() hands the
 * result out. keepOnly() discards the slots of clips no longer wanted, along with their loads.
 */
#include "ui/cards/CardViewTasks.h"

#include "media/ThumbnailCache.h"
#include "ui/cards/CardBodies.h"
#include "ui/cards/CardRenderCache.h"

namespace {
bool showsPicture(ClipKind kind) {
    return kind == ClipKind::image || kind == ClipKind::file || kind == ClipKind::link;
}
// The loader's slots: a card's picture and its rich text.
QString pictureSlot(qint64 clipID) {
    // The two prefixes keep a clip's loads apart: clip 7 uses "picture 7" and "rich text 7", so
    // dropping one leaves the other alone.
    return QStringLiteral("picture %1").arg(clipID);
}
QString richTextSlot(qint64 clipID) {
    return QStringLiteral("rich text %1").arg(clipID);
}
} // namespace

CardViewTasks::CardViewTasks(QThreadPool* pool, Loaders l, QObject* parent)
    : QObject(parent), loaders(std::move(l)), loads(pool) {
    if (!loaders.picture) {
        loaders.picture = [](const ClipItem& clip, const QString& blobsDir, const QString& thumbsDir) {
            return ThumbnailCache::thumbnailImage(clip, ThumbnailCache::displaySide, blobsDir, thumbsDir);
        };
    }
    if (!loaders.richText)
        loaders.richText = CardBodies::decodeRichText;
}

CardViewTasks::~CardViewTasks() = default;

CardBodyData CardViewTasks::prepare(const ClipItem& clip, const CardScene& scene) {
    CardBodyData out;
    // Other kinds return before a slot is made for them.
    if (clip.kind != ClipKind::richText && !showsPicture(clip.kind))
        return out;
    Slot& slot = slots_[clip.id];
    if (showsPicture(clip.kind)) {
        loadPicture(clip, scene, slot);
        out.picture = slot.picture;
    } else {
        loadRichText(clip, scene, slot);
        const QString key = CardBodies::richTextTaskKey(clip.blobPath, scene.dark(), scene.searchTerms.isEmpty());
        // Text decoded for another blob or colour scheme stays in the slot but is held back until
        // the key matches again.
        if (slot.richKey == key)
            out.richText = slot.richText;
    }
    return out;
}

void CardViewTasks::loadPicture(const ClipItem& clip, const CardScene& scene, Slot& slot) {
    if (slot.picturePath && *slot.picturePath == clip.blobPath)
        return; // loaded, loading, or not found
    // Recorded before the load starts, so further calls for the same blob start nothing, even
    // after a load that gave a null image.
    slot.picturePath = clip.blobPath;
    slot.picture = QImage();
    // Whatever runs for the old blob no longer counts.
    loads.drop(pictureSlot(clip.id));
    if (!clip.blobPath || scene.thumbsDir.isEmpty())
        return;
    // A thumbnail found here is part of what this very prepare() call returns, with no load and no
    // loaded() signal.
    const QImage cached = ThumbnailCache::cachedThumbnailImage(clip, ThumbnailCache::displaySide, scene.thumbsDir);
    if (!cached.isNull()) {
        slot.picture = cached;
        return;
    }
    // The work gets copies of all it needs, since the scene may be gone by the time it runs.
    const auto load = loaders.picture;
    const QString blobs = scene.blobsDir;
    const QString thumbs = scene.thumbsDir;
    const qint64 id = clip.id;
    loads.run<QImage>(
        pictureSlot(id), [load, clip, blobs, thumbs] { return load(clip, blobs, thumbs); },
        [this, id](QImage image) {
            // Looked up again by id, not through the slot reference, because keepOnly() may have
            // erased the slot meanwhile.
            auto it = slots_.find(id);
            if (it == slots_.end())
                return;
            it->picture = std::move(image);
            Q_EMIT loaded(id);
        });
}

void CardViewTasks::loadRichText(const ClipItem& clip, const CardScene& scene, Slot& slot) {
    const bool dark = scene.dark();
    const bool showsRich = scene.searchTerms.isEmpty();
    const QString key = CardBodies::richTextTaskKey(clip.blobPath, dark, showsRich);
    if (slot.richKey == key || slot.pendingRichKey == key)
        return;
    // A new identity: whatever runs for the old one no longer counts.
    slot.pendingRichKey = key;
    loads.drop(richTextSlot(clip.id));
    // During a search nothing is decoded. The pending key stays set, so later calls with the same
    // key return at the test above.
    if (!showsRich || !clip.blobPath)
        return;
    CardRenderCache& cache = scene.cache ? *scene.cache : CardRenderCache::shared();
    const QString cacheKey = CardRenderCache::richTextKey(scene.blobsDir, *clip.blobPath, dark,
                                                          CardRenderCache::cardRichFontTenths,
                                                          CardRenderCache::cardRichLimit);
    // Only a successful decoding is taken here. A stored failure goes on to the load, which finds
    // it in the cache and finishes without decoding.
    if (const auto hit = cache.richText.find(cacheKey); hit && *hit) {
        slot.richKey = key;
        slot.richText = *hit;
        slot.pendingRichKey.clear();
        return;
    }
    const auto decode = loaders.richText;
    const QString blobs = scene.blobsDir;
    const QString blob = *clip.blobPath;
    const qint64 id = clip.id;
    // Held by plain pointer: a cache given in the scene must outlive the loads started with it.
    CardRenderCache* shared = &cache;
    loads.run<std::optional<StyledText>>(
        richTextSlot(id),
        [decode, blobs, blob, dark, cacheKey, shared] {
            // Asked again when the work runs, as another load may have stored the same rendering
            // since the first lookup.
            if (const auto hit = shared->richText.find(cacheKey))
                return *hit;
            std::optional<StyledText> result = decode(blobs, blob, dark);
            // Failures are kept too: that blob is not read again while the entry lasts.
            shared->richText.store(cacheKey, result);
            return result;
        },
        [this, key, id](std::optional<StyledText> result) {
            auto it = slots_.find(id);
            if (it == slots_.end())
                return;
            // Key and text change together, so prepare() never pairs one with the other's
            // predecessor. A failure sets the key too, with no text, which ends the attempts for
            // that key.
            it->richKey = key;
            it->richText = std::move(result);
            it->pendingRichKey.clear();
            Q_EMIT loaded(id);
        });
}

// A clip that comes back later starts with a new slot, but its rich text can still come from the
// render cache while the entry lasts.
void CardViewTasks::keepOnly(const QSet<qint64>& clipIDs) {
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (clipIDs.contains(it.key())) {
            ++it;
        } else {
            loads.drop(pictureSlot(it.key()));
            loads.drop(richTextSlot(it.key()));
            // erase() returns the following entry, so this branch must not advance the iterator
            // itself.
            it = slots_.erase(it);
        }
    }
}
