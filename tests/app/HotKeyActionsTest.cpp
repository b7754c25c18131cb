/*
 * Drives the installed hot key actions from a simulated key press to the calls they make. press()
 * looks up the combination in the manager and sends it through the fake registrar, the action runs
 * from the event loop, and RecordingTargets writes down what was called. The fakes keep just
 * enough state, such as panel shown or stack active, for the next press to decide differently, so
 * the presses within a test build on each other.
 */
#include "app/HotKeyActions.h"

#include "capture/CaptureControl.h"
#include "core/UserDefaults.h"
#include "platform/HotKeyManager.h"
#include "platform/KeyTable.h"
#include "platform/fake/FakeHotKeyRegistrar.h"
#include "support/Printers.h"
#include "support/TestApplication.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace ModifierMask;

namespace {

class FakeCapture : public CaptureControl {
public:
    void setPaused(bool p) override { paused = p; }
    bool isPaused() const override { return paused; }
    void ignoreNextChange() override {}
    QString statusText() const override { return {}; }
    bool paused = false;
};

// showPanel, hidePanel and the paste stack calls also change the state that the queries answer
// from, which is what lets a second press of the same key take the other branch.
class RecordingTargets : public HotKeyTargets {
public:
    bool isPanelShown() const override { return shown; }
    // Both flags count: arrived is true by default, so a hidden panel must still answer false.
    bool hasPanelArrived() const override { return shown && arrived; }
    void showPanel() override {
        log << "show";
        shown = true;
    }
    void hidePanel(bool restoreFocus) override {
        log << (restoreFocus ? "hide(restore)" : "hide");
        shown = false;
    }
    void switchPinboard(int step) override { log << QStringLiteral("pinboard %1").arg(step); }
    void clearHistory(bool confirm) override { log << (confirm ? "clear(confirm)" : "clear"); }
    QList<ClipItem> selectedClipsInFull() const override { return selection; }
    void copyAsPlainText(const QList<ClipItem>& clips) override { log << QStringLiteral("copy %1").arg(clips.size()); }
    bool isPasteStackActive() const override { return stackActive; }
    void beginPasteStack() override {
        log << "stack begin";
        stackActive = true;
    }
    void endPasteStack() override {
        log << "stack end";
        stackActive = false;
    }

    bool shown = false;
    bool arrived = true; // a shown panel is done sliding in unless a test says otherwise
    bool stackActive = false;
    QList<ClipItem> selection;
    QStringList log;
};

class HotKeyActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeTestApplication("app_tests");
        manager.start();
        HotKeyActions::install(manager, capture, targets);
    }
    // False when the shortcut has no combination or the registrar does not deliver it. The spec is
    // asked for at each press, so a test that calls setSpec goes on with the new keys.
    bool press(ShortcutID id) {
        const auto spec = manager.currentSpec(id);
        const bool delivered = spec && registrar.press(spec->keyCode, spec->modifiers);
        QCoreApplication::processEvents(); // actions run on the next turn of the event loop
        return delivered;
    }
    // Empties the log, so each check sees only the calls since the last one.
    QStringList take() {
        QStringList out = targets.log;
        targets.log.clear();
        return out;
    }

    UserDefaults defaults;
    FakeHotKeyRegistrar registrar;
    // Built from the two members above, which must therefore stay declared before it.
    HotKeyManager manager{defaults, &registrar};
    FakeCapture capture;
    RecordingTargets targets;
};

ClipItem clip(qint64 id) {
    ClipItem c;
    c.id = id;
    c.text = QStringLiteral("clip");
    return c;
}

} // namespace

TEST_F(HotKeyActionsTest, PanelPinboardPauseAndClearKeys) {
    ASSERT_TRUE(press(ShortcutID::activation));
    ASSERT_TRUE(press(ShortcutID::activation));
    EXPECT_EQ(take(), (QStringList{"show", "hide(restore)"}));

    // Shown but still sliding in (the show the editor's save asks for): the key brings it on rather than taking
    // it away before it is on screen.
    targets.shown = true;
    targets.arrived = false;
    ASSERT_TRUE(press(ShortcutID::activation));
    EXPECT_EQ(take(), (QStringList{"show"}));
    targets.arrived = true;

    targets.shown = false;
    ASSERT_TRUE(press(ShortcutID::previousPinboard));
    // The press before has already set shown to true, so this one covers a panel that is open.
    ASSERT_TRUE(press(ShortcutID::nextPinboard));
    EXPECT_EQ(take(), (QStringList{"pinboard -1", "show", "pinboard 1", "show"}))
        << "the pinboard keys always leave the panel shown";

    ASSERT_TRUE(press(ShortcutID::pauseCapture));
    EXPECT_TRUE(capture.paused);
    ASSERT_TRUE(press(ShortcutID::pauseCapture));
    EXPECT_FALSE(capture.paused);

    ASSERT_TRUE(press(ShortcutID::clearHistory));
    EXPECT_EQ(take(), QStringList{"clear(confirm)"});
}

TEST_F(HotKeyActionsTest, PasteStackKeyCopiesWhileThePanelIsShownOnlyAsShiftCtrlC) {
    targets.selection = {clip(1), clip(2)};
    targets.shown = true;
    ASSERT_TRUE(press(ShortcutID::pasteStack)); // the default: Shift+Command+C
    EXPECT_EQ(take(), QStringList{"copy 2"});
    EXPECT_FALSE(targets.stackActive) << "the paste stack is not touched";

    targets.selection.clear();
    ASSERT_TRUE(press(ShortcutID::pasteStack));
    EXPECT_TRUE(take().isEmpty()) << "an empty selection does nothing";

    targets.shown = false;
    // The first press finds stackActive false and begins the stack; that sets it, so the second
    // ends it.
    ASSERT_TRUE(press(ShortcutID::pasteStack));
    ASSERT_TRUE(press(ShortcutID::pasteStack));
    EXPECT_EQ(take(), (QStringList{"stack begin", "stack end"})) << "with the panel hidden it toggles the stack";

    // Any other combination always toggles, also while the panel is shown.
    ASSERT_FALSE(manager.setSpec(ShortcutSpec{8, command | shift | option, QStringLiteral("x")}, ShortcutID::pasteStack));
    // This panel state and selection would make the default keys copy, so the combination alone
    // decides here.
    targets.shown = true;
    targets.selection = {clip(1)};
    ASSERT_TRUE(press(ShortcutID::pasteStack));
    EXPECT_EQ(take(), QStringList{"stack begin"});

    ASSERT_FALSE(manager.setSpec(std::nullopt, ShortcutID::pasteStack));
    // press() has no combination to send now, so the handler is called directly. The stack is
    // still active from the press before, hence the end.
    HotKeyActions::pasteStackPressed(manager, targets);
    EXPECT_EQ(take(), QStringList{"stack end"}) << "no shortcut assigned: toggles";
}
