#include "model/HistoryDeletion.h"

#include "core/Clock.h"
#include "core/Diagnostics.h"
#include "core/store/Database.h"
#include "media/BlobStore.h"

#include <QDebug>
#include <memory>
#include <optional>

HistoryDeletion::HistoryDeletion(Services s, QObject* parent) : QObject(parent), services(std::move(s)) {
    worker.setMaxThreadCount(1);
    if (!services.clock)
        services.clock = &Clock::system();
}

HistoryDeletion::~HistoryDeletion() {
    worker.waitForDone();
}

bool HistoryDeletion::start() {
    if (running || !services.database)
        return false;
    running = true;
    Q_EMIT runningChanged(true);
    Database* database = services.database;
    const Clock* clock = services.clock;
    worker.start([this, database, clock] {
        // Shared so that the last hold on it, and with it the freeing of a name per deleted clip, stays on
        // this worker: done on the main thread, that alone stalls it for tens of milliseconds.
        auto batch = std::make_shared<std::optional<Database::DeletedHistoryBatch>>();
        try {
            // No cut-off: every clip on no pinboard.
            *batch = database->deleteHistoryRecords(std::nullopt);
        } catch (const std::exception& error) {
            const QString text = Database::describe(error);
            qWarning("Sorvanta delete history failed: %s", qPrintable(text));
            Diagnostics::log(QStringLiteral("Delete history failed: ") + text);
        }
        if (*batch) {
            for (const QString& name : (*batch)->blobs)
                BlobStore::clean(name, database->blobsPath(), database->thumbsPath());
            database->cleanupOrphanBlobs(orphanGraceSeconds, clock->now());
        }
        // The destructor waits for this job, so `this` lives until the outcome is posted.
        QMetaObject::invokeMethod(
            this,
            [this, outcome = batch]() mutable {
                running = false;
                const bool ok = outcome->has_value();
                if (ok && services.historyPurged) {
                    // Shares the batch's lists, and lets go of them before the worker does.
                    const Purged purged{(*outcome)->ids, (*outcome)->uuids};
                    services.historyPurged(purged);
                }
                worker.start([held = std::move(outcome)]() mutable { held.reset(); });
                Q_EMIT runningChanged(false);
                Q_EMIT finished(ok);
            },
            Qt::QueuedConnection);
    });
    return true;
}
