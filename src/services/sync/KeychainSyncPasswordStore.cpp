/*
 * Maps a server login to a keychain account name and passes lookups, writes and removals to the
 * keychain under it. All three operations derive the name through accountName, so changing its
 * format would orphan stored passwords.
 */
#include "services/sync/KeychainSyncPasswordStore.h"

#include "platform/KeychainStore.h"

#include <QUrl>

namespace {
QString encoded(const QString& component) {
    // Percent-encoding yields plain ASCII, so Latin-1 loses nothing; the host "::1" becomes
    // "%3A%3A1".
    return QString::fromLatin1(QUrl::toPercentEncoding(component));
}
} // namespace

QString KeychainSyncPasswordStore::accountName(const SyncServerSettings& server) {
    return QStringLiteral("sync:") + encoded(server.user) + u'@' + encoded(server.host) + u':' +
           QString::number(server.port) + u'/' + encoded(server.database);
}

SyncPasswordStore::Lookup KeychainSyncPasswordStore::password(const SyncServerSettings& server, QString& password) {
    switch (keychain.lookup(accountName(server), password)) {
    case KeychainStore::Lookup::found:
        return Lookup::found;
    case KeychainStore::Lookup::absent:
        return Lookup::absent;
    case KeychainStore::Lookup::unavailable:
        break;
    }
    // Any result other than found or absent ends here.
    return Lookup::unavailable;
}

bool KeychainSyncPasswordStore::setPassword(const SyncServerSettings& server, const QString& password) {
    return keychain.set(password, accountName(server));
}

bool KeychainSyncPasswordStore::removePassword(const SyncServerSettings& server) {
    return keychain.remove(accountName(server));
}
