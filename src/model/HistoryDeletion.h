#pragma once

// Qt first: moc reads the standard library's configuration through it.
#include <QObject>

#include <QList>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <functional>

class Clock;
class Database;

// "Delete History": every clip on no pinboard goes, with its files, in one transaction on a worker thread;
// the outcome comes back to the main thread. One deletion at a time; it outlives the window that asked for
// it, so leaving the settings does not stop it.
class HistoryDeletion : public QObject {
    Q_OBJECT
public:
    static constexpr double orphanGraceSeconds = 60;

    // The clips a deletion removed, for the model to forget.
    struct Purged {
        QSet<qint64> ids;
        QList<QString> uuids;
    };

    struct Services {
        Database* database = nullptr;
        const Clock* clock = nullptr; // the system clock when null
        // On the main thread after a deletion that succeeded: the model forgets the clips and refreshes.
        std::function<void(const Purged&)> historyPurged;
    };

    explicit HistoryDeletion(Services services, QObject* parent = nullptr);
    // Waits for a deletion still working on the store.
    ~HistoryDeletion() override;

    // Starts a deletion; false (and nothing starts) while one runs.
    bool start();
    bool isRunning() const { return running; }

Q_SIGNALS:
    void runningChanged(bool running);
    // On the main thread, after historyPurged; `ok` false when the store refused and rolled back.
    void finished(bool ok);

private:
    Services services;
    bool running = false;
    QThreadPool worker;
};
