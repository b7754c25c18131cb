#pragma once

#include "services/sync/PgSession.h"
#include "services/sync/SyncServerSettings.h"
#include "services/sync/testing/MemorySyncPasswordStore.h"
#include "support/TestPostgres.h"

#include <memory>

// The program's one throwaway server, set up as an administrator would: the two group roles, the
// sync database, the schema through the upgrade runner, and three logins: alice and bob may sync,
// mallory is outside the group.
class PgTestServer {
public:
    static PgTestServer& shared();
    // Another server set up the same way, for what moves from one server to another.
    static PgTestServer& second();

    // Empty when the server runs and is set up; otherwise why not (the tests fail with it).
    QString problem() const { return setupError; }

    SyncServerSettings settingsFor(const QString& user) const;
    std::shared_ptr<MemorySyncPasswordStore> passwords() const { return store; }
    PgConnection::Keywords keywordsFor(const QString& user, const QString& database = "sorvanta_sync") const;
    // An administrator's connection to the sync database.
    PgConnection& admin();
    // Empties every zone and puts the server's limits back to their defaults.
    void resetData();
    // The sessions of the sync client (its application name) that the server sees for the login.
    int syncSessions(const QString& user);
    // The server process that serves the sync client's session of the login, or 0.
    qint64 syncBackend(const QString& user);
    TestPostgres& server() { return pg; }
    // The script that replaces the server's page function by one of its shape whose body is `body`, a query
    // over its four arguments: a server turned hostile.
    static QByteArray pageFunction(const QByteArray& body);
    void stopServer();
    bool restartServer();

private:
    PgTestServer();
    TestPostgres pg;
    QString setupError;
    std::shared_ptr<MemorySyncPasswordStore> store = std::make_shared<MemorySyncPasswordStore>();
    PgInterrupt adminInterrupt;
    std::unique_ptr<PgConnection> adminConnection;
};

// Puts one of the server's functions back as it was when the guard was made.
class FunctionGuard {
public:
    FunctionGuard(PgConnection& admin, const QString& signature);
    ~FunctionGuard();

private:
    PgConnection& admin;
    QByteArray original;
};

// Fails the test (and returns from it) when there is no server.
#define REQUIRE_PG_SERVER()                                                                                            \
    do {                                                                                                               \
        ASSERT_TRUE(PgTestServer::shared().problem().isEmpty())                                                        \
            << "the test PostgreSQL server is not available: " << PgTestServer::shared().problem().toStdString();      \
    } while (0)
