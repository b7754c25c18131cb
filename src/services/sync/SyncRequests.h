#pragma once

// What the model asks of the sync engine. SyncEngine is the one the program hands in; model tests
// record the requests instead of running an engine.
class SyncRequests {
public:
    virtual ~SyncRequests() = default;

    // Main thread. Asks for one sync run `delaySeconds` from now (never sooner than the engine's retry
    // wait allows); a request replaces the one before, so requests within the delay give one run.
    // Does nothing while sync is off.
    virtual void scheduleSync(double delaySeconds) = 0;
};
