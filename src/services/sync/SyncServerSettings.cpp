#include "services/sync/SyncServerSettings.h"

#include "core/UserDefaults.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using K = SyncServerSettings::Keys;

SyncServerSettings SyncServerSettings::read(const UserDefaults& d) {
    SyncServerSettings s;
    s.host = d.stringOr(K::host, s.host).trimmed();
    const qint64 port = d.integerOr(K::port, s.port);
    s.port = port >= 1 && port <= 65535 ? int(port) : 5432;
    s.database = d.stringOr(K::database, s.database);
    s.user = d.stringOr(K::user, s.user);
    s.tls = d.stringOr(K::tls, s.tls);
    s.rootCert = d.stringOr(K::rootCert, s.rootCert);
    s.peerUser = d.stringOr(K::peerUser, s.peerUser);
    s.clientCert = d.stringOr(K::clientCert, s.clientCert);
    s.clientKey = d.stringOr(K::clientKey, s.clientKey);
    return s;
}

void SyncServerSettings::write(UserDefaults& d) const {
    d.set(K::host, host);
    d.set(K::port, qint64(port));
    d.set(K::database, database);
    d.set(K::user, user);
    d.set(K::tls, tls);
    d.set(K::rootCert, rootCert);
    d.set(K::peerUser, peerUser);
    d.set(K::clientCert, clientCert);
    d.set(K::clientKey, clientKey);
}

bool SyncServerSettings::isConfigured() const {
    return !host.isEmpty() && !database.isEmpty() && !user.isEmpty();
}

bool SyncServerSettings::isSocketFolder() const {
    return host.startsWith(QLatin1Char('/'));
}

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
    add("keepalives", QStringLiteral("1"));
    add("keepalives_idle", QStringLiteral("30"));
    add("keepalives_interval", QStringLiteral("10"));
    add("keepalives_count", QStringLiteral("3"));
    add("tcp_user_timeout", QStringLiteral("60000"));
    add("application_name", QStringLiteral("sorvanta-sync"));
    return k;
}
