#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

class QThreadPool;

// Work a view hands off the main thread. Each load runs in a named slot (what it loads: a card's picture,
// the preview's image); its result comes back on the loader's thread and is applied only while no later
// load started in that slot, the slot was not dropped, and the loader still exists. Callers keep what
// they load in shared caches from inside the work, so a dropped result is not lost to the next asker.
class BackgroundLoader : public QObject {
    Q_OBJECT
public:
    // Runs on `pool` (the global one when null); results still running when the loader goes are dropped.
    explicit BackgroundLoader(QThreadPool* pool = nullptr, QObject* parent = nullptr);
    // Runs on a pool of its own with at most `threads` threads, and waits for its loads when it goes: for
    // work that reads through objects which may go right after the loader's owner.
    explicit BackgroundLoader(int threads, QObject* parent = nullptr);
    ~BackgroundLoader() override;

    // `work` on the pool, then `apply` with its result here, unless the result was dropped meanwhile.
    template <class T> void run(const QString& slot, std::function<T()> work, std::function<void(T)> apply) {
        start(slot, [work = std::move(work), apply = std::move(apply)]() -> std::function<void()> {
            auto value = std::make_shared<T>(work());
            return [apply, value] { apply(std::move(*value)); };
        });
    }
    // Whatever runs in `slot` now is no longer wanted.
    void drop(const QString& slot);
    // Loads started and not yet come back, dropped ones included.
    int runningCount() const { return running; }

Q_SIGNALS:
    // A load came back, its result applied or dropped.
    void finished();

private:
    // `work` runs on the pool and returns what applies its result.
    void start(const QString& slot, std::function<std::function<void()>()> work);

    std::unique_ptr<QThreadPool> ownPool;
    QThreadPool* pool;
    QHash<QString, quint64> latest; // slot -> its newest load
    quint64 nextLoad = 1;
    int running = 0;
};
