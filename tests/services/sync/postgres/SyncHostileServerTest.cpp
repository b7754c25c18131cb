#include "PgTestServer.h"
#include "core/Diagnostics.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/SyncEngineFixture.h"

#include <QScopeGuard>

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

// Quitting while a page is being fetched (the engine, its client and the service go, as at the program's end) ends
// the statement on the server too, also when the server does not act on the cancel request: it then sees this
// side gone.
TEST_F(SyncHostileServer, QuittingDuringAFetchEndsItsStatementOnTheServer) {
    REQUIRE_PG_SERVER();
    PgTestServer& server = PgTestServer::shared();
    const PgStatement fetching{"SELECT count(*)::int4 FROM pg_stat_activity WHERE application_name = 'sorvanta-sync'"
                               " AND usename = 'alice' AND state = 'active' AND query LIKE '%zone_page%'"};
    const QByteArray sleeper = "CREATE FUNCTION public.sleep_through_cancels() RETURNS void LANGUAGE plpgsql AS $$"
                               " BEGIN FOR i IN 1..600 LOOP"
                               "   BEGIN PERFORM pg_sleep(1); EXCEPTION WHEN query_canceled THEN NULL; END;"
                               " END LOOP; END $$";
    struct Case {
        const char* what;
        QByteArray wait;
    };
    const Case cases[] = {
        {"the statement ends at the cancel", "pg_sleep(600)"},
        {"the statement goes on past the cancel", "public.sleep_through_cancels()"},
    };
    const PgStatement endSessions{"SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                  " WHERE application_name = 'sorvanta-sync' AND usename = 'alice'"};
    server.admin().runScript(sleeper);
    const auto dropped = qScopeGuard([&] { server.admin().runScript("DROP FUNCTION public.sleep_through_cancels()"); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.resetData();
        FunctionGuard original(server.admin(), QStringLiteral("sorvanta_cloud.zone_page(text,bigint,integer,bigint)"));
        server.admin().runScript(PgTestServer::pageFunction(
            "SELECT 'r'::text, 'Clip'::text, false, gen_random_uuid(), 1::int8, '\\x'::bytea, now(), now(), false"
            " FROM " + c.wait));
        QTemporaryDir staging;
        PgCloudService::Options options;
        options.stagingFolder = staging.path();
        auto computer = std::make_unique<SyncComputer>(std::make_shared<PgCloudService>(
            [&server] { return server.settingsFor("alice"); }, server.passwords(), options));
        computer->engine->syncNow();
        ASSERT_TRUE(waitUntil([&] { return server.admin().exec(fetching).int4(0, 0) == 1; }, 30'000));

        computer.reset();
        EXPECT_TRUE(waitUntil([&] { return server.syncSessions("alice") == 0; }, 60'000))
            << "the page statement still runs on the server";
        server.admin().exec(endSessions); // what a failure left running would hold up the next cases
    }
    server.resetData();
}

} // namespace
