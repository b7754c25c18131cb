#include "ModelTestSupport.h"

#include "core/Settings.h"
#include "model/PasteService.h"
#include "model/TransientMessages.h"
#include "platform/SoundPlayer.h"
#include "platform/fake/FakeActiveAppTracker.h"
#include "platform/fake/FakePasteKeystroke.h"
#include "platform/fake/FakePasteboard.h"
#include "support/RawDatabase.h"
#include "support/ShownMessages.h"

class PasteTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        log.target = QStringLiteral("org.example.Editor");
        log.targetName = QStringLiteral("Editor");
    }
    qint64 pasteEvents() { return raw().count(QStringLiteral("SELECT COUNT(*) FROM pasteEvent")); }
    // Recording runs on a worker thread and is never waited for by the command.
    bool waitForPasteEvents(qint64 count) {
        return QTest::qWaitFor([&] { return pasteEvents() >= count; }, 10000);
    }
    QList<qint64> pastedIDs(size_t call = 0) const {
        QList<qint64> ids;
        for (const ClipItem& clip : log.pasted.at(call))
            ids << clip.id;
        return ids;
    }
};

// The panel hides first; 0.03 s later the whole clips go to the paste service, in the order given.
TEST_F(PasteTest, HidesThenHandsOverAfterTheDelay) {
    const QString longText = QString(AppModel::previewTextLimit + 50, u'z');
    const QList<qint64> ids = addTexts({longText, "short"});
    refreshNow(false);
    const double start = clock.now().secondsSince1970;
    log.calls.clear();

    const QList<ClipItem> chosen = {model->clips().at(0), model->clips().at(1)};
    ASSERT_TRUE(chosen[1].isTextTruncated);
    model->commands().pasting.paste(chosen, true);
    EXPECT_EQ(log.names(), QStringList{"panel.hide"}) << "hidden without handing focus back";
    scheduler.advance(0.029);
    EXPECT_EQ(log.names(), QStringList{"panel.hide"}) << "never before the delay";
    scheduler.advance(0.002);
    ASSERT_EQ(log.names(), (QStringList{"panel.hide", "paste.paste"}));
    EXPECT_NEAR(log.calls[1].at - start, AppModel::pasteHandOverSeconds, 1e-6);
    EXPECT_EQ(pastedIDs(), (QList<qint64>{ids[1], ids[0]}));
    EXPECT_EQ(log.pasted[0][1].text, longText) << "a cut text is pasted whole";
    EXPECT_TRUE(log.pastePlain);

    ASSERT_TRUE(waitForPasteEvents(2));
    EXPECT_EQ(raw().rows(QStringLiteral("SELECT clipID, targetBundleID FROM pasteEvent ORDER BY rowid")),
              (QStringList{QStringLiteral("%1|org.example.Editor").arg(ids[1]),
                           QStringLiteral("%1|org.example.Editor").arg(ids[0])}));
}

TEST_F(PasteTest, RecordsForSuggestionsOnlyWithATargetAndTheSettingOn) {
    const QList<qint64> ids = addTexts({"one"});
    refreshNow(false);
    const ClipItem clip = model->clips().first();

    defaults.set(Settings::Keys::suggestClips, false);
    model->commands().pasting.paste({clip}, false);
    log.target.reset();
    defaults.remove(Settings::Keys::suggestClips);
    model->commands().pasting.paste({clip}, false);
    scheduler.advance(1);
    EXPECT_EQ(log.pasted.size(), 2u) << "pasted either way";

    // A later recorded paste proves the two before it were not merely slow.
    log.target = QStringLiteral("org.example.Marker");
    model->commands().pasting.paste({clip}, false);
    ASSERT_TRUE(waitForPasteEvents(1));
    QTest::qWait(50);
    EXPECT_EQ(raw().rows(QStringLiteral("SELECT targetBundleID FROM pasteEvent")), QStringList{"org.example.Marker"});

    // An empty list changes nothing: the panel stays, nothing is recorded or pasted.
    scheduler.advance(1);
    log.calls.clear();
    model->commands().pasting.paste({}, false);
    scheduler.advance(1);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(PasteTest, QuickPasteIndexesTheCurrentView) {
    addTexts({"c3", "c2", "c1", "elsewhere"});
    model->setSearchText(QStringLiteral("c"));
    scheduler.advance(1);
    worker.finishAll();
    ASSERT_EQ(model->clips().size(), 3);
    struct Case {
        int index;
        std::optional<QString> pasted;
    };
    const Case cases[] = {{0, std::nullopt}, {10, std::nullopt}, {4, std::nullopt}, {3, "c3"}, {1, "c1"}};
    for (const Case& c : cases) {
        log.pasted.clear();
        model->commands().pasting.quickPaste(c.index, false);
        scheduler.advance(1);
        if (c.pasted) {
            ASSERT_EQ(log.pasted.size(), 1u) << c.index;
            EXPECT_EQ(log.pasted[0].first().text, *c.pasted) << c.index;
        } else {
            EXPECT_TRUE(log.pasted.empty()) << c.index;
        }
    }
}

namespace {} // namespace

// The model's paste command reaches the clipboard and the target window through the real paste
// service: whole texts, the store's concealed mark, plain text, capture told to skip the write, and
// the keystroke sent to the window remembered when the panel opened.
TEST_F(PasteTest, ThePasteCommandGoesThroughThePasteService) {
    const QString longText = QString(AppModel::previewTextLimit + 50, u'x');
    const qint64 secret = store().insertClip(textClip(QStringLiteral("hunter2"), 2), true, true).id;
    const qint64 longID = store().insertClip(textClip(longText, 1), true, false).id;

    FakePasteboard board;
    FakePasteKeystroke keys;
    FakeActiveAppTracker apps;
    ShownMessages messages;
    int ownWrites = 0;
    std::vector<std::string> sounds;
    SoundPlayer::setOutput([&](const SoundPlayer::Sound& s) { sounds.push_back(s.eventId); });
    PasteService service(
        board, defaults, &store(), &keys, &apps, PasteService::Feedback{&messages, [&] { ++ownWrites; }},
        [this](std::function<void()> resume) { scheduler.schedule(0.02, std::move(resume)); },
        [this] { return clock.now().secondsSince1970; });

    AppModel::Services neighbours = services(false);
    neighbours.paste = &service;
    model = std::make_unique<AppModel>(store(), neighbours);

    // The editor is active when the panel opens; then the panel has the keyboard.
    keys.active = PasteTarget{7};
    apps.activate(RunningApp{4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")});
    model->panelWillShow();
    settle();
    keys.active = PasteTarget{99};
    keys.activateAtOnce = false;
    keys.onActiveQuery = [&](int query) {
        if (query == 3)
            keys.active = PasteTarget{7}; // the window manager takes a moment
    };
    EXPECT_EQ(service.targetAppName(), QStringLiteral("Editor"));

    ASSERT_EQ(shownIDs(), (QList<qint64>{longID, secret}));
    model->commands().pasting.paste(model->clips(), true);
    EXPECT_EQ(board.writeCount(), 0) << "nothing before the panel's hide delay";
    scheduler.advance(AppModel::pasteHandOverSeconds);
    scheduler.advance(1);

    const QList<PasteboardItem> written = board.writtenItems();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].value(PasteboardTypes::string), longText.toUtf8()) << "the whole text, not the preview";
    EXPECT_EQ(written[1].value(PasteboardTypes::string), QByteArray("hunter2"));
    for (const PasteboardItem& item : written)
        EXPECT_TRUE(item.has(PasteboardTypes::concealed)) << "one concealed clip marks the whole write";
    EXPECT_EQ(ownWrites, 1);
    EXPECT_EQ(keys.activations, QList<PasteTarget>{PasteTarget{7}});
    EXPECT_EQ(keys.sent, QList<PasteTarget>{PasteTarget{7}});
    EXPECT_EQ(sounds, std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::copied).eventId});
    EXPECT_TRUE(messages.shown.isEmpty());

    // Without a way to send keys the clip is still on the clipboard, and the message says what to do.
    keys.trusted = false;
    model->commands().pasting.quickPaste(2, false);
    scheduler.advance(1);
    EXPECT_EQ(board.writtenItems().size(), 1);
    EXPECT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(messages.shown, QStringList{PasteService::manualPasteMessage()});
    SoundPlayer::setOutput({});
    model.reset();
}
