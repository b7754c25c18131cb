// The Sync Server dialog's source against the throwaway PostgreSQL server, wired as the program wires it: a
// test says what libpq says, a save brings sync to "Synced", another login is asked about before anything is
// uploaded to it, and Set Up Database makes the tables for a login that owns its database.
#include "app/SyncServerWiring.h"
#include "app/SyncWiring.h"
#include "core/NotificationCenter.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "model/settings/SyncControl.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/sync/PgSchema.h"
#include "services/sync/SyncEngine.h"
#include "services/sync/postgres/PgTestServer.h"
#include "support/TestApplication.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace {

namespace K = Settings::Keys;
using Result = SyncServerSource::TestOutcome::Result;

const PgStatement createCarol{"CREATE ROLE carol LOGIN PASSWORD 'carol-secret'"};
const PgStatement createCarolsDatabase{"CREATE DATABASE carol_sync OWNER carol"};

class SyncServerDialogPgTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeTestApplication("app_sync_pg_tests");
        UserDefaults::standard().set(K::cloudSync, true);
    }

    SyncServerForm formFor(const QString& user, const QString& database = QStringLiteral("sorvanta_sync")) {
        TestPostgres& pg = PgTestServer::shared().server();
        SyncServerForm f;
        f.host = pg.host();
        f.port = QString::number(pg.port());
        f.database = database;
        f.user = user;
        f.roots = SyncServerForm::Roots::file;
        f.rootFile = pg.caFile();
        return f;
    }
    static SyncServerSource::TestOutcome probe(SyncServerSource& source, const SyncServerForm& form,
                                               const QString& password, bool setUp = false) {
        std::optional<SyncServerSource::TestOutcome> outcome;
        auto done = [&](SyncServerSource::TestOutcome o) { outcome = o; };
        if (setUp)
            source.setUp(form, password, done);
        else
            source.test(form, password, done);
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 60000));
        return outcome.value_or(SyncServerSource::TestOutcome());
    }
    static bool save(SyncServerSource& source, const SyncServerForm& form, const QString& password) {
        std::optional<bool> saved;
        source.save(form, password, [&](SyncServerSource::SaveOutcome o) { saved = o.saved; });
        EXPECT_TRUE(waitUntil([&] { return saved.has_value(); }, 10000));
        return saved.value_or(false);
    }
    // The state a run ends in, once it is no longer `from` (idle: the state an account change leaves).
    static SyncEngine::State::Kind settle(SyncEngine& engine, SyncEngine::State::Kind from = SyncEngine::State::Kind::idle) {
        using Kind = SyncEngine::State::Kind;
        waitUntil([&] {
            const Kind k = engine.state().kind;
            return !engine.isSyncing() && k != Kind::idle && k != Kind::syncing && k != from;
        }, 60000);
        return engine.state().kind;
    }
    // Saved, sync runs; a history synced to another login before is approved for this one.
    static SyncEngine::State::Kind afterApproval(SyncWiring& wiring) {
        SyncEngine& engine = wiring.engine();
        SyncEngine::State::Kind kind = settle(engine);
        if (kind == SyncEngine::State::Kind::confirmationRequired) {
            wiring.control().confirmAccountChange(engine.pendingScope());
            kind = settle(engine, SyncEngine::State::Kind::confirmationRequired);
        }
        return kind;
    }

    MemoryKeychainStore keychain{QStringLiteral("test"), false};
};

TEST_F(SyncServerDialogPgTest, TestsAndSavesAgainstTheServerSyncReachesSyncedAndAnotherLoginIsAskedFirst) {
    REQUIRE_PG_SERVER();
    SyncWiring wiring(keychain);
    wiring.start();
    SyncEngine& engine = wiring.engine();
    SyncServerSource& source = wiring.server();

    // What libpq says, as it says it; the password never in it.
    struct Case {
        const char* name;
        std::function<void(SyncServerForm&)> change;
        QString password;
        QString says;
    };
    const Case cases[] = {
        {"wrong password", [](SyncServerForm&) {}, QStringLiteral("not-alice"), QStringLiteral("password authentication failed")},
        {"wrong CA", [](SyncServerForm& f) { f.rootFile = PgTestServer::shared().server().otherCaFile(); },
         QStringLiteral("alice-secret"), QStringLiteral("certificate verify failed")},
        {"no such database", [](SyncServerForm& f) { f.database = QStringLiteral("nowhere"); },
         QStringLiteral("alice-secret"), QStringLiteral("database \"nowhere\" does not exist")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncServerForm form = formFor(QStringLiteral("alice"));
        c.change(form);
        const auto outcome = probe(source, form, c.password);
        EXPECT_EQ(outcome.result, Result::failed);
        EXPECT_TRUE(outcome.message.contains(c.says)) << outcome.message.toStdString();
        EXPECT_FALSE(outcome.message.contains(c.password));
    }
    const SyncServerForm alice = formFor(QStringLiteral("alice"));
    EXPECT_EQ(probe(source, alice, QStringLiteral("alice-secret")).result, Result::connected);
    EXPECT_EQ(engine.statusText(), "No sync server is set up.") << "a test saves nothing";

    ASSERT_TRUE(save(source, alice, QStringLiteral("alice-secret")));
    ASSERT_EQ(afterApproval(wiring), SyncEngine::State::Kind::synced) << engine.statusText().toStdString();

    // Another login on the same server: the history is not uploaded to it until the person agrees.
    ASSERT_TRUE(save(source, formFor(QStringLiteral("bob")), QStringLiteral("bob-secret")));
    ASSERT_EQ(settle(engine), SyncEngine::State::Kind::confirmationRequired) << engine.statusText().toStdString();
    EXPECT_TRUE(wiring.control().pendingScope().has_value());
    wiring.control().confirmAccountChange(engine.pendingScope());
    EXPECT_EQ(settle(engine, SyncEngine::State::Kind::confirmationRequired), SyncEngine::State::Kind::synced)
        << engine.statusText().toStdString();
}

TEST_F(SyncServerDialogPgTest, SetUpDatabaseMakesTheTablesForALoginThatOwnsItsDatabaseOnly) {
    REQUIRE_PG_SERVER();
    PgConnection& admin = PgTestServer::shared().admin();
    admin.exec(createCarol);
    admin.exec(createCarolsDatabase);
    auto passwords = PgTestServer::shared().passwords();
    SyncServerDialogSource source(UserDefaults::standard(), passwords, NotificationCenter::defaultCenter(), {},
                                  SyncServerDialogSource::Options());

    const SyncServerForm carol = formFor(QStringLiteral("carol"), QStringLiteral("carol_sync"));
    const SyncServerForm mallory = formFor(QStringLiteral("mallory"), QStringLiteral("carol_sync"));
    // Not the database's owner: told what is wrong, not offered what would fail.
    const auto refused = probe(source, mallory, QStringLiteral("mallory-secret"));
    EXPECT_EQ(refused.result, Result::failed) << refused.message.toStdString();
    EXPECT_EQ(probe(source, mallory, QStringLiteral("mallory-secret"), true).result, Result::failed);

    const auto empty = probe(source, carol, QStringLiteral("carol-secret"));
    ASSERT_EQ(empty.result, Result::needsSetUp) << empty.message.toStdString();
    const auto made = probe(source, carol, QStringLiteral("carol-secret"), true);
    ASSERT_EQ(made.result, Result::connected) << made.message.toStdString();
    // Made once: a second set-up finds the tables and leaves them.
    EXPECT_EQ(probe(source, carol, QStringLiteral("carol-secret"), true).result, Result::failed);
    EXPECT_EQ(probe(source, carol, QStringLiteral("carol-secret")).result, Result::connected);
    // The tables are carol's alone: the group's members may not call them.
    EXPECT_NE(probe(source, formFor(QStringLiteral("alice"), QStringLiteral("carol_sync")),
                    QStringLiteral("alice-secret")).result,
              Result::connected);

    // And sync works on them.
    SyncWiring wiring(keychain);
    wiring.start();
    ASSERT_TRUE(save(wiring.server(), carol, QStringLiteral("carol-secret")));
    EXPECT_EQ(afterApproval(wiring), SyncEngine::State::Kind::synced) << wiring.engine().statusText().toStdString();
}

} // namespace
