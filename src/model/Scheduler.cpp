/*
 * Delays tasks in two ways: on Qt's event loop with one single-shot timer per task, or in a sorted
 * queue that moves when advance() is called. Both hand out rising ticket numbers and drop a task
 * from their container before running it, so a task may schedule or cancel others, and cancelling
 * its own ticket does nothing.
 */
#include "model/Scheduler.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

Scheduler& Scheduler::main() {
    // Allocated once and not deleted, so no timers are torn down with the process's static
    // objects.
    static TimerScheduler* scheduler = new TimerScheduler;
    return *scheduler;
}

TimerScheduler::~TimerScheduler() {
    for (QTimer* timer : std::as_const(pending))
        delete timer;
}

Scheduler::Ticket TimerScheduler::schedule(double seconds, Task task) {
    const Ticket ticket = nextTicket++;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // A non-finite delay becomes 0, and the cap of 2.0e9 ms fits the int that setInterval takes.
    // 0.25 s gives 250 ms.
    const double milliseconds = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2.0e9) : 0.0;
    timer->setInterval(static_cast<int>(std::lround(milliseconds)));
    QObject::connect(timer, &QTimer::timeout, this, [this, ticket, task = std::move(task)] {
        QTimer* fired = pending.take(ticket);
        if (!fired)
            return;
        // Deleted later because this lambda runs inside the timer's own signal, and the connection
        // holds the lambda and its task.
        fired->deleteLater();
        task();
    });
    pending.insert(ticket, timer);
    timer->start();
    return ticket;
}

void TimerScheduler::cancel(Ticket ticket) {
    if (QTimer* timer = pending.take(ticket)) {
        timer->stop();
        timer->deleteLater();
    }
}

Scheduler::Ticket ManualScheduler::schedule(double seconds, Task task) {
    const Ticket ticket = nextTicket++;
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
    // The end is fixed before any task runs: from 100, advance(10) runs a task due at 105 and the
    // one it schedules 3 s ahead (108), but leaves one due at 111.
    const double end = clock.now().secondsSince1970 + std::max(0.0, seconds);
    while (!queue.empty() && queue.begin()->first.first <= end) {
        auto first = queue.begin();
        const double due = first->first.first;
        Task task = std::move(first->second);
        queue.erase(first);
        // An overdue task must not turn the clock back.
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
