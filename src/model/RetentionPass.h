#pragma once

#include <QObject>

#include "core/Date.h"
#include "core/Scheduler.h"
#include "core/store/Database.h"

#include <QThreadPool>
#include <functional>
#include <optional>

class Clock;
class UserDefaults;

#include <unicode/calendar.h>

namespace Retention {
// Longer settings keep the history this long; past it a calendar walk could leave ICU's range.
constexpr qint64 maximumDays = 36'500;

// The instant `days` calendar days before `now` (local time in the given calendar, so a day across a
// clock change is 23 or 25 hours). Days are clamped into 1..maximumDays. Absent when the calendar cannot
// place the result; the caller then deletes nothing.
std::optional<Date> cutoff(Date now, qint64 days, const icu::Calendar& calendar);
// The same in the user's calendar and time zone.
std::optional<Date> cutoff(Date now, qint64 days);
} // namespace Retention

// The daily pass: deletes clips on no pinboard that are older than `retentionDays`, removes their files,
// and moves files no clip refers to into quarantine. The store work runs on a worker thread; the outcome
// comes back to the main thread. A store that is not ready is left alone and the user is told.
class RetentionPass : public QObject {
    Q_OBJECT
public:
    static constexpr double intervalSeconds = 86'400;
    static constexpr double orphanGraceSeconds = 60;

    struct Outcome {
        bool databaseReady = true;
        // The deleted clips; absent when none was deleted.
        std::optional<Database::DeletedHistoryBatch> batch;
    };

    struct Services {
        Database* database = nullptr;
        UserDefaults* defaults = nullptr;
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        // The alert that the history is unavailable.
        std::function<void()> databaseUnavailable;
        // The model forgets the deleted clips (keeping its undo stack) and refreshes.
        std::function<void(const Database::DeletedHistoryBatch&)> historyPurged;
        // The cut-off for a number of days; Retention::cutoff in the user's calendar unless replaced.
        std::function<std::optional<Date>(Date now, qint64 days)> cutoff;
    };

    explicit RetentionPass(Services services, QObject* parent = nullptr);
    // Waits for a pass still working on the store.
    ~RetentionPass() override;

    // One pass now, then one every intervalSeconds until stop().
    void start();
    void stop();
    // Starts one pass and returns at once.
    void runPass();

Q_SIGNALS:
    // On the main thread, after the outcome was handled.
    void passFinished(const RetentionPass::Outcome& outcome);

private:
    void scheduleNext();
    void finish(const Outcome& outcome);

    Services services;
    QThreadPool worker;
    Scheduler::Ticket timer = 0;
};
