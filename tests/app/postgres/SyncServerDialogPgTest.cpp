// The Sync Server dialog's source against the throwaway PostgreSQL server, wired as the program wires it: a
// test says what libpq says, a save brings sync to "Synced", another login is asked about before anything is
// uploaded to it, and Set Up Database makes the tables for a login that owns its database.
#include "model/settings/SyncServerDialogSource.h"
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

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

namespace K = Settings::Keys;
using Result = SyncServerSource::TestOutcome::Result;

const PgStatement createCarol{"CREATE ROLE carol LOGIN PASSWORD 'carol-secret'"};
const PgStatement createCarolsDatabase{"CREATE DATABASE carol_sync OWNER carol"};
const PgStatement createDave{"CREATE ROLE dave LOGIN PASSWORD 'dave-secret' IN ROLE sorvanta_cloud_user"};
const PgStatement reloadConfiguration{"SELECT pg_reload_conf()"};

bool openssl(const QStringList& arguments) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    return p.waitForFinished(60'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Client certificates from a CA of their own, as a site that hands them out would have: dave's, one for
// someone else, and one for dave from a CA the server does not trust. Readable by the server's account.
class ClientCertificates {
public:
    ClientCertificates() : dir(QStringLiteral("/tmp/sv-cc-XXXXXX")) {
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        ready = dir.isValid() && makeCa(QStringLiteral("clients")) && makeCa(QStringLiteral("stranger")) &&
                issue(QStringLiteral("dave"), QStringLiteral("dave"), QStringLiteral("clients")) &&
                issue(QStringLiteral("erin"), QStringLiteral("erin"), QStringLiteral("clients")) &&
                issue(QStringLiteral("forged"), QStringLiteral("dave"), QStringLiteral("stranger"));
    }
    bool isReady() const { return ready; }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString certificate(const QString& who) const { return path(who + QStringLiteral(".crt")); }
    QString key(const QString& who) const { return path(who + QStringLiteral(".key")); }

private:
    bool makeCa(const QString& name) {
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                        "2", "-subj", "/CN=" + name + "-ca", "-keyout", path(name + "-ca.key"), "-out",
                        path(name + "-ca.crt")});
    }
    bool issue(const QString& file, const QString& commonName, const QString& ca) {
        const bool made =
            openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                     "/CN=" + commonName, "-keyout", key(file), "-out", path(file + ".csr")}) &&
            openssl({"x509", "-req", "-in", path(file + ".csr"), "-CA", path(ca + "-ca.crt"), "-CAkey",
                     path(ca + "-ca.key"), "-CAcreateserial", "-days", "2", "-out", certificate(file)});
        // libpq sends a key only when no one else may read it.
        return made && QFile::setPermissions(key(file), QFile::ReadOwner | QFile::WriteOwner);
    }

    QTemporaryDir dir;
    bool ready = false;
};

// Appends to a file of the server's data folder, keeping its owner.
bool addLine(const QString& file, const QByteArray& line, bool first = false) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray old = f.readAll();
    f.close();
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = first ? line + '\n' + old : old + '\n' + line + '\n';
    return f.write(text) == text.size();
}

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
        {"nothing listening", [](SyncServerForm& f) { f.port = QStringLiteral("1"); }, QStringLiteral("alice-secret"),
         QStringLiteral("Connection refused\nIs the server running")},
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

// The certificate fields of the dialog: a server that asks dave for a certificate of its clients' CA, in his
// name, besides his password. Test Connection gets through with it and says why not without it.
TEST_F(SyncServerDialogPgTest, TestConnectionSendsTheClientCertificateAndSaysWhyTheServerRefusedOne) {
    REQUIRE_PG_SERVER();
    ClientCertificates certificates;
    ASSERT_TRUE(certificates.isReady()) << "openssl made the client certificates";
    TestPostgres& pg = PgTestServer::shared().server();
    const QString data = pg.socketFolder() + QStringLiteral("/data");
    ASSERT_TRUE(addLine(data + QStringLiteral("/postgresql.conf"),
                        "ssl_ca_file = '" + certificates.path(QStringLiteral("clients-ca.crt")).toUtf8() + "'"));
    ASSERT_TRUE(addLine(data + QStringLiteral("/pg_hba.conf"),
                        "hostssl sorvanta_sync dave 127.0.0.1/32 scram-sha-256 clientcert=verify-full", true));
    PgConnection& admin = PgTestServer::shared().admin();
    admin.exec(createDave);
    admin.exec(reloadConfiguration);

    SyncServerDialogSource source(UserDefaults::standard(), PgTestServer::shared().passwords(),
                                  NotificationCenter::defaultCenter(), {}, SyncServerDialogSource::Options());
    const QString password = QStringLiteral("dave-secret");
    const auto withCertificate = [&](const QString& who) {
        SyncServerForm f = formFor(QStringLiteral("dave"));
        f.clientCertificate = certificates.certificate(who);
        f.clientKey = certificates.key(who);
        return f;
    };
    // The reload takes a moment to reach new connections.
    ASSERT_TRUE(waitUntil(
        [&] { return probe(source, formFor(QStringLiteral("dave")), password).result == Result::failed; }, 20000))
        << "the server asks for client certificates";

    const auto accepted = probe(source, withCertificate(QStringLiteral("dave")), password);
    EXPECT_EQ(accepted.result, Result::connected) << accepted.message.toStdString();

    struct Case {
        const char* name;
        SyncServerForm form;
        QString says;
    };
    SyncServerForm readableKey = withCertificate(QStringLiteral("dave"));
    readableKey.clientKey = certificates.path(QStringLiteral("readable.key"));
    ASSERT_TRUE(QFile::copy(certificates.key(QStringLiteral("dave")), readableKey.clientKey));
    QFile::setPermissions(readableKey.clientKey, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                     QFile::ReadOther);
    SyncServerForm misspelt = withCertificate(QStringLiteral("dave"));
    misspelt.clientCertificate = certificates.path(QStringLiteral("dave.pem"));
    const Case cases[] = {
        {"no certificate", formFor(QStringLiteral("dave")), QStringLiteral("requires a valid client certificate")},
        {"a certificate file that is not there", misspelt, misspelt.clientCertificate},
        // The server does not say which of the two checks failed; its log does.
        {"another person's certificate", withCertificate(QStringLiteral("erin")),
         QStringLiteral("authentication failed for user \"dave\"")},
        {"a certificate from a CA the server does not trust", withCertificate(QStringLiteral("forged")),
         QStringLiteral("unknown ca")},
        {"a key others may read", readableKey, QStringLiteral("has group or world access")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = probe(source, c.form, password);
        EXPECT_EQ(refused.result, Result::failed);
        EXPECT_TRUE(refused.message.contains(c.says)) << refused.message.toStdString();
        EXPECT_FALSE(refused.message.contains(password));
    }
}

} // namespace
