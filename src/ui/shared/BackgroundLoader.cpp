#include "ui/shared/BackgroundLoader.h"

#include <QPointer>
#include <QThreadPool>

BackgroundLoader::BackgroundLoader(QThreadPool* pool, QObject* parent)
    : QObject(parent), pool(pool ? pool : QThreadPool::globalInstance()) {}

BackgroundLoader::BackgroundLoader(int threads, QObject* parent)
    : QObject(parent), ownPool(std::make_unique<QThreadPool>()), pool(ownPool.get()) {
    ownPool->setMaxThreadCount(threads);
}

// An own pool is waited for as it goes; the loads' results, posted to this object, go with it.
BackgroundLoader::~BackgroundLoader() = default;

void BackgroundLoader::drop(const QString& slot) {
    latest.remove(slot);
}

void BackgroundLoader::start(const QString& slot, std::function<std::function<void()>()> work) {
    const quint64 load = nextLoad++;
    latest.insert(slot, load);
    ++running;
    QPointer<BackgroundLoader> self(this);
    pool->start([self, slot, load, work = std::move(work)] {
        std::function<void()> apply = work();
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, slot, load, apply = std::move(apply)] {
                if (!self)
                    return;
                --self->running;
                // The slot shows something else by now, or nothing: the result is not its own.
                if (self->latest.value(slot) == load) {
                    self->latest.remove(slot);
                    apply();
                }
                if (self)
                    Q_EMIT self->finished();
            },
            Qt::QueuedConnection);
    });
}
