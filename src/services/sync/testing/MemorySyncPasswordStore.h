#pragma once

#include "services/sync/SyncPasswordStore.h"

#include <map>
#include <mutex>
#include <tuple>

// Passwords in memory, keyed by host, port, database and user as the keychain item is.
class MemorySyncPasswordStore : public SyncPasswordStore {
public:
    Lookup password(const SyncServerSettings& server, QString& password) override;
    bool setPassword(const SyncServerSettings& server, const QString& password) override;
    bool removePassword(const SyncServerSettings& server) override;
    void setUnavailable(bool unavailable);

private:
    using Key = std::tuple<QString, int, QString, QString>;
    static Key keyOf(const SyncServerSettings& s) { return {s.host, s.port, s.database, s.user}; }
    std::mutex lock;
    std::map<Key, QString> passwords;
    bool unavailable = false;
};
