#pragma once

#include <QHash>
#include <QObject>
#include <functional>

class QTimer;

// Deferred work on the main thread: debounces, delayed hand-overs, sync runs. Tests drive a manual one
// (core/testing) together with a fake clock, so delays are exercised without waiting.
class Scheduler {
public:
    using Task = std::function<void()>;
    using Ticket = quint64; // 0 never names a task

    virtual ~Scheduler() = default;
    // Runs `task` on the main thread `seconds` from now; 0 means the next turn of the event
    // loop, never inside the caller.
    virtual Ticket schedule(double seconds, Task task) = 0;
    // A task that has not run yet never runs; anything else is ignored.
    virtual void cancel(Ticket ticket) = 0;

    // The event loop's scheduler, on QTimer.
    static Scheduler& main();
};

class TimerScheduler : public QObject, public Scheduler {
public:
    explicit TimerScheduler(QObject* parent = nullptr) : QObject(parent) {}
    ~TimerScheduler() override;
    Ticket schedule(double seconds, Task task) override;
    void cancel(Ticket ticket) override;

private:
    QHash<Ticket, QTimer*> pending;
    Ticket nextTicket = 1;
};
