#pragma once

#include "model/settings/SyncServerForm.h"

#include <QString>
#include <functional>
#include <optional>

// The sync server as the Sync Server dialog sees it, built by app over the sync service. The keychain, the
// server and the settings file are reached on workers; every answer arrives later, on the main thread.
class SyncServerSource {
public:
    struct Loaded {
        SyncServerForm form;
        // False when the keychain could not be asked: `password` is then empty and must not be saved over
        // what the keychain may hold.
        bool passwordReadable = true;
        QString password;
    };
    struct TestOutcome {
        enum class Result { connected, failed, needsSetUp, cancelled };
        Result result = Result::failed;
        // What the server or libpq said, or what this program says; never holds the password.
        QString message;
    };
    struct SaveOutcome {
        bool saved = false;
        QString failure; // translated
    };

    virtual ~SyncServerSource() = default;
    virtual void load(std::function<void(Loaded)> done) = 0;
    // A connection of its own with the form's settings, bounded in time. No `password`: the keychain's item
    // for the form's server, as sync would use it.
    virtual void test(const SyncServerForm& form, const std::optional<QString>& password,
                      std::function<void(TestOutcome)> done) = 0;
    // Installs the server's tables and functions as the form's login, which must own the database; then tests.
    virtual void setUp(const SyncServerForm& form, const std::optional<QString>& password,
                       std::function<void(TestOutcome)> done) = 0;
    // Stores the password (none: the keychain is left as it is; empty: the item is removed), then the
    // settings, and has sync start over with them when anything changed.
    virtual void save(const SyncServerForm& form, const std::optional<QString>& password,
                      std::function<void(SaveOutcome)> done) = 0;
    // Ends a test or set-up in flight; its answer is then `cancelled`.
    virtual void cancel() = 0;
};
