#pragma once

#include <QMetaObject>
#include <memory>

class KeychainStore;
class PgCloudService;
class SyncEngine;
class SyncControl;
class SyncPasswordStore;
class SyncServerDialogSource;
class SyncServerFollower;
class SyncServerSource;
class UserDefaults;

// Cloud sync as start-up runs it: the PostgreSQL backend reached with the server settings in the user
// defaults. The engine is made with the wiring, so that the model and capture are handed it before it
// starts.
class SyncWiring {
public:
    // The keychain (not owned; it outlives this) holds the server password.
    explicit SyncWiring(KeychainStore& keychain);
    ~SyncWiring();

    // Starts the engine; from then on a change of the server settings, whatever made it, is an account change.
    void start();
    SyncEngine& engine() const { return *syncEngine; }
    // What the settings drive; it also follows the stored switch.
    SyncControl& control() const { return *settingsControl; }
    // What the Sync Server dialog edits: the server settings and password, which restart sync when saved.
    SyncServerSource& server() const;

private:
    UserDefaults& defaults;
    std::shared_ptr<SyncPasswordStore> passwords;
    std::shared_ptr<PgCloudService> cloud;
    std::unique_ptr<SyncEngine> syncEngine;
    std::unique_ptr<SyncControl> settingsControl;
    std::unique_ptr<SyncServerDialogSource> serverSource;
    std::unique_ptr<SyncServerFollower> follower;
    QMetaObject::Connection accountObserver;
};
