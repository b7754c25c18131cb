#pragma once

#include "core/Clock.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <utility>

class QTimer;

// Deferred work on the main thread: debounces, delayed hand-overs. Tests drive a manual one
// together with a FakeClock, so delays are exercised without waiting.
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

// Runs nothing by itself: advance() moves the clock and runs what fell due, in due order (ties in
// the order they were scheduled), including tasks scheduled by tasks within the window.
class ManualScheduler : public Scheduler {
public:
    explicit ManualScheduler(FakeClock& clock) : clock(clock) {}
    Ticket schedule(double seconds, Task task) override;
    void cancel(Ticket ticket) override;

    void advance(double seconds);
    // Runs what is due now (the "next turn" tasks among them) without moving the clock.
    void runDue() { advance(0); }
    int pendingCount() const { return static_cast<int>(queue.size()); }
    // Seconds until the earliest pending task; negative when none is pending.
    double nextDueIn() const;

private:
    FakeClock& clock;
    // (due time, ticket) orders by time, then by scheduling order.
    std::map<std::pair<double, Ticket>, Task> queue;
    Ticket nextTicket = 1;
};
