/*
 * Runs tasks later through one single-shot QTimer each, kept in a hash by ticket. Whoever takes
 * the timer out of the hash, the timeout or cancel(), also disposes of it.
 */
#include "core/Scheduler.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

Scheduler& Scheduler::main() {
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
    // A delay that is not finite becomes 0, and the upper bound of 2.0e9 ms fits an int.
    const double milliseconds = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2.0e9) : 0.0;
    timer->setInterval(static_cast<int>(std::lround(milliseconds)));
    QObject::connect(timer, &QTimer::timeout, this, [this, ticket, task = std::move(task)] {
        QTimer* fired = pending.take(ticket);
        if (!fired)
            return;
        // deleteLater, because the timer is still emitting its signal here.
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
