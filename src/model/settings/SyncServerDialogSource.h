#pragma once

#include "model/settings/SyncConnectionProbe.h"
#include "model/settings/SyncServerSource.h"

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>

class NotificationCenter;
class SyncPasswordStore;
struct SyncServerSettings;
class UserDefaults;

// The Sync Server dialog's view of the sync service: the server settings in the user defaults, the password in
// the password store, a connection of its own for Test Connection and Set Up Database. Keychain and server are
// asked on a worker; answers come back on the main thread.
class SyncServerDialogSource : public SyncServerSource {
public:
    using Options = SyncConnectionProbe::Limits;
    // All outlive this. `startSync` is the engine's start(), called after the account change is posted.
    SyncServerDialogSource(UserDefaults& defaults, std::shared_ptr<SyncPasswordStore> passwords,
                           NotificationCenter& notifications, std::function<void()> startSync, Options options);
    ~SyncServerDialogSource() override;

    static SyncServerForm formOf(const SyncServerSettings& settings);
    static SyncServerSettings settingsOf(const SyncServerForm& form);

    void load(std::function<void(Loaded)> done) override;
    void test(const SyncServerForm& form, const std::optional<QString>& password,
              std::function<void(TestOutcome)> done) override;
    void setUp(const SyncServerForm& form, const std::optional<QString>& password,
               std::function<void(TestOutcome)> done) override;
    void save(const SyncServerForm& form, const std::optional<QString>& password,
              std::function<void(SaveOutcome)> done) override;
    void cancel() override;

private:
    void probe(const SyncServerForm& form, const std::optional<QString>& password, bool install,
               std::function<void(TestOutcome)> done);

    UserDefaults& defaults;
    const std::shared_ptr<SyncPasswordStore> passwords;
    NotificationCenter& notifications;
    const std::function<void()> startSync;
    const Options options;
    QObject home; // answers are delivered through it, on the main thread
    QThreadPool workers;
    std::mutex lock;
    std::shared_ptr<SyncConnectionProbe> running;
};
