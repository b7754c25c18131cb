#pragma once

#include <QHash>
#include <QObject>
#include <functional>

class QTimer;

// Deferred work of the sync engine on the main thread: the delayed run and the repeating timer. Tests
// drive their own with a fake clock.
class SyncTimers {
public:
    using Task = std::function<void()>;
    using Ticket = quint64; // 0 never names a task

    virtual ~SyncTimers() = default;
    virtual Ticket schedule(double seconds, Task task) = 0;
    // A task that has not run yet never runs.
    virtual void cancel(Ticket ticket) = 0;
};

// On the event loop's timers.
class QtSyncTimers : public QObject, public SyncTimers {
public:
    ~QtSyncTimers() override;
    Ticket schedule(double seconds, Task task) override;
    void cancel(Ticket ticket) override;

private:
    QHash<Ticket, QTimer*> pending;
    Ticket next = 1;
};
