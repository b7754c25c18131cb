// Sync as the program wires it follows a hand edit of the settings file: a run held up on the old server ends
// without saying "Synced", the old server no longer sees the session, and the other server is another account,
// asked about before anything is uploaded to it.
#include "app/SyncWiring.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/store/Database.h"
#include "model/settings/SyncControl.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/sync/KeychainSyncPasswordStore.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/postgres/PgTestServer.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

namespace K = Settings::Keys;
using Kind = SyncEngine::State::Kind;

const PgStatement begin{"BEGIN"};
const PgStatement holdZones{"SELECT 1 FROM sorvanta_cloud.zone FOR UPDATE"};
const PgStatement rollback{"ROLLBACK"};
const PgStatement waitsOnALock{"SELECT count(*)::int4 FROM pg_stat_activity WHERE application_name = 'sorvanta-sync'"
                               " AND usename = 'alice' AND wait_event_type = 'Lock'"};
const PgStatement recordNamed{"SELECT count(*)::int4 FROM sorvanta_cloud.record WHERE record_name = $1::text"};

// Sets one value in the settings file, as a person editing it by hand would.
bool editFile(const QString& path, const QString& key, const QJsonValue& value) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    if (!settings.contains(key))
        return false;
    settings[key] = value;
    const QByteArray text = QJsonDocument(settings).toJson();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The state a run ends in, once it is none of `passing`.
Kind settle(SyncEngine& engine, std::initializer_list<Kind> passing) {
    waitUntil(
        [&] {
            const Kind k = engine.state().kind;
            return !engine.isSyncing() && k != Kind::syncing &&
                   std::find(passing.begin(), passing.end(), k) == passing.end();
        },
        60'000);
    return engine.state().kind;
}

TEST(SyncFollowsServerPgTest, AHandEditedPortEndsTheRunOnTheOldServerAndAsksBeforeUsingTheNewOne) {
    makeTestApplication("app_sync_pg_tests");
    REQUIRE_PG_SERVER();
    PgTestServer& first = PgTestServer::shared();
    PgTestServer& second = PgTestServer::second();
    ASSERT_TRUE(second.problem().isEmpty()) << second.problem().toStdString();
    first.resetData();
    second.resetData();

    QTemporaryDir folder;
    UserDefaults onDisk(folder.filePath(QStringLiteral("settings.json")));
    UserDefaults* const standard = &UserDefaults::standard();
    UserDefaults::setStandard(&onDisk);
    const auto restore = qScopeGuard([standard] { UserDefaults::setStandard(standard); });
    onDisk.set(K::cloudSync, true);
    // Over loopback without TLS, so that the two servers differ by their port alone (each has a CA of its own).
    SyncServerSettings onFirst = first.settingsFor("alice");
    onFirst.tls = SyncServerSettings::localUnencrypted;
    onFirst.write(onDisk);
    MemoryKeychainStore keychain{QStringLiteral("test"), false};
    for (PgTestServer* server : {&first, &second})
        ASSERT_TRUE(KeychainSyncPasswordStore(keychain).setPassword(server->settingsFor("alice"), "alice-secret"));

    SyncWiring wiring(keychain);
    wiring.start();
    SyncEngine& engine = wiring.engine();
    Kind kind = settle(engine, {Kind::idle});
    if (kind == Kind::confirmationRequired) { // a history synced elsewhere by an earlier test
        wiring.control().confirmAccountChange(engine.pendingScope());
        kind = settle(engine, {Kind::idle, Kind::confirmationRequired});
    }
    ASSERT_EQ(kind, Kind::synced) << engine.statusText().toStdString();
    ASSERT_EQ(first.syncSessions("alice"), 1);

    // A copy to upload, and another computer holding the zone: the run waits on the first server.
    ClipItem clip;
    clip.kind = ClipKind::text;
    clip.text = QStringLiteral("copied before the move");
    clip.fingerprint = Fingerprint::text(clip.text);
    clip.createdAt = Date::now();
    clip.uuid = Database::newUUIDString();
    Database::shared().insertClip(clip, true, false);
    PgConnection& admin = first.admin();
    admin.exec(begin);
    admin.exec(holdZones);
    auto released = qScopeGuard([&] { admin.exec(rollback); });
    wiring.control().syncNow();
    ASSERT_TRUE(waitUntil([&] { return admin.exec(waitsOnALock).int4(0, 0) == 1; }, 20'000));

    // The port edited by hand and the file read again; then the first server lets the held run go on.
    std::vector<SyncEngine::State> states;
    QObject::connect(&engine, &SyncEngineEvents::changed, &engine, [&] { states.push_back(engine.state()); });
    ASSERT_TRUE(editFile(onDisk.filePath(), K::syncServerPort.name(), second.server().port()));
    onDisk.reload();
    // The held statement is cancelled before the first server could take the upload.
    EXPECT_TRUE(waitUntil([&] { return admin.exec(waitsOnALock).int4(0, 0) == 0; }, 20'000));
    released.dismiss();
    admin.exec(rollback);

    EXPECT_EQ(settle(engine, {Kind::idle}), Kind::confirmationRequired) << engine.statusText().toStdString();
    for (const SyncEngine::State& state : states)
        EXPECT_NE(state.kind, Kind::synced) << "a run against the old server reported Synced";
    EXPECT_TRUE(waitUntil([&] { return first.syncSessions("alice") == 0; }, 10'000)) << "the old session ended";
    EXPECT_EQ(second.syncSessions("alice"), 1);
    EXPECT_EQ(first.admin().exec(recordNamed, {PgParam::text(clip.uuid)}).int4(0, 0), 0)
        << "the copy was not uploaded to the old server after all";

    // Approved, the history goes to the new server.
    wiring.control().confirmAccountChange(engine.pendingScope());
    EXPECT_EQ(settle(engine, {Kind::idle, Kind::confirmationRequired}), Kind::synced)
        << engine.statusText().toStdString();
    EXPECT_EQ(second.admin().exec(recordNamed, {PgParam::text(clip.uuid)}).int4(0, 0), 1);
}

} // namespace
