#pragma once

#include "capture/ocr/TextRecognizer.h"
#include "core/Settings.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>

class Database;
class NotificationCenter;
class UserDefaults;

struct TextRecognitionTiming {
    double pauseAfterImageSeconds = 0.15; // keeps a long backlog from hogging a core
};

// The one background worker that recognises the text of image clips: after captures and other history
// changes it takes images without a recognition result from the store in small batches, recognises them
// one at a time and saves text and line boxes. Its state belongs to the main thread; a pass runs on a
// worker thread of its own, so no two recognitions ever run at once.
class TextRecognitionQueue : public QObject {
public:
    // The recogniser: lines of the image file at a path; throws (std::exception) when it cannot.
    using Recognize = std::function<QList<RecognizedLine>(const QString& path)>;

    static constexpr int batchSize = 12;
    static constexpr double firstPassDelaySeconds = 8;
    static constexpr double afterChangeDelaySeconds = 1;

    using Timing = TextRecognitionTiming;

    // Hears of captures and history changes from `notifications`, and tells it when recognised text was stored.
    TextRecognitionQueue(Database& database, UserDefaults& defaults, NotificationCenter& notifications,
                         Recognize recognize = defaultRecognizer(), Timing timing = Timing(),
                         QObject* parent = nullptr);
    // Cancels the running pass and waits for it to stop.
    ~TextRecognitionQueue() override;

    static Recognize defaultRecognizer();

    // Installs the capture and change observers once and schedules the first pass.
    void start();
    // Asks for a pass `seconds` from now; while one runs, for one more right after it.
    void schedule(double seconds);
    // Stops the running pass at its next check and forgets a pending follow-up.
    void cancel();
    // Cancels and waits until no recognition runs, so nothing of it outlives the program's last moments
    // (the engine's own globals go at exit); the queue starts nothing afterwards.
    void stop();

    bool isRunning() const { return task != nullptr; }
    bool isRunAgainPending() const { return runAgain; }
    quint64 passesStarted() const { return passCount; }
    // Pass ends delivered to the main thread, a cancelled pass's included.
    quint64 passesEnded() const { return endCount; }

private:
    struct Pass;
    struct Link;
    bool queueIsEnabled() const;
    void finish(quint64 passID, bool changed);
    static void run(std::shared_ptr<Pass> pass, std::shared_ptr<Link> link, Database* database, Recognize recognize,
                    Timing timing, double seconds);

    Database& database;
    UserDefaults& defaults;
    NotificationCenter& notifications;
    Recognize recognize;
    Timing timing;
    std::shared_ptr<Pass> task;
    bool runAgain = false;
    bool stopped = false;
    QList<QMetaObject::Connection> observers;
    quint64 passCount = 0;
    quint64 endCount = 0;
    std::shared_ptr<Link> link;
    QThreadPool worker; // one thread: passes queue up behind each other
};
