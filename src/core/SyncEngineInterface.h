#pragma once

// The sync engine as the rest of the application asks it for runs. Cloud sync brings the real engine
// and installs it with setShared(); until then the shared engine does nothing.
class SyncEngineInterface {
public:
    virtual ~SyncEngineInterface() = default;

    // Main thread. Asks for one sync run `delaySeconds` from now (never sooner than the engine's retry
    // wait allows); a request replaces the one before, so requests within the delay give one run.
    // Does nothing while sync is off.
    virtual void scheduleSync(double delaySeconds) = 0;

    // The application's engine.
    static SyncEngineInterface& shared();
    // Installs the application's engine (not owned); nullptr goes back to the idle one.
    static void setShared(SyncEngineInterface* engine);
};

// Stands in while no sync engine is built or installed.
class IdleSyncEngine : public SyncEngineInterface {
public:
    void scheduleSync(double) override {}
};
