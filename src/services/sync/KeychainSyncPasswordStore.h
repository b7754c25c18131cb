#pragma once

#include "services/sync/SyncPasswordStore.h"

class KeychainStore;

// The sync server's password as a keychain item of the application's service, one item per server login.
//
// Account name: "sync:" + user + "@" + host + ":" + port + "/" + database, where user, host and database are
// percent-encoded (everything but ASCII letters, digits and "-._~"), so "@", ":" and "/" inside them (a socket
// folder path, an IPv6 address) can never shift the boundaries. Components are taken exactly as set: "Example.org"
// and "example.org" are two items. For example "sync:alice@%2Frun%2Fpostgresql:5432/sorvanta_sync".
//
// A keychain that refuses or cannot be reached, and a headless run, read as `unavailable`, never as `absent`: an
// absent password lets libpq fall back to ~/.pgpass, which must not happen because the keychain is locked.
class KeychainSyncPasswordStore : public SyncPasswordStore {
public:
    // The keychain must outlive this store.
    explicit KeychainSyncPasswordStore(KeychainStore& keychain) : keychain(keychain) {}

    static QString accountName(const SyncServerSettings& server);

    Lookup password(const SyncServerSettings& server, QString& password) override;
    // The empty password removes the item.
    bool setPassword(const SyncServerSettings& server, const QString& password) override;
    // True when the item was removed or there was none.
    bool removePassword(const SyncServerSettings& server) override;

private:
    KeychainStore& keychain;
};
