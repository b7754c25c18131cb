/*
 * Runs the upload commands of a model against a fake image host and a fake workspace, and checks
 * the upload states, clipboard writes, status messages and launches that follow. Settings are
 * answered inside the call, while an upload or removal parks its callback in a list; a test ends
 * the request by calling `second` of the entry, and can look at the state in between. Upload
 * states live in the model, keyed by clip uuid. A test reaches them through an upload or plants
 * them with setUploadStates.
 */
#include "../ModelTestSupport.h"
#include "support/Printers.h"

#include "model/commands/ImageUploadCommands.h"
#include "platform/fake/FakeWorkspace.h"
#include "services/hosting/ImageHostGateway.h"

namespace {
// Answers settings at once; holds uploads and removals until the test answers them.
class FakeImageHost : public ImageHostGateway {
public:
    void loadSettings(std::function<void(Settings)> done) override {
        // Counted before answering, so a test can prove that a refused clip never got as far as
        // asking for settings.
        ++loads;
        done(settings);
    }
    void upload(const ClipItem& clip, const Settings&, std::function<void(Outcome)> done) override {
        uploads.push_back({clip, std::move(done)});
    }
    void remove(const UploadRecord& record, const Settings&, std::function<void(Outcome)> done) override {
        removals.push_back({record, std::move(done)});
    }
    // Complete settings with plain links. Tests change single fields before a command runs,
    // because loadSettings hands out the current values at each call.
    Settings settings{true, QStringLiteral("https://s3.example.com/shots"), false, {}};
    int loads = 0;
    // Answered entries are not removed, so front() is the oldest request and back() the newest.
    std::vector<std::pair<ClipItem, std::function<void(Outcome)>>> uploads;
    std::vector<std::pair<UploadRecord, std::function<void(Outcome)>>> removals;
};

class ImageUploadTest : public ModelTest {
protected:
    // The base set-up comes first because the pointer is taken out of the model, which has to
    // exist by then.
    void SetUp() override {
        ModelTest::SetUp();
        uploads = &model->commands().uploads;
    }
    // The fakes are passed by address and stay members of the fixture, so a test can still change
    // their answers after the model has them. The settings window is replaced by a counter.
    void addServices(AppModel::Services& s) override {
        s.workspace = &workspace;
        s.imageHost = &host;
        s.showImageHostSettings = [this] { ++settingsShown; };
    }
    // The default title has square brackets and the default URL in record() has parentheses: both
    // have a meaning in Markdown and must be escaped in a Markdown link.
    ClipItem imageClip(const QString& title = QStringLiteral("shot [1]")) {
        ClipItem clip = textClip(QStringLiteral("Image"));
        clip.kind = ClipKind::image;
        clip.title = title;
        return clip;
    }
    UploadRecord record(const QString& url = QStringLiteral("https://img.example.com/a(b).png")) {
        UploadRecord r;
        r.id = 7;
        // Taken from the settings at the time of the call. If a test changes the target
        // afterwards, the record belongs to another bucket than the configured one.
        r.target = host.settings.target;
        r.publicURL = url;
        r.state = UploadObjectState::verified;
        return r;
    }
    UploadState state(const ClipItem& clip) const { return model->uploadStates().value(clip.uuid, UploadState::failed("<none>")); }
    bool hasState(const ClipItem& clip) const { return model->uploadStates().contains(clip.uuid); }

    FakeImageHost host;
    FakeWorkspace workspace;
    int settingsShown = 0;
    ImageUploadCommands* uploads = nullptr; // the model's
};
} // namespace

TEST_F(ImageUploadTest, OnlyImagesAreUploadedAndOnlyOnceAtATime) {
    for (ClipKind kind : {ClipKind::text, ClipKind::richText, ClipKind::link, ClipKind::file}) {
        ClipItem clip = textClip(QStringLiteral("x"));
        clip.kind = kind;
        uploads->upload(clip);
    }
    EXPECT_EQ(host.loads, 0);
    EXPECT_TRUE(model->uploadStates().isEmpty());

    const ClipItem clip = imageClip();
    uploads->upload(clip);
    // The first upload has not been answered, so the clip is still uploading and this second call
    // must not reach the host.
    uploads->upload(clip);
    EXPECT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(state(clip).kind, UploadState::Kind::uploading);
}

TEST_F(ImageUploadTest, IncompleteSettingsOpenTheSettingsInstead) {
    host.settings.isComplete = false;
    const ClipItem clip = imageClip();
    uploads->upload(clip);
    EXPECT_EQ(settingsShown, 1);
    EXPECT_EQ(log.names(), QStringList{QStringLiteral("panel.hide")}); // focus is not handed back
    EXPECT_FALSE(hasState(clip));
    EXPECT_TRUE(host.uploads.empty());
    EXPECT_TRUE(status.shown.empty());
}

TEST_F(ImageUploadTest, FinishedUploadCopiesTheLinkInTheConfiguredForm) {
    host.settings.markdownLinks = true;
    const ClipItem clip = imageClip();
    uploads->upload(clip);
    // A record with an empty message means success, and the new state carries that record.
    host.uploads.front().second({record(), {}});
    EXPECT_EQ(state(clip), UploadState::uploaded(record()));
    ASSERT_EQ(log.writtenTexts.size(), 1u);
    // In the Markdown form "shot [1]" becomes "shot \[1\]" and "a(b).png" becomes "a%28b%29.png",
    // so neither ends the label or the address early.
    EXPECT_EQ(log.writtenTexts.front(),
              std::make_pair(QStringLiteral("![shot \\[1\\]](https://img.example.com/a%28b%29.png)"), false));
    ASSERT_EQ(status.shown.size(), 1u);
    EXPECT_EQ(status.shown.front().message, QStringLiteral("Uploaded. Link copied."));
    EXPECT_EQ(status.shown.front().tint, StatusTint::accent);

    // Copying again follows the choice made, not the configuration.
    uploads->copyLink(clip, false);
    uploads->copyLink(clip, true);
    // The plain form is the public URL as it stands, without the percent escapes. Index 0 is the
    // link that the finished upload copied by itself.
    EXPECT_EQ(log.writtenTexts.at(1).first, QStringLiteral("https://img.example.com/a(b).png"));
    EXPECT_EQ(log.writtenTexts.at(2).first, log.writtenTexts.front().first);
    EXPECT_EQ(status.shown.at(1).message, QStringLiteral("Link copied"));
    EXPECT_EQ(status.shown.at(2).message, QStringLiteral("Markdown link copied"));
}

TEST_F(ImageUploadTest, FailedUploadIsRememberedAndCanBeRetried) {
    const ClipItem clip = imageClip();
    uploads->upload(clip);
    // No record plus a message means failure; the message is kept in the state.
    host.uploads.front().second({std::nullopt, QStringLiteral("The picture is no longer on disk.")});
    EXPECT_EQ(state(clip), UploadState::failed(QStringLiteral("The picture is no longer on disk.")));
    EXPECT_EQ(status.shown.back().tint, StatusTint::failure);
    EXPECT_TRUE(log.writtenTexts.empty());

    // Nothing to copy, open or delete from a failed upload.
    uploads->copyLink(clip, false);
    uploads->openLink(clip);
    model->requestDeleteUpload(clip);
    EXPECT_TRUE(log.writtenTexts.empty());
    EXPECT_TRUE(workspace.launches.isEmpty());
    EXPECT_FALSE(model->pendingUploadDeletion().has_value());

    // A failed state does not block another attempt, as an uploading one does.
    uploads->upload(clip);
    EXPECT_EQ(state(clip).kind, UploadState::Kind::uploading);
    EXPECT_EQ(host.uploads.size(), 2u);
}

TEST_F(ImageUploadTest, OnlyWebLinksAreOpened) {
    const ClipItem clip = imageClip();
    const struct {
        const char* link;
        bool opened;
    } cases[] = {
        {"https://img.example.com/a.png", true},
        {"http://localhost:9000/a.png", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"not a link", false},
    };
    for (const auto& c : cases) {
        // Plants a finished upload without going through the host, replacing the link of the case
        // before.
        model->setUploadStates({{clip.uuid, UploadState::uploaded(record(QString::fromLatin1(c.link)))}});
        workspace.launches.clear();
        uploads->openLink(clip);
        EXPECT_EQ(workspace.launches.size(), c.opened ? 1 : 0) << c.link;
    }
}

TEST_F(ImageUploadTest, DeletionAsksFirstAndStaysWithItsOwnBucket) {
    const ClipItem clip = imageClip();
    model->setUploadStates({{clip.uuid, UploadState::uploaded(record())}});
    model->requestDeleteUpload(clip);
    // Asking only marks the clip as pending. The removal itself starts with deleteUpload.
    EXPECT_EQ(model->pendingUploadDeletion(), clip);

    // The record was made for ".../shots", so the mismatch is noticed before the host is asked to
    // remove anything.
    host.settings.target = QStringLiteral("https://s3.example.com/others");
    uploads->deleteUpload(clip);
    EXPECT_TRUE(host.removals.empty());
    EXPECT_EQ(status.shown.back().message,
              QStringLiteral("That image lives in another bucket. Switch the storage settings to delete it."));
    EXPECT_EQ(status.shown.back().tint, StatusTint::refused);

    // The target is still the wrong one here, so this message also shows that completeness is
    // checked before the bucket. Unlike an upload, a deletion does not open the settings.
    host.settings.isComplete = false;
    uploads->deleteUpload(clip);
    EXPECT_EQ(status.shown.back().message, QStringLiteral("Finish the image hosting settings first."));
    EXPECT_EQ(settingsShown, 0);

    host.settings.isComplete = true;
    host.settings.target = QStringLiteral("https://s3.example.com/shots");
    uploads->deleteUpload(clip);
    ASSERT_EQ(host.removals.size(), 1u);
    // A failed removal leaves the uploaded state in place, so the deletion can be tried again.
    host.removals.front().second({std::nullopt, QStringLiteral("The storage service rejected the upload. (403)")});
    EXPECT_EQ(state(clip).kind, UploadState::Kind::uploaded);
    EXPECT_EQ(status.shown.back().tint, StatusTint::failure);

    uploads->deleteUpload(clip);
    // For a removal an outcome with neither record nor message is success, and the clip's entry is
    // dropped.
    host.removals.back().second({});
    EXPECT_FALSE(hasState(clip));
    EXPECT_EQ(status.shown.back().message, QStringLiteral("Deleted from the bucket"));
    EXPECT_EQ(status.shown.back().tint, StatusTint::neutral);
}
