// One sync run: the account, the store's owner, the zone, then the push and the fetch, and how the
// run ends (synced, partial, or failed with a back-off).

#include "services/sync/SyncEngineRun.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"

namespace {
// What the store's check found. hasCheckpoint means something only when ready is true; a result
// that is not ready leads to the confirmation question.
struct Ownership {
    bool ready = false;
    bool hasCheckpoint = false;
};
} // namespace

// A run may go on only while it is not cancelled, no newer generation has replaced it and sync is
// still on.
bool SyncEngine::guard(const RunPtr& run) const {
    return !run->cancelled && generation == run->token && isEnabled();
}

// First step of a run. Each later step starts in the callback of the one before, so the scope is
// known before the store is asked about its owner. Each early exit sets the state and then calls
// cleanUp.
void SyncEngine::runAccountStatus(const RunPtr& run) {
    awaitCall<AccountStatus>(run, services.client->accountStatus(), [this, run](AccountStatus status) {
        if (status != AccountStatus::available) {
            setState(State::unavailable(L10n::t(QStringLiteral("Not signed in to the sync server"))));
            cleanUp(run);
            return;
        }
        awaitCall<QString>(run, services.client->userRecordName(), [this, run](QString account) {
            const QString scope = SyncIdentity::scope(account, containerID, run->environment, zoneName);
            // The scope combines account, container, environment and zone, so a change in one of
            // them counts as another owner. It is kept on the run because runFailed needs it to
            // ask for confirmation.
            run->scope = scope;
            // The account changed after the person confirmed another one: ask again, bind nothing.
            if (run->approvedScope && *run->approvedScope != scope) {
                setPendingScope(scope);
                setState(State::confirmationRequired());
                cleanUp(run);
                return;
            }
            runOwnership(run);
        });
    });
}

// Decides whether this store may sync with the scope. An approved scope is bound at once; a store
// already owned by it goes on; one owned by another scope, or unowned but with older sync state,
// must be confirmed; an unowned store without such state is bound without asking.
void SyncEngine::runOwnership(const RunPtr& run) {
    const QString scope = *run->scope;
    const bool legacy = services.defaults->dataValue(Settings::Retired::cloudChangeToken).has_value();
    const bool approved = run->approvedScope.has_value();
    Database* store = services.store;
    offMain<Ownership>(
        run,
        [store, scope, legacy, approved]() -> Ownership {
            // Called after any binding, so the checkpoint is looked up for a scope that already
            // owns the store.
            const auto ready = [&] { return Ownership{true, store->syncCheckpoint(scope).has_value()}; };
            if (approved) {
                store->bindSyncOwner(scope, true);
                return ready();
            }
            const std::optional<QString> owner = store->syncOwnerScope();
            if (owner == scope)
                return ready();
            if (owner)
                return Ownership{};
            // Older sync state does not say which account it came from, so the store is not bound
            // to the current one on a guess.
            if (legacy || store->hasLegacySyncState())
                return Ownership{};
            store->bindSyncOwner(scope, false);
            return ready();
        },
        [this, run](Ownership ownership) {
            if (!ownership.ready) {
                setPendingScope(run->scope);
                setState(State::confirmationRequired());
                cleanUp(run);
                return;
            }
            // The retired token goes only once the scope is accepted. Removed earlier, it could no
            // longer make the next run ask for confirmation.
            services.defaults->remove(Settings::Retired::cloudChangeToken);
            runZone(run, ownership.hasCheckpoint);
        });
}

// Pushes before fetching, then counts the skipped items off the main thread and reports the end. A
// checkpoint for this scope means the zone is not asked for again; without one, ensureZone must
// succeed before the push.
void SyncEngine::runZone(const RunPtr& run, bool hasCheckpoint) {
    const auto pushThenFetch = [this, run] {
        pushPending(run, [this, run] {
            fetchChanges(run, [this, run] {
                Database* store = services.store;
                offMain<int>(
                    run, [store] { return store->skippedSyncCount(); },
                    [this, run](int skipped) {
                        // Reached only after both push and fetch have finished. Items that failed
                        // one by one make the run partial, but they don't count as a failed run,
                        // so the back-off starts over.
                        failures = 0;
                        setRetryNotBefore(std::nullopt);
                        const Date finished = services.clock->now();
                        services.defaults->set(Settings::Keys::lastSync, finished.secondsSince1970);
                        if (run->failedNames.isEmpty() && skipped == 0) {
                            setState(State::synced(finished));
                        } else {
                            QStringList parts;
                            if (!run->failedNames.isEmpty())
                                parts << L10n::t(QStringLiteral("%d items could not be uploaded and will be retried."))
                                             .replace(QStringLiteral("%d"), QString::number(run->failedNames.size()));
                            if (skipped > 0)
                                parts << L10n::t(QStringLiteral("%d items are too large to sync."))
                                             .replace(QStringLiteral("%d"), QString::number(skipped));
                            setState(State::partial(parts.join(QLatin1Char(' '))));
                        }
                        cleanUp(run);
                    });
            });
        });
    };
    if (hasCheckpoint) {
        pushThenFetch();
        return;
    }
    awaitVoidCall(run, services.client->ensureZone(CloudZoneId{zoneName}), pushThenFetch);
}

// A run that was cancelled, replaced or switched off ends without touching the state or the
// failure count.
void SyncEngine::runFailed(const RunPtr& run, Failure error) {
    if (run->cancelled || generation != run->token || !isEnabled()) {
        cleanUp(run);
        return;
    }
    CloudError holder;
    const CloudError* cloud = SyncEngineText::cloudError(error, holder);
    // A deleted zone is not retried, since that could upload everything again unasked; the person
    // has to confirm first. This needs the scope, so an error before it is known takes the
    // ordinary failure path.
    if (cloud && run->scope && SyncCloudErrorPolicy::zoneDeletedCodes().count(cloud->code)) {
        setPendingScope(run->scope);
        setState(State::confirmationRequired());
        cleanUp(run);
        return;
    }
    ++failures;
    const double retryAfter = cloud && cloud->retryAfter ? *cloud->retryAfter : 0;
    // The longer wait wins: if the server asks for 60 seconds and the back-off gives 30, the next
    // run waits 60.
    const double delay = std::max(retryAfter, backOff(failures));
    setRetryNotBefore(services.clock->now().addingSeconds(delay));
    setState(State::failed(SyncEngineText::describe(error)));
    Diagnostics::log(QStringLiteral("Sync failed: ") + SyncEngineText::logText(error));
    cleanUp(run);
    scheduleSync(delay);
}

void SyncEngine::cleanUp(const RunPtr& run) {
    // The steps' continuations hold the run; letting go of them here ends the cycle.
    run->push.reset();
    run->fetch.reset();
    // An outdated run drops its own steps but leaves runningTask and the syncing flag alone,
    // because they now belong to the newer run.
    if (generation != run->token)
        return;
    runningTask.reset();
    setSyncing(false);
}
