/*
 * Queues tasks by due time on a fake clock and runs them inside advance(), on the caller's thread.
 * The clock steps to each due time before its task runs, then to the end of the window.
 */
#include "core/testing/ManualScheduler.h"

#include <algorithm>
#include <cmath>

Scheduler::Ticket ManualScheduler::schedule(double seconds, Task task) {
    const Ticket ticket = nextTicket++;
    // Negative, infinite and NaN delays become zero, which also keeps NaN out of the map's
    // ordering.
    const double delay = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    queue.emplace(std::make_pair(clock.now().secondsSince1970 + delay, ticket), std::move(task));
    return ticket;
}

void ManualScheduler::cancel(Ticket ticket) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->first.second == ticket) {
            queue.erase(it);
            return;
        }
    }
}

void ManualScheduler::advance(double seconds) {
    const double end = clock.now().secondsSince1970 + std::max(0.0, seconds);
    while (!queue.empty() && queue.begin()->first.first <= end) {
        auto first = queue.begin();
        const double due = first->first.first;
        Task task = std::move(first->second);
        // Removed before it runs, so the task may itself schedule or cancel; the loop looks up the
        // earliest entry anew each round.
        queue.erase(first);
        // An overdue task never turns the clock back.
        if (due > clock.now().secondsSince1970)
            clock.set(Date::fromSeconds(due));
        task();
    }
    if (end > clock.now().secondsSince1970)
        clock.set(Date::fromSeconds(end));
}

double ManualScheduler::nextDueIn() const {
    if (queue.empty())
        return -1;
    return queue.begin()->first.first - clock.now().secondsSince1970;
}
