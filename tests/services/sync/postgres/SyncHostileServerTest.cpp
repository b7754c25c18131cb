#include "PgTestServer.h"
#include "core/Diagnostics.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/SyncEngineFixture.h"

// A run against a server that over-delivers or stops answering: it fails with a status the person can read and
// one line in the log, and the next run waits for the back-off.
namespace {

class SyncHostileServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeTestApplication("services_sync_pg_tests"); }
};

TEST_F(SyncHostileServer, ARunMeetingAHostileOrSilentServerFailsOnceLoudlyAndBacksOff) {
    REQUIRE_PG_SERVER();
    PgTestServer& server = PgTestServer::shared();
    struct Case {
        const char* what;
        QByteArray page;
        const char* status;
        int silenceMs;
    };
    const Case cases[] = {
        {"a page of three million rows",
         "SELECT 'r' || g, 'Clip', false, gen_random_uuid(), g::int8, '\\x'::bytea, now(), now(), false"
         " FROM generate_series(1, 3000000) g",
         "sent too much: more than 200 rows", 30'000},
        {"a page that never comes",
         "SELECT 'r'::text, 'Clip'::text, false, gen_random_uuid(), 1::int8, '\\x'::bytea, now(), now(), false"
         " FROM pg_sleep(25)",
         "stopped answering", 1'500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.resetData();
        QTemporaryDir staging;
        PgCloudService::Options options;
        options.stagingFolder = staging.path();
        options.silenceTimeoutMs = c.silenceMs;
        SyncComputer computer(std::make_shared<PgCloudService>([&server] { return server.settingsFor("alice"); },
                                                               server.passwords(), options));
        FunctionGuard original(server.admin(), QStringLiteral("sorvanta_cloud.zone_page(text,bigint,integer,bigint)"));
        server.admin().runScript(PgTestServer::pageFunction(c.page));
        const auto failedLines = [] { return Diagnostics::shared().recentLines(1000).filter("Sync failed").size(); };
        const qsizetype linesBefore = failedLines();

        ASSERT_TRUE(computer.sync());
        EXPECT_EQ(computer.engine->state().kind, SyncEngine::State::Kind::failed);
        EXPECT_TRUE(computer.engine->statusText().contains(c.status)) << computer.engine->statusText().toStdString();
        EXPECT_EQ(failedLines() - linesBefore, 1);
        ASSERT_TRUE(computer.engine->retryNotBefore());
        EXPECT_GE(computer.engine->retryNotBefore()->secondsSince(computer.clock.now()), SyncEngine::backOff(1));
        // Asked again at once, the run waits for the back-off.
        computer.engine->scheduleSync(0);
        computer.timers.advance(1);
        EXPECT_FALSE(computer.engine->isSyncing());
        EXPECT_EQ(failedLines() - linesBefore, 1);
    }
    server.resetData();
}

} // namespace
