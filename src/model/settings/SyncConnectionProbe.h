#pragma once

#include "model/settings/SyncServerSource.h"

#include <QString>
#include <memory>
#include <optional>

class SyncPasswordStore;
struct SyncServerSettings;

// One Test Connection or Set Up Database: a connection of its own to the server, made and used on a worker
// and ended from any thread by stop() or timeOut(). Used once.
class SyncConnectionProbe {
public:
    struct Limits {
        int connectTimeoutMs = 10'000;
        // A test or set-up still running after this is cancelled and reported as too slow.
        int limitMs = 30'000;
        // Where the throwaway connection may stage downloads (it makes none, but the service asks).
        QString stagingFolder;
    };

    SyncConnectionProbe();
    ~SyncConnectionProbe();
    SyncConnectionProbe(const SyncConnectionProbe&) = delete;
    SyncConnectionProbe& operator=(const SyncConnectionProbe&) = delete;

    // Blocks until the server answered, the limit passed or the probe was stopped. With `install` the tables
    // and functions are set up first, as the form's login, which must own the database. No `password`: the
    // store's item for the server, as sync would use it.
    SyncServerSource::TestOutcome run(const SyncServerSettings& server, std::shared_ptr<SyncPasswordStore> passwords,
                                      const std::optional<QString>& password, bool install, const Limits& limits);
    // Ends the connection in flight; the answer is then `cancelled`.
    void stop();
    // As stop(), but the answer says the server was too slow.
    void timeOut();

private:
    struct State;
    const std::unique_ptr<State> state;
};
