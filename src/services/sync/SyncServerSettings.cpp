/*
 * Reads and writes the sync server's settings and turns them into libpq connection keywords. The
 * central decision is unencryptedAllowed, which combines the TLS setting with the kind of host;
 * both connectionKeywords and unreadableClientFile follow it, so they agree on whether
 * certificates matter. Nothing here opens a connection or resolves a name.
 */
#include "services/sync/SyncServerSettings.h"

#include "core/UserDefaults.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace K = Settings::Keys;

// Only the host is trimmed; the other texts are taken as stored, since spaces may belong to a name
// or a path.
SyncServerSettings SyncServerSettings::read(const UserDefaults& d) {
    SyncServerSettings s;
    s.host = Settings::textValue(d, K::syncServerHost).trimmed();
    s.port = int(Settings::integerValue(d, K::syncServerPort)); // the row keeps it a port number
    s.database = Settings::textValue(d, K::syncServerDatabase);
    s.user = Settings::textValue(d, K::syncServerUser);
    s.tls = Settings::textValue(d, K::syncServerTLS);
    s.rootCert = Settings::textValue(d, K::syncServerRootCert);
    s.peerUser = Settings::textValue(d, K::syncServerPeerUser);
    s.clientCert = Settings::textValue(d, K::syncServerClientCert);
    s.clientKey = Settings::textValue(d, K::syncServerClientKey);
    return s;
}

// Sets the keys one by one, so an observer that reads in between can see a mix of old and new
// values.
void SyncServerSettings::write(UserDefaults& d) const {
    d.set(K::syncServerHost, host);
    d.set(K::syncServerPort, qint64(port));
    d.set(K::syncServerDatabase, database);
    d.set(K::syncServerUser, user);
    d.set(K::syncServerTLS, tls);
    d.set(K::syncServerRootCert, rootCert);
    d.set(K::syncServerPeerUser, peerUser);
    d.set(K::syncServerClientCert, clientCert);
    d.set(K::syncServerClientKey, clientKey);
}

bool SyncServerSettings::isConfigured() const {
    return !host.isEmpty() && !database.isEmpty() && !user.isEmpty();
}

// libpq also takes a host that begins with a slash as a socket directory.
bool SyncServerSettings::isSocketFolder() const {
    return host.startsWith(QLatin1Char('/'));
}

// Judges the text alone. A name other than localhost is not looked up, so it is not loopback even
// if it resolves to 127.0.0.1.
bool SyncServerSettings::isLoopback() const {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray text = host.toLatin1();
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

bool SyncServerSettings::unencryptedAllowed() const {
    return tls == localUnencrypted && (isSocketFolder() || isLoopback());
}

// The certificate is checked before the key, so when both are unreadable the certificate is the
// one named. Without encryption neither file is used, so neither is checked.
QString SyncServerSettings::unreadableClientFile() const {
    if (unencryptedAllowed())
        return {};
    for (const QString& file : {clientCert, clientKey})
        if (!file.isEmpty() && !QFileInfo(file).isReadable())
            return file;
    return {};
}

SyncServerSettings::Keywords SyncServerSettings::connectionKeywords(const QString& password,
                                                                    int connectTimeoutSeconds) const {
    Keywords k;
    auto add = [&](const char* key, const QString& value) { k.emplace_back(key, value.toUtf8()); };
    add("host", host);
    add("port", QString::number(port));
    add("dbname", database);
    add("user", user);
    if (!password.isEmpty())
        add("password", password);
    if (unencryptedAllowed()) {
        add("sslmode", QStringLiteral("disable"));
        // Over a socket the kernel names the server's user: a stranger's socket in that folder is refused.
        if (isSocketFolder())
            add("requirepeer", peerUser.isEmpty() ? QStringLiteral("postgres") : peerUser);
    } else {
        add("sslmode", verifyFull);
        // The word "system" is replaced by the bundle's path. An empty setting adds no keyword,
        // which leaves libpq its default root file.
        if (rootCert == systemRoots)
            add("sslrootcert", systemRootsFile);
        else if (!rootCert.isEmpty())
            add("sslrootcert", rootCert);
        if (!clientCert.isEmpty())
            add("sslcert", clientCert);
        if (!clientKey.isEmpty())
            add("sslkey", clientKey);
    }
    add("channel_binding", QStringLiteral("prefer"));
    add("gssencmode", QStringLiteral("disable"));
    add("target_session_attrs", QStringLiteral("read-write"));
    add("connect_timeout", QString::number(connectTimeoutSeconds));
    // A silent server is noticed after about 60 seconds: 30 idle, then 3 probes 10 seconds apart.
    // tcp_user_timeout is in milliseconds and sets the same 60 seconds for unacknowledged data.
    add("keepalives", QStringLiteral("1"));
    add("keepalives_idle", QStringLiteral("30"));
    add("keepalives_interval", QStringLiteral("10"));
    add("keepalives_count", QStringLiteral("3"));
    add("tcp_user_timeout", QStringLiteral("60000"));
    add("application_name", QStringLiteral("sorvanta-sync"));
    return k;
}
