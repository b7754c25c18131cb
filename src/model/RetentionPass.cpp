/*
 * Deletes history from before a calendar cut-off, then cleans up the files that belonged to it and
 * orphaned blobs. start() runs a pass at once and sets a timer that renews itself after each pass
 * it starts. A pass reads the setting on the calling thread and does the rest on a pool of one
 * thread, so passes queue up and never overlap. The outcome is posted back to this object's
 * thread, where finish() hands it on.
 */
#include "model/RetentionPass.h"

#include "core/Clock.h"
#include "core/Diagnostics.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "media/BlobStore.h"

#include <QDebug>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unicode/calendar.h>

namespace Retention {

std::optional<Date> cutoff(Date now, qint64 days, const icu::Calendar& calendar) {
    if (!std::isfinite(now.secondsSince1970))
        return std::nullopt;
    // The clamp comes before the narrowing: zero and negative counts become 1, and counts above
    // maximumDays become maximumDays.
    const auto clampedDays = static_cast<int32_t>(std::clamp<qint64>(days, 1, maximumDays));
    // Setting the time and subtracting days change a calendar, so the caller's one is cloned.
    std::unique_ptr<icu::Calendar> cal(calendar.clone());
    if (!cal)
        return std::nullopt;
    // ICU calls do nothing once the status holds a failure, so one check after the last call
    // covers all three.
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(now.secondsSince1970 * 1000.0, status);
    // Calendar days are subtracted, not spans of 24 hours, so the local time of day is kept across
    // a clock change where that time exists.
    cal->add(UCAL_DATE, -clampedDays, status);
    const UDate result = cal->getTime(status);
    if (U_FAILURE(status) || !std::isfinite(result))
        return std::nullopt;
    return Date::fromSeconds(result / 1000.0);
}

std::optional<Date> cutoff(Date now, qint64 days) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_FAILURE(status) || !calendar)
        return std::nullopt;
    return cutoff(now, days, *calendar);
}

} // namespace Retention

RetentionPass::RetentionPass(Services s, QObject* parent) : QObject(parent), services(std::move(s)) {
    worker.setMaxThreadCount(1);
    if (!services.cutoff)
        services.cutoff = [](Date now, qint64 days) { return Retention::cutoff(now, days); };
}

RetentionPass::~RetentionPass() {
    // The timer goes first so that no further pass is queued; then the wait lets a running pass
    // finish with the database and this object still alive.
    stop();
    worker.waitForDone();
}

void RetentionPass::start() {
    runPass();
    scheduleNext();
}

void RetentionPass::stop() {
    if (timer)
        services.scheduler->cancel(timer);
    timer = 0;
}

void RetentionPass::scheduleNext() {
    timer = services.scheduler->schedule(intervalSeconds, [this] {
        // The ticket has fired, so stop() must not cancel it; scheduleNext() stores a new one.
        timer = 0;
        runPass();
        scheduleNext();
    });
}

void RetentionPass::runPass() {
    // Read before the job starts: a later change of the setting applies from the next pass.
    const qint64 days = Settings::integerValue(*services.defaults, Settings::Keys::retentionDays);
    Database* database = services.database;
    Clock* clock = services.clock;
    auto cutoffFor = services.cutoff;
    worker.start([=, this] {
        Outcome outcome;
        if (!database->isReady()) {
            qWarning("Sorvanta retention and cleanup skipped: database is not ready");
            Diagnostics::log(QStringLiteral("Retention skipped: database is not ready"));
            outcome.databaseReady = false;
        } else {
            // A value below 1 keeps the whole history, but the orphan cleanup further down still
            // runs.
            if (days >= 1) {
                // Without a cut-off nothing is deleted: the store reads an absent date as "every clip".
                if (const std::optional<Date> before = cutoffFor(clock->now(), days)) {
                    try {
                        outcome.batch = database->deleteHistoryRecords(*before);
                    } catch (const std::exception& error) {
                        const QString text = Database::describe(error);
                        qWarning("Sorvanta retention failed: %s", qPrintable(text));
                        Diagnostics::log(QStringLiteral("Retention failed: ") + text);
                    }
                } else {
                    Diagnostics::log(QStringLiteral("Retention: no cut-off date for %1 days; nothing deleted").arg(days));
                }
            }
            if (outcome.batch) {
                // Files are removed only after their records, using the names the deletion
                // returned.
                for (const QString& name : outcome.batch->blobs)
                    BlobStore::clean(name, database->blobsPath(), database->thumbsPath());
                // A batch without ids is dropped once its files are cleaned, so historyPurged is
                // not called for it.
                if (outcome.batch->ids.isEmpty())
                    outcome.batch.reset();
            }
            database->cleanupOrphanBlobs(orphanGraceSeconds, clock->now());
        }
        // The destructor waits for this job, so `this` lives until the outcome is posted; a posted call to
        // a deleted object is dropped.
        QMetaObject::invokeMethod(this, [this, outcome] { finish(outcome); }, Qt::QueuedConnection);
    });
}

void RetentionPass::finish(const Outcome& outcome) {
    if (!outcome.databaseReady) {
        if (services.databaseUnavailable)
            services.databaseUnavailable();
    } else if (outcome.batch && services.historyPurged) {
        services.historyPurged(*outcome.batch);
    }
    // Emitted after either callback and also for a pass that was skipped or deleted nothing, so a
    // listener can wait for it.
    Q_EMIT passFinished(outcome);
}
