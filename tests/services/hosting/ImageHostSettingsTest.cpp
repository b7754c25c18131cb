/*
 * Saves, loads and clears the image-host configuration and looks at what is left in the two places
 * that hold it, the defaults and a keychain. Tests that need the older one-key-per-field storage
 * fill it with putLegacy first. What they pin down is which source wins: a snapshot in the
 * keychain hides the older values even when it cannot be decoded, the flag in the defaults hides
 * them even without a snapshot, and they are read when neither is there.
 */
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "platform/fake/MemoryKeychainStore.h"
#include "services/hosting/ImageHostSettings.h"

#include "support/Printers.h"

#include <gtest/gtest.h>

namespace {
class ImageHostSettingsTest : public ::testing::Test {
protected:
    ImageHostConfig load() { return ImageHostSettings::load(defaults, keychain); }
    // Sets neither the flag nor the snapshot, so a load that follows falls back to these values.
    // The access key goes into the defaults here; a test that wants the keychain's copy to compete
    // with it adds that itself. The spaces around the endpoint show whether a load trims.
    void putLegacy() {
        defaults.set(QStringLiteral("imageHostProvider"), QStringLiteral("minio"));
        defaults.set(QStringLiteral("imageHostEndpoint"), QStringLiteral(" http://localhost:9000 "));
        defaults.set(QStringLiteral("imageHostRegion"), QStringLiteral("us-east-1"));
        defaults.set(QStringLiteral("imageHostBucket"), QStringLiteral("shots"));
        defaults.set(QStringLiteral("imageHostAccessKeyID"), QStringLiteral("AKID-defaults"));
        defaults.set(QStringLiteral("imageHostPublicBaseURL"), QStringLiteral("http://localhost:9000/shots"));
        defaults.set(QStringLiteral("imageHostLinkFormat"), QStringLiteral("markdown"));
        keychain.set(QStringLiteral("old secret"), QStringLiteral("imageHost.secretAccessKey"));
        keychain.set(QStringLiteral("old token"), QStringLiteral("imageHost.sessionToken"));
    }
    UserDefaults defaults;
    MemoryKeychainStore keychain;
};
} // namespace

TEST_F(ImageHostSettingsTest, SaveNormalisesAndLoadGivesItBack) {
    ImageHostConfig config;
    config.provider = ImageHostProvider::custom;
    config.endpoint = QStringLiteral("  https://s3.example.com/\n");
    config.region = QStringLiteral(" auto ");
    config.bucket = QStringLiteral("\tshots ");
    config.accessKeyID = QStringLiteral(" AKID\n");
    config.secretAccessKey = QStringLiteral("\n secret \n");
    // Becomes myshots/x/: the leading slash and the inner space go, the double slash becomes one,
    // and a closing slash is added.
    config.pathPrefix = QStringLiteral("/my shots//x");
    config.addressingStyleOverride = ImageHostAddressingStyle::virtualHosted;
    ASSERT_TRUE(ImageHostSettings::save(config, defaults, keychain));

    const ImageHostConfig loaded = load();
    // Trimming takes the blanks and the line break but leaves the endpoint's own trailing slash.
    EXPECT_EQ(loaded.endpoint, QStringLiteral("https://s3.example.com/"));
    EXPECT_EQ(loaded.bucket, QStringLiteral("shots"));
    EXPECT_EQ(loaded.accessKeyID, QStringLiteral("AKID"));
    EXPECT_EQ(loaded.secretAccessKey, QStringLiteral("secret"));
    EXPECT_EQ(loaded.pathPrefix, QStringLiteral("myshots/x/"));
    EXPECT_EQ(loaded.addressingStyleOverride, ImageHostAddressingStyle::virtualHosted);
    // Without this flag, a snapshot lost later would let older values come back.
    EXPECT_EQ(defaults.boolValue(Settings::Keys::imageHostHasConfiguration), true);
    // One document, version 2, in the keychain.
    const auto stored = keychain.rawItem(ImageHostSettings::snapshotAccount);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->startsWith("{") && stored->contains("\"version\":2")) << stored->constData();
    EXPECT_EQ(ImageHostSettings::decodeSnapshot(*stored), loaded);
}

TEST_F(ImageHostSettingsTest, UnreadableSnapshotsLoadAsTheEmptyConfiguration) {
    putLegacy();
    // Wrong version, no version, no config, a field of the wrong type, a version given as text,
    // and broken JSON. The older values are in place throughout, so a load that fell back to them
    // would return the bucket shots and fail the comparison.
    for (const char* document :
         {R"({"version":1,"config":{"bucket":"b"}})", R"({"version":3,"config":{"bucket":"b"}})",
          R"({"config":{"bucket":"b"}})", R"({"version":2})", R"({"version":2,"config":{"bucket":5}})",
          R"({"version":"2","config":{}})", "{broken"}) {
        keychain.putRawItem(ImageHostSettings::snapshotAccount, document);
        EXPECT_EQ(load(), ImageHostConfig()) << document;
    }
    // The flag without a snapshot: the item was deleted from outside; nothing is carried over.
    keychain.remove(ImageHostSettings::snapshotAccount);
    defaults.set(Settings::Keys::imageHostHasConfiguration, true);
    EXPECT_EQ(load(), ImageHostConfig());
}

TEST_F(ImageHostSettingsTest, OlderStorageIsCarriedOverUntilTheFirstSave) {
    putLegacy();
    ImageHostConfig loaded = load();
    EXPECT_EQ(loaded.provider, ImageHostProvider::minio);
    EXPECT_EQ(loaded.endpoint, QStringLiteral(" http://localhost:9000 ")); // as stored, not trimmed
    EXPECT_EQ(loaded.accessKeyID, QStringLiteral("AKID-defaults"));
    EXPECT_EQ(loaded.secretAccessKey, QStringLiteral("old secret"));
    EXPECT_EQ(loaded.sessionToken, QStringLiteral("old token"));
    EXPECT_EQ(loaded.pathPrefix, QStringLiteral("sorvanta/"));
    EXPECT_EQ(loaded.linkFormat, UploadLinkFormat::markdown);
    EXPECT_EQ(keychain.rawItem(ImageHostSettings::snapshotAccount), std::nullopt); // loading writes nothing

    // The access key may sit in both older places; the keychain's copy wins over the one in the
    // defaults.
    keychain.set(QStringLiteral("AKID-keychain"), QStringLiteral("imageHost.accessKeyID"));
    defaults.set(QStringLiteral("imageHostProvider"), QStringLiteral("s3"));
    loaded = load();
    EXPECT_EQ(loaded.accessKeyID, QStringLiteral("AKID-keychain"));
    EXPECT_EQ(loaded.provider, ImageHostProvider::r2);

    // From here the snapshot is the source. Saving also drops the plain access key from the
    // defaults, since the snapshot now holds it.
    ASSERT_TRUE(ImageHostSettings::save(loaded, defaults, keychain));
    EXPECT_FALSE(defaults.contains(QStringLiteral("imageHostAccessKeyID")));
    EXPECT_TRUE(defaults.contains(QStringLiteral("imageHostEndpoint"))); // the others stay until cleared
    defaults.set(QStringLiteral("imageHostBucket"), QStringLiteral("changed later"));
    EXPECT_EQ(load().bucket, QStringLiteral("shots")); // no longer read
}

TEST_F(ImageHostSettingsTest, FailedSaveChangesNothing) {
    putLegacy();
    // A refused write must leave the older storage in use: the flag stays unset and the old access
    // key stays in the defaults, so the next load still finds the previous configuration.
    keychain.failWrites = -25299;
    ImageHostConfig config;
    config.bucket = QStringLiteral("new");
    EXPECT_FALSE(ImageHostSettings::save(config, defaults, keychain));
    EXPECT_FALSE(defaults.contains(Settings::Keys::imageHostHasConfiguration));
    EXPECT_TRUE(defaults.contains(QStringLiteral("imageHostAccessKeyID")));
    // Clearing depends on a keychain write too. When that is refused, neither the older defaults
    // nor the old secret may be gone, or the user would lose half a configuration.
    EXPECT_FALSE(ImageHostSettings::clear(defaults, keychain));
    EXPECT_TRUE(defaults.contains(QStringLiteral("imageHostBucket")));
    EXPECT_EQ(keychain.rawItem(QStringLiteral("imageHost.secretAccessKey")), QByteArray("old secret"));
}

TEST_F(ImageHostSettingsTest, ClearRemovesEverythingItCanAndNeverCarriesOverAgain) {
    putLegacy();
    keychain.set(QStringLiteral("AKID-keychain"), QStringLiteral("imageHost.accessKeyID"));
    // One older item cannot be deleted: the others still go, and the result says so.
    int removals = 0;
    // This form takes the write and the removal as functions, which lets one account refuse while
    // the others reach the real fake.
    const bool cleared = ImageHostSettings::clear(
        defaults, [&](const QString& v, const QString& a) { return keychain.set(v, a); },
        [&](const QString& account) {
            ++removals;
            if (account == QStringLiteral("imageHost.secretAccessKey"))
                return false;
            return keychain.remove(account);
        });
    EXPECT_FALSE(cleared);
    // Three older accounts are tried: access key, secret and session token. Stopping at the
    // refused one would give a lower count.
    EXPECT_EQ(removals, 3);
    EXPECT_EQ(keychain.rawItem(QStringLiteral("imageHost.accessKeyID")), std::nullopt);
    EXPECT_EQ(keychain.rawItem(QStringLiteral("imageHost.sessionToken")), std::nullopt);
    for (const QString& key : ImageHostSettings::legacyDefaultsKeys)
        EXPECT_FALSE(defaults.contains(key)) << key.toStdString();

    // The old secret is still in the keychain because its removal was refused, yet the load does
    // not pick it up.
    const ImageHostConfig loaded = load();
    EXPECT_EQ(loaded, ImageHostConfig());
    // An empty configuration is not blank throughout: it carries the default prefix.
    EXPECT_EQ(loaded.pathPrefix, QStringLiteral("sorvanta/"));
    EXPECT_TRUE(ImageHostSettings::clear(defaults, keychain)); // nothing left to fail
}

TEST_F(ImageHostSettingsTest, HeadlessKeychainReadsNothingAndSavesNothing) {
    // putLegacy writes its secrets through the ordinary keychain, while the loads and saves below
    // go through the headless one. Fields kept in the defaults still arrive; the secret comes back
    // empty instead of making the load fail.
    MemoryKeychainStore headless(keychain, keychain.service(), true);
    putLegacy();
    const ImageHostConfig loaded = ImageHostSettings::load(defaults, headless);
    EXPECT_EQ(loaded.bucket, QStringLiteral("shots"));
    EXPECT_EQ(loaded.secretAccessKey, QString()); // no secrets without the keychain
    // Both calls need the keychain, so they report false and do not pretend to have worked on the
    // defaults alone.
    EXPECT_FALSE(ImageHostSettings::save(loaded, defaults, headless));
    EXPECT_FALSE(ImageHostSettings::clear(defaults, headless));
}
