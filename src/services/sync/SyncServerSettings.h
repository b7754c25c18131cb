#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

class UserDefaults;

// Where the sync server is and how to reach it, as the user set it. The password is not here: it lives
// in the password store and is added only to the keywords handed to the connection.
struct SyncServerSettings {
    // The user-defaults keys; each reader below supplies its own default for an absent key.
    struct Keys {
        static inline const QString host = QStringLiteral("syncServerHost");
        static inline const QString port = QStringLiteral("syncServerPort");
        static inline const QString database = QStringLiteral("syncServerDatabase");
        static inline const QString user = QStringLiteral("syncServerUser");
        static inline const QString tls = QStringLiteral("syncServerTLS");
        static inline const QString rootCert = QStringLiteral("syncServerRootCert");
        static inline const QString peerUser = QStringLiteral("syncServerPeerUser");
        static inline const QString clientCert = QStringLiteral("syncServerClientCert");
        static inline const QString clientKey = QStringLiteral("syncServerClientKey");
    };
    static inline const QString verifyFull = QStringLiteral("verify-full");
    static inline const QString localUnencrypted = QStringLiteral("local-unencrypted");
    static inline const QString systemRoots = QStringLiteral("system");
    // libpq 15 cannot be told "the system's roots", so the distribution's bundle is named.
    static inline const QString systemRootsFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

    QString host; // DNS name, IP address, or the absolute path of a socket folder
    int port = 5432;
    QString database;
    QString user;
    QString tls = verifyFull;
    QString rootCert; // a path, "system", or empty for libpq's own ~/.postgresql/root.crt
    QString peerUser = QStringLiteral("postgres");
    QString clientCert;
    QString clientKey;

    static SyncServerSettings read(const UserDefaults& defaults);
    void write(UserDefaults& defaults) const;

    // Host, database and user are set: sync has somewhere to go.
    bool isConfigured() const;
    bool isSocketFolder() const;
    bool isLoopback() const; // 127.0.0.0/8, ::1, "localhost"
    // Encryption may be left off only for a socket folder or a loopback address; any other host gets
    // certificate and host-name checks whatever the setting says.
    bool unencryptedAllowed() const;

    using Keywords = std::vector<std::pair<QByteArray, QByteArray>>;
    // Every keyword that matters for security is set here, so that PG* environment variables cannot
    // weaken it. No password keyword when `password` is empty: libpq may then use ~/.pgpass.
    Keywords connectionKeywords(const QString& password, int connectTimeoutSeconds = 10) const;

    bool operator==(const SyncServerSettings&) const = default;
};
