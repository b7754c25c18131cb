#pragma once

#include "core/store/Database.h"

#include <QObject>
#include <QThreadPool>
#include <functional>

// Runs a panel snapshot fetch away from the main thread and hands its result back on the main
// thread. Tests use a manual worker to finish fetches in an order of their choosing.
class SnapshotWorker {
public:
    using Snapshot = Database::PanelDatabaseSnapshot;
    // A fetched snapshot with the ids the suggestion ranking moved up.
    struct Result {
        Snapshot snapshot;
        QSet<qint64> promoted;
    };
    using Fetch = std::function<Result()>;
    using Deliver = std::function<void(Result)>;

    virtual ~SnapshotWorker() = default;
    // `fetch` runs on some thread; `deliver` runs afterwards on the main thread, unless `context`
    // is gone by then.
    virtual void start(Fetch fetch, QObject* context, Deliver deliver) = 0;

    // A worker on a pool of its own (the store serialises its calls anyway).
    static SnapshotWorker& pooled();
};

class PooledSnapshotWorker : public SnapshotWorker {
public:
    PooledSnapshotWorker();
    // Waits for fetches still running.
    ~PooledSnapshotWorker() override;
    void start(Fetch fetch, QObject* context, Deliver deliver) override;

private:
    QThreadPool pool;
};
