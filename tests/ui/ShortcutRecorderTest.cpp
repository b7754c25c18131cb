#include "ui/shared/ShortcutRecorder.h"
#include "UiTestSupport.h"
#include "core/UserDefaults.h"
#include "platform/HotKeyManager.h"
#include "platform/KeyTable.h"
#include "platform/fake/FakeHotKeyRegistrar.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using namespace ModifierMask;

namespace {

TEST(ShortcutRecorderCoordinatorTest, OneListenerAtATimeWithHotKeysOffThroughout) {
    QStringList calls;
    QList<QObject*> torn;
    ShortcutRecorderCoordinator coordinator([&] { calls << "suspend"; }, [&] { calls << "resume"; },
                                            [&](QObject* m) { torn << m; });
    QObject monitorA, monitorB, monitorA2;
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();

    coordinator.start(
        a, [&] { return &monitorA; }, [&] { calls << "cancel A"; });
    EXPECT_EQ(coordinator.activeID(), a);
    EXPECT_EQ(calls, QStringList{"suspend"});

    // The same recorder again: its monitor is replaced, its cancel is not run.
    coordinator.start(
        a, [&] { return &monitorA2; }, [&] { calls << "cancel A2"; });
    EXPECT_EQ(torn, QList<QObject*>{&monitorA});

    // Another recorder: the first is cancelled, the hot keys are not switched on in between.
    coordinator.start(
        b, [&] { return &monitorB; }, [&] { calls << "cancel B"; });
    EXPECT_EQ(calls, (QStringList{"suspend", "suspend", "cancel A2", "suspend"}));
    EXPECT_EQ(torn, (QList<QObject*>{&monitorA, &monitorA2}));

    coordinator.stop(a, true); // not the listening one
    EXPECT_EQ(coordinator.activeID(), b);
    coordinator.stop(b, true);
    EXPECT_EQ(coordinator.activeID(), std::nullopt);
    EXPECT_EQ(calls.mid(4), (QStringList{"cancel B", "resume"}));
    EXPECT_EQ(torn.last(), &monitorB);

    coordinator.start(a, [] { return nullptr; }, {});
    coordinator.stop(a, false);
    EXPECT_EQ(calls.last(), "suspend"); // stopped without switching the hot keys on
}

TEST(ShortcutRecorderLabelTest, ShowsTheCombinationOrWhatToDo) {
    EXPECT_EQ(ShortcutRecorder::label(std::nullopt, false), QStringLiteral("Not Set"));
    EXPECT_EQ(ShortcutRecorder::label(ShortcutSpec{9, 768, "Shift+Super+V"}, true), QStringLiteral("Press…"));
    EXPECT_EQ(ShortcutRecorder::label(ShortcutSpec{9, 768, "Shift+Super+V"}, false), QStringLiteral("Shift+Super+V"));
    EXPECT_EQ(ShortcutRecorder::label(ShortcutSpec{49, 256, "Super+Space"}, false), QStringLiteral("Super+Space"));
}

// A window with a recorder, a second recorder, a text field and an application-wide Ctrl+K action,
// wired to a hot-key manager over the fake registrar as the application wires it.
class ShortcutRecorderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { uiTestApplication(); }

    void SetUp() override {
        manager.start();
        manager.setAction(ShortcutID::activation, [this] { ++activations; });
        auto* layout = new QVBoxLayout(&window);
        first = new ShortcutRecorder(coordinator, &window);
        second = new ShortcutRecorder(coordinator, &window);
        field = new QLineEdit(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addWidget(field);
        first->setSpec(manager.currentSpec(ShortcutID::activation));
        first->setOnChange([this](const std::optional<ShortcutSpec>& s) { firstChanges.append(s); });
        second->setOnChange([this](const std::optional<ShortcutSpec>& s) { secondChanges.append(s); });
        auto* action = new QAction(&window);
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
        action->setShortcutContext(Qt::ApplicationShortcut);
        QObject::connect(action, &QAction::triggered, [this] { ++actionRuns; });
        window.addAction(action);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    bool hotKeysOn() const { return registrar.active.size() == 6; }
    bool pressActivation() {
        const bool delivered = registrar.press(KeyTable::Code::v, shift | command);
        QCoreApplication::processEvents();
        return delivered;
    }

    UserDefaults defaults;
    FakeHotKeyRegistrar registrar;
    HotKeyManager manager{defaults, &registrar};
    ShortcutRecorderCoordinator coordinator{[this] { manager.suspend(); }, [this] { manager.resume(); }};
    QWidget window;
    ShortcutRecorder* first = nullptr;
    ShortcutRecorder* second = nullptr;
    QLineEdit* field = nullptr;
    QList<std::optional<ShortcutSpec>> firstChanges;
    QList<std::optional<ShortcutSpec>> secondChanges;
    int activations = 0;
    int actionRuns = 0;
};

TEST_F(ShortcutRecorderTest, PressingTheActivationShortcutRecordsItAndTheHotKeysReturn) {
    ASSERT_TRUE(hotKeysOn());
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(first->isRecording());
    EXPECT_EQ(first->text(), QStringLiteral("Press…"));
    EXPECT_TRUE(registrar.active.isEmpty());
    EXPECT_FALSE(pressActivation()); // the desktop no longer sends it to us

    // Keys that make no shortcut are swallowed and recording goes on.
    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Meta, Qt::MetaModifier);
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier); // the window's action does not run either
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(actionRuns, 0);
    // Ctrl+K is a shortcut of its own, so it was recorded.
    ASSERT_EQ(firstChanges.size(), 1);
    EXPECT_EQ(firstChanges[0], (ShortcutSpec{40, control, "Ctrl+K"}));
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(hotKeysOn());

    // Once more, with the activation shortcut itself.
    QTest::mouseClick(first, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_V, Qt::ShiftModifier | Qt::MetaModifier);
    ASSERT_EQ(firstChanges.size(), 2);
    EXPECT_EQ(firstChanges[1], manager.currentSpec(ShortcutID::activation));
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(hotKeysOn());
    EXPECT_TRUE(pressActivation());
    EXPECT_EQ(activations, 1);

    // Not recording: keys reach their targets again.
    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    EXPECT_EQ(actionRuns, 1);
}

TEST_F(ShortcutRecorderTest, EscapeCancelsDeleteClearsAndOtherModifiersRecordTheKey) {
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool changes;
        std::optional<ShortcutSpec> result;
    };
    const Case cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false, std::nullopt},
        {"Super+Escape still cancels", Qt::Key_Escape, Qt::MetaModifier, false, std::nullopt},
        {"Backspace clears", Qt::Key_Backspace, Qt::NoModifier, true, std::nullopt},
        {"Shift+Backspace clears", Qt::Key_Backspace, Qt::ShiftModifier, true, std::nullopt},
        {"Delete clears", Qt::Key_Delete, Qt::NoModifier, true, std::nullopt},
        {"Super+Backspace records", Qt::Key_Backspace, Qt::MetaModifier, true,
         ShortcutSpec{51, command, "Super+Backspace"}},
        {"Alt+Delete records", Qt::Key_Delete, Qt::AltModifier, true, ShortcutSpec{117, option, "Alt+Del"}},
        {"Shift+1 records the 1 key", Qt::Key_Exclam, Qt::ShiftModifier | Qt::MetaModifier, true,
         ShortcutSpec{18, shift | command, "Shift+Super+1"}},
        {"Super+Space", Qt::Key_Space, Qt::MetaModifier, true, ShortcutSpec{49, command, "Super+Space"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        firstChanges.clear();
        QTest::mouseClick(first, Qt::LeftButton);
        ASSERT_TRUE(first->isRecording());
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_FALSE(first->isRecording());
        EXPECT_TRUE(hotKeysOn());
        EXPECT_EQ(firstChanges.size(), c.changes ? 1 : 0);
        if (c.changes && !firstChanges.isEmpty()) {
            EXPECT_EQ(firstChanges[0], c.result);
        }
        EXPECT_TRUE(field->text().isEmpty());
    }
    // The recorder shows what its owner gives it, not what it recorded.
    EXPECT_EQ(first->text(), QStringLiteral("Shift+Super+V"));
}

TEST_F(ShortcutRecorderTest, ASecondRecorderTakesOverWithTheHotKeysStillOff) {
    QTest::mouseClick(first, Qt::LeftButton);
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(second->isRecording());
    EXPECT_TRUE(registrar.active.isEmpty());
    QTest::keyClick(field, Qt::Key_B, Qt::MetaModifier);
    EXPECT_TRUE(firstChanges.isEmpty());
    ASSERT_EQ(secondChanges.size(), 1);
    EXPECT_EQ(secondChanges[0], (ShortcutSpec{11, command, "Super+B"}));
    EXPECT_TRUE(hotKeysOn());

    // A click on the listening recorder stops it.
    QTest::mouseClick(second, Qt::LeftButton);
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(second->isRecording());
    EXPECT_TRUE(hotKeysOn());
    second->cancelRecording(); // not recording: nothing
    EXPECT_TRUE(hotKeysOn());
}

// The keyboard is held only while the recorder's window is the active one: keys typed in another window
// are that window's, and recording goes on until the recorder's window is back and hears a combination.
TEST_F(ShortcutRecorderTest, KeysTypedInAnotherActiveWindowAreNeitherSwallowedNorRecorded) {
    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    // Started while another window is active (the accessibility action): the keyboard is not taken yet.
    QTest::mouseClick(first, Qt::LeftButton);
    ASSERT_TRUE(first->isRecording());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QWidget::keyboardGrabber(), first);

    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    QTest::keyClick(otherField, Qt::Key_A);
    QTest::keyClick(otherField, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(otherField->text(), QStringLiteral("ak")); // a field takes Ctrl+Alt for AltGr
    EXPECT_TRUE(firstChanges.isEmpty());
    EXPECT_TRUE(first->isRecording());
    EXPECT_TRUE(registrar.active.isEmpty());

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QWidget::keyboardGrabber(), first);
    QTest::keyClick(field, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_EQ(firstChanges.size(), 1);
    EXPECT_EQ(firstChanges[0], (ShortcutSpec{38, control | option, "Ctrl+Alt+J"}));
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(hotKeysOn());
}

TEST_F(ShortcutRecorderTest, ARecorderThatLeavesTheScreenSwitchesTheHotKeysBackOn) {
    QTest::mouseClick(first, Qt::LeftButton);
    first->hide();
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(hotKeysOn());

    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_TRUE(registrar.active.isEmpty());
    delete second;
    second = nullptr;
    EXPECT_TRUE(hotKeysOn());
    EXPECT_EQ(coordinator.activeID(), std::nullopt);
    // Its key monitor is gone with it.
    QCoreApplication::processEvents();
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), QStringLiteral("a"));
}

} // namespace
