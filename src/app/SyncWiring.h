#pragma once

#include "app/StartupSequence.h"

#include <QMetaObject>
#include <memory>

class KeychainStore;
class PgCloudService;
class SyncEngine;
class SyncPasswordStore;

// Cloud sync as start-up runs it: the PostgreSQL backend reached with the server settings in the user
// defaults, and the engine installed as the one that capture and the model ask for runs.
class SyncWiring : public SyncService {
public:
    // The keychain (not owned; it outlives this) holds the server password; without one the password
    // lives in memory for this run.
    explicit SyncWiring(KeychainStore* keychain);
    ~SyncWiring() override;

    void start() override;
    SyncEngine* engine() const { return syncEngine.get(); }

private:
    KeychainStore* keychain;
    std::shared_ptr<SyncPasswordStore> passwords;
    std::shared_ptr<PgCloudService> cloud;
    std::unique_ptr<SyncEngine> syncEngine;
    QMetaObject::Connection accountObserver;
};
