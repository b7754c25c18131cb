#include "model/SnapshotWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

SnapshotWorker& SnapshotWorker::pooled() {
    static PooledSnapshotWorker* worker = new PooledSnapshotWorker;
    return *worker;
}

PooledSnapshotWorker::PooledSnapshotWorker() {
    // Requests pile up only when the store is slow; two threads let a new fetch start beside an
    // old one, which the generation check then drops.
    pool.setMaxThreadCount(2);
}

PooledSnapshotWorker::~PooledSnapshotWorker() {
    pool.waitForDone();
}

void PooledSnapshotWorker::start(Fetch fetch, QObject* context, Deliver deliver) {
    QPointer<QObject> guard(context);
    pool.start([fetch = std::move(fetch), guard, deliver = std::move(deliver)]() mutable {
        Result result = fetch();
        // The application object outlives the model; the guard is read on the main thread only.
        QCoreApplication* receiver = QCoreApplication::instance();
        if (!receiver)
            return;
        QMetaObject::invokeMethod(
            receiver,
            [guard, deliver = std::move(deliver), result = std::move(result)]() mutable {
                if (guard)
                    deliver(std::move(result));
            },
            Qt::QueuedConnection);
    });
}
