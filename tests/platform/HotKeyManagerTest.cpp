/*
 * Drives HotKeyManager with a fake registrar and a settings store, and checks that the manager's
 * shortcuts, the registered combinations and the stored values agree. Tests prepare the store or
 * the registrar's taken set, call start, then change shortcuts through the manager, the store or
 * the registrar's signals. A shortcut is an optional spec, where nullopt means removed, while a
 * missing stored key means the default. The Diagnostics log is shared by the whole process, so
 * some tests compare counts taken before and after.
 */
#include "platform/HotKeyManager.h"
#include "core/Diagnostics.h"
#include "core/UserDefaults.h"
#include "platform/KeyTable.h"
#include "platform/fake/FakeHotKeyRegistrar.h"
#include "support/TestApplication.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace ModifierMask;

namespace {

// Runs during static initialization, ahead of the first test. GoogleTest takes ownership of the
// environment and deletes it; the pointer exists so that the call can stand at namespace scope.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateHomeEnvironment);

// The stored names are written out instead of being asked from ShortcutIDs::defaultsKey, so a
// renamed key makes the tests that use them fail.
const QString activationKey = QStringLiteral("activationHotKey");
const QString previousKey = QStringLiteral("previousPinboardHotKey");
const QString nextKey = QStringLiteral("nextPinboardHotKey");

// Builds the stored JSON by hand, without ShortcutCoding::encode, so tests can also hold values
// that loading must reject. The display text goes in unescaped and therefore must not contain a
// quote or a backslash. It is substituted last, so a percent sequence in it is not taken for a
// placeholder.
QByteArray bare(quint32 keyCode, quint32 modifiers, const QString& display) {
    return QStringLiteral(R"({"keyCode":%1,"modifiers":%2,"display":"%3"})")
        .arg(keyCode)
        .arg(modifiers)
        .arg(display)
        .toUtf8();
}

// Dereferences the default without a check, so each shortcut passed here needs one in
// defaultTable.
FakeHotKeyRegistrar::Combination combo(ShortcutID id) {
    const auto& spec = HotKeyManager::defaultTable().at(id);
    return {spec->keyCode, spec->modifiers};
}

// GoogleTest builds a new fixture for each test, so registrations and call counts start afresh. A
// manager declared in a test body is destroyed before these members, which it needs because it
// withdraws its registrations through the registrar on destruction.
class HotKeyManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { makeTestApplication("platform_tests"); }

    // Everything the fake holds, as id -> combination.
    QHash<quint32, FakeHotKeyRegistrar::Combination> expectedDefaults() const {
        QHash<quint32, FakeHotKeyRegistrar::Combination> out;
        // One entry per shortcut, so comparing the result with the registrar's active table
        // catches an extra registration as well as a missing one.
        for (ShortcutID id : ShortcutIDs::all()) {
            out.insert(static_cast<quint32>(id), combo(id));
        }
        return out;
    }

    UserDefaults defaults;
    FakeHotKeyRegistrar registrar;
};

TEST_F(HotKeyManagerTest, NothingStoredRegistersTheDefaultsAndWritesNothing) {
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    EXPECT_EQ(registrar.active, expectedDefaults());
    EXPECT_TRUE(manager.registrationErrors().empty());
    for (ShortcutID id : ShortcutIDs::all()) {
        EXPECT_FALSE(defaults.contains(ShortcutIDs::defaultsKey(id)));
    }
    const auto activation = manager.currentSpec(ShortcutID::activation);
    ASSERT_TRUE(activation);
    // Written as literals: the comparison with expectedDefaults follows any change to the default
    // table, whereas this one fails.
    EXPECT_EQ(*activation, (ShortcutSpec{9, shift | command, QStringLiteral("Shift+Super+V")}));
    EXPECT_EQ(manager.currentSpec(ShortcutID::clearHistory)->display, QStringLiteral("Ctrl+Alt+Super+Backspace"));
}

// An old pinboard default moves only when key code, modifiers and a known display text all match.
// Key 123 with command and "Super+Left" becomes key 33 with control and command, but the same keys
// with the text "Mine" count as the user's own choice and stay.
TEST_F(HotKeyManagerTest, StoredValuesLoadAndOldPinboardDefaultsMove) {
    struct Case {
        const char* what;
        QByteArray previous;
        std::optional<ShortcutSpec> expectedPrevious;
        bool rewritten;
    };
    const ShortcutSpec movedTo{33, control | command, QStringLiteral("Ctrl+Super+[")};
    const Case cases[] = {
        {"old default as written then", bare(123, command, QStringLiteral("⌘←")), movedTo, true},
        {"old default in Linux names", bare(123, command, QStringLiteral("Super+Left")), movedTo, true},
        {"same keys, another text", bare(123, command, QStringLiteral("Mine")),
         ShortcutSpec{123, command, QStringLiteral("Mine")}, false},
        {"another modifier", bare(123, command | shift, QStringLiteral("⌘←")),
         ShortcutSpec{123, command | shift, QStringLiteral("⌘←")}, false},
        {"removed", QByteArray("{}"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserDefaults store;
        store.set(previousKey, c.previous);
        // The next shortcut holds its old default in each case, so something always moves and the
        // store is written even where the previous shortcut stays put. That is why activationKey,
        // never set here, must exist afterwards.
        store.set(nextKey, bare(124, command, QStringLiteral("⌘→")));
        FakeHotKeyRegistrar fake;
        HotKeyManager manager(store, &fake);
        manager.start();
        EXPECT_EQ(manager.currentSpec(ShortcutID::previousPinboard), c.expectedPrevious);
        EXPECT_EQ(manager.currentSpec(ShortcutID::nextPinboard),
                  (ShortcutSpec{30, control | command, QStringLiteral("Ctrl+Super+]")}));
        // The move is written back, for every shortcut.
        EXPECT_EQ(ShortcutCoding::decode(*store.dataValue(previousKey)).spec, c.expectedPrevious);
        EXPECT_TRUE(store.contains(activationKey));
        // A removed shortcut must not reach the registrar, while a moved or kept one must.
        EXPECT_EQ(fake.active.contains(static_cast<quint32>(ShortcutID::previousPinboard)),
                  c.expectedPrevious.has_value());
    }
}

TEST_F(HotKeyManagerTest, BadStoredValuesFallBackToTheDefaultAndAreLoggedOnce) {
    defaults.set(activationKey, QByteArray("not json"));
    defaults.set(previousKey, QStringLiteral("Shift+Super+V")); // a text, not data
    // Well-formed JSON with a key code that is not accepted.
    defaults.set(nextKey, bare(999, command, QStringLiteral("?")));
    // Here the rejected part is the modifiers: zero means the key would be grabbed on its own.
    defaults.set(QStringLiteral("pauseCaptureHotKey"), bare(35, 0, QStringLiteral("P")));
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    // Comparing the whole table also shows that a bad value for one shortcut leaves the others
    // alone.
    EXPECT_EQ(manager.specs(), HotKeyManager::defaultTable());
    EXPECT_EQ(registrar.active, expectedDefaults());
    // Left as they were: a bad value is not overwritten until the user assigns a shortcut.
    EXPECT_EQ(defaults.dataValue(activationKey), QByteArray("not json"));
    const QStringList lines = Diagnostics::shared().recentLines(50);
    for (const char* key : {"activationHotKey", "previousPinboardHotKey", "nextPinboardHotKey", "pauseCaptureHotKey"}) {
        EXPECT_EQ(lines.filter(QStringLiteral("Stored shortcut %1 ignored").arg(QLatin1String(key))).size(), 1) << key;
    }
}

TEST_F(HotKeyManagerTest, TwoStoredShortcutsWithOneCombinationKeepTheEarlier) {
    // This is the activation shortcut's default combination. Nothing is stored for activation, so
    // the clash is between a default and a stored value, and the shortcut that comes earlier still
    // wins even though its value is the default.
    defaults.set(nextKey, bare(9, shift | command, QStringLiteral("Shift+Super+V")));
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    EXPECT_EQ(registrar.active.value(static_cast<quint32>(ShortcutID::activation)), combo(ShortcutID::activation));
    EXPECT_FALSE(registrar.active.contains(static_cast<quint32>(ShortcutID::nextPinboard)));
    EXPECT_EQ(manager.registrationErrors(),
              (HotKeyManager::Errors{{ShortcutID::nextPinboard, "Shortcut Unavailable"}}));
}

TEST_F(HotKeyManagerTest, LaunchFailuresReachBothLogs) {
    // The combinations must be marked as taken before start, since that is when the manager asks
    // for them.
    registrar.taken.insert(combo(ShortcutID::activation));
    registrar.taken.insert(combo(ShortcutID::pasteStack));
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    const QString taken = QStringLiteral("That shortcut is taken by another app. the previous one is still active.");
    // The wording depends on the shortcut: at launch activation gets the long text, while
    // pasteStack, refused for the same reason, gets the short one. The log lines below carry the
    // same texts.
    EXPECT_EQ(manager.registrationErrors(), (HotKeyManager::Errors{{ShortcutID::activation, taken},
                                                                   {ShortcutID::pasteStack, "Shortcut Unavailable"}}));
    const QStringList lines = Diagnostics::shared().recentLines(50);
    EXPECT_EQ(lines.filter(QStringLiteral("Sorvanta hotkey activation unavailable: ") + taken).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("Sorvanta hotkey pasteStack unavailable: Shortcut Unavailable")).size(), 1);
}

// The line end-to-end tests wait for before pressing a hot key: written once the grabs are done, with how many
// held, and never when nothing is.
TEST_F(HotKeyManagerTest, StartSaysInTheLogHowManyKeysAreHeld) {
    struct Case {
        const char* name;
        QList<ShortcutID> taken;
        bool withRegistrar;
        QString line; // empty: no line at all
    };
    const QList<ShortcutID> everyOne(ShortcutIDs::all().begin(), ShortcutIDs::all().end());
    // The held count is six minus the taken ones, so two taken gives 4 of 6. With all six taken
    // the count would be zero, and then no line is written, just as without a registrar.
    const Case cases[] = {
        {"all free", {}, true, QStringLiteral("Hot keys held: 6 of 6")},
        {"two taken", {ShortcutID::activation, ShortcutID::pasteStack}, true, QStringLiteral("Hot keys held: 4 of 6")},
        {"all taken", everyOne, true, {}},
        {"no registrar", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotKeyRegistrar fake;
        for (ShortcutID id : c.taken)
            fake.taken.insert(combo(id));
        // The log is shared by every test in this program: count only what this case adds.
        const auto held = [] { return Diagnostics::shared().recentLines(200).filter("Hot keys held"); };
        const QStringList before = held();
        // Declared after the fake so that it is destroyed first in each pass, while the registrar
        // it points to still exists.
        HotKeyManager manager(defaults, c.withRegistrar ? &fake : nullptr);
        manager.start();
        const QStringList after = held();
        if (c.line.isEmpty()) {
            EXPECT_EQ(after.size(), before.size());
        } else {
            ASSERT_EQ(after.size(), before.size() + 1);
            // Only the end is compared, which leaves room for whatever the log puts in front of
            // the message.
            EXPECT_TRUE(after.last().endsWith(c.line)) << after.last().toStdString();
        }
    }
}

// setSpec works in a fixed order: compare with the manager's other shortcuts, ask the registrar,
// then store. A refusal at either of the first two stages must leave the shortcuts, the
// registrations and the store unchanged.
TEST_F(HotKeyManagerTest, SetSpecRegistersBeforeStoringAndKeepsTheOldOneOnFailure) {
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    const ShortcutSpec superB{11, command, QStringLiteral("Super+B")};

    // Taken by one of our own shortcuts: refused before anything is registered.
    const int callsBefore = registrar.registerCalls;
    EXPECT_EQ(manager.setSpec(*manager.currentSpec(ShortcutID::activation), ShortcutID::nextPinboard),
              QStringLiteral("Shortcut Unavailable"));
    // An unchanged call count proves that the clash was found in the manager's own table, without
    // asking the registrar.
    EXPECT_EQ(registrar.registerCalls, callsBefore);
    EXPECT_FALSE(defaults.contains(nextKey));
    // The display text is not compared.
    EXPECT_EQ(manager.setSpec(ShortcutSpec{9, shift | command, QStringLiteral("other")}, ShortcutID::pasteStack),
              QStringLiteral("Shortcut Unavailable"));

    // Refused by the desktop: the earlier combination stays registered and stored.
    registrar.taken.insert(FakeHotKeyRegistrar::Combination{11, command});
    EXPECT_EQ(manager.setSpec(superB, ShortcutID::activation),
              QStringLiteral("That shortcut is taken by another app. the previous one is still active."));
    // Whichever shortcut it was for, the person who pressed it learns that another program holds it.
    EXPECT_EQ(manager.setSpec(superB, ShortcutID::pasteStack),
              QStringLiteral("That shortcut is taken by another app. the previous one is still active."));
    // Both refused attempts are behind us here, so the full default set shows that neither one
    // cost a shortcut its earlier registration.
    EXPECT_EQ(registrar.active, expectedDefaults());
    EXPECT_EQ(manager.specs(), HotKeyManager::defaultTable());
    EXPECT_FALSE(defaults.contains(activationKey));
    // A refused setSpec answers through its return value and leaves no entry in
    // registrationErrors.
    EXPECT_TRUE(manager.registrationErrors().empty());

    // Accepted: registered, then every shortcut stored.
    registrar.taken.clear();
    EXPECT_EQ(manager.setSpec(superB, ShortcutID::activation), std::nullopt);
    EXPECT_EQ(registrar.active.value(static_cast<quint32>(ShortcutID::activation)),
              (FakeHotKeyRegistrar::Combination{11, command}));
    EXPECT_EQ(ShortcutCoding::decode(*defaults.dataValue(activationKey)).spec, superB);
    // This shortcut was not touched, yet its default is now stored: an accepted change writes out
    // the whole table.
    EXPECT_EQ(defaults.dataValue(nextKey),
              ShortcutCoding::encode(HotKeyManager::defaultTable().at(ShortcutID::nextPinboard)));

    // A shortcut may take its own combination again.
    EXPECT_EQ(manager.setSpec(superB, ShortcutID::activation), std::nullopt);
}

TEST_F(HotKeyManagerTest, ARemovedShortcutStaysRemovedAfterRelaunch) {
    {
        // The inner scope ends this manager before the next one starts. The store and the
        // registrar outlive it, which is what makes the second manager a relaunch.
        HotKeyManager manager(defaults, &registrar);
        manager.start();
        EXPECT_EQ(manager.setSpec(std::nullopt, ShortcutID::pauseCapture), std::nullopt);
        // A removal needs a stored value of its own. If the key were just deleted, the next start
        // would read it as never set and bring the default back.
        EXPECT_EQ(defaults.dataValue(QStringLiteral("pauseCaptureHotKey")), QByteArray("{}"));
        EXPECT_FALSE(registrar.active.contains(static_cast<quint32>(ShortcutID::pauseCapture)));
    }
    EXPECT_TRUE(registrar.active.isEmpty()); // the manager withdrew its registrations on the way out
    HotKeyManager relaunched(defaults, &registrar);
    relaunched.start();
    EXPECT_EQ(relaunched.currentSpec(ShortcutID::pauseCapture), std::nullopt);
    // Six shortcuts less the removed one.
    EXPECT_EQ(registrar.active.size(), 5);
    // Reset brings it back and stores the defaults whatever the registration answers.
    registrar.taken.insert(combo(ShortcutID::clearHistory));
    // clearHistory is refused during this reset, yet its default spec is kept and stored; the
    // refusal shows only as a registration error.
    relaunched.resetToDefaults();
    EXPECT_EQ(relaunched.specs(), HotKeyManager::defaultTable());
    EXPECT_EQ(relaunched.registrationErrors(),
              (HotKeyManager::Errors{{ShortcutID::clearHistory, "Shortcut Unavailable"}}));
    EXPECT_EQ(ShortcutCoding::decode(*defaults.dataValue(QStringLiteral("pauseCaptureHotKey"))).spec,
              HotKeyManager::defaultTable().at(ShortcutID::pauseCapture));
}

TEST_F(HotKeyManagerTest, SuspendAndResumeWithdrawAndRestoreOnce) {
    HotKeyManager manager(defaults, &registrar);
    // Called before start as well, so a resume that registered without checking for a suspend
    // would show up in the count.
    manager.resume(); // without a suspend: nothing
    EXPECT_EQ(registrar.registerCalls, 0);
    manager.start();
    // Leaves pasteStack unregistered after the reset, so five combinations are held and one error
    // is present when suspend is called.
    registrar.taken.insert(combo(ShortcutID::pasteStack));
    manager.resetToDefaults();
    ASSERT_EQ(manager.registrationErrors().size(), 1u);

    const int unregisterBefore = registrar.unregisterCalls;
    manager.suspend();
    manager.suspend();
    EXPECT_TRUE(registrar.active.isEmpty());
    EXPECT_EQ(registrar.unregisterCalls - unregisterBefore, 5); // the five that were registered, once
    // Suspending also clears the earlier pasteStack error, since nothing is meant to be registered
    // now.
    EXPECT_TRUE(manager.registrationErrors().empty());
    // The fake answers false when no registered combination matches the press.
    EXPECT_FALSE(registrar.press(9, shift | command));

    // With nothing taken any more, resume must register all six, including pasteStack, which had
    // failed before the suspend. Resuming tries the whole table again and does not merely restore
    // what was held.
    registrar.taken.clear();
    manager.resume();
    EXPECT_EQ(registrar.active, expectedDefaults());
    const int registerAfter = registrar.registerCalls;
    manager.resume();
    EXPECT_EQ(registrar.registerCalls, registerAfter);

    // A suspended manager still registers when told to change something.
    manager.suspend();
    // Changing one shortcut while suspended brings back all six registrations, not just the one
    // that changed.
    EXPECT_EQ(manager.setSpec(ShortcutSpec{11, command, "Super+B"}, ShortcutID::activation), std::nullopt);
    EXPECT_EQ(registrar.active.size(), 6);
}

TEST_F(HotKeyManagerTest, PressedShortcutRunsItsActionOnALaterTurn) {
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    QList<ShortcutID> ran;
    for (ShortcutID id : ShortcutIDs::all()) {
        // clearHistory is left without an action on purpose: its combination is registered and can
        // be pressed, but must run nothing. Six presses therefore give five entries.
        if (id != ShortcutID::clearHistory) {
            manager.setAction(id, [&ran, id] { ran.append(id); });
        }
    }
    for (ShortcutID id : ShortcutIDs::all()) {
        ASSERT_TRUE(registrar.press(combo(id).first, combo(id).second));
    }
    // The actions wait in the event queue until processEvents runs them, in the order of the
    // presses.
    EXPECT_TRUE(ran.isEmpty()); // not inside the registrar's delivery
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, (QList<ShortcutID>{ShortcutID::activation, ShortcutID::previousPinboard, ShortcutID::nextPinboard,
                                      ShortcutID::pauseCapture, ShortcutID::pasteStack}));
    // An id that is none of ours does nothing.
    Q_EMIT registrar.pressed(42);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 5);
}

// A null registrar is allowed. Clashes among the manager's own shortcuts are still refused and
// accepted changes are still stored, but with nobody to refuse a registration no errors arise.
TEST_F(HotKeyManagerTest, WithoutARegistrarShortcutsAreStillCheckedAndStored) {
    HotKeyManager manager(defaults, nullptr);
    manager.start();
    EXPECT_TRUE(manager.registrationErrors().empty());
    EXPECT_EQ(manager.setSpec(*manager.currentSpec(ShortcutID::activation), ShortcutID::pasteStack),
              QStringLiteral("Shortcut Unavailable"));
    EXPECT_EQ(manager.setSpec(ShortcutSpec{11, command, "Super+B"}, ShortcutID::pasteStack), std::nullopt);
    EXPECT_TRUE(defaults.contains(QStringLiteral("pasteStackHotKey")));
    manager.suspend();
    manager.resume(); // no handler: nothing registered, no errors
    EXPECT_TRUE(manager.registrationErrors().empty());
}

TEST_F(HotKeyManagerTest, ARegistrationLostAfterAKeyboardChangeIsReported) {
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    // The log is shared by every test in this program: count only what this one adds.
    const auto reported = [] {
        return Diagnostics::shared().recentLines(200).filter("Sorvanta hotkey nextPinboard unavailable").size();
    };
    const qsizetype before = reported();
    // No event processing follows, so the manager must handle the signal before the emit returns.
    // The loss is recorded with the short text, as for a shortcut refused at launch.
    Q_EMIT registrar.registrationLost(static_cast<quint32>(ShortcutID::nextPinboard), HotKeyRegistrar::Result::taken);
    EXPECT_EQ(manager.registrationErrors(),
              (HotKeyManager::Errors{{ShortcutID::nextPinboard, "Shortcut Unavailable"}}));
    EXPECT_EQ(reported() - before, 1);
}

// A stored shortcut changed by anything but the manager (the settings file edited by hand) is read as at start
// and registered at once; the manager's own writes are no such change.
TEST_F(HotKeyManagerTest, StoredShortcutsChangedElsewhereAreRegisteredAtOnce) {
    HotKeyManager manager(defaults, &registrar);
    manager.start();
    int told = 0;
    // Counts notifications, so that a change announced twice fails just like one not announced at
    // all.
    QObject::connect(&manager, &HotKeyManager::specsChanged, [&told] { ++told; });
    const auto id = [](ShortcutID shortcut) { return static_cast<quint32>(shortcut); };
    const FakeHotKeyRegistrar::Combination superB{11, command};
    const FakeHotKeyRegistrar::Combination superK{40, command};
    // Marked before the steps run, so the second step's combination is refused when the edit
    // arrives.
    registrar.taken.insert(superK);

    struct Step {
        const char* what;
        std::function<void()> edit;
        ShortcutID shortcut;
        std::optional<FakeHotKeyRegistrar::Combination> registered; // none: not registered
        QString error;                                              // under the row; empty: none
    };
    // The steps build on one another and must stay in order. The third undoes the refused edit of
    // the second, the fourth frees Super+B again for the setSpec call below, and the last leaves
    // next pinboard removed, which is where the later count of five comes from.
    const Step steps[] = {
        {"a free combination", [&] { defaults.set(activationKey, bare(11, command, QStringLiteral("Super+B"))); },
         ShortcutID::activation, superB, {}},
        {"one another program holds: kept and said, as at start",
         [&] { defaults.set(previousKey, bare(40, command, QStringLiteral("Super+K"))); }, ShortcutID::previousPinboard,
         std::nullopt, HotKeyManager::unavailableText()},
        {"the key taken out of the file: the default again", [&] { defaults.remove(previousKey); },
         ShortcutID::previousPinboard, combo(ShortcutID::previousPinboard), {}},
        {"a value that does not decode: the default", [&] { defaults.set(activationKey, QByteArray("{")); },
         ShortcutID::activation, combo(ShortcutID::activation), {}},
        {"removed by hand", [&] { defaults.set(nextKey, ShortcutCoding::encode(std::nullopt)); },
         ShortcutID::nextPinboard, std::nullopt, {}},
    };
    int expectedTold = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.edit();
        ++expectedTold;
        // No event loop runs between the edit and this check, so the manager has to react within
        // the store's own call.
        EXPECT_EQ(told, expectedTold);
        if (step.registered)
            EXPECT_EQ(registrar.active.value(id(step.shortcut)), *step.registered);
        else
            EXPECT_FALSE(registrar.active.contains(id(step.shortcut)));
        const auto error = manager.registrationErrors().find(step.shortcut);
        EXPECT_EQ(error == manager.registrationErrors().end() ? QString() : error->second, step.error);
    }
    EXPECT_FALSE(manager.currentSpec(ShortcutID::nextPinboard));

    // The manager's own change registers once and tells once.
    const int registersBefore = registrar.registerCalls;
    ASSERT_EQ(manager.setSpec(ShortcutSpec{11, command, QStringLiteral("Super+B")}, ShortcutID::pasteStack),
              std::nullopt);
    // setSpec writes to the same store that the manager watches. A second notification here would
    // mean it had taken its own write for an outside edit.
    EXPECT_EQ(told, expectedTold + 1);
    // One changed shortcut means that all those set are registered again: six less the removed
    // next pinboard.
    EXPECT_EQ(registrar.registerCalls - registersBefore, 5) << "one registration of the five shortcuts set";

    // While a recorder listens nothing is registered; the change waits for the resume.
    manager.suspend();
    // An outside edit differs from setSpec during a suspend: the new spec is visible at once, but
    // its registration is held back until resume.
    defaults.set(activationKey, bare(40, control | command, QStringLiteral("Ctrl+Super+K")));
    EXPECT_TRUE(registrar.active.isEmpty());
    EXPECT_EQ(manager.currentSpec(ShortcutID::activation)->keyCode, 40u);
    manager.resume();
    EXPECT_EQ(registrar.active.value(id(ShortcutID::activation)), (FakeHotKeyRegistrar::Combination{40, control | command}));
}

// The same through the file: another program writes settings.json, and the watched defaults re-read it.
TEST_F(HotKeyManagerTest, AShortcutEditedInTheSettingsFileIsGrabbed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    UserDefaults file(path);
    HotKeyManager manager(file, &registrar);
    manager.start();
    QFile edit(path);
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Data values stand in the settings file as an object whose $data member holds the bytes in
    // Base64, so the shortcut's JSON is encoded before it is wrapped.
    edit.write(QByteArray(R"({"pasteStackHotKey": {"$data": ")") +
               bare(11, command, QStringLiteral("Super+B")).toBase64() + R"("}})");
    // Closing flushes the buffered text; without it the reload could find an empty or partial
    // file.
    edit.close();
    // Reloading directly keeps the test independent of when a file change notice would arrive.
    file.reload();
    EXPECT_EQ(registrar.active.value(static_cast<quint32>(ShortcutID::pasteStack)),
              (FakeHotKeyRegistrar::Combination{11, command}));
    EXPECT_EQ(manager.currentSpec(ShortcutID::pasteStack)->display, QStringLiteral("Super+B"));
}

} // namespace
