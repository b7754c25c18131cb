// Cloud sync as the program wires it: the engine is there before it starts, for capture and the model to ask
// for runs, it is unavailable until a server is set up, with one it reaches for the server with the
// keychain's password, and a server saved in the Sync Server dialog starts it.

#include "app/SyncWiring.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/settings/SyncServerSource.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/sync/KeychainSyncPasswordStore.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/SyncServerSettings.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {

class SyncWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeTestApplication("app_sync_tests");
        defaults().set(Settings::Keys::cloudSync, true);
    }
    void TearDown() override {
        namespace K = Settings::Keys;
        for (const QString& key : QStringList{K::syncServerHost, K::syncServerDatabase, K::syncServerUser,
                                              K::syncServerPort, K::syncServerTLS, K::cloudSync})
            defaults().remove(key);
    }
    static UserDefaults& defaults() { return UserDefaults::standard(); }
    MemoryKeychainStore keychain{QStringLiteral("test"), false};
};

TEST_F(SyncWiringTest, TheEngineIsMadeIdleAndStartsUnavailableWithoutAServer) {
    SyncWiring wiring(keychain);
    SyncEngine& engine = wiring.engine();
    // Made with the wiring, so the model and capture can be handed it; nothing runs before start().
    EXPECT_EQ(engine.state().kind, SyncEngine::State::Kind::idle);
    wiring.start();
    EXPECT_EQ(engine.statusText(), "No sync server is set up.");
    EXPECT_FALSE(engine.hasTimer());
}

TEST_F(SyncWiringTest, WithAServerSetUpARunReachesForIt) {
    // A port that nobody answers on: the run fails there and backs off.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    SyncServerSettings server;
    server.host = QStringLiteral("127.0.0.1");
    server.port = port;
    server.database = QStringLiteral("sorvanta_sync");
    server.user = QStringLiteral("alice");
    server.tls = SyncServerSettings::localUnencrypted;
    server.write(defaults());
    ASSERT_TRUE(KeychainSyncPasswordStore(keychain).setPassword(server, QStringLiteral("secret")));

    SyncWiring wiring(keychain);
    wiring.start();
    SyncEngine& engine = wiring.engine();
    EXPECT_TRUE(engine.hasTimer());
    ASSERT_TRUE(waitUntil([&] { return engine.state().kind == SyncEngine::State::Kind::failed; }, 30000))
        << engine.statusText().toStdString();
    EXPECT_TRUE(engine.retryNotBefore());
    EXPECT_FALSE(engine.statusText().contains("secret"));
}

TEST_F(SyncWiringTest, SavingAServerGivesTheWaitingEngineItsTimer) {
    // A port nobody answers on: enough for the engine to have somewhere to go.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    // Settings on disk, to read what was written there.
    QTemporaryDir folder;
    UserDefaults onDisk(folder.filePath(QStringLiteral("settings.json")));
    UserDefaults* const before = &UserDefaults::standard();
    UserDefaults::setStandard(&onDisk);
    const auto restore = qScopeGuard([before] { UserDefaults::setStandard(before); });
    defaults().set(Settings::Keys::cloudSync, true);
    SyncWiring wiring(keychain);
    wiring.start();
    SyncEngine& engine = wiring.engine();
    EXPECT_EQ(engine.statusText(), "No sync server is set up.");
    EXPECT_FALSE(engine.hasTimer());

    SyncServerForm form;
    form.host = QStringLiteral("127.0.0.1");
    form.port = QString::number(port);
    form.database = QStringLiteral("sorvanta_sync");
    form.user = QStringLiteral("alice");
    form.unencrypted = true;
    std::optional<SyncServerSource::SaveOutcome> saved;
    wiring.server().save(form, QStringLiteral("secret"), [&](SyncServerSource::SaveOutcome o) { saved = o; });
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }, 10000));
    EXPECT_TRUE(saved->saved);
    EXPECT_TRUE(engine.hasTimer()) << "nothing else would have started it";
    ASSERT_TRUE(waitUntil([&] { return engine.state().kind == SyncEngine::State::Kind::failed; }, 30000))
        << engine.statusText().toStdString();
    EXPECT_FALSE(engine.statusText().contains("secret"));

    // The password is in the keychain only, never in the settings file.
    QFile file(onDisk.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.contains("127.0.0.1"));
    EXPECT_FALSE(written.contains("secret"));
}

} // namespace
