/*
 * Builds the sync objects in the order they need each other: password store, cloud service,
 * engine, then the settings control and the dialog source that act on the engine. Callbacks read
 * the server settings from the defaults when asked, so a changed server needs no new objects. An
 * account change resets the cloud connection, and start adds the follower that can start the
 * engine again.
 */
#include "app/SyncWiring.h"

#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/settings/SyncControl.h"
#include "model/settings/SyncServerDialogSource.h"
#include "services/sync/KeychainSyncPasswordStore.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncServerFollower.h"
#include "services/sync/SyncServerSettings.h"

SyncWiring::SyncWiring(KeychainStore& keychain) : defaults(UserDefaults::standard()) {
    Database& store = Database::shared();
    passwords = std::make_shared<KeychainSyncPasswordStore>(keychain);
    PgCloudService::Options options;
    // Downloaded files wait beside the page's staging folders, which the engine clears at start.
    options.stagingFolder = store.rootPath() + QStringLiteral("/sync-staging");
    cloud = std::make_shared<PgCloudService>([&d = defaults] { return SyncServerSettings::read(d); }, passwords,
                                             options);

    SyncEngine::Services services;
    // Plain pointers: the store, the defaults and the notification center must outlive the engine.
    services.store = &store;
    services.defaults = &defaults;
    services.notifications = &NotificationCenter::defaultCenter();
    services.client = std::make_shared<ServiceSyncClient>(cloud);
    services.serverConfigured = [&d = defaults] { return SyncServerSettings::read(d).isConfigured(); };
    syncEngine = std::make_unique<SyncEngine>(std::move(services));
    // A changed server, login or password: the session ends, and the next operation connects afresh.
    accountObserver = NotificationCenter::defaultCenter().observe(
        SyncNotifications::accountChanged, syncEngine.get(), [cloud = cloud](const QVariant&) { cloud->resetConnection(); });
    settingsControl = std::make_unique<EngineSyncControl>(*syncEngine, defaults);
    SyncServerDialogSource::Options serverOptions;
    serverOptions.stagingFolder = options.stagingFolder;
    serverSource = std::make_unique<SyncServerDialogSource>(
        defaults, passwords, NotificationCenter::defaultCenter(), [engine = syncEngine.get()] { engine->start(); },
        serverOptions);
}

SyncServerSource& SyncWiring::server() const {
    return *serverSource;
}

SyncWiring::~SyncWiring() {
    // The follower and the dialog source hold callbacks with a bare engine pointer, and the
    // control was built on a reference to it, so all three go before the engine.
    follower.reset();
    QObject::disconnect(accountObserver);
    serverSource.reset();
    settingsControl.reset();
    syncEngine.reset();
}

void SyncWiring::start() {
    syncEngine->start();
    // Made only after the first start, so the follower cannot start the engine ahead of this call.
    follower = std::make_unique<SyncServerFollower>(defaults, NotificationCenter::defaultCenter(),
                                                    [engine = syncEngine.get()] { engine->start(); });
}
