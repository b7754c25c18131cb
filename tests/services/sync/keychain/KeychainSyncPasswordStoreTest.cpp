/*
 * Checks the password store that keeps one keychain item per sync login, with an in-memory
 * keychain in place of the real one. Each test wraps a MemoryKeychainStore in a
 * KeychainSyncPasswordStore and compares the store's answers with the raw items underneath. A
 * lookup has three outcomes that must stay apart: found, absent and unavailable. The last test
 * also searches the shared diagnostics lines for the password and the user name.
 */
#include "services/sync/KeychainSyncPasswordStore.h"
#include "core/Diagnostics.h"
#include "platform/fake/MemoryKeychainStore.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// Fills only the four parts that make up a login; TLS, certificate and peer settings keep their
// defaults.
SyncServerSettings server(const char* host, int port, const char* database, const char* user) {
    SyncServerSettings s;
    s.host = QString::fromUtf8(host);
    s.port = port;
    s.database = QString::fromUtf8(database);
    s.user = QString::fromUtf8(user);
    return s;
}

const SyncServerSettings alice = server("sync.example.org", 5432, "sorvanta_sync", "alice");

TEST(KeychainSyncPasswordStore, PasswordsRoundTripUnderTheServersAccountAndEmptyRemoves) {
    MemoryKeychainStore keychain;
    KeychainSyncPasswordStore store(keychain);
    // Holds a non-ASCII letter and the characters : @ and / that separate the parts of an account
    // name, to show that the password is stored as plain UTF-8 and is not escaped as names are.
    const QString secret = QString::fromUtf8("p\xC3\xA4ss:word@1/2");

    // A lookup that finds nothing must leave the output alone, so the variable starts with a value
    // that any write would change.
    QString read = QStringLiteral("untouched");
    EXPECT_EQ(store.password(alice, read), SyncPasswordStore::Lookup::absent);
    EXPECT_EQ(read, QStringLiteral("untouched"));

    ASSERT_TRUE(store.setPassword(alice, secret));
    // Pins the exact name format: if it changed, items stored under the old names would no longer
    // be found.
    EXPECT_EQ(keychain.rawItem(QStringLiteral("sync:alice@sync.example.org:5432/sorvanta_sync")), secret.toUtf8());
    EXPECT_EQ(store.password(alice, read), SyncPasswordStore::Lookup::found);
    EXPECT_EQ(read, secret);

    // Settings that only differ outside the login (TLS, certificates) find the same item.
    SyncServerSettings sameLogin = alice;
    sameLogin.tls = SyncServerSettings::localUnencrypted;
    sameLogin.rootCert = SyncServerSettings::systemRoots;
    EXPECT_EQ(store.password(sameLogin, read), SyncPasswordStore::Lookup::found);

    // An empty password is a removal, not an empty item, so the count drops from 1 to 0.
    ASSERT_TRUE(store.setPassword(alice, QString()));
    EXPECT_EQ(keychain.itemCount(), 0);
    ASSERT_TRUE(store.setPassword(alice, secret));
    EXPECT_TRUE(store.removePassword(alice));
    EXPECT_EQ(store.password(alice, read), SyncPasswordStore::Lookup::absent);
    EXPECT_TRUE(store.removePassword(alice)); // nothing left to remove is not a failure
}

// Two logins with one name would overwrite each other's password. Joined plainly, user a@b on host
// c and user a on host b@c both give a@b@c:5432/d. The percent sign needs escaping too, or the
// user u%40x would meet the escaped form of u@x.
TEST(KeychainSyncPasswordStore, EveryLoginHasItsOwnAccountName) {
    // Pairs that a plain join of the parts would confuse, and parts that differ in one field only.
    const SyncServerSettings servers[] = {
        alice,
        server("sync.example.org", 5433, "sorvanta_sync", "alice"),
        server("sync.example.org", 5432, "sorvanta_sync2", "alice"),
        server("sync.example.org", 5432, "sorvanta_sync", "bob"),
        server("Sync.example.org", 5432, "sorvanta_sync", "alice"),
        server("b@c", 5432, "d", "a"),
        server("c", 5432, "d", "a@b"),
        server("h", 5432, "d:1/e", "u"),
        server("h:5432/d", 1, "e", "u"),
        server("::1", 5432, "d", "u"),
        server(":", 5432, ":1/d", "u"),
        server("/run/postgresql", 5432, "d", "u"),
        server("/run", 5432, "postgresql/d", "u"),
        server("h", 5432, "d", "u%40x"),
        server("h", 5432, "d", "u@x"),
        server("", 5432, "", ""),
    };
    std::set<QString> names;
    for (const SyncServerSettings& s : servers) {
        const QString name = KeychainSyncPasswordStore::accountName(s);
        EXPECT_TRUE(name.startsWith(QStringLiteral("sync:"))) << name.toStdString();
        EXPECT_TRUE(names.insert(name).second) << "shared by two logins: " << name.toStdString();
    }
    // Slashes inside the host are escaped while the one before the database stays plain, so the
    // separators remain unambiguous.
    EXPECT_EQ(KeychainSyncPasswordStore::accountName(server("/run/postgresql", 5432, "sorvanta_sync", "alice")),
              QStringLiteral("sync:alice@%2Frun%2Fpostgresql:5432/sorvanta_sync"));

    // Each name reaches its own item.
    MemoryKeychainStore keychain;
    KeychainSyncPasswordStore store(keychain);
    // Everything is written before anything is read: if two logins shared an item, the later
    // number would replace the earlier one and the second loop would see it.
    for (int i = 0; i < int(std::size(servers)); ++i)
        ASSERT_TRUE(store.setPassword(servers[i], QString::number(i)));
    for (int i = 0; i < int(std::size(servers)); ++i) {
        QString read;
        ASSERT_EQ(store.password(servers[i], read), SyncPasswordStore::Lookup::found);
        EXPECT_EQ(read, QString::number(i));
    }
}

TEST(KeychainSyncPasswordStore, AKeychainThatCannotBeAskedIsUnavailableNotAbsent) {
    const QString secret = QStringLiteral("alice-secret-do-not-log");
    MemoryKeychainStore stored;
    ASSERT_TRUE(KeychainSyncPasswordStore(stored).setPassword(alice, secret));

    // Refused reads and writes.
    {
        // Built from the keychain that holds alice's item, so a refusal here cannot be mistaken
        // for an item that was never stored.
        MemoryKeychainStore keychain(stored, stored.service());
        keychain.failReads = -25293;
        keychain.failWrites = -25293;
        keychain.failDeletes = -25293;
        KeychainSyncPasswordStore store(keychain);
        QString read;
        EXPECT_EQ(store.password(alice, read), SyncPasswordStore::Lookup::unavailable);
        EXPECT_TRUE(read.isEmpty());
        EXPECT_FALSE(store.setPassword(alice, secret));
        EXPECT_FALSE(store.removePassword(alice));
    }
    // A headless run does not touch the keychain at all.
    {
        MemoryKeychainStore keychain(stored, stored.service(), /*headless*/ true);
        // Counted after construction, so only calls made through the password store could raise
        // it.
        const int callsBefore = keychain.callCount();
        KeychainSyncPasswordStore store(keychain);
        QString read;
        EXPECT_EQ(store.password(alice, read), SyncPasswordStore::Lookup::unavailable);
        EXPECT_FALSE(store.setPassword(alice, secret));
        EXPECT_FALSE(store.removePassword(alice));
        EXPECT_EQ(keychain.callCount(), callsBefore);
    }
    // An item that is not text is treated as no password, as the keychain's own readers treat it.
    {
        MemoryKeychainStore keychain;
        // The byte 0xFF never occurs in valid UTF-8, so these two bytes cannot be decoded as a
        // password.
        keychain.putRawItem(KeychainSyncPasswordStore::accountName(alice), QByteArray("\xFF\xFE"));
        QString read;
        EXPECT_EQ(KeychainSyncPasswordStore(keychain).password(alice, read), SyncPasswordStore::Lookup::absent);
    }

    // The refused and headless attempts above must not have changed the original item.
    EXPECT_EQ(stored.rawItem(KeychainSyncPasswordStore::accountName(alice)), secret.toUtf8());
    for (const QString& line : Diagnostics::shared().recentLines(1000)) {
        // The secret contains the user name, so the second check is the stricter one: not even the
        // login may show up in a log line.
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("alice"))) << line.toStdString();
    }
}

} // namespace
