/*
 * Decides when a sync run may begin, starts and abandons runs, and publishes the state shown to
 * the user. The timer, clipboard captures, start and account changes go through scheduleSync,
 * which keeps one pending ticket; when it fires, beginSync checks the conditions again, creates a
 * Run and hands it to runAccountStatus. A fresh generation marks the current run, and cancelRun
 * replaces it to leave the old run behind. While a scope waits for confirmation, no run starts.
 */
#include "services/sync/SyncEngine.h"
#include "core/Futures.h"

#include "core/DateFormat.h"
#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "services/sync/SyncEngineRun.h"
#include "services/sync/SyncPageBuffer.h"

#include <QCryptographicHash>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <string>

// The account enters only as its SHA-256 digest in 64 hex digits, so the scope reads
// container/environment/zone/digest. Changing any of the four parts gives another scope.
QString SyncIdentity::scope(const QString& account, const QString& container, const QString& environment,
                            const QString& zone) {
    const QByteArray digest = QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Sha256).toHex();
    return container + QLatin1Char('/') + environment + QLatin1Char('/') + zone + QLatin1Char('/') +
           QString::fromLatin1(digest);
}

namespace SyncEngineText {
// Returns a pointer to the caller's `holder`, or null with `holder` untouched for other errors.
// `error` must not be null, as rethrowing a null pointer is undefined.
const CloudError* cloudError(const std::exception_ptr& error, CloudError& holder) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& e) {
        holder = e;
        return &holder;
    } catch (...) {
    }
    return nullptr;
}

// CloudError is handled first so that its own description is preferred; what() steps in when that
// is empty.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& e) {
        return e.description.isEmpty() ? QString::fromUtf8(e.what()) : e.description;
    } catch (const std::exception& e) {
        return Database::describe(e);
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

QString logText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}
} // namespace SyncEngineText

SyncEngine::SyncEngine(Services s, QObject* parent) : SyncEngineEvents(parent), services(std::move(s)) {
    if (!services.clock)
        services.clock = &Clock::system();
    if (!services.scheduler)
        services.scheduler = &ownScheduler;
    // Store work of one run happens one call after another; a second thread lets a superseded run's
    // last call finish without holding up the next run.
    pool.setMaxThreadCount(2);
}

// Tickets and observers go first so that no new work arrives, then the generation changes, and
// last the pool is drained while the members still exist. A ticket of 0 means none.
SyncEngine::~SyncEngine() {
    if (timerTicket)
        services.scheduler->cancel(timerTicket);
    if (pendingWork)
        services.scheduler->cancel(pendingWork);
    for (const auto& connection : observers)
        QObject::disconnect(connection);
    generation = QUuid::createUuid();
    pool.waitForDone();
}

bool SyncEngine::isEnabled() const {
    return services.defaults && services.defaults->boolValue(Settings::Keys::cloudSync).value_or(false);
}

// An override decides even when it is false; the server configuration is asked just without one.
bool SyncEngine::isEntitled() const {
    if (services.entitlementOverride)
        return *services.entitlementOverride;
    return services.serverConfigured && services.serverConfigured();
}

std::optional<QString> SyncEngine::environment() const {
    if (services.environmentOverride)
        return services.environmentOverride;
    if (isEntitled())
        return buildEnvironment;
    return std::nullopt;
}

// May be called again, as setEnabled(true) does. Recovery of staging and the observers happen
// once, while the timer and the first request are set up anew each time.
void SyncEngine::start() {
    if (!started) {
        started = true;
        SyncPageBuffer::recoverStaging(services.store->rootPath());
        QPointer<SyncEngine> self(this);
        observers.push_back(services.notifications->observe(Notifications::clipboardDidCapture, this,
                                                            [self](const QVariant&) {
                                                                if (self)
                                                                    self->scheduleSync(requestDelay);
                                                            }));
        observers.push_back(services.notifications->observe(SyncNotifications::accountChanged, this,
                                                            [self](const QVariant&) {
                                                                if (self)
                                                                    self->accountChanged();
                                                            }));
    }
    configureTimer();
    if (isEnabled()) {
        if (isEntitled() && environment()) {
            if (!waitingScope)
                scheduleSync(startDelay);
            else
                setState(State::confirmationRequired());
        } else {
            setState(State::unavailable(L10n::t(QStringLiteral("No sync server is set up."))));
        }
    }
}

// The old ticket is dropped first, so repeated calls never leave two timers running, and a call
// with sync switched off leaves none.
void SyncEngine::configureTimer() {
    if (timerTicket) {
        services.scheduler->cancel(timerTicket);
        timerTicket = 0;
    }
    if (isEnabled() && isEntitled()) {
        QPointer<SyncEngine> self(this);
        timerTicket = services.scheduler->schedule(timerInterval, [self] {
            if (self)
                self->timerTick();
        });
    }
}

void SyncEngine::timerTick() {
    QPointer<SyncEngine> self(this);
    // A ticket fires once, so the tick books its successor before asking for a sync.
    timerTicket = services.scheduler->schedule(timerInterval, [self] {
        if (self)
            self->timerTick();
    });
    scheduleSync(requestDelay);
}

// A new request replaces the pending one, so a burst of captures ends in one run.
void SyncEngine::scheduleSync(double delaySeconds) {
    if (!isEnabled() || !isEntitled() || waitingScope)
        return;
    if (pendingWork) {
        services.scheduler->cancel(pendingWork);
        pendingWork = 0;
    }
    const double wait = retryAt ? retryAt->secondsSince(services.clock->now()) : 0;
    // The later of the two times wins: a delay of 2 with a retry time 30 seconds away waits 30,
    // and a retry time already past is negative and changes nothing.
    double delay = std::max({delaySeconds, wait, 0.0});
    if (!std::isfinite(delay))
        delay = 0;
    QPointer<SyncEngine> self(this);
    pendingWork = services.scheduler->schedule(delay, [self] {
        if (!self)
            return;
        // The ticket has fired, so it is forgotten before beginSync would try to cancel it.
        self->pendingWork = 0;
        self->beginSync(std::nullopt);
    });
}

void SyncEngine::beginSync(const std::optional<QString>& approvedScope) {
    if (!isEnabled()) {
        setState(State::idle());
        return;
    }
    const std::optional<QString> env = environment();
    if (!isEntitled() || !env) {
        setState(State::unavailable(L10n::t(QStringLiteral("No sync server is set up."))));
        return;
    }
    // A request during a run is dropped, not queued.
    if (syncing || waitingScope)
        return;
    // Too early after a failure: scheduleSync(0) waits out what remains of the retry time.
    if (retryAt && *retryAt > services.clock->now()) {
        scheduleSync(0);
        return;
    }
    if (pendingWork) {
        services.scheduler->cancel(pendingWork);
        pendingWork = 0;
    }
    // Set before the Run copies it; the two must match for this run to be the current one.
    generation = QUuid::createUuid();
    auto run = std::make_shared<Run>();
    run->token = generation;
    run->environment = *env;
    run->approvedScope = approvedScope;
    runningTask = run;
    setSyncing(true);
    setState(State::syncing());
    runAccountStatus(run);
}

// The generation changes before the client is told to cancel, so the run is already outdated when
// its call comes back. The client is left alone when no run is active.
void SyncEngine::cancelRun() {
    generation = QUuid::createUuid();
    if (pendingWork) {
        services.scheduler->cancel(pendingWork);
        pendingWork = 0;
    }
    if (runningTask) {
        runningTask->cancelled = true;
        runningTask.reset();
        // The call in flight ends early rather than at the server's pace.
        if (services.client)
            services.client->cancel();
    }
    setSyncing(false);
}

// Waiting scope, retry time and failure count belong to the previous account. They are cleared
// before scheduling, which would otherwise refuse or wait on them.
void SyncEngine::accountChanged() {
    cancelRun();
    setPendingScope(std::nullopt);
    setRetryNotBefore(std::nullopt);
    failures = 0;
    setState(State::idle());
    if (isEnabled())
        scheduleSync(startDelay);
}

// The caller passes the scope the user was shown; if another one is waiting by now, the
// confirmation is ignored.
void SyncEngine::confirmAccountChange(const std::optional<QString>& expectedScope) {
    if (!waitingScope || !expectedScope || *waitingScope != *expectedScope)
        return;
    const QString scope = *waitingScope;
    // Cleared before beginSync, which returns at once while a scope is waiting.
    setPendingScope(std::nullopt);
    beginSync(scope);
}

void SyncEngine::setEnabled(bool on) {
    // Stored first, because start and configureTimer read the setting back through isEnabled.
    services.defaults->set(Settings::Keys::cloudSync, on);
    if (on) {
        start();
    } else {
        cancelRun();
        configureTimer();
        setState(State::idle());
    }
}

// Skips the request delay but not the retry time or the other conditions in beginSync.
void SyncEngine::syncNow() {
    beginSync(std::nullopt);
}

double SyncEngine::backOff(int failureCount) {
    // Gives 2, 4 and 8 seconds for 0, 1 and 2 failures and 256 for 7; from 8 on, 512 is cut to
    // 300. Capping the exponent keeps the power small however long failures go on.
    return std::min(2.0 * std::pow(2.0, std::min(failureCount, 8)), 300.0);
}

QString SyncEngine::statusText() const {
    switch (current.kind) {
    case State::Kind::synced:
        return L10n::t(QStringLiteral("Synced")) + QLatin1Char(' ') + relativeTime(current.date, services.clock->now());
    case State::Kind::syncing:
        return L10n::t(QStringLiteral("Syncing")) + QChar(0x2026);
    case State::Kind::idle:
        return L10n::t(QStringLiteral("Keeps your history and pinboards the same on all your computers."));
    case State::Kind::confirmationRequired:
        return L10n::t(
            QStringLiteral("The sync server account or its data changed. Confirm before uploading local history."));
    case State::Kind::partial:
    case State::Kind::unavailable:
    case State::Kind::failed:
        return current.message;
    }
    return QString();
}

QString SyncEngine::relativeTime(Date date, Date now) {
    return RelativeTime::numericText(date, now);
}

// Emits after the new value is in place and stays silent when nothing changed, so listeners can
// read the state in their handler without being woken for nothing.
void SyncEngine::setState(State s) {
    if (current == s)
        return;
    current = std::move(s);
    Q_EMIT changed();
}

void SyncEngine::setSyncing(bool value) {
    if (syncing == value)
        return;
    syncing = value;
    Q_EMIT changed();
}

void SyncEngine::setPendingScope(std::optional<QString> scope) {
    if (waitingScope == scope)
        return;
    waitingScope = std::move(scope);
    Q_EMIT changed();
}

void SyncEngine::setRetryNotBefore(std::optional<Date> at) {
    if (retryAt == at)
        return;
    retryAt = at;
    Q_EMIT changed();
}

// offMain needs a result type, so the body is wrapped to return a bool that `next` discards.
void SyncEngine::offMainVoid(const RunPtr& run, std::function<void()> body, std::function<void()> next,
                             std::function<void(Failure)> onError) {
    offMain<bool>(
        run,
        [body = std::move(body)] {
            body();
            return true;
        },
        [next = std::move(next)](bool) { next(); }, std::move(onError));
}

// Continues a run after a client call without blocking. Failures go to `onError`, or to runFailed
// when none was given.
void SyncEngine::awaitVoidCall(const RunPtr& run, QFuture<void> call, std::function<void()> next,
                               std::function<void(Failure)> onError) {
    Futures::then(call, this, [this, run, next = std::move(next), onError = std::move(onError)](QFuture<void> done) {
        const auto fail = [&](Failure error) {
            if (onError)
                onError(error);
            else
                runFailed(run, error);
        };
        try {
            // The future is already finished here; waiting serves to rethrow its stored exception.
            done.waitForFinished();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        // Asked after the call's own error, so a real failure is passed on as such and a call that
        // succeeded for an outdated run ends as superseded instead of reaching `next`.
        if (!guard(run)) {
            fail(std::make_exception_ptr(SyncRunSuperseded()));
            return;
        }
        next();
    });
}
