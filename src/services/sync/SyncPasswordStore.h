#pragma once

#include "services/sync/SyncServerSettings.h"

#include <QString>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

// The sync server's password, kept apart from the settings (in the keychain in the application).
// Asked on the sync worker thread at connect; never logged, written to settings or shown.
class SyncPasswordStore {
public:
    enum class Lookup { found, absent, unavailable }; // unavailable: the store cannot be asked now

    virtual ~SyncPasswordStore() = default;
    virtual Lookup password(const SyncServerSettings& server, QString& password) = 0;
    virtual bool setPassword(const SyncServerSettings& server, const QString& password) = 0;
    virtual bool removePassword(const SyncServerSettings& server) = 0;
};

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
