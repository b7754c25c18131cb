/*
 * Looks up, stores and erases passwords in a map guarded by one mutex; a switch makes lookups
 * report the store as unavailable, while saving and removing work on regardless.
 */
#include "services/sync/testing/MemorySyncPasswordStore.h"

// `out` is written only when the result is found; otherwise it keeps the caller's value.
SyncPasswordStore::Lookup MemorySyncPasswordStore::password(const SyncServerSettings& server, QString& out) {
    std::lock_guard guard(lock);
    if (unavailable)
        return Lookup::unavailable;
    const auto it = passwords.find(keyOf(server));
    if (it == passwords.end())
        return Lookup::absent;
    out = it->second;
    return Lookup::found;
}

bool MemorySyncPasswordStore::setPassword(const SyncServerSettings& server, const QString& password) {
    std::lock_guard guard(lock);
    passwords[keyOf(server)] = password;
    return true;
}

bool MemorySyncPasswordStore::removePassword(const SyncServerSettings& server) {
    std::lock_guard guard(lock);
    return passwords.erase(keyOf(server)) > 0;
}

void MemorySyncPasswordStore::setUnavailable(bool u) {
    std::lock_guard guard(lock);
    unavailable = u;
}
