// The Image Hosting pane: the form follows the configuration's own rules, Save and Test Connection store only
// a valid form and say what became of it, a keychain that could not be read leaves the form disabled and
// nothing saved over it, the counts follow the typed bucket, and the clean-up keeps three deletions in flight.
#include "../UiTestSupport.h"
#include "ui/settings/panes/ImageHostPane.h"
#include "ui/shared/Controls.h"

#include <QLayout>
#include <QLineEdit>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>

namespace {

// Answers on demand: each call waits in a queue until the test lets it go.
class FakeHostSource : public ImageHostSource {
public:
    // Answers before returning, so a pane that has just appeared is already loaded when the test
    // looks at it.
    void load(std::function<void(Loaded)> done) override { done(stored); }
    // The call is counted even when the keychain refuses it. A refused save leaves the stored
    // configuration as it was and answers false, so a test can tell an attempt from a success.
    void save(const ImageHostConfig& config, std::function<void(bool)> done) override {
        ++saves;
        if (keychainWorks)
            stored.config = config;
        done(keychainWorks);
    }
    void clear(std::function<void(bool)> done) override {
        stored.config = ImageHostConfig();
        done(true);
    }
    // The answer is kept, not given, which holds the pane in its testing state until the test
    // calls probeAnswer. A second probe would replace the kept callback, hence the separate count.
    void probe(const ImageHostConfig&, std::function<void(ProbeOutcome)> done) override {
        ++probes;
        probeAnswer = std::move(done);
    }
    // Totals run over the records of every target. Narrowing them to the typed bucket is left to
    // the pane.
    void uploads(std::function<void(Uploads)> done) override {
        Uploads answer;
        for (const UploadRecord& r : records) {
            ++answer.count;
            answer.bytes += r.byteSize;
        }
        answer.records = records;
        done(answer);
    }
    // Nothing is deleted here. The call only joins the queue, and the high mark is taken after the
    // push so that it includes the new entry.
    void remove(const UploadRecord& record, const ImageHostConfig&, std::shared_ptr<const CancelFlag> cancel,
                std::function<void(bool)> done) override {
        inFlight.push_back({record, std::move(cancel), std::move(done)});
        maxInFlight = std::max(maxInFlight, int(inFlight.size()));
    }
    // Ends the oldest deletion in flight.
    void finishOne(bool succeeded) {
        // The entry leaves the queue before its callback runs, because that callback may start the
        // next deletion at once. Popped afterwards, three in flight would briefly count as four
        // and spoil maxInFlight. The queue must not be empty.
        Pending next = std::move(inFlight.front());
        inFlight.pop_front();
        // A cancelled flag outranks the test's wish: finishOne(true) after a cancel still deletes
        // nothing and answers false.
        const bool deleted = succeeded && !next.cancel->isCancelled();
        // The records change before the callback, so a pane that asks for the uploads from inside
        // it sees the new state.
        if (deleted)
            records.removeIf([&](const UploadRecord& r) { return r.id == next.record.id; });
        else
            for (UploadRecord& r : records)
                if (r.id == next.record.id)
                    r.state = UploadObjectState::cleanupFailed;
        next.done(deleted);
    }

    // Holds its own copy of the record and a share of the cancel flag, so both stay usable however
    // late the test finishes the deletion.
    struct Pending {
        UploadRecord record;
        std::shared_ptr<const CancelFlag> cancel;
        std::function<void(bool)> done;
    };
    Loaded stored;
    // Governs save() alone. A keychain that cannot be read is set up through the stored value
    // instead.
    bool keychainWorks = true;
    int saves = 0;
    int probes = 0;
    // Empty until the first probe; calling it earlier would throw.
    std::function<void(ProbeOutcome)> probeAnswer;
    QList<UploadRecord> records;
    std::deque<Pending> inFlight;
    int maxInFlight = 0;
};

// Passes every validation rule, so a test can break one field and know which problem to expect.
// Plain http is accepted for this loopback address, though not for another host.
ImageHostConfig validConfig() {
    ImageHostConfig config;
    config.provider = ImageHostProvider::minio;
    config.endpoint = QStringLiteral("http://127.0.0.1:9000");
    config.region = QStringLiteral("us-east-1");
    config.bucket = QStringLiteral("shots");
    config.accessKeyID = QStringLiteral("AKIDEXAMPLE");
    config.secretAccessKey = QStringLiteral("secret");
    return config;
}

// The id also goes into the object key, which keeps keys distinct. At 1000 bytes each, three
// records add up to the 3 KB the summary shows.
UploadRecord record(qint64 id, const QString& target, UploadObjectState state = UploadObjectState::verified) {
    UploadRecord r;
    r.id = id;
    r.target = target;
    r.objectKey = QStringLiteral("sorvanta/2026/12/%1.png").arg(id);
    r.byteSize = 1000;
    r.state = state;
    return r;
}

class ImageHostPaneTest : public ::testing::Test {
protected:
    void SetUp() override { uiTestApplication(); }
    // Set up the source before calling this, since appear() loads from it straight away. Both
    // confirmations answer yes without opening a dialog, which would otherwise block the test. The
    // source is a fixture member and so outlives the pane that points to it.
    std::unique_ptr<ImageHostPane> pane() {
        ImageHostServices services;
        services.source = &source;
        services.confirmRemove = [](QWidget*) { return true; };
        services.confirmCleanup = [this](QWidget*, const QString& text) {
            confirmations << text;
            return true;
        };
        auto view = std::make_unique<ImageHostPane>(services);
        view->appear();
        return view;
    }
    // Sends real key presses, as a user would, where edit() sets the whole form at once. Selecting
    // first makes the text replace the old value; an empty text would send no keys and leave it
    // standing.
    static void type(ImageHostPane& view, const QString& field, const QString& text) {
        QLineEdit* line = view.field(field);
        line->selectAll();
        QTest::keyClicks(line, text);
    }
    FakeHostSource source;
    QStringList confirmations;
};

TEST(ImageHostTexts, SummaryProviderAndCleanupLines) {
    EXPECT_EQ(ImageHostTexts::summary(0, 0), "0 images · 0 KB");
    EXPECT_EQ(ImageHostTexts::summary(1, 0), "1 image · 0 KB");
    EXPECT_EQ(ImageHostTexts::summary(3, 1'200'000), "3 images · 1.2 MB");

    // R2 fills in "auto" only for an empty region. A typed region stays, and so does a single
    // space, which is not empty. MinIO leaves an empty region empty.
    ImageHostConfig typed;
    typed.region = QStringLiteral("eu-west-1");
    ImageHostConfig spaces;
    spaces.region = QStringLiteral(" ");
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
    // The last argument says whether the run was cancelled, and the second half of the pair
    // whether the line is an error. With 4 deleted, 1 failed and a cancel, the failure is left out
    // and the line is no error.
    EXPECT_EQ(ImageHostTexts::cleanupResult(7, 0, false), R("Deleted 7", false));
    EXPECT_EQ(ImageHostTexts::cleanupResult(5, 2, false), R("Deleted 5 · Failed 2", true));
    EXPECT_EQ(ImageHostTexts::cleanupResult(4, 1, true), R("Cleanup cancelled · Deleted 4", false));
}

TEST_F(ImageHostPaneTest, SaveStoresOnlyAValidFormAndSaysWhatBecameOfIt) {
    const auto view = pane();
    ASSERT_TRUE(view->isLoaded());
    EXPECT_EQ(view->headerTitle(), "Use your own storage bucket");
    EXPECT_EQ(view->field("pathPrefix")->text(), "sorvanta/");
    // The default path prefix alone does not count as something to remove.
    EXPECT_FALSE(view->removeShown()) << "nothing typed yet";

    // Each unsafe or missing value: its problem in red and nothing stored.
    const struct {
        const char* what;
        std::function<void(ImageHostConfig&)> change;
    } bad[] = {
        {"plain http to another host", [](ImageHostConfig& c) { c.endpoint = "http://s3.example.com"; }},
        {"a bucket with a slash", [](ImageHostConfig& c) { c.bucket = "shots/2026"; }},
        {"a missing secret", [](ImageHostConfig& c) { c.secretAccessKey.clear(); }},
    };
    for (const auto& test : bad) {
        ImageHostConfig config = validConfig();
        test.change(config);
        view->edit(config);
        view->save();
        EXPECT_EQ(view->message(), config.validationProblems().value(0)) << test.what;
        EXPECT_TRUE(view->messageIsError()) << test.what;
    }
    // Checked after the loop, so it covers all the bad forms together.
    EXPECT_EQ(source.saves, 0);

    view->edit(validConfig());
    EXPECT_EQ(view->headerTitle(), "Ready to upload");
    EXPECT_TRUE(view->removeShown());
    // The form is valid from here on, so only the keychain can make the save fail.
    source.keychainWorks = false;
    view->save();
    EXPECT_EQ(view->message(), "Could not save the secret key in the keychain.");
    EXPECT_TRUE(view->messageIsError());
    source.keychainWorks = true;
    view->save();
    EXPECT_EQ(view->message(), "Saved");
    EXPECT_FALSE(view->messageIsError());
    EXPECT_EQ(source.stored.config.bucket, "shots");

    view->requestRemove();
    EXPECT_EQ(view->message(), "Configuration removed");
    EXPECT_EQ(view->config(), ImageHostConfig());
}

TEST_F(ImageHostPaneTest, AKeychainThatCannotBeReadIsNeverWrittenOver) {
    // The leading false marks the keychain as unreadable, which differs from a keychain that was
    // read and held nothing.
    source.stored = {false, ImageHostConfig()};
    const auto view = pane();
    EXPECT_TRUE(view->isUnavailable());
    EXPECT_EQ(view->message(), "The keychain could not be read");
    EXPECT_FALSE(view->field("bucket")->isEnabled());
    // Said above the greyed form too, where one looks first, not only beside Save at the bottom.
    const QWidget* notice = view->findChild<QWidget*>(QStringLiteral("keychainNotice"));
    ASSERT_TRUE(notice);
    // The pane is never shown in this test, so isVisible() would be false whatever the notice
    // does. This asks whether it would show along with the pane.
    EXPECT_TRUE(notice->isVisibleTo(view.get()));
    const QWidget* form = view->field("endpoint");
    // A layout finds only the widgets it holds directly, so climb from the field to the ancestor
    // that sits in the pane's own layout.
    while (form->parentWidget() != view.get())
        form = form->parentWidget();
    EXPECT_LT(view->layout()->indexOf(notice), view->layout()->indexOf(form)) << "above the form";
    // A valid form, so that validation cannot be what stops the save and the probe.
    view->edit(validConfig());
    view->save();
    view->testConnection();
    view->requestRemove();
    EXPECT_EQ(source.saves, 0);
    EXPECT_EQ(source.probes, 0);
}

TEST_F(ImageHostPaneTest, TestConnectionSavesQuietlyThenProbes) {
    source.stored.config = validConfig();
    const auto view = pane();
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("keychainNotice"))->isVisibleTo(view.get()))
        << "a keychain that answers says nothing";
    view->testConnection();
    EXPECT_EQ(source.saves, 1);
    EXPECT_TRUE(view->isTesting());
    EXPECT_TRUE(view->message().isEmpty()) << "no \"Saved\" and the old line cleared";
    EXPECT_FALSE(view->testButton()->isEnabled());
    // Called directly, past the disabled button, to show that the pane itself refuses a second
    // probe.
    view->testConnection();
    EXPECT_EQ(source.probes, 1) << "one probe at a time";

    // The first number is shown as the upload time and the second as the download time.
    source.probeAnswer({true, 412, 87, {}});
    EXPECT_FALSE(view->isTesting());
    EXPECT_EQ(view->message(), "Connected · ↑ 412 ms · ↓ 87 ms");
    EXPECT_FALSE(view->messageIsError());

    view->testConnection();
    source.probeAnswer({false, 0, 0, "The storage service answered with HTTP 403."});
    EXPECT_EQ(view->message(), "The storage service answered with HTTP 403.");
    EXPECT_TRUE(view->messageIsError());
    EXPECT_EQ(source.stored.config, validConfig()) << "a failed probe changes nothing stored";
}

TEST_F(ImageHostPaneTest, CountsFollowTheTypedBucket) {
    const ImageHostConfig config = validConfig();
    // Differs in the bucket alone, which is enough to give it another target.
    ImageHostConfig other = config;
    other.bucket = "archive";
    // Records 1 and 2 belong to the stored bucket and only 2 needs attention. Record 3 needs it
    // too, but appears only once "archive" is typed.
    source.records = {record(1, config.target()), record(2, config.target(), UploadObjectState::publicReadFailed),
                      record(3, other.target(), UploadObjectState::cleanupFailed)};
    source.stored.config = config;
    const auto view = pane();
    EXPECT_EQ(view->summaryText(), "3 images · 3 KB");
    EXPECT_EQ(view->currentTargetCount(), 2);
    ASSERT_EQ(view->attentionRecords().size(), 1);
    EXPECT_EQ(view->attentionRecords().first().id, 2);

    type(*view, "bucket", "archive");
    EXPECT_EQ(view->currentTargetCount(), 1) << "before anything is saved";
    EXPECT_EQ(view->attentionRecords().first().id, 3);
    EXPECT_EQ(source.saves, 0);
    type(*view, "bucket", "empty");
    EXPECT_EQ(view->currentTargetCount(), 0);
    EXPECT_FALSE(view->cleanupButton()->isEnabled());
    EXPECT_EQ(view->summaryText(), "3 images · 3 KB") << "the summary counts every bucket";
}

TEST_F(ImageHostPaneTest, CleanUpKeepsThreeInFlightCancelsAndReportsFailures) {
    const ImageHostConfig config = validConfig();
    for (int id = 1; id <= 5; ++id)
        source.records.append(record(id, config.target()));
    // A record of another target, which the clean-up must leave out: five images are announced,
    // not six.
    source.records.append(record(9, "elsewhere"));
    source.stored.config = config;
    const auto view = pane();

    // No record given means every record of the current target.
    view->requestCleanup(std::nullopt);
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(confirmations.last().startsWith("This removes 5 images"));
    EXPECT_EQ(source.inFlight.size(), 3u);
    EXPECT_EQ(view->progressText(), "Deleting 0 of 5…");
    EXPECT_FALSE(view->testButton()->isEnabled());
    source.finishOne(true);
    EXPECT_EQ(source.inFlight.size(), 3u) << "each finished one starts the next";
    source.finishOne(false);
    source.finishOne(true);
    source.finishOne(true);
    // Progress counts finished deletions, failed ones included: four have ended here, though only
    // three images are gone.
    EXPECT_EQ(view->progressText(), "Deleting 4 of 5…");
    source.finishOne(true);
    EXPECT_EQ(source.maxInFlight, 3);
    EXPECT_FALSE(view->isCleaningUp());
    EXPECT_EQ(view->message(), "Deleted 4 · Failed 1");
    EXPECT_TRUE(view->messageIsError());
    ASSERT_EQ(view->attentionRecords().size(), 1) << "the failed deletion stays listed";

    // One record: its own confirmation; then a run cancelled midway.
    view->requestCleanup(view->attentionRecords().first());
    EXPECT_TRUE(confirmations.last().startsWith("This removes 1 images"));
    EXPECT_TRUE(confirmations.last().endsWith("\n" + view->attentionRecords().first().objectKey));
    source.finishOne(true);
    EXPECT_EQ(view->message(), "Deleted 1");

    // The earlier runs emptied this target, so these five are all it holds.
    for (int id = 10; id < 15; ++id)
        source.records.append(record(id, config.target()));
    view->requestCleanup(std::nullopt);
    source.finishOne(true);
    // Record 10 is gone, 11 to 13 are in flight and 14 still waits. The three in flight end
    // undeleted and 14 never starts, which leaves four.
    view->cancelCleanup();
    while (!source.inFlight.empty())
        source.finishOne(true);
    EXPECT_FALSE(view->isCleaningUp());
    EXPECT_EQ(view->message(), "Cleanup cancelled · Deleted 1");
    EXPECT_FALSE(view->messageIsError());
    EXPECT_EQ(view->currentTargetCount(), 4) << "no deletion started after the cancel";
}

TEST_F(ImageHostPaneTest, HidingThePaneCancelsTheCleanUp) {
    const ImageHostConfig config = validConfig();
    // One more than can be in flight, so a deletion is still waiting when the pane is hidden.
    for (int id = 1; id <= 4; ++id)
        source.records.append(record(id, config.target()));
    source.stored.config = config;
    auto view = pane();
    // The pane must really be shown first, since hiding a widget that was never visible sends no
    // hide event.
    view->show();
    view->requestCleanup(std::nullopt);
    ASSERT_EQ(source.inFlight.size(), 3u);
    view->hide();
    EXPECT_TRUE(source.inFlight.front().cancel->isCancelled());
    // Every call asks for success, so only the cancelled flag keeps the four records.
    while (!source.inFlight.empty())
        source.finishOne(true);
    EXPECT_EQ(source.records.size(), 4) << "nothing deleted after the pane went";
}

} // namespace
