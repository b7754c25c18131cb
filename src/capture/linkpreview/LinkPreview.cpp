#include "capture/linkpreview/LinkPreview.h"

#include "capture/linkpreview/LinkMetadataFetcher.h"
#include "media/BlobStore.h"
#include "core/NotificationCenter.h"
#include "core/UnicodeText.h"
#include "core/store/Database.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QUuid>

namespace LinkPreview {

namespace {

// Back on the main thread: ask for a sync run, tell the application, report the end.
void announce(const Services& services, qint64 id, bool changed) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [services, id, changed] {
            if (changed) {
                if (services.requestSync)
                    services.requestSync(syncDelaySeconds);
                if (services.notifications)
                    services.notifications->post(Notifications::clipboardDidChange, QVariant::fromValue(id));
            }
            if (services.finished)
                services.finished(changed);
        },
        Qt::QueuedConnection);
}

bool rowAwaitsPreview(const std::optional<ClipItem>& row, const QString& expectedText) {
    return row && row->kind == ClipKind::link && row->text == expectedText &&
           (!row->blobPath || row->blobPath->isEmpty());
}

// On a pool thread: store the image (when the row still wants one), update the row, and remove an
// image that lost to a concurrent fetch, edit or deletion.
void store(const Services& services, qint64 id, const std::optional<QString>& title, const std::optional<QString>& meta,
           const QImage& image, const QString& expectedText) {
    Database& db = *services.database;
    std::optional<QString> stored;
    if (!image.isNull()) {
        const std::optional<ClipItem> row = db.fetchClip(id);
        if (rowAwaitsPreview(row, expectedText))
            stored =
                BlobStore::storeLinkPreviewImage(image, newImageBaseName(row->uuid), db.blobsPath(), db.thumbsPath());
    }
    const bool changed = db.updateLinkMetadata(id, title, meta, stored, expectedText);
    if (stored) {
        const std::optional<ClipItem> row = db.fetchClip(id);
        if (!changed || !row || row->blobPath != stored)
            BlobStore::clean(*stored, db.blobsPath(), db.thumbsPath());
    }
    announce(services, id, changed);
}

} // namespace

QString newImageBaseName(const QString& uuid) {
    const QString fresh = QUuid::createUuid().toString(QUuid::Id128).toLower();
    return uuid + QLatin1Char('-') + fresh.left(8);
}

void fetchPreview(const Services& services, qint64 id, const QString& uuid, const QUrl& url,
                  const QString& expectedText) {
    Q_UNUSED(uuid); // the image is named after the row's uuid as read when it is stored
    const std::optional<QString> meta = url.host().isEmpty() ? std::nullopt : std::optional<QString>(url.host());
    services.fetcher->fetch(url, [services, id, meta, expectedText](std::optional<LinkMetadata> metadata) {
        if (!metadata) {
            announce(services, id, false);
            return;
        }
        std::optional<QString> title;
        if (metadata->title) {
            const QString trimmed = UnicodeText::trimmed(*metadata->title);
            if (!trimmed.isEmpty())
                title = trimmed;
        }
        // Files and the store are not touched on the network thread.
        QImage image = std::move(metadata->image);
        QThreadPool::globalInstance()->start(
            [services, id, title, meta, image, expectedText] { store(services, id, title, meta, image, expectedText); },
            MediaFiles::utilityPriority);
    });
}

} // namespace LinkPreview
