#pragma once

#include "core/Settings.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

class UserDefaults;

// Where the sync server is and how to reach it, as the user set it. The password is not here: it lives
// in the password store and is added only to the keywords handed to the connection.
struct SyncServerSettings {
    static inline const QString verifyFull = QStringLiteral("verify-full");
    static inline const QString localUnencrypted = QStringLiteral("local-unencrypted");
    static inline const QString systemRoots = QStringLiteral("system");
    // libpq 15 cannot be told "the system's roots", so the distribution's bundle is named.
    static inline const QString systemRootsFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

    // Unset fields are the settings' fallbacks.
    QString host; // DNS name, IP address, or the absolute path of a socket folder
    int port = int(Settings::fallback(Settings::Keys::syncServerPort));
    QString database;
    QString user;
    QString tls = Settings::fallback(Settings::Keys::syncServerTLS);
    QString rootCert; // a path, "system", or empty for libpq's own ~/.postgresql/root.crt
    QString peerUser = Settings::fallback(Settings::Keys::syncServerPeerUser);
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
    // The client certificate or key named for an encrypted connection whose file cannot be read; empty when
    // there is none. libpq leaves such a file out without a word.
    QString unreadableClientFile() const;

    using Keywords = std::vector<std::pair<QByteArray, QByteArray>>;
    // Every keyword that matters for security is set here, so that PG* environment variables cannot
    // weaken it. No password keyword when `password` is empty: libpq may then use ~/.pgpass.
    Keywords connectionKeywords(const QString& password, int connectTimeoutSeconds = 10) const;

    bool operator==(const SyncServerSettings&) const = default;
};
