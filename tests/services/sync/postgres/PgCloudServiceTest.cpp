/*
 * Runs the PostgreSQL sync service against a live server and compares its answers with what an
 * administrator's connection sees or changes in the tables. PgBackend puts the service behind the
 * interface that the contract cases use. The later tests use the same backend but reach past it to
 * hold locks, end sessions, alter rows or replace server functions. They share one server, so each
 * PgBackend resets its data when built, and a test that changes a password, the schema version or
 * a function has to put it back.
 */
#include "services/sync/PgCloudService.h"
#include "PgTestServer.h"
#include "services/sync/CloudServiceContract.h"
#include "services/sync/PgSchema.h"

#include <QCryptographicHash>
#include <QThread>
#include <atomic>
#include <thread>

// The PostgreSQL backend against a real server: the contract table the in-memory cloud passes, then
// what only a server shows (logins, certificates, locks, cancelling, lost connections, hostile data).
namespace {

using namespace contract;

// $1 to $7 follow the order in which setLimits binds its values; the two lists must change
// together.
const PgStatement limitsSql{"UPDATE sorvanta_cloud.server SET max_records_per_request = $1::int4,"
                            " max_request_bytes = $2::int8, max_record_bytes = $3::int4, max_asset_bytes = $4::int8,"
                            " max_page_records = $5::int4, max_page_bytes = $6::int8, versions_kept = $7::int4"};
const PgStatement quotaSql{"UPDATE sorvanta_cloud.identity SET quota_bytes = $2::int8 WHERE role_name = $1::text"};
// What the user's own "delete my cloud data" does, done by an administrator on the user's behalf.
const PgStatement deleteZoneRecords{
    "DELETE FROM sorvanta_cloud.record r USING sorvanta_cloud.zone z, sorvanta_cloud.identity i"
    " WHERE r.zone_pk = z.zone_pk AND z.identity_id = i.identity_id AND i.role_name = $1::text"
    " AND z.zone_name = $2::text"};
// Takes the same two parameters as the statements before and after it, so deleteZone can run all
// three in one loop.
const PgStatement deleteZoneAssets{
    "DELETE FROM sorvanta_cloud.asset a USING sorvanta_cloud.zone z, sorvanta_cloud.identity i"
    " WHERE a.zone_pk = z.zone_pk AND z.identity_id = i.identity_id AND i.role_name = $1::text"
    " AND z.zone_name = $2::text"};
// The zone row stays, marked with deleted_at, so the server can still tell a deleted zone from one
// that never existed.
const PgStatement markZoneDeleted{
    "UPDATE sorvanta_cloud.zone z SET deleted_at = now(), used_bytes = 0 FROM sorvanta_cloud.identity i"
    " WHERE z.identity_id = i.identity_id AND i.role_name = $1::text AND z.zone_name = $2::text"};
// Removes the zone row itself, so unlike the deletion above it leaves no deleted_at mark behind.
const PgStatement dropZoneSql{"DELETE FROM sorvanta_cloud.zone z USING sorvanta_cloud.identity i"
                              " WHERE z.identity_id = i.identity_id AND i.role_name = $1::text"
                              " AND z.zone_name = $2::text"};
// Deletes the tombstones and raises the zone's horizon in one statement. With the horizon at 3 and
// tombstones 5 and 8 purged, it becomes 8; greatest keeps it from moving back if it was already
// higher. When nothing is purged, g is empty, the last WHERE matches no zone and the horizon
// stays.
const PgStatement purge{
    "WITH g AS (DELETE FROM sorvanta_cloud.record r USING sorvanta_cloud.zone z, sorvanta_cloud.identity i"
    "   WHERE r.zone_pk = z.zone_pk AND z.identity_id = i.identity_id AND i.role_name = $1::text"
    "   AND z.zone_name = $2::text AND r.deleted RETURNING r.zone_pk, r.change_seq)"
    " UPDATE sorvanta_cloud.zone z SET horizon_seq = greatest(z.horizon_seq, (SELECT max(change_seq) FROM g))"
    " WHERE z.zone_pk IN (SELECT zone_pk FROM g)"};
// Tombstones are left out, so a deleted record looks the same as one that was never saved.
const PgStatement headSql{
    "SELECT r.record_type, r.fields FROM sorvanta_cloud.record r"
    " JOIN sorvanta_cloud.zone z USING (zone_pk) JOIN sorvanta_cloud.identity i USING (identity_id)"
    " WHERE i.role_name = $1::text AND z.zone_name = $2::text AND r.record_name = $3::text"
    " AND NOT r.deleted"};
// Counts the assets of all users and zones together. count returns an int8, and the cast matches
// the int4 read in storedAssetCount.
const PgStatement assetCount{"SELECT count(*)::int4 FROM sorvanta_cloud.asset"};

// The service's settings callback captures this object and reads its user, so the backend has to
// stay where it was built for as long as the service lives.
class PgBackend : public CloudBackend {
public:
    // The members used here have initializers and are ready before the body runs. Building a
    // backend resets the shared server's data, so an earlier backend in the same test loses its
    // rows too.
    explicit PgBackend(int lockTimeoutMs = 5'000) {
        server.resetData();
        PgCloudService::Options options;
        options.stagingFolder = staging.path();
        options.lockTimeoutMs = lockTimeoutMs;
        // Settings come from a callback and not a fixed value, which lets signInAs switch logins
        // without building a new service.
        cloud =
            std::make_unique<PgCloudService>([this] { return server.settingsFor(user); }, server.passwords(), options);
    }
    CloudService& service() override { return *cloud; }
    void setLimits(const MemoryCloud::Limits& l) override {
        server.admin().exec(limitsSql, {PgParam::int4(l.maxRecordsPerRequest), PgParam::int8(l.maxRequestBytes),
                                        PgParam::int4(qint32(l.maxRecordBytes)), PgParam::int8(l.maxAssetBytes),
                                        PgParam::int4(l.maxPageRecords), PgParam::int8(l.maxPageBytes),
                                        PgParam::int4(l.versionsKept)});
        cloud->resetConnection(); // the client reads the limits when it connects
    }
    // No value is written as a null and not as 0, which would be a quota of no bytes.
    void setQuota(std::optional<qint64> bytes) override {
        server.admin().exec(quotaSql, {PgParam::text(user), bytes ? PgParam::int8(*bytes) : PgParam::null(20)});
    }
    // The user changes before the connection is dropped, so the next connect asks for the new
    // login. The admin helpers of this class follow the same member and act on the new user's
    // rows.
    void signInAs(const QString& who) override {
        user = who;
        cloud->resetConnection();
    }
    // Records and assets go first and the zone is marked last, with its used bytes set to 0 to
    // match its empty content.
    void deleteZone(const CloudZoneId& z) override {
        for (const PgStatement* s : {&deleteZoneRecords, &deleteZoneAssets, &markZoneDeleted})
            server.admin().exec(*s, {PgParam::text(user), PgParam::text(z.name)});
    }
    void dropZone(const CloudZoneId& z) override {
        server.admin().exec(dropZoneSql, {PgParam::text(user), PgParam::text(z.name)});
    }
    void purgeTombstones(const CloudZoneId& z) override {
        server.admin().exec(purge, {PgParam::text(user), PgParam::text(z.name)});
    }
    // Reads the table directly, past the service, so a test can check what was stored and not what
    // the service claims. A missing or deleted record gives no value; fields that cannot be
    // decoded give a record without fields.
    std::optional<CloudRecord> head(const CloudRecordId& id) override {
        const PgResult r =
            server.admin().exec(headSql, {PgParam::text(user), PgParam::text(id.zone.name), PgParam::text(id.name)});
        if (r.rows() != 1)
            return std::nullopt;
        CloudRecord record(r.text(0, 0), id);
        // value_or returns the map by value, and the loop keeps that temporary alive until it
        // ends.
        for (const auto& [k, v] :
             CloudFormats::decodeFields(r.bytes(0, 1)).value_or(std::map<QString, CloudFieldValue>()))
            record.set(k, v);
        return record;
    }
    int storedAssetCount() override { return server.admin().exec(assetCount).int4(0, 0); }

    PgCloudService& pg() { return *cloud; }
    PgTestServer& server = PgTestServer::shared();
    QString user = QStringLiteral("alice");
    QTemporaryDir staging;
    // Declared last and so destroyed first, while the staging folder and the user it works with
    // still exist.
    std::unique_ptr<PgCloudService> cloud;
};

// A factory and not a finished backend, so the contract runner can ask for a fresh one with reset
// data and the default lock timeout of 5 seconds.
std::unique_ptr<CloudBackend> postgres() {
    return std::make_unique<PgBackend>();
}

TEST(PgCloudContract, SavesMeetTheServersHead) {
    REQUIRE_PG_SERVER();
    runCases(saveCases(), postgres);
}

TEST(PgCloudContract, FeedTokensAndZones) {
    REQUIRE_PG_SERVER();
    runCases(feedCases(), postgres);
}

// Each case alters a copy of alice's settings or the state around it, asks a new service for the
// account status, and expects either a returned status or a thrown error code.
TEST(PgCloudService, LoginsCertificatesAndSchemaAreToldApart) {
    REQUIRE_PG_SERVER();
    PgTestServer& server = PgTestServer::shared();
    const auto asAlice = server.settingsFor("alice");
    const PgStatement schemaVersion{"UPDATE sorvanta_cloud.server SET schema_version = $1::int4"};
    struct Case {
        const char* what;
        std::function<void(SyncServerSettings&)> change;
        std::variant<AccountStatus, int> expected; // a status, or the code of the thrown error
        // Both hooks do nothing by default. A case that changes the shared store or the server in
        // before must undo it in after, or the cases that follow would fail for the wrong reason.
        std::function<void()> before = [] {};
        std::function<void()> after = [] {};
    };
    auto store = server.passwords();
    const std::vector<Case> cases = {
        {"alice", [](SyncServerSettings&) {}, AccountStatus::available},
        {"a CA that did not sign the server's certificate",
         [&](SyncServerSettings& s) { s.rootCert = server.server().otherCaFile(); }, CloudError::notAuthenticated},
        {"a host name the certificate does not name", [](SyncServerSettings& s) { s.host = "localhost"; },
         CloudError::notAuthenticated},
        {"no password anywhere", [](SyncServerSettings& s) { s.user = "nobody-has-a-password"; },
         AccountStatus::noAccount},
        {"a wrong password", [](SyncServerSettings&) {}, CloudError::notAuthenticated,
         [&] { store->setPassword(asAlice, "wrong"); }, [&] { store->setPassword(asAlice, "alice-secret"); }},
        {"the password store cannot be asked", [](SyncServerSettings&) {}, AccountStatus::temporarilyUnavailable,
         [&] { store->setUnavailable(true); }, [&] { store->setUnavailable(false); }},
        {"a login outside the sync group", [](SyncServerSettings& s) { s.user = "mallory"; },
         CloudError::permissionFailure},
        {"a database without the schema", [](SyncServerSettings& s) { s.database = "postgres"; },
         CloudError::badContainer},
        {"a schema newer than this program", [](SyncServerSettings&) {}, CloudError::incompatibleVersion,
         [&] { server.admin().exec(schemaVersion, {PgParam::int4(PgSchema::supportedVersion + 1)}); },
         [&] { server.admin().exec(schemaVersion, {PgParam::int4(PgSchema::supportedVersion)}); }},
        {"nobody listens on the port", [](SyncServerSettings& s) { s.port = 1; }, CloudError::networkUnavailable},
        {"unencrypted over loopback, when asked for",
         [](SyncServerSettings& s) { s.tls = SyncServerSettings::localUnencrypted; }, AccountStatus::available},
        {"the socket folder, the server's own user checked",
         [&](SyncServerSettings& s) {
             // A host that is a folder makes the client connect through the Unix socket there. No
             // certificate is involved, so the server is recognised by the account it runs under,
             // given in peerUser.
             s.host = server.server().socketFolder();
             s.tls = SyncServerSettings::localUnencrypted;
             s.peerUser = server.server().serverAccount();
         },
         AccountStatus::available},
        {"the socket folder, run by another user than expected",
         [&](SyncServerSettings& s) {
             s.host = server.server().socketFolder();
             s.tls = SyncServerSettings::localUnencrypted;
             // Same socket and same server as the case before; only the expected account differs,
             // so the refusal can come from nothing but that check.
             s.peerUser = "someone-else";
         },
         CloudError::notAuthenticated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyncServerSettings settings = asAlice;
        c.change(settings);
        // Stores the password under the changed settings, so that a new host, port or database
        // does not end as a missing password. Cases with another user are left as the store has
        // them.
        if (settings.user == "alice")
            store->setPassword(settings, "alice-secret");
        // Must follow the line above, which would otherwise overwrite the wrong password that one
        // case puts in the store.
        c.before();
        QTemporaryDir staging;
        // A new service for each case, so no connection opened with earlier settings can be
        // reused.
        PgCloudService service([settings] { return settings; }, store, {staging.path()});
        std::variant<AccountStatus, int> got;
        QString message;
        try {
            got = service.accountStatus();
        } catch (const CloudError& e) {
            got = e.code;
            message = e.description;
        }
        // Runs after the catch and before the checks, so the shared state is restored whether the
        // call returned or threw a CloudError.
        c.after();
        // Variants compare which alternative they hold before the value, so a status never equals
        // an error code that happens to have the same number.
        EXPECT_EQ(got, c.expected) << message.toStdString();
        // No secret in what the user or the log would see.
        EXPECT_FALSE(message.contains("secret"));
    }
}

TEST(PgCloudService, AnotherWriterHoldingTheZoneMakesItBusyAndACancelEndsTheWait) {
    REQUIRE_PG_SERVER();
    // Waits only 300 ms for a lock, so the busy answer comes quickly.
    PgBackend backend(300);
    World w(backend);
    PgConnection& admin = backend.server.admin();
    const PgStatement begin{"BEGIN"};
    const PgStatement holdZones{"SELECT 1 FROM sorvanta_cloud.zone FOR UPDATE"};
    const PgStatement rollback{"ROLLBACK"};
    admin.exec(begin);
    // The row locks last until the ROLLBACK below, so both services meet the same blocked zone.
    admin.exec(holdZones);
    const CloudRecord one[] = {rec("a")};
    const auto busy = w.service.modifyRecords(zone, one, {});
    ASSERT_TRUE(busy.operationError);
    EXPECT_EQ(busy.operationError->code, CloudError::zoneBusy);
    EXPECT_EQ(busy.operationError->retryAfter, 5.0);
    // When the whole call fails there are no results for single records, not even failed ones.
    EXPECT_TRUE(busy.saves.empty());

    // A patient writer waits; a cancel ends the wait and nothing is saved.
    PgBackend patient(60'000);
    // Atomic because this thread sets it while the canceller reads it.
    std::atomic<bool> done{false};
    // Cancels every 50 ms until the call has returned, because a single cancel could arrive before
    // the call has begun to wait. The 60 second lock timeout leaves ample time for one to hit.
    std::thread canceller([&] {
        while (!done) {
            QThread::msleep(50);
            patient.pg().cancel();
        }
    });
    const auto cancelled = patient.pg().modifyRecords(zone, one, {});
    // The thread is stopped and joined before any ASSERT can leave the test: destroying a
    // std::thread that is still joinable ends the whole process.
    done = true;
    canceller.join();
    // Releases the locks before the checks, so a failed one does not leave the shared admin
    // connection inside a transaction.
    admin.exec(rollback);
    ASSERT_TRUE(cancelled.operationError);
    EXPECT_EQ(cancelled.operationError->code, CloudError::operationCancelled);
    EXPECT_FALSE(backend.head(rec("a").recordId()));
    // The service recovers for the next call.
    PgBackend after;
    World again(after);
    EXPECT_EQ(again.save(rec("a")).first, 0);
}

TEST(PgCloudService, ALostConnectionFailsTheCallAndTheNextOneReconnects) {
    REQUIRE_PG_SERVER();
    PgBackend backend;
    World w(backend);
    const PgStatement terminate{"SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                " WHERE application_name = 'sorvanta-sync'"};
    // Ends the session on the server's side while the client is idle, so the service learns of it
    // only when it next uses the connection.
    backend.server.admin().exec(terminate);
    const CloudRecord one[] = {rec("a")};
    const auto lost = w.service.modifyRecords(zone, one, {});
    ASSERT_TRUE(lost.operationError);
    // The call that meets the dead connection reports the failure and is not repeated behind the
    // caller's back; the save after it connects again.
    EXPECT_EQ(lost.operationError->code, CloudError::networkFailure);
    EXPECT_EQ(w.save(rec("a")).first, 0);

    // The server goes away: unreachable until it is back.
    backend.server.stopServer();
    const auto down = w.service.modifyRecords(zone, one, {});
    // Either code is right here: the open connection may break during the call, or a new one may
    // be refused.
    EXPECT_TRUE(down.operationError && (down.operationError->code == CloudError::networkFailure ||
                                        down.operationError->code == CloudError::networkUnavailable));
    Sink sink;
    const auto fetchDown = w.service.fetchZoneChanges(zone, std::nullopt, 200, sink);
    ASSERT_TRUE(fetchDown);
    // By now no connection is left from before the stop, so only a failed connect remains
    // possible.
    EXPECT_EQ(fetchDown->code, CloudError::networkUnavailable);
    ASSERT_TRUE(backend.server.restartServer()) << backend.server.server().error().toStdString();
    // A full fetch lists what was saved before the stop, which shows that the record outlived the
    // restart.
    EXPECT_EQ(w.fetch(std::nullopt).changedNames, QStringList{"a"});
}

TEST(PgCloudService, HostileNamesAndBytesAreOnlyEverData) {
    REQUIRE_PG_SERVER();
    PgBackend backend;
    World w(backend);
    // The quote would close a string literal if the name were pasted into SQL, and the trailing
    // dashes would hide the rest of the statement.
    const QString hostile = "x'); DROP TABLE sorvanta_cloud.record; --";
    const CloudZoneId quoted{"Zone'\"; DROP SCHEMA sorvanta_cloud CASCADE; --"};
    w.service.ensureZone(quoted);
    // The length is given because the first byte is zero and a plain C string would end there. The
    // seven bytes include two zeros, both kinds of quote and a backslash.
    QByteArray bytes("\0\xff\x00\xfe'\"\\", 7);
    CloudRecord r(hostile, CloudRecordId{hostile, quoted});
    r.set("bytes", std::optional<CloudFieldValue>(bytes));
    r.set("text", QString::fromUtf8("\xc3\xa9\xe2\x80\x8f'\"--"));
    const CloudRecord one[] = {r};
    const auto saved = w.service.modifyRecords(quoted, one, {});
    ASSERT_FALSE(saved.operationError) << saved.operationError->description.toStdString();
    Sink sink;
    ASSERT_FALSE(w.service.fetchZoneChanges(quoted, std::nullopt, 200, sink));
    ASSERT_EQ(sink.records.size(), 1u);
    // Name and type must come back unchanged, neither escaped nor cut short.
    EXPECT_EQ(sink.records[0].recordName(), hostile);
    EXPECT_EQ(sink.records[0].recordType(), hostile);
    EXPECT_EQ(*std::get_if<QByteArray>(sink.records[0].value("bytes")), bytes);
    EXPECT_EQ(sink.records[0].string("text"), r.string("text"));
    EXPECT_EQ(w.save(rec("still-there")).first, 0); // the tables are intact
}

// Sends arrays in the binary format and has the server return them unchanged. The values cover an
// embedded zero byte, a null element, an empty element, an array with no elements and one element
// of 20 MiB.
TEST(PgCloudService, BinaryArraysEchoByteForByte) {
    REQUIRE_PG_SERVER();
    PgConnection& admin = PgTestServer::shared().admin();
    const PgStatement echo{"SELECT $1::bytea[], $2::text[], $3::uuid[], $4::bytea[]"};
    const QByteArray big(20 * 1024 * 1024, '\xab');
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const std::vector<PgParam> params = {
        PgParam::byteaArray({QByteArray("a\0b", 3), std::nullopt, QByteArray(), big}),
        PgParam::textArray({"", "é", "x'y"}),
        PgParam::uuidArray({uuid, std::nullopt}),
        PgParam::byteaArray({}),
    };
    const PgResult r = admin.exec(echo, params);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The server parses each array and writes it out again in its own form, so equal bytes
        // mean that PgParam encodes counts, lengths and nulls just as the server does.
        EXPECT_TRUE(r.bytes(0, i) == *params[i].bytes);
    }
}

TEST(PgCloudService, OneUserCannotReadAnothersAssets) {
    REQUIRE_PG_SERVER();
    PgBackend backend;
    World w(backend);
    CloudRecord r = rec("a");
    const QByteArray content = "alice's picture";
    r.set("blob", CloudAsset{w.file("p.png", content), {}, {}});
    w.saved(r);
    PgInterrupt interrupt;
    // Bob connects directly and not through the service, so only the server's own rules stand
    // between him and the data.
    auto bob = PgConnection::open(backend.server.keywordsFor("bob"), interrupt, 10'000);
    const PgStatement read{"SELECT sorvanta_cloud.read_asset($1::text, $2::bytea, 0, 100)"};
    const PgStatement table{"SELECT count(*) FROM sorvanta_cloud.asset"};
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    // Knowing the zone name and the exact digest is not enough: the function answers null for
    // content that belongs to alice.
    EXPECT_TRUE(bob->exec(read, {PgParam::text(zone.name), PgParam::bytea(digest)}).isNull(0, 0));
    try {
        // Has to throw; going on to the next line is the failure. 42501 is PostgreSQL's code for
        // insufficient privilege.
        bob->exec(table);
        ADD_FAILURE() << "a user read the asset table";
    } catch (const PgError& e) {
        EXPECT_EQ(e.sqlstate, "42501");
    }
}

TEST(PgSchemaUpgrade, RunnersTakeTurnsAndASecondRunChangesNothing) {
    REQUIRE_PG_SERVER();
    PgTestServer& server = PgTestServer::shared();
    const PgStatement create{"CREATE DATABASE sorvanta_upgrade OWNER sorvanta_cloud_owner"};
    {
        PgInterrupt interrupt;
        // Goes through the postgres database because the new one does not exist yet. The
        // connection is a temporary and closes at the end of the statement.
        PgConnection::open(server.keywordsFor(server.server().adminUser(), "postgres"), interrupt, 10'000)
            ->exec(create);
    }
    // Starts at -1, so a runner that fails cannot pass for one that found version 0.
    std::vector<int> before(2, -1);
    std::vector<std::string> errors(2);
    std::vector<std::thread> runners;
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes only its
        // own elements of the two vectors, so they need no lock.
        runners.emplace_back([&, i] {
            try {
                PgInterrupt interrupt;
                auto c = PgConnection::open(server.keywordsFor(server.server().adminUser(), "sorvanta_upgrade"),
                                            interrupt, 10'000);
                before[i] = PgSchema::upgrade(*c);
            } catch (const std::exception& e) {
                // An exception that escaped the thread would end the process, so its text is kept
                // for the check after the join.
                errors[i] = e.what();
            }
        });
    }
    for (auto& t : runners)
        t.join();
    EXPECT_EQ(errors, std::vector<std::string>(2));
    // Which runner goes first is open, so the results are sorted. upgrade returns the version it
    // found: 0 for the first runner and the supported one for the second. Two runs that overlapped
    // could both report 0.
    std::sort(before.begin(), before.end());
    EXPECT_EQ(before, (std::vector<int>{0, PgSchema::supportedVersion}));
    PgInterrupt interrupt;
    auto c = PgConnection::open(server.keywordsFor(server.server().adminUser(), "sorvanta_upgrade"), interrupt, 10'000);
    EXPECT_EQ(PgSchema::upgrade(*c), PgSchema::supportedVersion);
    EXPECT_EQ(PgSchema::installedVersion(*c), PgSchema::supportedVersion);
}

} // namespace

namespace {

TEST(PgCloudService, AssetsTravelInSlicesAndAreCheckedAgainstTheirDigest) {
    REQUIRE_PG_SERVER();
    PgBackend backend;
    World w(backend);
    // Two full slices and a short one of 17 bytes, so the download has to join several reads and
    // stop in the middle of a slice.
    QByteArray content(int(PgCloudService::assetSliceBytes) * 2 + 17, '\0');
    // Each byte depends on its position, for example 8 * 131 >> 3 = 131 at index 8, so content
    // that has slipped by a byte does not match.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131) >> 3);
    CloudRecord r = rec("big");
    r.set("blob", CloudAsset{w.file("big.bin", content), {}, {}});
    w.saved(r);
    Sink whole = w.fetch(std::nullopt);
    ASSERT_EQ(whole.records.size(), 1u);
    // The asset arrives as the path of a downloaded file, so the comparison reads that file back.
    QFile fetched(whole.records[0].asset("blob")->path);
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_TRUE(fetched.readAll() == content);

    // The server's copy changes behind its digest: the record is not delivered with wrong bytes.
    const PgStatement tamper{"UPDATE sorvanta_cloud.asset SET data = overlay(data PLACING '\\x00ff'::bytea FROM 5)"};
    // Replaces two bytes and keeps the length: those at indexes 4 and 5 go from 65 and 81 to 0 and
    // 255. A size check would miss this; only the digest shows it.
    backend.server.admin().exec(tamper);
    // Notes the code of each failed record, then passes the change on so that the base sink still
    // collects the delivered ones.
    struct Failures : Sink {
        std::vector<int> codes;
        void changed(const std::variant<CloudRecord, CloudError>& r) override {
            if (const auto* e = std::get_if<CloudError>(&r))
                codes.push_back(e->code);
            Sink::changed(r);
        }
    } tampered;
    // The fetch as a whole succeeds; only the record with the damaged asset is reported as failed.
    ASSERT_FALSE(w.service.fetchZoneChanges(zone, std::nullopt, 200, tampered));
    EXPECT_EQ(tampered.codes, std::vector<int>{CloudError::assetNotAvailable});
    EXPECT_TRUE(tampered.records.empty());
}

} // namespace

namespace {

// A record's changes as the sink saw them: the records delivered and the codes of those that failed.
struct Outcomes : Sink {
    std::vector<int> codes;
    void changed(const std::variant<CloudRecord, CloudError>& r) override {
        if (const auto* e = std::get_if<CloudError>(&r))
            codes.push_back(e->code);
        Sink::changed(r);
    }
};

// The fields of `record` as the server keeps them, with its one asset declaring `declared` bytes.
QByteArray fieldsDeclaring(const CloudRecord& record, const QByteArray& digest, qint64 declared,
                           const QString& folder) {
    // The declared size is taken from the length of a file, so a file of just that length is made.
    // Its content does not matter, because the digest is passed in.
    const QString sparse = folder + QStringLiteral("/declared");
    QFile file(sparse);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_TRUE(file.resize(declared));
    file.close();
    auto fields = record.fields();
    // Replaces only the asset, so the record's other fields stay as they were saved.
    fields["blob"] = CloudAsset{sparse, {}, digest};
    return CloudFormats::encodeFields(fields);
}

// A hostile or misconfigured server cannot make a download read more than the record declares or more than the
// server's own asset limit (this program's cap on that limit is PgServerLimits' test); a slice longer than asked
// for fails it.
TEST(PgCloudService, DownloadsStopAtTheDeclaredSizeAndTheLimits) {
    REQUIRE_PG_SERVER();
    const QByteArray content(3000, 'c');
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
    const qint64 size = content.size();
    const PgStatement assetLimit{"UPDATE sorvanta_cloud.server SET max_asset_bytes = $1::int8"};
    // Raises byte_size together with the data, so the server's own row stays consistent and only
    // the record still declares the old size.
    const PgStatement grow{"UPDATE sorvanta_cloud.asset SET data = data || $1::bytea,"
                           " byte_size = byte_size + octet_length($1::bytea)"};
    const PgStatement declare{"UPDATE sorvanta_cloud.record SET fields = $1::bytea WHERE record_name = 'a'"};
    // Behaves as a slice reader but adds one zero byte to every answer. substring counts from 1,
    // hence the offset plus one.
    const PgStatement longSlices{
        "CREATE OR REPLACE FUNCTION sorvanta_cloud.read_asset(p_zone text, p_digest bytea, p_offset bigint,"
        " p_length integer) RETURNS bytea LANGUAGE sql STABLE SECURITY DEFINER"
        " SET search_path = pg_catalog, pg_temp AS $$"
        " SELECT substring(a.data FROM (p_offset + 1)::integer FOR p_length) || '\\x00'::bytea"
        " FROM sorvanta_cloud.asset a WHERE a.digest = p_digest $$"};
    struct Case {
        const char* what;
        // Runs after the record is saved and before it is fetched, with the saved record and a
        // folder for scratch files.
        std::function<void(PgBackend&, const CloudRecord& saved, const QString& folder)> tamper;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"as saved", [](PgBackend&, const CloudRecord&, const QString&) {}, true},
        {"the server holds more bytes than the record declares: only the declared ones are read",
         [&](PgBackend& b, const CloudRecord&, const QString&) {
             // The row now holds 3000 + 5242880 bytes. Reading stops at the 3000 declared, which
             // still match the digest.
             b.server.admin().exec(grow, {PgParam::bytea(QByteArray(5 * 1024 * 1024, 'x'))});
         },
         true},
        {"every slice one byte longer than asked for",
         [&](PgBackend& b, const CloudRecord&, const QString&) { b.server.admin().exec(longSlices); }, false},
        {"the record declares more than the server holds",
         [&](PgBackend& b, const CloudRecord& saved, const QString& folder) {
             // Declares 3010 bytes where the server holds 3000, so the download comes up short.
             b.server.admin().exec(declare, {PgParam::bytea(fieldsDeclaring(saved, digest, size + 10, folder))});
         },
         false},
        {"the asset one byte under the server's limit",
         [&](PgBackend& b, const CloudRecord&, const QString&) {
             b.server.admin().exec(assetLimit, {PgParam::int8(size + 1)});
         },
         true},
        {"the asset at the server's limit",
         [&](PgBackend& b, const CloudRecord&, const QString&) {
             // The limit is inclusive: 3000 bytes pass with a limit of 3000, and the next case
             // fails with 2999.
             b.server.admin().exec(assetLimit, {PgParam::int8(size)});
         },
         true},
        {"the asset one byte over the server's limit",
         [&](PgBackend& b, const CloudRecord&, const QString&) {
             b.server.admin().exec(assetLimit, {PgParam::int8(size - 1)});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created before the case can replace read_asset and kept until it ends, because a
        // replaced function must not reach the next case.
        FunctionGuard readAsset(PgTestServer::shared().admin(),
                                QStringLiteral("sorvanta_cloud.read_asset(text,bytea,bigint,integer)"));
        PgBackend backend;
        World w(backend);
        CloudRecord r = rec("a");
        r.set("blob", CloudAsset{w.file("a.bin", content), {}, {}});
        const CloudRecord saved = w.saved(r);
        c.tamper(backend, saved, w.dir.path());
        // The limits were changed behind the client's back, and it would go on using the old ones
        // until it connects again.
        backend.pg().resetConnection();
        Outcomes outcomes;
        // A refused asset fails its own record and not the fetch, so this holds for every case.
        ASSERT_FALSE(w.service.fetchZoneChanges(zone, std::nullopt, 200, outcomes));
        if (!c.delivered) {
            EXPECT_EQ(outcomes.codes, std::vector<int>{CloudError::assetNotAvailable});
            EXPECT_TRUE(outcomes.records.empty());
            continue;
        }
        ASSERT_EQ(outcomes.records.size(), 1u);
        QFile fetched(outcomes.records[0].asset("blob")->path);
        ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
        EXPECT_TRUE(fetched.readAll() == content);
    }
}

// A page holds no more records than were asked for, and no more asset bytes than the server's page size (the
// first record's asset aside, within the asset limit).
TEST(PgCloudService, APageThatOverDeliversFails) {
    REQUIRE_PG_SERVER();
    // Ignores the zone, the starting point and both limits it is given, returns every record and
    // says that no more are coming.
    const PgStatement everyRecord{
        "CREATE OR REPLACE FUNCTION sorvanta_cloud.zone_page(p_zone text, p_after_seq bigint, p_limit integer,"
        " p_max_bytes bigint) RETURNS TABLE (record_name text, record_type text, deleted boolean, change_tag uuid,"
        " change_seq bigint, fields bytea, created_at timestamptz, modified_at timestamptz, more_coming boolean)"
        " LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$"
        " SELECT x.record_name, x.record_type, x.deleted, x.change_tag, x.change_seq, x.fields, x.created_at,"
        " x.modified_at, false FROM sorvanta_cloud.record x ORDER BY x.change_seq $$"};
    // One value serves as both limits, so an asset that is allowed at all can also fill a whole
    // page.
    const PgStatement pageLimits{
        "UPDATE sorvanta_cloud.server SET max_asset_bytes = $1::int8, max_page_bytes = $1::int8"};
    const PgStatement hideSizes{"UPDATE sorvanta_cloud.record SET asset_bytes = 0"};
    {
        FunctionGuard zonePage(PgTestServer::shared().admin(),
                               QStringLiteral("sorvanta_cloud.zone_page(text,bigint,integer,bigint)"));
        PgBackend backend;
        World w(backend);
        w.saved(rec("a"));
        w.saved(rec("b"));
        // Replaced after both saves, so two records wait for a request that asks for one.
        backend.server.admin().exec(everyRecord);
        Outcomes outcomes;
        const auto error = w.service.fetchZoneChanges(zone, std::nullopt, 1, outcomes);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, CloudError::serverRejectedRequest);
        // The page is refused before anything reaches the sink; not even the first record, which
        // was within the limit, is delivered.
        EXPECT_TRUE(outcomes.changedNames.isEmpty());
    }
    // The server's page size holds one asset; a server that hides the sizes from its own paging sends two.
    PgBackend backend;
    World w(backend);
    for (const char* name : {"a", "b"}) {
        CloudRecord r = rec(name);
        r.set("blob", CloudAsset{w.file(name, QByteArray(1000, name[0])), {}, {}});
        w.saved(r);
    }
    // With 1000 bytes per page the first asset fills the page exactly, and a second would bring it
    // to 2000.
    backend.server.admin().exec(pageLimits, {PgParam::int8(1000)});
    // With the sizes at 0 the server's paging sees nothing to limit and puts both records on one
    // page, so the client has to count the bytes itself.
    backend.server.admin().exec(hideSizes);
    backend.pg().resetConnection();
    Outcomes outcomes;
    ASSERT_FALSE(w.service.fetchZoneChanges(zone, std::nullopt, 200, outcomes));
    EXPECT_EQ(outcomes.changedNames, QStringList{"a"});
    // Too many asset bytes fail only the record that goes over, unlike too many records, which
    // fail the whole fetch.
    EXPECT_EQ(outcomes.codes, std::vector<int>{CloudError::assetNotAvailable});
}

} // namespace
