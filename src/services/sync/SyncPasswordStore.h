#pragma once

#include "services/sync/SyncServerSettings.h"

#include <QString>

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
