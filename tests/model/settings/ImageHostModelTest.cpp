// The Image Hosting pane's model: the form follows the configuration's own rules, Save and Test Connection
// store only a valid form and say what became of it, a keychain that could not be read is never written over,
// the counts follow the typed bucket, and the clean-up keeps three deletions in flight.
#include "model/settings/FakeImageHostSource.h"
#include "model/settings/ImageHostModel.h"
#include "support/TestApplication.h"

#include <gtest/gtest.h>

namespace {

class ImageHostModelTest : public ::testing::Test {
protected:
    void SetUp() override { makeTestApplication<QCoreApplication>("model_tests"); }
    // The fake answers a load at once, so the model is loaded on return. Tests must therefore fill
    // the source's stored configuration and records before calling this. The returned model is a
    // local of the test and goes before the source it points to.
    std::unique_ptr<ImageHostModel> model() {
        auto made = std::make_unique<ImageHostModel>(&source);
        made->appear();
        return made;
    }
    FakeHostSource source;
};

TEST(ImageHostTexts, SummaryProviderAndCleanupLines) {
    EXPECT_EQ(ImageHostTexts::summary(0, 0), "0 images · 0 KB");
    EXPECT_EQ(ImageHostTexts::summary(1, 0), "1 image · 0 KB");
    // Units are decimal: 1,200,000 bytes is 1.2 MB.
    EXPECT_EQ(ImageHostTexts::summary(3, 1'200'000), "3 images · 1.2 MB");

    ImageHostConfig typed;
    typed.region = QStringLiteral("eu-west-1");
    ImageHostConfig spaces;
    spaces.region = QStringLiteral(" ");
    // Choosing r2 fills in "auto" only when the region is empty. A typed region stays, and so does
    // a single space, which is not trimmed to empty. Choosing minio leaves an empty region empty.
    const struct {
        ImageHostConfig config;
        ImageHostProvider provider;
        QString region;
    } picks[] = {
        {ImageHostConfig(), ImageHostProvider::r2, "auto"},
        {typed, ImageHostProvider::r2, "eu-west-1"},
        {spaces, ImageHostProvider::r2, " "},
        {ImageHostConfig(), ImageHostProvider::minio, ""},
    };
    for (const auto& pick : picks)
        EXPECT_EQ(ImageHostTexts::withProvider(pick.config, pick.provider).region, pick.region);

    using R = std::pair<QString, bool>;
    // The second value marks an error. Failures make it true in a finished run, but a cancelled
    // run leaves its one failure out of the line and is not an error.
    EXPECT_EQ(ImageHostTexts::cleanupResult(7, 0, false), R("Deleted 7", false));
    EXPECT_EQ(ImageHostTexts::cleanupResult(5, 2, false), R("Deleted 5 · Failed 2", true));
    EXPECT_EQ(ImageHostTexts::cleanupResult(4, 1, true), R("Cleanup cancelled · Deleted 4", false));
}

TEST_F(ImageHostModelTest, SaveStoresOnlyAValidFormAndSaysWhatBecameOfIt) {
    const auto host = model();
    ASSERT_TRUE(host->isLoaded());
    EXPECT_EQ(host->headerTitle(), "Use your own storage bucket");
    // The default prefix is already in the form, yet it does not count as something to remove.
    EXPECT_EQ(host->config().pathPrefix, "sorvanta/");
    EXPECT_FALSE(host->canRemove()) << "nothing typed yet";

    // Each unsafe or missing value: its problem in red and nothing stored.
    const struct {
        const char* what;
        std::function<void(ImageHostConfig&)> change;
    } bad[] = {
        {"plain http to another host", [](ImageHostConfig& c) { c.endpoint = "http://s3.example.com"; }},
        {"a bucket with a slash", [](ImageHostConfig& c) { c.bucket = "shots/2026"; }},
        {"a missing secret", [](ImageHostConfig& c) { c.secretAccessKey.clear(); }},
    };
    // Each round starts from a valid form and spoils one value, so the problem shown can only come
    // from that value. The same model serves all rounds, and every edit replaces the whole form.
    for (const auto& test : bad) {
        ImageHostConfig config = validConfig();
        test.change(config);
        host->edit(config);
        host->save();
        // The expected line is the configuration's own first problem, so the test does not repeat
        // the wording. value(0) gives an empty string if there is no problem at all.
        EXPECT_EQ(host->message(), config.validationProblems().value(0)) << test.what;
        EXPECT_TRUE(host->messageIsError()) << test.what;
    }
    EXPECT_EQ(source.saves, 0);

    host->edit(validConfig());
    EXPECT_EQ(host->headerTitle(), "Ready to upload");
    EXPECT_TRUE(host->canRemove());
    source.keychainWorks = false;
    host->save();
    EXPECT_EQ(host->message(), "Could not save the secret key in the keychain.");
    EXPECT_TRUE(host->messageIsError());
    source.keychainWorks = true;
    // The form is not edited again, so this also shows that the failed save left the typed values
    // in place.
    host->save();
    EXPECT_EQ(host->message(), "Saved");
    EXPECT_FALSE(host->messageIsError());
    EXPECT_EQ(source.stored.config.bucket, "shots");

    host->removeConfiguration();
    EXPECT_EQ(host->message(), "Configuration removed");
    EXPECT_EQ(host->config(), ImageHostConfig());
}

TEST_F(ImageHostModelTest, AKeychainThatCannotBeReadIsNeverWrittenOver) {
    // The false marks the load as one where the keychain could not be read, which differs from a
    // readable keychain with nothing stored.
    source.stored = {false, ImageHostConfig()};
    const auto host = model();
    EXPECT_TRUE(host->isUnavailable());
    EXPECT_FALSE(host->isUsable());
    EXPECT_EQ(host->message(), "The keychain could not be read");
    // A valid form is typed so that only the unread keychain, and not validation, can hold back
    // the calls below.
    host->edit(validConfig());
    host->save();
    host->testConnection();
    host->removeConfiguration();
    EXPECT_EQ(source.saves, 0);
    EXPECT_EQ(source.probes, 0);
}

TEST_F(ImageHostModelTest, TestConnectionSavesQuietlyThenProbes) {
    source.stored.config = validConfig();
    const auto host = model();
    host->testConnection();
    EXPECT_EQ(source.saves, 1);
    EXPECT_TRUE(host->isTesting());
    EXPECT_TRUE(host->message().isEmpty()) << "no \"Saved\" and the old line cleared";
    EXPECT_FALSE(host->canTest());
    // The first probe is still unanswered, as the fake keeps its callback, so this second request
    // must be dropped.
    host->testConnection();
    EXPECT_EQ(source.probes, 1) << "one probe at a time";

    // Success, then 412 ms for the upload and 87 ms for the download, as the message below shows
    // them.
    source.probeAnswer({true, 412, 87, {}});
    EXPECT_FALSE(host->isTesting());
    EXPECT_EQ(host->message(), "Connected · ↑ 412 ms · ↓ 87 ms");
    EXPECT_FALSE(host->messageIsError());

    host->testConnection();
    source.probeAnswer({false, 0, 0, "The storage service answered with HTTP 403."});
    EXPECT_EQ(host->message(), "The storage service answered with HTTP 403.");
    EXPECT_TRUE(host->messageIsError());
    EXPECT_EQ(source.stored.config, validConfig()) << "a failed probe changes nothing stored";
}

TEST_F(ImageHostModelTest, CountsFollowTheTypedBucket) {
    const ImageHostConfig config = validConfig();
    ImageHostConfig other = config;
    other.bucket = "archive";
    // Two records belong to the typed bucket and one to another. Record 1 is verified, so only
    // record 2 needs attention there; record 3 also needs it but appears only once its own bucket
    // is typed.
    source.records = {record(1, config.target()), record(2, config.target(), UploadObjectState::publicReadFailed),
                      record(3, other.target(), UploadObjectState::cleanupFailed)};
    source.stored.config = config;
    const auto host = model();
    EXPECT_EQ(host->summaryText(), "3 images · 3 KB");
    EXPECT_EQ(host->currentTargetCount(), 2);
    ASSERT_EQ(host->attentionRecords().size(), 1);
    EXPECT_EQ(host->attentionRecords().first().id, 2);

    host->edit(other);
    EXPECT_EQ(host->currentTargetCount(), 1) << "before anything is saved";
    EXPECT_EQ(host->attentionRecords().first().id, 3);
    EXPECT_EQ(source.saves, 0);
    ImageHostConfig empty = config;
    empty.bucket = "empty";
    host->edit(empty);
    EXPECT_EQ(host->currentTargetCount(), 0);
    EXPECT_FALSE(host->canCleanUp());
    EXPECT_EQ(host->summaryText(), "3 images · 3 KB") << "the summary counts every bucket";
}

TEST_F(ImageHostModelTest, CleanUpKeepsThreeInFlightCancelsAndReportsFailures) {
    const ImageHostConfig config = validConfig();
    for (int id = 1; id <= 5; ++id)
        source.records.append(record(id, config.target()));
    // A record of another target must stay out of the clean-up, so the question and the progress
    // speak of 5 images and not 6.
    source.records.append(record(9, "elsewhere"));
    source.stored.config = config;
    const auto host = model();

    EXPECT_TRUE(host->cleanupQuestion(std::nullopt).startsWith("This removes 5 images"));
    host->cleanup(std::nullopt);
    EXPECT_EQ(source.inFlight.size(), 3u);
    EXPECT_EQ(host->progressText(), "Deleting 0 of 5…");
    EXPECT_FALSE(host->canTest());
    // The callback runs inside finishOne(), and the model starts the next deletion before it
    // returns. After this call records 2, 3 and 4 are in flight.
    source.finishOne(true);
    EXPECT_EQ(source.inFlight.size(), 3u) << "each finished one starts the next";
    // The oldest is now record 2, so that is the one that fails and stays in the records.
    source.finishOne(false);
    source.finishOne(true);
    source.finishOne(true);
    // Progress counts ended deletions, failed ones included: three deleted and one failed make 4.
    EXPECT_EQ(host->progressText(), "Deleting 4 of 5…");
    source.finishOne(true);
    EXPECT_EQ(source.maxInFlight, 3);
    EXPECT_FALSE(host->isCleaningUp());
    EXPECT_TRUE(host->progressText().isEmpty());
    EXPECT_EQ(host->message(), "Deleted 4 · Failed 1");
    EXPECT_TRUE(host->messageIsError());
    ASSERT_EQ(host->attentionRecords().size(), 1) << "the failed deletion stays listed";

    // One record: its own question; then a run cancelled midway.
    const UploadRecord failed = host->attentionRecords().first();
    EXPECT_TRUE(host->cleanupQuestion(failed).startsWith("This removes 1 images"));
    EXPECT_TRUE(host->cleanupQuestion(failed).endsWith("\n" + failed.objectKey));
    host->cleanup(failed);
    source.finishOne(true);
    EXPECT_EQ(host->message(), "Deleted 1");

    // The earlier runs removed all five records of this bucket, so these five are its only ones.
    for (int id = 10; id < 15; ++id)
        source.records.append(record(id, config.target()));
    host->cleanup(std::nullopt);
    source.finishOne(true);
    // Record 10 is deleted, 11 to 13 are in flight and 14 has not started. The cancel makes the
    // three in flight end undeleted, although the loop below reports success for each, so four
    // records remain.
    host->cancelCleanup();
    while (!source.inFlight.empty())
        source.finishOne(true);
    EXPECT_FALSE(host->isCleaningUp());
    EXPECT_EQ(host->message(), "Cleanup cancelled · Deleted 1");
    EXPECT_FALSE(host->messageIsError());
    EXPECT_EQ(host->currentTargetCount(), 4) << "no deletion started after the cancel";
}

TEST_F(ImageHostModelTest, AnswersAfterTheModelIsGoneAreDroppedAndItsCleanUpCancelled) {
    const ImageHostConfig config = validConfig();
    // Four records, one more than may run at once, so that one is still waiting when the model
    // goes.
    for (int id = 1; id <= 4; ++id)
        source.records.append(record(id, config.target()));
    source.stored.config = config;
    auto host = model();
    host->cleanup(std::nullopt);
    ASSERT_EQ(source.inFlight.size(), 3u);
    host.reset();
    // The fake shares ownership of the flag, so it can be read after the model is destroyed.
    EXPECT_TRUE(source.inFlight.front().cancel->isCancelled());
    // Each of these answers goes to a callback whose model no longer exists. It must be ignored,
    // and it must not start the fourth deletion.
    while (!source.inFlight.empty())
        source.finishOne(true);
    EXPECT_EQ(source.records.size(), 4) << "nothing deleted after the model went";
}

} // namespace
