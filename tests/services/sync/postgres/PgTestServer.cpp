/*
 * Starts a PostgreSQL server for the tests and keeps one administrator's connection to it, through
 * which data is emptied, sessions are looked up and functions are replaced. The constructor makes
 * the roles, the database and the logins, then runs the schema upgrade in the new database. A
 * failure there is kept as text rather than thrown, so problem() has to be read before anything
 * else is used. FunctionGuard must be made before a script from pageFunction() runs, since it
 * saves the definition it later puts back.
 */
#include "PgTestServer.h"

#include "services/sync/PgSchema.h"

namespace {
const PgStatement createOwner{"CREATE ROLE sorvanta_cloud_owner NOLOGIN"};
const PgStatement createUsers{"CREATE ROLE sorvanta_cloud_user NOLOGIN"};
const PgStatement createDatabase{"CREATE DATABASE sorvanta_sync OWNER sorvanta_cloud_owner"};
const PgStatement createAlice{"CREATE ROLE alice LOGIN PASSWORD 'alice-secret' IN ROLE sorvanta_cloud_user"};
const PgStatement createBob{"CREATE ROLE bob LOGIN PASSWORD 'bob-secret' IN ROLE sorvanta_cloud_user"};
const PgStatement createMallory{"CREATE ROLE mallory LOGIN PASSWORD 'mallory-secret'"};
// One statement names all six tables, since PostgreSQL refuses to truncate a table that a foreign
// key of an unnamed one points to.
const PgStatement emptyZones{"TRUNCATE sorvanta_cloud.version_asset, sorvanta_cloud.version, sorvanta_cloud.asset,"
                             " sorvanta_cloud.record, sorvanta_cloud.zone, sorvanta_cloud.identity"};
const PgStatement defaultLimits{
    "UPDATE sorvanta_cloud.server SET max_records_per_request = DEFAULT, max_request_bytes = DEFAULT,"
    " max_record_bytes = DEFAULT, max_asset_bytes = DEFAULT, max_page_records = DEFAULT, max_page_bytes = DEFAULT,"
    " versions_kept = DEFAULT, tombstone_retention = DEFAULT, schema_version = 1"};
} // namespace

PgTestServer& PgTestServer::shared() {
    static PgTestServer instance;
    return instance;
}

PgTestServer& PgTestServer::second() {
    static PgTestServer instance;
    return instance;
}

PgTestServer::PgTestServer() {
    if (!pg.running()) {
        setupError = pg.error();
        return;
    }
    for (const char* user : {"alice", "bob", "mallory"}) {
        const QString name = QString::fromLatin1(user);
        // The same rule, "alice" to "alice-secret", stands in the CREATE ROLE statements and in
        // keywordsFor(); the three must agree.
        store->setPassword(settingsFor(name), name + QStringLiteral("-secret"));
    }
    try {
        PgInterrupt interrupt;
        // Logs in to "postgres", as sorvanta_sync does not exist until createDatabase has run.
        auto setup = PgConnection::open(keywordsFor(pg.adminUser(), "postgres"), interrupt, 10'000);
        // The order counts: the database names its owner and alice and bob name their group, so
        // both roles come first.
        for (const PgStatement* s :
             {&createOwner, &createUsers, &createDatabase, &createAlice, &createBob, &createMallory})
            setup->exec(*s);
        // Opens adminConnection to the new database, which the next line dereferences.
        admin();
        PgSchema::upgrade(*adminConnection);
    } catch (const std::exception& e) {
        // Were this to leave the constructor, the static in shared() would stay unmade and each
        // later call would try the whole set-up again.
        setupError = QStringLiteral("set-up failed: ") + QString::fromUtf8(e.what());
    }
}

PgConnection::Keywords PgTestServer::keywordsFor(const QString& user, const QString& database) const {
    const QString password = user == pg.adminUser() ? pg.adminPassword() : user + QStringLiteral("-secret");
    return {{"host", pg.host().toUtf8()},         {"port", QByteArray::number(pg.port())},
            {"dbname", database.toUtf8()},        {"user", user.toUtf8()},
            {"password", password.toUtf8()},      {"sslmode", "verify-full"},
            {"sslrootcert", pg.caFile().toUtf8()}};
}

SyncServerSettings PgTestServer::settingsFor(const QString& user) const {
    SyncServerSettings s;
    s.host = pg.host();
    s.port = pg.port();
    s.database = QStringLiteral("sorvanta_sync");
    s.user = user;
    s.rootCert = pg.caFile();
    return s;
}

// Reconnects when the connection is missing or closed, so a reference from an earlier call must
// not be kept across stopServer() or restartServer().
PgConnection& PgTestServer::admin() {
    if (!adminConnection || !adminConnection->isOpen())
        adminConnection = PgConnection::open(keywordsFor(pg.adminUser()), adminInterrupt, 10'000);
    return *adminConnection;
}

void PgTestServer::resetData() {
    admin().exec(emptyZones);
    admin().exec(defaultLimits);
}

int PgTestServer::syncSessions(const QString& user) {
    const PgStatement count{"SELECT count(*)::int4 FROM pg_stat_activity"
                            " WHERE application_name = 'sorvanta-sync' AND usename = $1::text"};
    return admin().exec(count, {PgParam::text(user)}).int4(0, 0);
}

qint64 PgTestServer::syncBackend(const QString& user) {
    const PgStatement backend{"SELECT pid::int8 FROM pg_stat_activity"
                              " WHERE application_name = 'sorvanta-sync' AND usename = $1::text LIMIT 1"};
    const PgResult r = admin().exec(backend, {PgParam::text(user)});
    // No session gives 0, which is no backend's pid; with several, LIMIT 1 without an order picks
    // an arbitrary one.
    return r.rows() == 1 ? r.int8(0, 0) : 0;
}

void PgTestServer::stopServer() {
    adminConnection.reset();
    pg.stop();
}

bool PgTestServer::restartServer() {
    adminConnection.reset();
    return pg.restart();
}

FunctionGuard::FunctionGuard(PgConnection& admin, const QString& signature) : admin(admin) {
    const PgStatement definition{"SELECT pg_get_functiondef($1::text::regprocedure)"};
    // The definition comes back as CREATE OR REPLACE FUNCTION, so running it unchanged overwrites
    // the replacement.
    original = admin.exec(definition, {PgParam::text(signature)}).text(0, 0).toUtf8();
}

FunctionGuard::~FunctionGuard() {
    admin.runScript(original);
}

QByteArray PgTestServer::pageFunction(const QByteArray& body) {
    // Argument types and result columns must match the real function's, or PostgreSQL adds an
    // overload or refuses the change; the body must not contain $$.
    return "CREATE OR REPLACE FUNCTION sorvanta_cloud.zone_page(p_zone text, p_after_seq bigint, p_limit integer,"
           " p_max_bytes bigint) RETURNS TABLE (record_name text, record_type text, deleted boolean, change_tag uuid,"
           " change_seq bigint, fields bytea, created_at timestamptz, modified_at timestamptz, more_coming boolean)"
           " LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$ " +
           body + " $$";
}
