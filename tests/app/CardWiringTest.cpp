/*
 * Runs card menu entries by title, as a click would, and checks what reaches the model, the paste
 * stack and the fakes around them. The fixture joins a real store, model and stack through the
 * wiring, while panel and paste calls are only written down as text. Each test stores a clip,
 * builds its menu from the model's current state and runs an entry, then reads the log, the
 * stack's queue, the upload state or the launches. The stack is handed to the wiring by the test
 * itself, so the entry can also be tried without one.
 */
#include "CardMenuEntries.h"
#include "app/CardWiring.h"

#include "support/StoreFixture.h"
#include "support/TestApplication.h"

#include "core/UserDefaults.h"
#include "core/testing/ManualScheduler.h"
#include "model/AppModel.h"
#include "model/PasteStack.h"
#include "model/SnapshotWorker.h"
#include "model/commands/ModelCommands.h"
#include "platform/fake/FakeWorkspace.h"
#include "services/hosting/ImageHostGateway.h"
#include "ui/cards/CardActions.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace {

// One log of what the panel, the paste hand-over and the paste stack were asked, in order.
struct Neighbours : PanelControl, PasteHandOver {
    void hide(bool restoreFocus) override { log << (restoreFocus ? "panel.hide(restore)" : "panel.hide"); }
    // Layout and target app calls leave no line, so a test can compare the whole log without
    // allowing for them.
    void relayout(bool) override {}
    std::optional<QString> targetBundleID() const override { return std::nullopt; }
    std::optional<QString> targetAppName() const override { return std::nullopt; }
    void rememberTargetApp() override {}
    void paste(const QList<ClipItem>&, bool, bool, bool) override { log << "paste"; }
    void copyText(const QString& text, bool) override { log << "copy " + text; }
    // A different word from copyText, so an expected log also tells which of the two calls was
    // made.
    void writeText(const QString& text, bool) override { log << "write " + text; }
    QStringList log;
};

// Answers the settings at once; holds each upload until the test answers it.
struct ImageHost : ImageHostGateway {
    // Calls back before returning, so an upload can reach the list below within the same menu run.
    void loadSettings(std::function<void(Settings)> done) override { done({true, QStringLiteral("bucket"), false, {}}); }
    void upload(const ClipItem& clip, const Settings&, std::function<void(Outcome)> done) override {
        // The callback is kept with its clip, which leaves the upload unfinished: a test can look
        // at the state in between and then choose the outcome.
        uploads.push_back({clip, std::move(done)});
    }
    void remove(const UploadRecord&, const Settings&, std::function<void(Outcome)>) override {}
    std::vector<std::pair<ClipItem, std::function<void(Outcome)>>> uploads;
};

// The cards' wiring over a model with a real store and a real paste stack.
class CardWiringTest : public TemporaryStoreTest {
protected:
    void SetUp() override {
        makeTestApplication("app_tests");
        AppModel::Services s;
        s.defaults = &defaults;
        s.clock = &clock;
        s.scheduler = &scheduler;
        s.worker = &SnapshotWorker::pooled();
        s.paste = &neighbours;
        s.panel = &neighbours;
        s.workspace = &workspace;
        s.imageHost = &host;
        s.snapshotMode = true;
        model = std::make_unique<AppModel>(store(), s);
        PasteStack::Services stackServices;
        stackServices.database = &store();
        stackServices.defaults = &defaults;
        stackServices.scheduler = &scheduler;
        stackServices.clock = &clock;
        stack = std::make_unique<PasteStack>(stackServices);
        // Only changes that leave the stack active are logged. The line therefore marks the stack
        // filling up, and its place after the panel's line shows the order of the two.
        QObject::connect(stack.get(), &PasteStack::changed, [this] {
            if (stack->isActive())
                neighbours.log << "stack";
        });
        stack->start();
        wiring = std::make_unique<CardWiring>(*model, nullptr, nullptr, &neighbours, nullptr);
        uploads = &model->commands().uploads;
    }
    void TearDown() override {
        // The wiring works on the model and may know the stack, so it goes first. The stack and
        // the model follow while the store, the clock and the fakes they point to still exist.
        wiring.reset();
        stack.reset();
        model.reset();
    }

    // Puts a clip into the store and returns a copy carrying the id of its row. Changing the copy
    // afterwards leaves the row as it was, which is how a test makes a shortened card over a full
    // text.
    ClipItem stored(ClipKind kind, const QString& text) {
        ClipItem clip;
        clip.kind = kind;
        clip.text = text;
        clip.fingerprint = Fingerprint::text(text);
        clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        clip.createdAt = clock.now();
        clip.id = store().insertClip(clip, false, false).id;
        return clip;
    }
    QList<CardMenu::Entry> menu(const ClipItem& clip) {
        return CardMenu::entries(*model, clip, wiring.get(), uploads);
    }
    // The list stays in a local because the entry found points into it. A failed assertion here
    // leaves only this helper; the calling test goes on.
    void run(const ClipItem& clip, const QString& title) {
        const QList<CardMenu::Entry> entries = menu(clip);
        const CardMenu::Entry* e = findEntry(entries, title);
        ASSERT_NE(e, nullptr) << title.toStdString();
        ASSERT_TRUE(e->run) << title.toStdString();
        e->run();
    }

    UserDefaults defaults;
    FakeClock clock;
    // Built on the clock, which must stay declared above it.
    ManualScheduler scheduler{clock};
    Neighbours neighbours;
    FakeWorkspace workspace;
    ImageHost host;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<PasteStack> stack;
    std::unique_ptr<CardWiring> wiring;
    // Not owned, and of no use once the model is reset.
    ImageUploadCommands* uploads = nullptr; // the model's
};

} // namespace

TEST_F(CardWiringTest, PasteAsStackHidesThePanelThenStacksTheClickedCardsWholeText) {
    const QString whole = QStringLiteral("first line\n") + QString(3000, u'x');
    ClipItem shown = stored(ClipKind::text, whole);
    // The row holds 3011 characters, 11 of them the first line with its break; the card keeps that
    // line and 29 more. The full text in the queue can then only have come from the store.
    shown.text = whole.left(40); // the panel holds the beginning only
    shown.isTextTruncated = true;
    shown.fullCharacterCount = int(whole.size());
    const ClipItem other = stored(ClipKind::text, QStringLiteral("other"));
    model->setClips({shown, other});
    // Another clip is selected on purpose: an entry that worked on the selection would queue the
    // wrong one.
    model->select(other, false, false);

    // Before the stack exists the entry does nothing, and the panel stays.
    run(shown, QStringLiteral("Paste as Stack"));
    EXPECT_FALSE(stack->isActive());
    EXPECT_TRUE(neighbours.log.isEmpty()) << neighbours.log.join(u',').toStdString();

    wiring->setPasteStack(stack.get());
    run(shown, QStringLiteral("Paste as Stack"));
    // One log for both sides proves the order: the panel hides and gives focus back before the
    // stack becomes active.
    EXPECT_EQ(neighbours.log, (QStringList{QStringLiteral("panel.hide(restore)"), QStringLiteral("stack")}));
    ASSERT_TRUE(stack->isActive());
    ASSERT_EQ(stack->queue().size(), 1);
    EXPECT_EQ(stack->queue().items[0].id, shown.id) << "the clicked card, not the selection";
    EXPECT_EQ(stack->queue().items[0].text, whole);

    // A stack that went away leaves the entry inert again.
    stack.reset();
    // The wiring was given this stack and is not told that it has gone. The log is emptied so that
    // even a panel hidden for nothing would show.
    neighbours.log.clear();
    run(shown, QStringLiteral("Paste as Stack"));
    EXPECT_TRUE(neighbours.log.isEmpty());
}

TEST_F(CardWiringTest, ImageHostingEntriesReachTheModelsUploadCommands) {
    const ClipItem image = stored(ClipKind::image, QStringLiteral("Image"));
    model->setClips({image});

    run(image, QStringLiteral("Upload"));
    ASSERT_EQ(host.uploads.size(), 1u);
    EXPECT_EQ(host.uploads[0].first.id, image.id);
    // The host has not answered yet, so the clip counts as uploading and its action title says so.
    EXPECT_EQ(model->uploadStates().value(image.uuid).kind, UploadState::Kind::uploading);
    EXPECT_EQ(CardActions::imageHostActionTitle(*model, image), QStringLiteral("Uploading…"));

    UploadRecord record;
    record.target = QStringLiteral("bucket");
    record.publicURL = QStringLiteral("https://img.example.com/a.png");
    // Answers the held upload with a record and no error. The link entries run below need this
    // finished state.
    host.uploads[0].second({record, {}});
    ASSERT_EQ(model->uploadStates().value(image.uuid).kind, UploadState::Kind::uploaded);
    neighbours.log.clear();

    run(image, QStringLiteral("Copy Markdown Link"));
    run(image, QStringLiteral("Copy Link"));
    // The card's one accessibility action of an uploaded image copies the plain link too.
    CardActions::performImageHostAction(*model, image, uploads);
    const QString plain = QStringLiteral("write https://img.example.com/a.png");
    // The Markdown link comes first, then the plain one twice, from the menu entry and from the
    // accessibility action. Comparing the whole list also rules out further writes.
    EXPECT_EQ(neighbours.log, (QStringList{QStringLiteral("write ![Image](https://img.example.com/a.png)"), plain, plain}));

    run(image, QStringLiteral("Open Link"));
    ASSERT_EQ(workspace.launches.size(), 1);
    EXPECT_EQ(workspace.launches[0].urls, QList<QUrl>{QUrl(QStringLiteral("https://img.example.com/a.png"))});

    run(image, QStringLiteral("Delete Uploaded Copy"));
    // Running the entry only leaves the clip waiting for an answer; nothing in this test confirms
    // it.
    EXPECT_EQ(model->pendingUploadDeletion(), image) << "the panel asks before the bucket copy goes";
}
