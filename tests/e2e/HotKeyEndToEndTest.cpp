// Global hot keys on a private X server: the X11 registrar's grabs, a combination another client
// holds, a changed keyboard mapping, and the real program answering Shift+Super+V.
// Waits poll with generous time-outs; nothing here measures time.
#include "EndToEndSupport.h"
#include "OtherClient.h"
#include "platform/KeyTable.h"
#include "platform/x11/X11HotKeyRegistrar.h"
#include "platform/x11/XcbConnection.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <X11/keysym.h>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb_keysyms.h>

namespace {

using EndToEnd::waitUntil;
using EndToEnd::xdotool;
using namespace ModifierMask;

constexpr uint16_t superMask = XCB_MOD_MASK_4; // Xvfb's keymap puts Super on Mod4, Alt on Mod1, Num Lock on Mod2
constexpr uint16_t numLockMask = XCB_MOD_MASK_2;

const QString takenLine = QStringLiteral(
    "Sorvanta hotkey activation unavailable: That shortcut is taken by another app. the previous one is still active.");
const QString pressedLine = QStringLiteral("Hot key pressed: activation");

TEST(X11HotKeyRegistrarTest, GrabsEveryLockStateAndReleasesOnUnregister) {
    X11HotKeyRegistrar registrar;
    ASSERT_TRUE(registrar.isValid());
    QSignalSpy pressed(&registrar, &HotKeyRegistrar::pressed);
    ASSERT_EQ(registrar.registerHotKey(7, KeyTable::Code::v, command), HotKeyRegistrar::Result::registered);

    EndToEnd::OtherClient other;
    const xcb_keycode_t v = other.keycode(XK_v);
    for (uint16_t lock :
         {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), numLockMask, uint16_t(numLockMask | XCB_MOD_MASK_LOCK)}) {
        EXPECT_TRUE(other.heldByAnother(v, superMask | lock)) << "lock state " << lock;
    }

    ASSERT_TRUE(xdotool({"key", "super+v"}));
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 1; }));
    EXPECT_EQ(pressed.at(0).at(0).toUInt(), 7u);
    // Num Lock and Caps Lock on: still ours.
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
    ASSERT_TRUE(xdotool({"key", "super+v"}));
    ASSERT_TRUE(waitUntil([&] { return pressed.size() == 2; }));
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
    // Other modifiers are another combination.
    ASSERT_TRUE(xdotool({"key", "shift+super+v"}));
    QCoreApplication::processEvents();

    registrar.unregisterHotKey(7);
    EXPECT_FALSE(other.heldByAnother(v, superMask));
    EXPECT_FALSE(other.heldByAnother(v, superMask | numLockMask));
    EXPECT_EQ(pressed.size(), 2);
}

TEST(X11HotKeyRegistrarTest, ACombinationAnotherClientHoldsIsTakenAndLeavesNoGrabBehind) {
    EndToEnd::OtherClient other;
    const xcb_keycode_t p = other.keycode(XK_p);
    const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | superMask;
    // The other program holds only the Num Lock variant.
    ASSERT_TRUE(other.grab(p, mods | numLockMask));

    X11HotKeyRegistrar registrar;
    EXPECT_EQ(registrar.registerHotKey(4, 35, control | option | command), HotKeyRegistrar::Result::taken);
    EXPECT_FALSE(other.heldByAnother(p, mods)); // our plain grab was given back
    // A key the keyboard does not have.
    EXPECT_EQ(registrar.registerHotKey(5, 90, command), HotKeyRegistrar::Result::unavailable); // F20
    other.ungrab(p, mods | numLockMask);
    EXPECT_EQ(registrar.registerHotKey(4, 35, control | option | command), HotKeyRegistrar::Result::registered);
}

TEST(X11HotKeyRegistrarTest, KeysAreGrabbedAgainAfterTheKeyboardMappingChanges) {
    EndToEnd::OtherClient other;
    const xcb_keycode_t oldV = other.keycode(XK_v);
    const xcb_keycode_t newV = other.unusedKeycode();
    ASSERT_NE(newV, 0);

    X11HotKeyRegistrar registrar;
    QSignalSpy pressed(&registrar, &HotKeyRegistrar::pressed);
    ASSERT_EQ(registrar.registerHotKey(1, KeyTable::Code::v, command), HotKeyRegistrar::Result::registered);

    // V moves to another key.
    other.map(newV, XK_v, XK_V);
    other.map(oldV, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return other.heldByAnother(newV, superMask); }));
    EXPECT_FALSE(other.heldByAnother(oldV, superMask));
    ASSERT_TRUE(xdotool({"key", "super+v"}));
    EXPECT_TRUE(waitUntil([&] { return pressed.size() == 1; }));

    other.map(oldV, XK_v, XK_V);
    other.map(newV, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return other.heldByAnother(oldV, superMask); }));
}

TEST(X11HotKeyRegistrarTest, AKeyboardChangeThatMovesNoKeyOfOursNeverLetsGoOfTheGrabs) {
    // The server sends such notices whenever another keyboard starts typing (xdotool's is one): a key pressed
    // while the grab was let go and taken again would reach the focused window instead. Another client tries
    // all the while to take the combination, which it gets only in such a gap.
    EndToEnd::OtherClient other;
    const xcb_keycode_t v = other.keycode(XK_v);
    const xcb_keycode_t spare = other.unusedKeycode();
    X11HotKeyRegistrar registrar;
    QSignalSpy lost(&registrar, &HotKeyRegistrar::registrationLost);
    ASSERT_EQ(registrar.registerHotKey(1, KeyTable::Code::v, command), HotKeyRegistrar::Result::registered);

    std::atomic<bool> stop = false;
    std::atomic<int> taken = 0;
    std::thread thief([&] {
        EndToEnd::OtherClient client;
        while (!stop) {
            if (client.grab(v, superMask)) {
                ++taken;
                client.ungrab(v, superMask);
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        other.map(spare, i % 2 ? XK_F13 : XK_F14, 0);
        const QDeadlineTimer settle(50);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    stop = true;
    thief.join();
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(lost.size(), 0);
    EXPECT_TRUE(other.heldByAnother(v, superMask));
}

// The real program.
class HotKeyProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataHome = root.filePath(QStringLiteral("data"));
        const QString runtimeDir = EndToEnd::privateFolder(root.filePath(QStringLiteral("runtime")));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    void TearDown() override {
        if (app) {
            app->terminate();
            if (!app->waitForFinished(10'000)) {
                app->kill();
                app->waitForFinished(5000);
            }
        }
    }
    bool startProgram() {
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(env);
        app->start(QStringLiteral(SORVANTA_BIN), {});
        return app->waitForStarted(10'000);
    }
    int logCount(const QString& line) const { return EndToEnd::logText(dataHome).count(line); }

    QTemporaryDir root;
    QString dataHome;
    QProcessEnvironment env;
    std::unique_ptr<QProcess> app;
};

TEST_F(HotKeyProgramTest, ShiftSuperVRunsTheActivationAction) {
    ASSERT_TRUE(startProgram());
    EndToEnd::OtherClient other;
    const xcb_keycode_t v = other.keycode(XK_v);
    const uint16_t mods = XCB_MOD_MASK_SHIFT | superMask;
    // Once the log says the keys are held, they are: a press from then on reaches the program.
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("Hot keys held: 6 of 6")) == 1; }))
        << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(other.heldByAnother(v, mods));

    ASSERT_TRUE(xdotool({"key", "shift+super+v"}));
    ASSERT_TRUE(waitUntil([&] { return logCount(pressedLine) == 1; })) << qPrintable(EndToEnd::logText(dataHome));
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    ASSERT_TRUE(xdotool({"key", "shift+super+v"}));
    EXPECT_TRUE(waitUntil([&] { return logCount(pressedLine) == 2; }));
    ASSERT_TRUE(xdotool({"key", "Num_Lock"}));
    EXPECT_EQ(logCount(takenLine), 0);
}

TEST_F(HotKeyProgramTest, ACombinationAnotherClientHoldsIsReportedTaken) {
    EndToEnd::OtherClient other;
    const xcb_keycode_t v = other.keycode(XK_v);
    const uint16_t mods = XCB_MOD_MASK_SHIFT | superMask;
    ASSERT_TRUE(other.grab(v, mods));

    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitUntil([&] { return logCount(takenLine) == 1; })) << qPrintable(EndToEnd::logText(dataHome));
    EXPECT_EQ(logCount(QStringLiteral("Hot keys held: 5 of 6")), 1) << qPrintable(EndToEnd::logText(dataHome));
    // The system log (standard error) has it too.
    EXPECT_TRUE(waitUntil([&] { return QString::fromUtf8(app->readAllStandardError()).contains(takenLine); }));
    // The key press goes to the client that holds it.
    ASSERT_TRUE(xdotool({"key", "shift+super+v"}));
    QCoreApplication::processEvents();
    other.ungrab(v, mods);
    EXPECT_EQ(logCount(pressedLine), 0);
}

} // namespace

int main(int argc, char** argv) {
    return EndToEnd::runTests(argc, argv);
}
