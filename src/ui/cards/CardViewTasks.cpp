#include "ui/cards/CardViewTasks.h"

#include "media/ThumbnailCache.h"
#include "ui/cards/CardBodies.h"
#include "ui/cards/CardRenderCache.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {
bool showsPicture(ClipKind kind) {
    return kind == ClipKind::image || kind == ClipKind::file || kind == ClipKind::link;
}
} // namespace

CardViewTasks::CardViewTasks(QThreadPool* pool, Loaders l, QObject* parent)
    : QObject(parent), pool(pool ? pool : QThreadPool::globalInstance()), loaders(std::move(l)) {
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
    if (clip.kind != ClipKind::richText && !showsPicture(clip.kind))
        return out;
    Slot& slot = slots_[clip.id];
    if (showsPicture(clip.kind)) {
        loadPicture(clip, scene, slot);
        out.picture = slot.picture;
    } else {
        loadRichText(clip, scene, slot);
        const QString key = CardBodies::richTextTaskKey(clip.blobPath, scene.dark(), scene.searchTerms.isEmpty());
        if (slot.richKey == key)
            out.richText = slot.richText;
    }
    return out;
}

void CardViewTasks::loadPicture(const ClipItem& clip, const CardScene& scene, Slot& slot) {
    if (slot.picturePath && *slot.picturePath == clip.blobPath)
        return; // loaded, loading, or not found
    slot.picturePath = clip.blobPath;
    slot.picture = QImage();
    const quint64 task = nextTask++;
    slot.pictureTask = task;
    if (!clip.blobPath || scene.thumbsDir.isEmpty())
        return;
    const QImage cached = ThumbnailCache::cachedThumbnailImage(clip, ThumbnailCache::displaySide, scene.thumbsDir);
    if (!cached.isNull()) {
        slot.picture = cached;
        return;
    }
    ++running;
    QPointer<CardViewTasks> self(this);
    const auto load = loaders.picture;
    const QString blobs = scene.blobsDir;
    const QString thumbs = scene.thumbsDir;
    const qint64 id = clip.id;
    QtConcurrent::run(pool, [self, load, clip, blobs, thumbs, task, id] {
        const QImage image = load(clip, blobs, thumbs);
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, image, task, id] {
                if (!self)
                    return;
                --self->running;
                auto it = self->slots_.find(id);
                // The card went away or shows another blob by now: the result is not the card's.
                if (it == self->slots_.end() || it->pictureTask != task)
                    return;
                it->picture = image;
                Q_EMIT self->loaded(id);
            },
            Qt::QueuedConnection);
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
    const quint64 task = nextTask++;
    slot.richTask = task;
    if (!showsRich || !clip.blobPath)
        return;
    CardRenderCache& cache = scene.cache ? *scene.cache : CardRenderCache::shared();
    const QString cacheKey = CardRenderCache::richTextKey(scene.blobsDir, *clip.blobPath, dark,
                                                          CardRenderCache::cardRichFontTenths,
                                                          CardRenderCache::cardRichLimit);
    if (const auto hit = cache.richText.find(cacheKey); hit && *hit) {
        slot.richKey = key;
        slot.richText = *hit;
        slot.pendingRichKey.clear();
        return;
    }
    ++running;
    QPointer<CardViewTasks> self(this);
    const auto decode = loaders.richText;
    const QString blobs = scene.blobsDir;
    const QString blob = *clip.blobPath;
    const qint64 id = clip.id;
    CardRenderCache* shared = &cache;
    QtConcurrent::run(pool, [self, decode, blobs, blob, dark, cacheKey, shared, key, task, id] {
        std::optional<StyledText> result;
        if (const auto hit = shared->richText.find(cacheKey)) {
            result = *hit;
        } else {
            result = decode(blobs, blob, dark);
            // Failures are kept too: that blob is not read again while the entry lasts.
            shared->richText.store(cacheKey, result);
        }
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, result, key, task, id] {
                if (!self)
                    return;
                --self->running;
                auto it = self->slots_.find(id);
                if (it == self->slots_.end() || it->richTask != task)
                    return;
                it->richKey = key;
                it->richText = result;
                it->pendingRichKey.clear();
                Q_EMIT self->loaded(id);
            },
            Qt::QueuedConnection);
    });
}

void CardViewTasks::keepOnly(const QSet<qint64>& clipIDs) {
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (clipIDs.contains(it.key()))
            ++it;
        else
            it = slots_.erase(it);
    }
}
