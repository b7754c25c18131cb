/*
 * Runs each task once on a single-shot Qt timer, found again by its ticket in the pending table
 * until it fires or is cancelled.
 */
#include "services/sync/SyncTimers.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

QtSyncTimers::~QtSyncTimers() {
    for (QTimer* timer : std::as_const(pending))
        delete timer;
}

SyncTimers::Ticket QtSyncTimers::schedule(double seconds, Task task) {
    const Ticket ticket = next++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::CoarseTimer);
    // The upper bound keeps the delay within an int. Negative and non-finite delays become 0.
    const double ms = std::isfinite(seconds) ? std::clamp(seconds * 1000.0, 0.0, 2'000'000'000.0) : 0.0;
    QObject::connect(timer, &QTimer::timeout, this, [this, ticket, task = std::move(task)] {
        // The ticket is gone before the task runs, so a task that cancels its own ticket changes
        // nothing.
        if (QTimer* t = pending.take(ticket))
            t->deleteLater();
        task();
    });
    pending.insert(ticket, timer);
    timer->start(int(std::lround(ms)));
    return ticket;
}

void QtSyncTimers::cancel(Ticket ticket) {
    if (QTimer* timer = pending.take(ticket)) {
        timer->stop();
        timer->deleteLater();
    }
}
