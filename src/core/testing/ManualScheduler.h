#pragma once

#include "core/Scheduler.h"
#include "core/testing/FakeClock.h"

#include <map>
#include <utility>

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
