// The paste stack on a fake clock: the queue's order rules, advances after observed paste keystrokes,
// the commands of its window, and what reaches the clipboard. The real paste service writes a fake
// clipboard and sends keys to fake windows.
#include "ModelTestSupport.h"

#include "capture/CaptureControl.h"
#include "core/Settings.h"
#include "model/PasteService.h"
#include "model/PasteStack.h"
#include "model/TransientMessages.h"
#include "platform/PasteboardItems.h"
#include "platform/SoundPlayer.h"
#include "platform/fake/FakeActiveAppTracker.h"
#include "platform/fake/FakePasteKeyObserver.h"
#include "platform/fake/FakePasteKeystroke.h"
#include "platform/fake/FakePasteboard.h"
#include "support/ShownMessages.h"

#include <QGuiApplication>
#include <QPointer>

namespace {

ClipItem withID(qint64 id, const QString& text, ClipKind kind = ClipKind::text) {
    ClipItem c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    return c;
}

QList<qint64> ids(const QList<ClipItem>& clips) {
    QList<qint64> out;
    for (const ClipItem& c : clips)
        out << c.id;
    return out;
}

} // namespace

// Stored A, B, C, D (ids 1-4); the upcoming order after one drag.
TEST(PasteStackQueue, ReorderingFollowsTheUpcomingOrder) {
    struct Case {
        const char* name;
        bool reversed;
        qint64 dragged;
        qint64 target;
        QList<qint64> upcoming;
    };
    const std::vector<Case> cases = {
        {"A onto C moves down, after C", false, 1, 3, {2, 3, 1, 4}},
        {"D onto B moves up, before B", false, 4, 2, {1, 4, 2, 3}},
        {"onto itself", false, 2, 2, {1, 2, 3, 4}},
        {"unknown dragged id", false, 9, 2, {1, 2, 3, 4}},
        {"unknown target id", false, 1, 9, {1, 2, 3, 4}},
        {"reversed: A onto C", true, 1, 3, {4, 1, 3, 2}},
        {"reversed: D onto A", true, 4, 1, {3, 2, 1, 4}},
    };
    for (const Case& c : cases) {
        PasteStackQueue queue({withID(1, "A"), withID(2, "B"), withID(3, "C"), withID(4, "D")});
        queue.reversed = c.reversed;
        queue.reorderUpcoming(c.dragged, c.target);
        EXPECT_EQ(ids(queue.upcoming()), c.upcoming) << c.name;
        EXPECT_EQ(queue.reversed, c.reversed) << c.name;
    }
}

TEST(PasteStackQueue, OneItemPerIDAndAppendsAtTheStoredEnd) {
    PasteStackQueue queue({withID(1, "A"), withID(2, "B"), withID(1, "A'")});
    EXPECT_EQ(ids(queue.items), (QList<qint64>{2, 1}));
    EXPECT_EQ(queue.next()->text, QStringLiteral("B"));
    EXPECT_EQ(queue.items.last().text, QStringLiteral("A'")) << "the last copy wins";

    queue.reversed = true;
    EXPECT_EQ(queue.next()->id, 1);
    queue.append(withID(3, "C"));
    EXPECT_EQ(queue.next()->id, 3) << "while reversed an appended clip is next at once";
    queue.append(withID(2, "B again"));
    EXPECT_EQ(ids(queue.items), (QList<qint64>{1, 3, 2}));

    queue.remove(QSet<qint64>{1, 7});
    EXPECT_EQ(ids(queue.items), (QList<qint64>{3, 2}));
    EXPECT_FALSE(PasteStackQueue().next());
}

TEST(PasteStack, AdvanceDelayFromTheSetting) {
    struct Case {
        std::optional<double> stored;
        double delay;
    };
    const Case cases[] = {{5, 2}, {2, 2}, {0.5, 0.5}, {0, 0.25}, {-1, 0.25}, {std::nullopt, 0.25},
                          {std::numeric_limits<double>::quiet_NaN(), 0.25}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(PasteStack::advanceDelay(c.stored), c.delay) << c.stored.value_or(-99);
}

namespace {

class RecordingMessages : public TransientMessages {
public:
    void show(const QString&, bool) override {}
    void showStatus(const QString&, const QString&, const QColor&, double, const std::optional<QString>&,
                    std::function<void()>) override {}
    void hide() override {}
};

class RecordingPanel : public PasteStackPanelControl {
public:
    void show() override { ++shows; }
    void orderOut() override { ++orderOuts; }
    int shows = 0;
    int orderOuts = 0;
};

// Capture that is still reading copies until settle() is called.
class PendingCapture : public CaptureControl {
public:
    void setPaused(bool) override {}
    bool isPaused() const override { return false; }
    void ignoreNextChange() override {}
    QString statusText() const override { return {}; }
    void whenSettled(QObject* context, std::function<void()> then) override {
        if (settled)
            then();
        else
            waiting.push_back({context, std::move(then)});
    }
    void settle() {
        settled = true;
        auto ready = std::move(waiting);
        for (auto& [context, then] : ready) {
            if (context)
                then();
        }
    }
    bool settled = true;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
};

// A stack over the real paste service, a fake clipboard and fake windows; the editor is in front.
class PasteStackTest : public TemporaryStoreTest {
protected:
    void SetUp() override {
        makeTestApplication<QGuiApplication>("model_tests");
        SoundPlayer::setOutput([this](const SoundPlayer::Sound& s) { sounds.push_back(s.eventId); });
        keys.active = PasteTarget{editor};
        apps.setActiveSilently(RunningApp{4242, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")});
        service = std::make_unique<PasteService>(
            board, defaults, &store(), &keys, &apps, PasteService::Feedback{&messages, [] {}},
            [this](std::function<void()> resume) { scheduler.schedule(PasteDelivery::pauseMilliseconds / 1000.0, resume); },
            [this] { return clock.now().secondsSince1970; });
        makeStack(nullptr);
    }
    void makeStack(CaptureControl* capture) {
        stack.reset();
        PasteStack::Services services;
        services.capture = capture;
        services.paste = service.get();
        services.database = &store();
        services.defaults = &defaults;
        services.scheduler = &scheduler;
        services.clock = &clock;
        services.status = &status;
        services.keys = &observer;
        stack = std::make_unique<PasteStack>(services);
        stack->setPanel(&panel);
        stack->start();
    }
    void TearDown() override {
        stack.reset();
        SoundPlayer::setOutput({});
    }

    ClipItem stored(const QString& text, bool concealed = false) {
        ClipItem clip;
        clip.kind = ClipKind::text;
        clip.text = text;
        clip.fingerprint = Fingerprint::text(text);
        clip.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        clip.createdAt = clock.now();
        clip.id = store().insertClip(clip, false, concealed).id;
        return clip;
    }
    // Capture stored a copy made in another application.
    void copied(const QString& text) {
        const ClipItem clip = stored(text);
        board.setText(text);
        NotificationCenter::defaultCenter().post(Notifications::clipboardDidCapture, QVariant::fromValue<qint64>(clip.id));
    }
    QString clipboardText() {
        return board.string(PasteboardTypes::string).value_or(QStringLiteral("(none)"));
    }
    bool clipboardConcealed() { return board.types().contains(PasteboardTypes::concealed); }
    QStringList queued() const {
        QStringList out;
        for (const ClipItem& c : stack->queue().upcoming())
            out << c.text;
        return out;
    }
    QStringList statusTexts() const {
        QStringList out;
        for (const StatusCall& s : status.shown)
            out << s.message;
        return out;
    }

    static constexpr quint32 editor = 0x400001;
    FakeClock clock;
    ManualScheduler scheduler{clock};
    FakePasteboard board;
    UserDefaults defaults;
    FakePasteKeystroke keys;
    FakeActiveAppTracker apps;
    RecordingMessages messages;
    FakeStatus status;
    FakePasteKeyObserver observer;
    RecordingPanel panel;
    std::unique_ptr<PasteService> service;
    std::unique_ptr<PasteStack> stack;
    std::vector<std::string> sounds;
};

} // namespace

TEST_F(PasteStackTest, BeginQueuesTheClipsAndWritesTheNextOne) {
    const ClipItem a = stored("A");
    const ClipItem b = stored("B");
    ClipItem aAgain = a;
    aAgain.text = QStringLiteral("A'");
    stack->begin({a, b, aAgain});
    EXPECT_TRUE(stack->isActive());
    EXPECT_EQ(queued(), (QStringList{"B", "A'"}));
    EXPECT_EQ(clipboardText(), QStringLiteral("B"));
    EXPECT_EQ(panel.shows, 1);
    EXPECT_TRUE(stack->canFollowPastes());
    EXPECT_TRUE(observer.isWatching()) << "the observer runs only while a stack is active";
    EXPECT_EQ(service->target()->window, PasteTarget{editor}) << "the application in front receives own pastes";

    stack->end(false, true);
    EXPECT_FALSE(observer.isWatching());
    EXPECT_EQ(panel.orderOuts, 1);
    EXPECT_TRUE(sounds.empty()) << "ending by hand is silent";
    EXPECT_TRUE(status.shown.empty());
    const int writes = board.writeCount();
    stack->end(true, true);
    stack->skip();
    EXPECT_TRUE(sounds.empty() && status.shown.empty()) << "an inactive stack does nothing";
    EXPECT_EQ(board.writeCount(), writes);
}

// Copies made during an empty stack fill it; each observed paste keystroke moves on after the delay,
// and the last one ends the stack with the finish sound and message.
TEST_F(PasteStackTest, CopiesFillTheStackAndEachPasteAdvancesAfterTheDelay) {
    stack->begin({});
    EXPECT_EQ(board.writeCount(), 0) << "an empty stack writes nothing";
    copied("X");
    copied("Y");
    EXPECT_EQ(queued(), (QStringList{"X", "Y"}));
    EXPECT_EQ(clipboardText(), QStringLiteral("X")) << "the next clip is put back over the copy";

    observer.press();
    scheduler.advance(0.24);
    EXPECT_EQ(queued(), (QStringList{"X", "Y"})) << "not before the delay";
    scheduler.advance(0.02);
    EXPECT_EQ(queued(), QStringList{"Y"});
    EXPECT_EQ(clipboardText(), QStringLiteral("Y"));
    EXPECT_EQ(sounds, std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::stackAdvanced).eventId});

    observer.press();
    scheduler.advance(0.3);
    EXPECT_FALSE(stack->isActive());
    EXPECT_EQ(sounds, (std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::stackAdvanced).eventId,
                                                SoundPlayer::sound(SoundPlayer::Effect::stackAdvanced).eventId,
                                                SoundPlayer::sound(SoundPlayer::Effect::copied).eventId}));
    ASSERT_EQ(statusTexts(), QStringList{"Paste Stack finished"});
    EXPECT_EQ(status.shown[0].symbol, QStringLiteral("square.stack.3d.up"));
    EXPECT_EQ(status.shown[0].tint, StatusTint::accent);
    EXPECT_DOUBLE_EQ(status.shown[0].duration, 2.6);
    EXPECT_FALSE(observer.isWatching());
    EXPECT_EQ(clipboardText(), QStringLiteral("Y")) << "the clipboard keeps the last clip";

    // After the stack ended, copies are not queued and presses do nothing.
    copied("Z");
    observer.press();
    EXPECT_TRUE(stack->queue().isEmpty());
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

// Our write replaces whatever is on the clipboard: during a burst of copies the next clip goes back only once
// capture has read them all, so none of them, and above all not the last, is replaced before it is read.
TEST_F(PasteStackTest, DuringABurstOfCopiesTheNextClipGoesBackOnlyOnceCaptureHasSettled) {
    PendingCapture capture;
    makeStack(&capture);
    stack->begin({stored("A")});
    const int writes = board.writeCount();
    capture.settled = false;
    for (const char* text : {"X", "Y", "Z"})
        copied(text);
    EXPECT_EQ(board.writeCount(), writes + 3) << "only the three copies wrote";
    EXPECT_EQ(clipboardText(), QStringLiteral("Z")) << "the last copy stays readable";
    EXPECT_EQ(queued(), (QStringList{"A", "X", "Y", "Z"}));
    capture.settle();
    EXPECT_EQ(board.writeCount(), writes + 4) << "one write of ours for the whole burst";
    EXPECT_EQ(clipboardText(), QStringLiteral("A"));

    // The stack may be gone before capture settles.
    capture.settled = false;
    copied("W");
    makeStack(nullptr);
    capture.settle();
    EXPECT_EQ(clipboardText(), QStringLiteral("W"));
}

// Presses faster than the delay each take one clip when their own delay runs out; a stack ended and begun
// again while advances wait is not touched by them.
TEST_F(PasteStackTest, PressesWhileAdvancesArePending) {
    defaults.set(Settings::Keys::pasteStackDelay, 0.5);
    stack->begin({stored("1"), stored("2"), stored("3"), stored("4")});
    observer.press();
    scheduler.advance(0.2);
    observer.press();
    scheduler.advance(0.31);
    EXPECT_EQ(queued(), (QStringList{"2", "3", "4"})) << "the first press's advance only";
    EXPECT_EQ(clipboardText(), QStringLiteral("2"));
    scheduler.advance(0.2);
    EXPECT_EQ(queued(), (QStringList{"3", "4"}));
    EXPECT_EQ(clipboardText(), QStringLiteral("3"));

    observer.press();
    observer.press();
    stack->end(false, true);
    stack->begin({stored("new 1"), stored("new 2")});
    scheduler.advance(1);
    EXPECT_EQ(queued(), (QStringList{"new 1", "new 2"})) << "advances of the earlier stack do nothing";
    EXPECT_EQ(clipboardText(), QStringLiteral("new 1"));

    // A press while the queue is empty is not counted for later clips.
    stack->remove(QSet<qint64>{stack->queue().items[0].id, stack->queue().items[1].id});
    EXPECT_TRUE(stack->isActive()) << "removing never ends a stack";
    observer.press();
    copied("later");
    scheduler.advance(1);
    EXPECT_EQ(queued(), QStringList{"later"});
}

TEST_F(PasteStackTest, FollowsPastesOnceWatchingBecomesPossible) {
    observer.available = false;
    stack->begin({stored("A"), stored("B")});
    EXPECT_FALSE(stack->canFollowPastes());
    EXPECT_FALSE(observer.isWatching());
    observer.press();
    scheduler.advance(1.4);
    EXPECT_EQ(queued(), (QStringList{"A", "B"}));

    scheduler.advance(1.5 * 3);
    EXPECT_FALSE(stack->canFollowPastes()) << "polls on while watching is impossible";
    observer.available = true;
    scheduler.advance(1.5);
    EXPECT_TRUE(stack->canFollowPastes());
    EXPECT_TRUE(observer.isWatching());
    observer.press();
    scheduler.advance(0.25);
    EXPECT_EQ(queued(), QStringList{"B"});

    // Ending stops the poll of a stack that never could follow.
    stack->end(false, true);
    observer.available = false;
    stack->begin({stored("C")});
    stack->end(false, true);
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

// The commands of the stack's window: skip, remove, reverse, reorder and plain-text mode each put the
// right clip on the clipboard; removing nothing writes nothing.
TEST_F(PasteStackTest, WindowCommandsKeepTheNextClipOnTheClipboard) {
    const ClipItem a = stored("A");
    const ClipItem b = stored("B");
    const ClipItem c = stored("C");
    stack->begin({a, b, c});

    stack->toggleReversed();
    EXPECT_EQ(clipboardText(), QStringLiteral("C"));
    stack->reorder(a.id, c.id);
    EXPECT_EQ(queued(), (QStringList{"A", "C", "B"}));
    EXPECT_EQ(clipboardText(), QStringLiteral("A"));

    int writes = board.writeCount();
    stack->remove(QSet<qint64>{999});
    EXPECT_EQ(board.writeCount(), writes) << "ids that are not queued change nothing";

    stack->skip();
    EXPECT_EQ(queued(), (QStringList{"C", "B"}));
    EXPECT_EQ(clipboardText(), QStringLiteral("C"));
    EXPECT_TRUE(sounds.empty()) << "skipping plays nothing";

    stack->setPlainTextMode(true);
    EXPECT_EQ(defaults.boolValue(Settings::Keys::pasteStackPlainText), std::optional<bool>(true));
    writes = board.writeCount();
    stack->setPlainTextMode(true);
    EXPECT_EQ(board.writeCount(), writes + 1) << "every assignment writes the next clip again";

    stack->remove(c);
    stack->remove(b);
    EXPECT_TRUE(stack->isActive()) << "the row's remove button on the last clip leaves an empty stack";
    EXPECT_TRUE(stack->queue().isEmpty());

    stack->begin({stored("D")});
    stack->skip();
    EXPECT_FALSE(stack->isActive()) << "skipping the last clip finishes the stack";
    EXPECT_EQ(statusTexts(), QStringList{"Paste Stack finished"});
    EXPECT_EQ(sounds, std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::copied).eventId});
}

// A concealed clip stays marked whenever the stack writes it: as the next clip, after an advance, and
// pasted now.
TEST_F(PasteStackTest, ConcealedClipsAreMarkedOnEveryWrite) {
    const ClipItem secret = stored("hunter2", true);
    const ClipItem plain = stored("visible");
    stack->begin({secret, plain, stored("hunter3", true)});
    EXPECT_EQ(clipboardText(), QStringLiteral("hunter2"));
    EXPECT_TRUE(clipboardConcealed());
    stack->setPlainTextMode(true);
    EXPECT_TRUE(clipboardConcealed());

    observer.press();
    scheduler.advance(0.25);
    EXPECT_EQ(clipboardText(), QStringLiteral("visible"));
    EXPECT_FALSE(clipboardConcealed());

    stack->skip();
    EXPECT_EQ(clipboardText(), QStringLiteral("hunter3"));
    EXPECT_TRUE(clipboardConcealed());

    stack->begin({plain, secret});
    stack->pasteItemImmediately(secret);
    scheduler.advance(0.1);
    ASSERT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(clipboardText(), QStringLiteral("hunter2"));
    EXPECT_TRUE(clipboardConcealed());
}

// Pasting one row now: the clip leaves the queue, is pasted with our keystroke, and after the delay the
// next clip is back; our own keystroke, seen by the observer, does not advance the stack.
TEST_F(PasteStackTest, PasteNowPastesTheRowAndIgnoresItsOwnKeystroke) {
    const ClipItem a = stored("A");
    const ClipItem b = stored("B");
    const ClipItem c = stored("C");
    stack->begin({a, b, c});
    stack->pasteItemImmediately(b);
    EXPECT_EQ(queued(), (QStringList{"A", "C"}));
    EXPECT_EQ(sounds, std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::stackAdvanced).eventId});
    scheduler.advance(0.1);
    ASSERT_EQ(keys.sent, QList<PasteTarget>{PasteTarget{editor}});
    EXPECT_EQ(clipboardText(), QStringLiteral("B"));
    observer.press(); // our own Ctrl+V, as the observer sees it
    scheduler.advance(0.25);
    EXPECT_EQ(queued(), (QStringList{"A", "C"}));
    EXPECT_EQ(clipboardText(), QStringLiteral("A"));

    observer.press(); // the user's
    scheduler.advance(0.25);
    EXPECT_EQ(queued(), QStringList{"C"});

    // Not delivered (no keys can be sent) with the last clip: finished, without the finish sound.
    keys.trusted = false;
    sounds.clear();
    stack->pasteItemImmediately(stack->queue().items[0]);
    scheduler.advance(1);
    EXPECT_FALSE(stack->isActive());
    EXPECT_EQ(statusTexts(), QStringList{"Paste Stack finished"});
    EXPECT_EQ(sounds, std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::stackAdvanced).eventId});
}

// The window hands over the row it drew and lays its rows out anew on the change the paste announces first.
TEST_F(PasteStackTest, PasteNowPastesTheClipItWasGivenThoughTheRowItCameFromChangesMeanwhile) {
    const ClipItem a = stored("A");
    const ClipItem b = stored("B");
    stack->begin({a, b});
    QList<ClipItem> rows{b};
    QObject window;
    QObject::connect(stack.get(), &PasteStack::changed, &window, [&] { rows[0] = a; });
    stack->pasteItemImmediately(rows[0]);
    scheduler.advance(0.1);
    ASSERT_EQ(keys.sent, QList<PasteTarget>{PasteTarget{editor}});
    EXPECT_EQ(clipboardText(), QStringLiteral("B"));
    EXPECT_EQ(queued(), QStringList{"A"});
}

TEST_F(PasteStackTest, PasteAllMergesTheTextsAndKeepsTheRest) {
    ClipItem image = stored("");
    image.kind = ClipKind::image;
    image.text.clear();
    stack->begin({image, stored("a", true), stored("b")});
    stack->pasteAll(MergeSeparator::comma);
    EXPECT_TRUE(stack->isActive());
    EXPECT_EQ(stack->queue().size(), 1) << "the image stays queued";
    EXPECT_TRUE(keys.sent.isEmpty()) << "handed over 0.03 s later";
    scheduler.advance(0.1);
    ASSERT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(clipboardText(), QStringLiteral("a, b"));
    EXPECT_TRUE(clipboardConcealed()) << "one concealed text marks the merged paste";
    observer.press(); // ours
    scheduler.advance(0.25);
    EXPECT_EQ(stack->queue().size(), 1);
    EXPECT_TRUE(clipboardText().isEmpty()) << "the image (without a picture: its empty text) is back";
    EXPECT_FALSE(clipboardConcealed());

    // Only texts: the stack ends first, without the finish sound; the merged paste follows.
    sounds.clear();
    keys.sent.clear();
    stack->begin({stored("x"), stored("y")});
    stack->pasteAll(MergeSeparator::tab);
    EXPECT_FALSE(stack->isActive());
    EXPECT_EQ(statusTexts(), QStringList{"Paste Stack finished"});
    EXPECT_TRUE(sounds.empty());
    scheduler.advance(0.1);
    EXPECT_EQ(keys.sent.size(), 1);
    EXPECT_EQ(clipboardText(), QStringLiteral("x\ty"));
    EXPECT_EQ(sounds, std::vector<std::string>{SoundPlayer::sound(SoundPlayer::Effect::copied).eventId})
        << "the paste itself confirms with the copy sound";

    // Nothing with text: nothing happens.
    stack->begin({image});
    const int writes = board.writeCount();
    stack->pasteAll(MergeSeparator::newline);
    scheduler.advance(1);
    EXPECT_EQ(board.writeCount(), writes);
    EXPECT_FALSE(stack->hasTextItems());
}

TEST_F(PasteStackTest, SnapshotLoadHasNoSideEffects) {
    stack->loadForSnapshot({withID(1, "A"), withID(2, "B")});
    EXPECT_TRUE(stack->isActive());
    EXPECT_TRUE(stack->canFollowPastes());
    EXPECT_EQ(board.writeCount(), 0);
    EXPECT_EQ(panel.shows, 0);
    EXPECT_FALSE(observer.isWatching());
    EXPECT_EQ(scheduler.pendingCount(), 0);
}
