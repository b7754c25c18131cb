/*
 * Table-driven tests follow a server connection from its stored settings to the error a caller
 * sees. The first group works on values alone: SyncServerSettings becomes keyword pairs or passes
 * through UserDefaults, and PgError values go through PgErrorMap. The second group calls
 * PgCloudService::accountStatus against a loopback listener that never replies, so a cancel, a
 * time limit or a check made before connecting decides the result. Both groups judge failures by
 * CloudError code, and each table row is traced so that a failure names its case.
 */
#include "core/UserDefaults.h"
#include "services/sync/PgErrorMap.h"
#include "services/sync/SyncServerSettings.h"

#include <gtest/gtest.h>

// How the sync server's settings become connection keywords, and how the server's failures become
// cloud errors; no server needed.
namespace {

// Collects the pairs in a map so tests can look them up by name. A keyword listed twice keeps its
// last value, and a null password stands for none given.
std::map<QByteArray, QByteArray> keywords(const SyncServerSettings& s, const QString& password = QString()) {
    std::map<QByteArray, QByteArray> out;
    for (const auto& [k, v] : s.connectionKeywords(password))
        out[k] = v;
    return out;
}

// Plain text needs both the local-unencrypted setting and a host on this machine; every other
// pairing must give verify-full, including an unknown setting such as "something else".
TEST(SyncServerSettings, EncryptionIsOnlyLeftOffForThisComputer) {
    struct Case {
        const char* host;
        const char* tls;
        const char* sslmode;
        // libpq compares this with the operating system user that owns the server process, which
        // works only over a Unix socket. That is why just the unencrypted socket row expects it.
        const char* requirepeer; // nullptr: not set
    };
    const Case cases[] = {
        {"sync.example.org", "verify-full", "verify-full", nullptr},
        {"sync.example.org", "local-unencrypted", "verify-full", nullptr}, // ignored for a remote host
        {"10.0.0.5", "local-unencrypted", "verify-full", nullptr},
        {"127.0.0.1", "local-unencrypted", "disable", nullptr},
        {"127.8.9.10", "local-unencrypted", "disable", nullptr},
        {"::1", "local-unencrypted", "disable", nullptr},
        {"::ffff:127.0.0.1", "local-unencrypted", "disable", nullptr},
        {"localhost", "local-unencrypted", "disable", nullptr},
        {"128.0.0.1", "local-unencrypted", "verify-full", nullptr},
        {"localhost.example.org", "local-unencrypted", "verify-full", nullptr},
        {"127.0.0.1", "verify-full", "verify-full", nullptr},
        {"/run/postgresql", "local-unencrypted", "disable", "postgres"},
        {"/run/postgresql", "verify-full", "verify-full", nullptr},
        {"sync.example.org", "something else", "verify-full", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.tls);
        SyncServerSettings s;
        s.host = c.host;
        s.database = "sorvanta_sync";
        s.user = "alice";
        s.tls = c.tls;
        const auto k = keywords(s);
        EXPECT_EQ(k.at("sslmode"), c.sslmode);
        // A QByteArray built from nullptr equals an empty one, so a row with nullptr matches when
        // the keyword is absent.
        EXPECT_EQ(k.count("requirepeer") ? k.at("requirepeer") : QByteArray(), QByteArray(c.requirepeer));
    }
}

TEST(SyncServerSettings, KeywordsLeaveNothingToTheEnvironment) {
    SyncServerSettings s;
    s.host = "sync.example.org";
    s.port = 6543;
    s.database = "host=evil.example dbname=x"; // a name, never parsed as a connection string
    s.user = "alice";
    s.rootCert = "system";
    auto k = keywords(s, "pw");
    // The whole string must arrive as the database name, equals signs and spaces included.
    EXPECT_EQ(k.at("dbname"), "host=evil.example dbname=x");
    EXPECT_EQ(k.at("port"), "6543");
    EXPECT_EQ(k.at("password"), "pw");
    // The word "system" is turned into a bundle path before it reaches libpq.
    EXPECT_EQ(k.at("sslrootcert"), "/etc/ssl/certs/ca-certificates.crt");
    // Only presence is checked, not the values. libpq fills many absent keywords from environment
    // variables, such as PGCONNECT_TIMEOUT, so dropping one could let the user's shell change the
    // connection.
    for (const char* key : {"host", "user", "channel_binding", "gssencmode", "target_session_attrs", "connect_timeout",
                            "keepalives", "tcp_user_timeout", "application_name"})
        EXPECT_TRUE(k.count(key)) << key;
    // No password: no keyword, so libpq may fall back to the user's own password file.
    EXPECT_FALSE(keywords(s).count("password"));
    // An empty root setting omits the keyword instead of sending an empty value.
    s.rootCert.clear();
    EXPECT_FALSE(keywords(s).count("sslrootcert"));
}

TEST(SyncServerSettings, RoundTripThroughUserDefaults) {
    UserDefaults defaults;
    // Reading an empty store must give usable defaults, yet without a server the result is not
    // configured.
    const SyncServerSettings empty = SyncServerSettings::read(defaults);
    EXPECT_FALSE(empty.isConfigured());
    EXPECT_EQ(empty.port, 5432);
    EXPECT_EQ(empty.tls, SyncServerSettings::verifyFull);
    SyncServerSettings s;
    s.host = "db.example.org";
    // Port and encryption differ from the defaults read above, so losing either on the way would
    // bring back 5432 or verifyFull and break the equality below.
    s.port = 15432;
    s.database = "sync";
    s.user = "bob";
    s.tls = SyncServerSettings::localUnencrypted;
    s.rootCert = "/etc/ca.pem";
    s.peerUser = "pg";
    s.write(defaults);
    EXPECT_EQ(SyncServerSettings::read(defaults), s);
    EXPECT_TRUE(SyncServerSettings::read(defaults).isConfigured());
    // The password is never among the settings.
    for (const QString& key : {QStringLiteral("syncServerPassword"), QStringLiteral("password")})
        EXPECT_FALSE(defaults.contains(key));
}

// The kind is weighed along with the SQLSTATE: 57014 from the server means serviceUnavailable, but
// the same state with kind cancelled means operationCancelled.
TEST(PgErrorMap, ServerAndConnectionFailuresBecomeCloudErrors) {
    using K = PgError::Kind;
    struct Case {
        K kind;
        const char* sqlstate;
        int code;
        std::optional<double> retryAfter;
    };
    // PostgreSQL's 40001 (serialization failure) and 40P01 (deadlock) can succeed on another
    // attempt, so they become zoneBusy with a delay of 5. A rejected password, 28P01, carries no
    // delay because waiting would not help.
    const Case cases[] = {
        {K::server, "SV021", CloudError::changeTokenExpired, {}},
        {K::server, "SV026", CloudError::zoneNotFound, {}},
        {K::server, "SV028", CloudError::userDeletedZone, {}},
        {K::server, "SV027", CloudError::limitExceeded, {}},
        {K::server, "SV012", CloudError::invalidArguments, {}},
        {K::server, "SV009", CloudError::notAuthenticated, {}},
        {K::server, "55P03", CloudError::zoneBusy, 5},
        {K::server, "40001", CloudError::zoneBusy, 5},
        {K::server, "40P01", CloudError::zoneBusy, 5},
        {K::server, "53300", CloudError::requestRateLimited, 30},
        {K::server, "57P01", CloudError::serviceUnavailable, 15},
        {K::server, "57P03", CloudError::serviceUnavailable, 15},
        {K::server, "25006", CloudError::serviceUnavailable, 15},
        {K::server, "57014", CloudError::serviceUnavailable, 15},
        {K::cancelled, "57014", CloudError::operationCancelled, {}},
        {K::server, "53100", CloudError::quotaExceeded, {}},
        {K::server, "42501", CloudError::permissionFailure, {}},
        {K::server, "3F000", CloudError::badContainer, {}},
        {K::server, "42883", CloudError::badContainer, {}},
        {K::server, "28P01", CloudError::notAuthenticated, {}},
        {K::server, "23505", CloudError::serverRejectedRequest, {}},
        {K::connectionLost, "", CloudError::networkFailure, {}},
        {K::unreachable, "", CloudError::networkUnavailable, {}},
        {K::refused, "", CloudError::notAuthenticated, {}},
        {K::needsPassword, "", CloudError::notAuthenticated, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sqlstate);
        const CloudError e = PgErrorMap::toCloudError(PgError(c.kind, c.sqlstate, "primary message"));
        EXPECT_EQ(e.code, c.code);
        // An empty optional equals only another empty one, so rows with {} also prove that no
        // delay is suggested.
        EXPECT_EQ(e.retryAfter, c.retryAfter);
        EXPECT_TRUE(e.description.contains("primary message"));
        // Transient failures stop the batch; the rest are the run's to report.
        EXPECT_EQ(SyncCloudErrorPolicy::isTransientFatal(e), c.retryAfter.has_value() ||
                                                                 c.code == CloudError::networkFailure ||
                                                                 c.code == CloudError::networkUnavailable);
    }
}

} // namespace

#include "services/sync/PgCloudService.h"
#include "services/sync/testing/MemorySyncPasswordStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A port that accepts connections into its backlog and never answers: a server that hangs.
struct SilentPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Stays 0 if any socket call fails, which the tests assert against before using it.
    int port = 0;
    SilentPort() {
        // Zeroing the address leaves the port at 0, which asks the kernel to pick a free one;
        // getsockname then reports the choice in network byte order.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The order matters: listen needs the bound address. The kernel completes handshakes for
        // the backlog without accept, so a client connects and then waits for a reply that never
        // comes.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd); }
};

TEST(PgCloudService, AConnectThatHangsEndsByCancelOrByItsTimeLimit) {
    SilentPort silent;
    ASSERT_NE(silent.port, 0);
    SyncServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = silent.port;
    settings.database = "sorvanta_sync";
    settings.user = "alice";
    auto passwords = std::make_shared<MemorySyncPasswordStore>();
    QTemporaryDir staging;
    struct Case {
        const char* what;
        int timeoutMs;
        bool cancel;
        int expected;
    };
    // Ten minutes (600'000 ms) leaves the cancel as the only practical way out of the first case;
    // the second has no cancel and must end through its 300 ms limit.
    const Case cases[] = {
        {"cancelled", 600'000, true, CloudError::operationCancelled},
        {"out of time", 300, false, CloudError::networkUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PgCloudService::Options options{staging.path()};
        options.connectTimeoutMs = c.timeoutMs;
        PgCloudService service([settings] { return settings; }, passwords, options);
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            // Cancelling repeats every 20 ms, so the result does not hang on one call landing
            // after accountStatus has begun. Without cancel the loop ends at once.
            while (c.cancel && !done) {
                QThread::msleep(20);
                service.cancel();
            }
        });
        // Remains 0 if accountStatus returns without throwing a CloudError.
        int code = 0;
        try {
            service.accountStatus();
        } catch (const CloudError& e) {
            code = e.code;
        }
        // Must be set before the join, or the cancelling thread would loop forever. The join in
        // turn keeps that thread from using service after it is destroyed.
        done = true;
        canceller.join();
        EXPECT_EQ(code, c.expected);
    }
}

// A client certificate or key that cannot be read is named before any connection is tried: libpq would
// leave it out, and the server would only say that it wants one.
TEST(PgCloudService, AnUnreadableClientCertificateOrKeyIsNamedBeforeConnecting) {
    SilentPort silent;
    ASSERT_NE(silent.port, 0);
    QTemporaryDir files;
    const QString readable = files.filePath("client.crt");
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. The file is readable but holds no certificate, which is enough for this check.
    QFile(readable).open(QIODevice::WriteOnly);
    const QString missing = files.filePath("client.pem");
    struct Case {
        const char* what;
        QString cert, key;
        int expected;
        QString named;
    };
    // The code shows how far each case got: notAuthenticated comes from the file check, while
    // networkUnavailable means the check passed and the silent server ran out the 300 ms.
    const Case cases[] = {
        {"certificate missing", missing, readable, CloudError::notAuthenticated, missing},
        {"key missing", readable, missing, CloudError::notAuthenticated, missing},
        {"both readable: on to the server, which does not answer", readable, readable, CloudError::networkUnavailable,
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyncServerSettings settings;
        settings.host = "127.0.0.1";
        settings.port = silent.port;
        settings.database = "sorvanta_sync";
        settings.user = "alice";
        settings.clientCert = c.cert;
        settings.clientKey = c.key;
        PgCloudService::Options options{files.path()};
        options.connectTimeoutMs = 300;
        PgCloudService service([settings] { return settings; }, std::make_shared<MemorySyncPasswordStore>(), options);
        try {
            service.accountStatus();
            // Returning normally is a failure too; without this line a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const CloudError& e) {
            EXPECT_EQ(e.code, c.expected);
            if (!c.named.isEmpty())
                EXPECT_TRUE(e.description.contains(c.named)) << e.description.toStdString();
        }
    }
}

} // namespace
