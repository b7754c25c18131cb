/*
 * Checks the keychain store's contract on an in-memory store, then on the desktop store with no
 * session bus to reach. Texts are kept as UTF-8 under a service and an account, and setting an
 * empty text takes the path of a removal. Reads answer nullopt on failure, while writes and
 * removals answer false and log a status. A headless store refuses everything before the keychain
 * is touched. The fixture notes the length of the shared log at the start, so that a test sees
 * just the lines it caused.
 */
#include "core/Diagnostics.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "platform/x11/QtKeychainStore.h"
#include "support/TestApplication.h"

#include <QtConcurrent/QtConcurrentMap>
#include <gtest/gtest.h>

namespace {
const QString account = QStringLiteral("imageHost.configuration.v2");

QStringList keychainLogLines() {
    QStringList lines;
    for (const QString& line : Diagnostics::shared().recentLines(1000)) {
        if (line.contains(QStringLiteral("Keychain ")))
            lines.append(line.section(u']', 1).trimmed());
    }
    return lines;
}

class KeychainStoreTest : public ::testing::Test {
protected:
    // The log outlives a single test, so lines from earlier ones are skipped by position.
    void SetUp() override { logBefore = keychainLogLines().size(); }
    QStringList newLogLines() const { return keychainLogLines().mid(logBefore); }
    qsizetype logBefore = 0;
};
} // namespace

TEST_F(KeychainStoreTest, TextsRoundTripAndASecondSetReplacesTheItem) {
    MemoryKeychainStore keychain;
    // The last text has a NUL inside, so its length of 19 is given; without it the string would
    // end after "and".
    const QString texts[] = {
        QStringLiteral("{\"bucket\":\"b\",\"secretAccessKey\":\"wJiejBTlvKCXP/J8GAMUQ\"}"),
        QString::fromUtf8("p\xC3\xA4ss \xF0\x9F\x94\x91 \xE5\xAF\x86"), // outside Latin-1 and the BMP
        QString::fromUtf8("\xEF\xBB\xBFstarts with a byte-order mark"),  // part of the secret, kept
        QString::fromUtf8("line\nbreaks\tand\0nul", 19),
    };
    for (const QString& text : texts) {
        ASSERT_TRUE(keychain.set(text, account));
        EXPECT_EQ(keychain.get(account), text);
        EXPECT_EQ(keychain.rawItem(account), text.toUtf8());
    }
    // All texts went to the same account, so each set replaced the item instead of adding one.
    EXPECT_EQ(keychain.itemCount(), 1);
    EXPECT_TRUE(newLogLines().isEmpty());
}

TEST_F(KeychainStoreTest, EmptyTextRemovesAndRemovingNothingIsSuccess) {
    MemoryKeychainStore keychain;
    ASSERT_TRUE(keychain.set(QStringLiteral("key"), account));
    EXPECT_TRUE(keychain.set(QString(), account));
    EXPECT_EQ(keychain.get(account), std::nullopt);
    EXPECT_EQ(keychain.itemCount(), 0);

    // Removing an account that was never stored reaches the wanted state already, so it counts as
    // success and logs nothing.
    EXPECT_TRUE(keychain.remove(QStringLiteral("mcp-client.never-stored")));
    EXPECT_TRUE(keychain.set(QString(), QStringLiteral("mcp-client.never-stored")));
    EXPECT_TRUE(newLogLines().isEmpty());
}

TEST_F(KeychainStoreTest, BytesThatAreNotUtf8ReadAsNothing) {
    MemoryKeychainStore keychain;
    // The samples are bytes that never occur in UTF-8, a lead byte without its continuation, and
    // an encoded surrogate (U+D800). The whole item is refused; for the second one, returning "ab"
    // would pass off a damaged secret as a good one.
    for (const QByteArray& bytes : {QByteArray("\xFF\xFE"), QByteArray("ab\xC3"), QByteArray("\xED\xA0\x80")}) {
        keychain.putRawItem(account, bytes);
        EXPECT_EQ(keychain.get(account), std::nullopt) << bytes.toHex().constData();
    }
}

TEST_F(KeychainStoreTest, FailuresReadAsNothingOrFalseAndWritesAreLogged) {
    MemoryKeychainStore keychain;
    ASSERT_TRUE(keychain.set(QStringLiteral("kept"), account));
    // The item is stored before the failures are switched on, so the set below is an update of an
    // existing item and is logged as such.
    keychain.failReads = -25293;
    keychain.failWrites = -25299;
    keychain.failDeletes = -25244;

    EXPECT_EQ(keychain.get(account), std::nullopt);
    EXPECT_FALSE(keychain.set(QStringLiteral("new"), account));
    EXPECT_FALSE(keychain.remove(account));
    EXPECT_FALSE(keychain.set(QString(), account)); // the removal it stands for fails
    // A failed read is not logged; the line carries the status, never the account or the value.
    EXPECT_EQ(newLogLines(), (QStringList{QStringLiteral("Keychain update failed: -25299"),
                                          QStringLiteral("Keychain delete failed: -25244"),
                                          QStringLiteral("Keychain delete failed: -25244")}));
    // A failed write or removal must leave the old secret in place.
    EXPECT_EQ(keychain.rawItem(account), QByteArray("kept"));
}

TEST_F(KeychainStoreTest, HeadlessRunsNeitherReadNorWrite) {
    const struct {
        QStringList arguments;
        bool headless;
    } cases[] = {
        {{"sorvanta"}, false},
        {{"sorvanta", "--snapshot", "/tmp/x.png"}, true},
        {{"sorvanta", "--snapshot-settings", "/tmp/x.png", "--dark"}, true},
        {{"sorvanta", "--snapshot"}, true}, // no path: still no keychain
        {{"sorvanta", "--snapshotting"}, true},
        {{"sorvanta", "-snapshot", "x", "snapshot"}, false},
        {{"--snapshot=/tmp/x.png"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeychainStore::isHeadlessRun(c.arguments), c.headless) << c.arguments.join(u' ').toStdString();

    MemoryKeychainStore real;
    ASSERT_TRUE(real.set(QStringLiteral("user's secret"), account));
    // It is built on the items of the real store, so a call that got through would show in the
    // real store's count and content.
    MemoryKeychainStore headless(real, real.service(), true);
    real.failWrites = -1; // a failure would be logged if anything reached the keychain
    const int callsBefore = real.callCount();
    EXPECT_EQ(headless.get(account), std::nullopt);
    EXPECT_FALSE(headless.set(QStringLiteral("other"), account));
    EXPECT_FALSE(headless.set(QString(), account));
    // Even a removal answers false here, because nothing was attempted.
    EXPECT_FALSE(headless.remove(account));
    EXPECT_EQ(real.callCount(), callsBefore);
    EXPECT_EQ(real.rawItem(account), QByteArray("user's secret"));
    EXPECT_TRUE(newLogLines().isEmpty());
}

TEST_F(KeychainStoreTest, ServicesKeepTheirItemsApart) {
    MemoryKeychainStore production(QString::fromLatin1(KeychainStore::productionService));
    // Both stores use the same underlying items and differ only in the service, so the service
    // alone must keep equal accounts apart.
    MemoryKeychainStore staging(production, QString::fromLatin1(KeychainStore::stagingService));
    ASSERT_TRUE(production.set(QStringLiteral("production key"), account));
    EXPECT_EQ(staging.get(account), std::nullopt);
    ASSERT_TRUE(staging.set(QStringLiteral("staging key"), account));
    EXPECT_TRUE(staging.remove(account));
    EXPECT_EQ(production.get(account), QStringLiteral("production key"));
#ifndef SORVANTA_STAGING
    EXPECT_EQ(KeychainStore::defaultService(), QStringLiteral("com.sorvanta.mac"));
#endif
}

TEST_F(KeychainStoreTest, DesktopKeychainWithoutASessionBusAnswersAtOnceOnEveryThread) {
    // No keychain can be reached: the calls must come back (not wait for an event loop of the caller's) and
    // report the failure, from the main thread and from several workers at once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvanta-test-bus");
    makeTestApplication("keychain_tests");
    QtKeychainStore keychain(KeychainStore::defaultService(), false);
    EXPECT_EQ(keychain.get(account), std::nullopt);
    EXPECT_FALSE(keychain.set(QStringLiteral("s3cr3t-value"), account));
    const QStringList lines = newLogLines();
    // Just the set leaves a line, since a failed read is not logged.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Keychain update failed: "))) << lines[0].toStdString();
    EXPECT_FALSE(lines[0].contains(QStringLiteral("s3cr3t-value")));
    EXPECT_FALSE(lines[0].contains(account));

    QList<int> indexes{0, 1, 2, 3, 4, 5, 6, 7};
    // Eight workers call the same store, and blockingMapped returns once all of them have
    // finished. A call that waited for the main thread's event loop would hang here, because the
    // main thread is blocked.
    const QList<bool> removed =
        QtConcurrent::blockingMapped(indexes, [&](int i) { return keychain.remove(account + QString::number(i)); });
    EXPECT_EQ(removed, QList<bool>(8, false));
}
