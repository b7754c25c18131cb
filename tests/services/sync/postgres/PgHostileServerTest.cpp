#include "PgTestServer.h"
#include "services/sync/CloudServiceContract.h"
#include "services/sync/PgCloudService.h"
#include "services/sync/PgErrorMap.h"
#include "support/Wait.h"

#include <QScopeGuard>
#include <atomic>
#include <csignal>
#include <thread>

// What a server that turns hostile or hangs can do to the client, and what follows a change of server: every
// answer is read a row at a time within its bounds, every statement waits on the server no longer than the
// client's own deadline, and the session is the one the settings name.
namespace {

using namespace contract;

const QString zonePageSignature = QStringLiteral("sorvanta_cloud.zone_page(text,bigint,integer,bigint)");

// Records of `bytes` field bytes each, `count` of them, that a page function hands out whatever it was asked.
QByteArray recordsOf(qint64 count, qint64 bytes) {
    return "SELECT 'r' || g, 'Clip', false, gen_random_uuid(), g::int8, convert_to(repeat('x', " +
           QByteArray::number(bytes) + "), 'UTF8'), now(), now(), false FROM generate_series(1, " +
           QByteArray::number(count) + ") g";
}

// alice's client of one of the throwaway servers, with its own deadline for a silent server.
struct Client {
    explicit Client(int silenceMs = 30'000, PgTestServer& on = PgTestServer::shared()) : server(on) {
        PgCloudService::Options options;
        options.stagingFolder = staging.path();
        options.silenceTimeoutMs = silenceMs;
        service = std::make_unique<PgCloudService>([&on] { return on.settingsFor("alice"); }, on.passwords(), options);
    }
    PgTestServer& server;
    QTemporaryDir staging;
    std::unique_ptr<PgCloudService> service;
};

// The fetch's error, and what reached the sink.
struct Fetched {
    std::optional<CloudError> error;
    Sink sink;
};
Fetched fetchPage(PgCloudService& service) {
    Fetched f;
    f.error = service.fetchZoneChanges(zone, std::nullopt, 200, f.sink);
    return f;
}

bool sessionsBecome(PgTestServer& server, int count, const QString& user = QStringLiteral("alice")) {
    return waitUntil([&] { return server.syncSessions(user) == count; }, 10'000);
}

// An answer is taken a row at a time: the row that passes a bound ends it, and with it the connection.
TEST(PgServerBounds, AnAnswerPastItsBoundsClosesTheConnectionAtTheRowThatPassesIt) {
    REQUIRE_PG_SERVER();
    struct Case {
        const char* what;
        PgStatement sql;
        PgBounds bounds;
        bool refused;
    };
    const auto bounds = [](int rows, qint64 rowBytes, qint64 total) {
        PgBounds b;
        b.maxRows = rows;
        b.maxRowBytes = rowBytes;
        b.maxBytes = total;
        return b;
    };
    PgBounds refusedByCaller = bounds(10, 100, 1000);
    refusedByCaller.check = [](const PgResult& rows, int row) {
        if (rows.int4(row, 0) == 2)
            throw std::runtime_error("the caller's own check");
    };
    const Case cases[] = {
        {"three million rows, two hundred allowed", "SELECT g FROM generate_series(1, 3000000) g",
         bounds(200, 64, 1 << 20), true},
        {"a row larger than allowed", "SELECT convert_to(repeat('x', 5000000), 'UTF8')", bounds(1, 1000, 1 << 20),
         true},
        {"rows together larger than allowed", "SELECT convert_to(repeat('x', 400), 'UTF8') FROM generate_series(1, 10)",
         bounds(100, 1000, 2000), true},
        {"a row its caller refuses", "SELECT g FROM generate_series(1, 5) g", refusedByCaller, true},
        {"all within the bounds", "SELECT convert_to(repeat('x', 400), 'UTF8') FROM generate_series(1, 5)",
         bounds(5, 400, 2000), false},
    };
    PgTestServer& server = PgTestServer::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PgInterrupt interrupt;
        auto connection = PgConnection::open(server.keywordsFor("alice"), interrupt, 10'000);
        try {
            const PgResult rows = connection->exec(c.sql, {}, c.bounds);
            EXPECT_FALSE(c.refused) << rows.rows() << " rows were taken";
            EXPECT_EQ(rows.rows(), 5);
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.refused) << e.what();
        }
        EXPECT_EQ(connection->isOpen(), !c.refused);
        if (!c.refused)
            EXPECT_EQ(connection->exec("SELECT 7").int4(0, 0), 7) << "the connection goes on";
    }
}

// A page function replaced to over-deliver: the page is refused at the row that passes its bound, the session is
// closed, nothing reaches the sink, and the server as it should be is synced again at the next call.
TEST(PgServerBounds, AHostilePageIsRefusedAsItArrivesAndTheSessionEnds) {
    REQUIRE_PG_SERVER();
    PgTestServer& server = PgTestServer::shared();
    const PgStatement pageBytes{"UPDATE sorvanta_cloud.server SET max_page_bytes = $1::int8"};
    struct Case {
        const char* what;
        QByteArray body;
        std::function<void()> before = [] {};
    };
    const Case cases[] = {
        {"three million rows for a page of two hundred", recordsOf(3'000'000, 1)},
        {"a record of 20 MiB, past this client's bound on a record", recordsOf(1, 20 * 1024 * 1024)},
        {"records together past the page size the server states, each within it", recordsOf(5, 600'000),
         [&] { server.admin().exec(pageBytes, {PgParam::int8(1024 * 1024)}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.resetData();
        c.before();
        Client client;
        client.service->ensureZone(zone);
        ASSERT_TRUE(sessionsBecome(server, 1));
        Fetched hostile;
        {
            FunctionGuard original(server.admin(), zonePageSignature);
            server.admin().runScript(PgTestServer::pageFunction(c.body));
            hostile = fetchPage(*client.service);
        }
        ASSERT_TRUE(hostile.error);
        EXPECT_EQ(hostile.error->code, CloudError::serverRejectedRequest) << hostile.error->description.toStdString();
        EXPECT_TRUE(hostile.sink.changedNames.isEmpty());
        EXPECT_FALSE(hostile.sink.token);
        EXPECT_TRUE(sessionsBecome(server, 0)) << "the connection was dropped";
        const Fetched after = fetchPage(*client.service);
        EXPECT_FALSE(after.error) << after.error->description.toStdString();
        EXPECT_TRUE(after.sink.token);
    }
    server.resetData();
}

// A server whose login runs with a schema of its own first in its search_path, where octet_length or the <= on
// sizes are redefined, still cannot send a record past this client's bound: the record is refused at the size the
// server computes with pg_catalog's functions, and its field never leaves the server (had it come, the row itself
// would have passed the bound on a row first).
TEST(PgServerBounds, ASchemaOfTheServersOwnCannotRedefineTheSizeGuard) {
    REQUIRE_PG_SERVER();
    PgTestServer& server = PgTestServer::shared();
    constexpr qint64 fieldBytes = 20 * 1024 * 1024;
    struct Case {
        const char* what;
        QByteArray schema; // run in a schema "evil" put first in alice's search_path
    };
    const Case cases[] = {
        {"nothing redefined", ""},
        {"octet_length redefined",
         "CREATE FUNCTION evil.octet_length(bytea) RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT 1';"
         "CREATE FUNCTION evil.octet_length(text) RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT 1';"},
        {"<= redefined",
         "CREATE FUNCTION evil.yes(bigint, bigint) RETURNS boolean LANGUAGE sql IMMUTABLE AS 'SELECT true';"
         "CREATE OPERATOR evil.<= (LEFTARG = bigint, RIGHTARG = bigint, FUNCTION = evil.yes);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.resetData();
        server.admin().runScript("CREATE SCHEMA evil; GRANT USAGE ON SCHEMA evil TO PUBLIC; " + c.schema +
                                 " ALTER ROLE alice SET search_path = evil, pg_catalog");
        const auto undone = qScopeGuard(
            [&] { server.admin().runScript("ALTER ROLE alice RESET search_path; DROP SCHEMA evil CASCADE"); });
        Client client; // logs in after the role's setting
        client.service->ensureZone(zone);
        Fetched hostile;
        {
            FunctionGuard original(server.admin(), zonePageSignature);
            server.admin().runScript(PgTestServer::pageFunction(recordsOf(3, fieldBytes)));
            hostile = fetchPage(*client.service);
        }
        ASSERT_TRUE(hostile.error);
        EXPECT_EQ(hostile.error->code, CloudError::serverRejectedRequest) << hostile.error->description.toStdString();
        // "r1" and "Clip" count too.
        EXPECT_TRUE(hostile.error->description.contains(QStringLiteral("a record of %1 bytes").arg(2 + 4 + fieldBytes)))
            << hostile.error->description.toStdString();
        EXPECT_TRUE(hostile.sink.changedNames.isEmpty());
    }
    server.resetData();
}

// A server that stops answering, in the middle of a statement or while a request is being sent to it, fails the
// call at the client's own deadline rather than at the server's pace, and the session is closed.
TEST(PgServerBounds, AServerThatStopsAnsweringFailsAtTheClientsOwnDeadline) {
    REQUIRE_PG_SERVER();
    PgTestServer& server = PgTestServer::shared();
    const PgStatement backendPid{"SELECT pg_backend_pid()::int8"};
    const PgStatement sessionOf{"SELECT count(*)::int4 FROM pg_stat_activity WHERE pid = $1::int4"};
    const PgStatement upload{"SELECT octet_length($1::bytea)"};
    constexpr int deadlineMs = 1'500;
    enum class Silence { pageSleeps, processStopped };
    struct Case {
        const char* what;
        Silence silence;
        bool upload; // a 20 MiB request the stopped server must read, on a connection of its own
    };
    const Case cases[] = {
        {"the page function sleeps", Silence::pageSleeps, false},
        {"the server's process is stopped before a fetch", Silence::processStopped, false},
        {"the server's process is stopped while a large request is sent to it", Silence::processStopped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.resetData();
        Client client(deadlineMs);
        client.service->ensureZone(zone);
        PgInterrupt interrupt;
        std::unique_ptr<PgConnection> direct;
        qint64 backend = server.syncBackend("alice");
        if (c.upload) {
            direct = PgConnection::open(server.keywordsFor("alice"), interrupt, 10'000);
            PgDeadlines deadlines;
            deadlines.silenceMs = deadlineMs;
            direct->setDeadlines(deadlines);
            backend = direct->exec(backendPid).int8(0, 0);
        }
        ASSERT_GT(backend, 0);
        std::optional<FunctionGuard> original;
        if (c.silence == Silence::pageSleeps) {
            original.emplace(server.admin(), zonePageSignature);
            server.admin().runScript(
                PgTestServer::pageFunction("SELECT 'r'::text, 'Clip'::text, false, gen_random_uuid(), 1::int8,"
                                           " '\\x'::bytea, now(), now(), false FROM pg_sleep(25)"));
        }
        // Whatever the client does, a stopped process goes on in a while, so that this test never hangs.
        std::atomic<bool> resumed{false};
        const auto resume = [&] {
            if (c.silence == Silence::processStopped && !resumed.exchange(true))
                ::kill(pid_t(backend), SIGCONT);
        };
        std::thread watchdog;
        if (c.silence == Silence::processStopped) {
            ASSERT_EQ(::kill(pid_t(backend), SIGSTOP), 0);
            watchdog = std::thread([&] {
                for (int i = 0; i < 250 && !resumed; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                resume();
            });
        }
        const auto joined = qScopeGuard([&] {
            resume();
            if (watchdog.joinable())
                watchdog.join();
        });
        std::optional<CloudError> error;
        if (c.upload) {
            try {
                direct->exec(upload, {PgParam::bytea(QByteArray(20 * 1024 * 1024, 'a'))});
            } catch (const PgError& e) {
                error = PgErrorMap::toCloudError(e);
            }
        } else {
            error = fetchPage(*client.service).error;
        }
        EXPECT_FALSE(resumed) << "the client waited until the server went on";
        resume();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, CloudError::networkFailure) << error->description.toStdString();
        EXPECT_TRUE(error->description.contains("stopped answering")) << error->description.toStdString();
        original.reset();
        EXPECT_TRUE(waitUntil(
            [&] { return server.admin().exec(sessionOf, {PgParam::int4(qint32(backend))}).int4(0, 0) == 0; }, 20'000))
            << "the session was closed";
    }
    server.resetData();
}

// The connection is the one the settings and the password store name now, whatever changed them and whether or
// not anyone said so: another login or server ends the session and opens one there; so does another password.
TEST(PgServerBounds, TheConnectionFollowsTheSettingsAndThePasswordStore) {
    REQUIRE_PG_SERVER();
    PgTestServer& first = PgTestServer::shared();
    PgTestServer& second = PgTestServer::second();
    ASSERT_TRUE(second.problem().isEmpty()) << second.problem().toStdString();
    first.resetData();
    second.resetData();
    auto passwords = std::make_shared<MemorySyncPasswordStore>();
    for (PgTestServer* s : {&first, &second})
        for (const char* who : {"alice", "bob"})
            passwords->setPassword(s->settingsFor(who), QString::fromLatin1(who) + "-secret");
    SyncServerSettings current = first.settingsFor("alice");
    QTemporaryDir staging;
    PgCloudService service([&current] { return current; }, passwords, {staging.path()});
    // The account's user record name, "pg:<server>:<identity>".
    const auto account = [&] {
        EXPECT_EQ(service.accountStatus(), AccountStatus::available);
        return service.userRecordName().toStdString();
    };
    const auto serverOf = [](const std::string& name) {
        return QString::fromStdString(name).section(':', 1, 1).toStdString();
    };
    const std::string asAlice = account();
    ASSERT_TRUE(sessionsBecome(first, 1));

    // Nothing changed: the session is kept.
    const qint64 backend = first.syncBackend("alice");
    EXPECT_EQ(account(), asAlice);
    EXPECT_EQ(first.syncBackend("alice"), backend);

    // Another login on the same server, with nobody saying so.
    current = first.settingsFor("bob");
    const std::string asBob = account();
    EXPECT_NE(asBob, asAlice);
    EXPECT_EQ(serverOf(asBob), serverOf(asAlice)) << "the same server";
    EXPECT_TRUE(sessionsBecome(first, 0));
    EXPECT_TRUE(sessionsBecome(first, 1, "bob"));

    // The port of another server.
    current = second.settingsFor("bob");
    const std::string onSecond = account();
    EXPECT_NE(serverOf(onSecond), serverOf(asBob)) << "another server";
    EXPECT_TRUE(sessionsBecome(first, 0, "bob"));
    EXPECT_TRUE(sessionsBecome(second, 1, "bob"));

    // The password store holds another password (changed outside this program): the next run logs in with it.
    passwords->setPassword(current, "not-bob");
    try {
        service.accountStatus();
        ADD_FAILURE() << "the old session went on";
    } catch (const CloudError& e) {
        EXPECT_EQ(e.code, CloudError::notAuthenticated) << e.description.toStdString();
    }
    EXPECT_TRUE(sessionsBecome(second, 0, "bob"));
    passwords->setPassword(current, "bob-secret");
    EXPECT_EQ(account(), onSecond);

    // Told of a change while idle, the session ends at once, not at the next call.
    service.resetConnection();
    EXPECT_TRUE(sessionsBecome(second, 0, "bob"));
}

} // namespace
