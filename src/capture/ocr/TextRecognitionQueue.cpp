#include "capture/ocr/TextRecognitionQueue.h"

#include "media/BlobStore.h"
#include "core/Diagnostics.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"

#include <QFileInfo>
#include <chrono>
#include <condition_variable>
#include <mutex>

// One pass: its tag, and a cancellation flag that also cuts its sleeps short.
struct TextRecognitionQueue::Pass {
    explicit Pass(quint64 id) : id(id) {}
    const quint64 id;

    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        wake.notify_all();
    }
    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    // Sleeps on the steady clock; a cancellation ends the sleep early.
    void sleep(double seconds) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return cancelled; });
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

// What a pass may know of its queue: whether it still exists, its setting, and how to hand back its end.
// The queue clears it when it goes away.
struct TextRecognitionQueue::Link {
    std::mutex mutex;
    TextRecognitionQueue* queue = nullptr;
};

TextRecognitionQueue::TextRecognitionQueue(Database& database, UserDefaults& defaults,
                                           NotificationCenter& notifications, Recognize recognize, Timing timing,
                                           QObject* parent)
    : QObject(parent), database(database), defaults(defaults), notifications(notifications),
      recognize(std::move(recognize)), timing(timing), link(std::make_shared<Link>()) {
    link->queue = this;
    worker.setMaxThreadCount(1);
    worker.setObjectName(QStringLiteral("TextRecognition"));
    worker.setThreadPriority(QThread::LowPriority);
}

TextRecognitionQueue::~TextRecognitionQueue() {
    stop();
}

void TextRecognitionQueue::stop() {
    {
        std::lock_guard lock(link->mutex);
        link->queue = nullptr;
    }
    stopped = true;
    cancel();
    worker.waitForDone();
}

TextRecognitionQueue::Recognize TextRecognitionQueue::defaultRecognizer() {
    return [](const QString& path) { return TextRecognizer::recognize(path); };
}

bool TextRecognitionQueue::queueIsEnabled() const {
    // Only a stored false turns recognition off; absent or not a Boolean counts as on.
    return Settings::boolValue(defaults, Settings::Keys::recognizeImageText);
}

void TextRecognitionQueue::start() {
    if (!observers.isEmpty())
        return;
    for (const QString& name : {Notifications::clipboardDidCapture, Notifications::clipboardDidChange})
        observers << notifications.observe(name, this, [this](const QVariant&) { schedule(afterChangeDelaySeconds); });
    schedule(firstPassDelaySeconds);
}

void TextRecognitionQueue::schedule(double seconds) {
    if (stopped || !queueIsEnabled())
        return;
    if (task) {
        runAgain = true;
        return;
    }
    auto pass = std::make_shared<Pass>(++passCount);
    task = pass;
    worker.start([pass, link = link, database = &database, recognize = recognize, timing = timing, seconds] {
        run(pass, link, database, recognize, timing, seconds);
    });
}

void TextRecognitionQueue::cancel() {
    if (task)
        task->cancel();
    task = nullptr;
    runAgain = false;
}

void TextRecognitionQueue::finish(quint64 passID, bool changed) {
    // A pass cancelled earlier ends after a newer one has started: the handle and the follow-up request
    // belong to the newer pass, so the older one only announces what it stored.
    ++endCount;
    const bool current = task && task->id == passID;
    if (current)
        task = nullptr;
    if (changed)
        notifications.post(Notifications::recognizedTextDidChange);
    if (current && runAgain) {
        runAgain = false;
        schedule(0);
    }
}

void TextRecognitionQueue::run(std::shared_ptr<Pass> pass, std::shared_ptr<Link> link, Database* database,
                               Recognize recognize, Timing timing, double seconds) {
    if (seconds > 0)
        pass->sleep(seconds);
    bool changed = false;
    while (!pass->isCancelled()) {
        {
            std::lock_guard lock(link->mutex);
            if (!link->queue)
                return; // the queue is gone: no end step
            if (!link->queue->queueIsEnabled())
                break;
        }
        const QList<Database::ImageNeedingOCR> batch = database->imagesNeedingOCR(batchSize);
        if (batch.isEmpty())
            break;
        int saved = 0;
        for (const Database::ImageNeedingOCR& item : batch) {
            if (pass->isCancelled())
                break;
            QList<RecognizedLine> lines;
            const std::optional<QString> path = database->blobFilePath(item.blobPath);
            if (path && QFileInfo(*path).isFile()) {
                try {
                    lines = recognize(*path);
                } catch (const std::exception& error) {
                    Diagnostics::log(QStringLiteral("Text recognition failed: ") + QString::fromUtf8(error.what()));
                    lines.clear();
                }
            }
            const QString text = RecognizedLine::joinedText(lines);
            if (database->saveOCR(item.id, text, RecognizedLine::encode(lines), item.blobPath)) {
                ++saved;
                changed = changed || !text.isEmpty();
            }
            pass->sleep(timing.pauseAfterImageSeconds);
        }
        if (saved == 0)
            break;
    }
    std::lock_guard lock(link->mutex);
    if (TextRecognitionQueue* queue = link->queue)
        QMetaObject::invokeMethod(
            queue, [queue, id = pass->id, changed] { queue->finish(id, changed); }, Qt::QueuedConnection);
}
