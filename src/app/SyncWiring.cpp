#include "app/SyncWiring.h"

#include "core/NotificationCenter.h"
#include "core/SyncEngineInterface.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "services/sync/KeychainSyncPasswordStore.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/ServiceSyncClient.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncPasswordStore.h"
#include "services/sync/SyncServerSettings.h"

namespace {
std::shared_ptr<SyncPasswordStore> makePasswords(KeychainStore* keychain) {
    if (keychain)
        return std::make_shared<KeychainSyncPasswordStore>(*keychain);
    return std::make_shared<MemorySyncPasswordStore>();
}
} // namespace

SyncWiring::SyncWiring(KeychainStore* keychain) : keychain(keychain) {}

SyncWiring::~SyncWiring() {
    QObject::disconnect(accountObserver);
    if (syncEngine && &SyncEngineInterface::shared() == syncEngine.get())
        SyncEngineInterface::setShared(nullptr);
    syncEngine.reset();
}

void SyncWiring::start() {
    if (syncEngine) {
        syncEngine->start();
        return;
    }
    Database& store = Database::shared();
    UserDefaults& defaults = UserDefaults::standard();
    passwords = makePasswords(keychain);
    PgCloudService::Options options;
    // Downloaded files wait beside the page's staging folders, which the engine clears at start.
    options.stagingFolder = store.rootPath() + QStringLiteral("/sync-staging");
    cloud = std::make_shared<PgCloudService>([&defaults] { return SyncServerSettings::read(defaults); }, passwords,
                                             options);

    SyncEngine::Services services;
    services.store = &store;
    services.defaults = &defaults;
    services.client = std::make_shared<ServiceSyncClient>(cloud);
    services.serverConfigured = [&defaults] { return SyncServerSettings::read(defaults).isConfigured(); };
    syncEngine = std::make_unique<SyncEngine>(std::move(services));
    // A changed server, login or password: the next operation connects afresh.
    accountObserver = NotificationCenter::defaultCenter().observe(
        SyncNotifications::accountChanged, syncEngine.get(), [cloud = cloud](const QVariant&) { cloud->resetConnection(); });
    SyncEngineInterface::setShared(syncEngine.get());
    syncEngine->start();
}
