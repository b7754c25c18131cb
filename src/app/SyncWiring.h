#pragma once

#include <QMetaObject>
#include <memory>

class KeychainStore;
class PgCloudService;
class SyncEngine;
class SyncPasswordStore;

// Cloud sync as start-up runs it: the PostgreSQL backend reached with the server settings in the user
// defaults. The engine is made with the wiring, so that the model and capture are handed it before it
// starts.
class SyncWiring {
public:
    // The keychain (not owned; it outlives this) holds the server password.
    explicit SyncWiring(KeychainStore& keychain);
    ~SyncWiring();

    void start();
    SyncEngine& engine() const { return *syncEngine; }

private:
    std::shared_ptr<SyncPasswordStore> passwords;
    std::shared_ptr<PgCloudService> cloud;
    std::unique_ptr<SyncEngine> syncEngine;
    QMetaObject::Connection accountObserver;
};
