// The Shortcuts pane: what the recorders report reaches the hot-key manager, refusals and registration
// errors show where they belong, clearing Show Clipboard brings the tray item back, and the two paste
// modifiers never share a key.
#include "../../UiTestSupport.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "platform/HotKeyManager.h"
#include "platform/KeyTable.h"
#include "platform/fake/FakeHotKeyRegistrar.h"
#include "ui/settings/panes/ShortcutsPane.h"
#include "ui/shared/ShortcutRecorder.h"
#include "ui/shared/ShortcutRecorderCoordinator.h"

#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using ModifierPickers::Pair;
using ModifierPickers::Picker;

// Virtual key codes of the letters used below.
constexpr quint32 keyC = 8;
// With Control and Command, J serves as a combination that is free and K as one the tests put into
// the registrar's taken set.
constexpr quint32 keyJ = 38;
constexpr quint32 keyK = 40;

// A Pair holds quick paste's key first and plain text's second. The chosen key goes to the
// reporting picker, and if the other one held it, that one gets the reporter's old key: {command,
// shift} with quick paste choosing shift gives {shift, command}. When both already held the chosen
// key there is no different old key to pass on, so the other picker falls to command, or to shift
// if command is the shared key.
TEST(ModifierPickers, ChoosingTheOtherPickersKeySwapsThem) {
    struct Case {
        const char* what;
        Picker picker;
        const char* value;
        Pair stored;
        Pair expected;
    };
    const QString command = QStringLiteral("command"), shift = QStringLiteral("shift"),
                  option = QStringLiteral("option"), control = QStringLiteral("control");
    const Case cases[] = {
        {"quick paste takes plain text's key: they swap", Picker::quickPaste, "shift", {command, shift},
         {shift, command}},
        {"plain text takes quick paste's key: they swap", Picker::plainText, "command", {command, shift},
         {shift, command}},
        {"a free key changes one picker only", Picker::quickPaste, "option", {command, shift}, {option, shift}},
        {"both shift, quick paste reports shift: plain text becomes command", Picker::quickPaste, "shift",
         {shift, shift}, {shift, command}},
        {"both shift, plain text reports shift: quick paste becomes command", Picker::plainText, "shift",
         {shift, shift}, {command, shift}},
        {"both command, quick paste reports command: plain text becomes shift", Picker::quickPaste, "command",
         {command, command}, {command, shift}},
        {"both command, plain text reports command: quick paste becomes shift", Picker::plainText, "command",
         {command, command}, {shift, command}},
        {"both control, plain text reports control: quick paste becomes command", Picker::plainText, "control",
         {control, control}, {command, control}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModifierPickers::choose(c.picker, QString::fromLatin1(c.value), c.stored), c.expected) << c.what;
}

// The manager uses the defaults and the registrar, and the recorder callbacks reach the manager,
// so the members are declared in that order and destroyed in reverse. The panes are owned by the
// test bodies and go before all of them.
class ShortcutsPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        uiTestApplication();
        // The manager is started before any pane exists, because a pane's rows begin as copies of
        // the manager's table.
        hotKeys.start();
    }
    // Panes are built on request and not in SetUp, so a test can first change the defaults or the
    // registrar and see how a pane opens on that state.
    std::unique_ptr<ShortcutsPane> makePane() {
        return std::make_unique<ShortcutsPane>(ShortcutsPane::Parts{&hotKeys, &recorders, &defaults});
    }
    // The display text is derived from the key and modifiers, so a test can compare it with what a
    // row's recorder shows.
    static ShortcutSpec spec(quint32 keyCode, quint32 modifiers) {
        return {keyCode, modifiers, ShortcutText::display(keyCode, modifiers)};
    }

    UserDefaults defaults;
    FakeHotKeyRegistrar registrar;
    HotKeyManager hotKeys{defaults, &registrar};
    ShortcutRecorderCoordinator recorders{[this] { hotKeys.suspend(); }, [this] { hotKeys.resume(); }};
};

// Calls recorded() directly in place of real key presses. Two refusals are told apart by their
// text: a combination held by another row gives unavailableText(), and one the registrar turns
// down gives takenText().
TEST_F(ShortcutsPaneTest, RefusalsKeepTheRowAndShowTheManagersText) {
    auto pane = makePane();
    // Both are copies taken before any change, so the later comparisons are against the starting
    // state and not against whatever the manager holds by then.
    const std::optional<ShortcutSpec> showClipboard = hotKeys.currentSpec(ShortcutID::activation);
    const std::optional<ShortcutSpec> previous = hotKeys.currentSpec(ShortcutID::previousPinboard);
    ASSERT_TRUE(showClipboard && previous);
    EXPECT_EQ(pane->shownSpec(ShortcutID::activation), showClipboard) << "rows start as the manager's table";

    // Another of the six already holds it.
    pane->recorded(ShortcutID::previousPinboard, showClipboard);
    EXPECT_EQ(pane->errorText(), HotKeyManager::unavailableText());
    EXPECT_EQ(pane->shownSpec(ShortcutID::previousPinboard), previous);
    EXPECT_EQ(hotKeys.currentSpec(ShortcutID::previousPinboard), previous);
    EXPECT_EQ(hotKeys.currentSpec(ShortcutID::activation), showClipboard);

    // Another program grabbed it: the manager's own text, the old shortcut kept and still registered.
    const ShortcutSpec grabbed = spec(keyK, ModifierMask::control | ModifierMask::command);
    // Any later attempt to register this key and modifier pair fails in the fake, as if another
    // program owned it.
    registrar.taken.insert({grabbed.keyCode, grabbed.modifiers});
    pane->recorded(ShortcutID::activation, grabbed);
    EXPECT_EQ(pane->errorText(), HotKeyManager::takenText());
    EXPECT_EQ(pane->shownSpec(ShortcutID::activation), showClipboard);
    EXPECT_EQ(hotKeys.currentSpec(ShortcutID::activation), showClipboard);
    // The manager's table alone would not show a lost shortcut. The registrar's active set tells
    // whether the old combination still works after the failed change.
    EXPECT_TRUE(registrar.active.values().contains(
        FakeHotKeyRegistrar::Combination{showClipboard->keyCode, showClipboard->modifiers}))
        << "the earlier shortcut is registered again";
    // Any row says so, not only Show Clipboard's.
    const std::optional<ShortcutSpec> stack = hotKeys.currentSpec(ShortcutID::pasteStack);
    // The same combination can be tried again: Show Clipboard was refused it, so no row holds it
    // and the answer is again the registrar's refusal, not the one for a combination used by
    // another row.
    pane->recorded(ShortcutID::pasteStack, grabbed);
    EXPECT_EQ(pane->errorText(), HotKeyManager::takenText());
    EXPECT_EQ(pane->shownSpec(ShortcutID::pasteStack), stack);

    // A change that goes through clears the line and is kept.
    const ShortcutSpec free = spec(keyJ, ModifierMask::control | ModifierMask::command);
    pane->recorded(ShortcutID::previousPinboard, free);
    // The text of the refusal just before is still showing when this change is made, so an empty
    // line proves that success clears it.
    EXPECT_TRUE(pane->errorText().isEmpty());
    EXPECT_EQ(pane->shownSpec(ShortcutID::previousPinboard), std::optional(free));
    EXPECT_EQ(hotKeys.currentSpec(ShortcutID::previousPinboard), std::optional(free));
    EXPECT_TRUE(registrar.active.values().contains(FakeHotKeyRegistrar::Combination{free.keyCode, free.modifiers}));
}

TEST_F(ShortcutsPaneTest, RegistrationErrorsShowUnderTheirRowsUntilResolved) {
    // Taken before the pane opens: the start-up registration failed for it.
    const std::optional<ShortcutSpec> stack = hotKeys.currentSpec(ShortcutID::pasteStack);
    // The start in SetUp has already registered this combination, so marking it as taken changes
    // nothing yet. The reset registers the table again and so produces the failure before the pane
    // is built.
    registrar.taken.insert({stack->keyCode, stack->modifiers});
    hotKeys.resetToDefaults();
    auto pane = makePane();
    // The conflict text belongs to one row and describes its registration, whereas errorText() is
    // the pane's single line for a refused change. Here only the Paste Stack row may have one.
    EXPECT_FALSE(pane->conflictText(ShortcutID::pasteStack).isEmpty());
    EXPECT_TRUE(pane->conflictText(ShortcutID::activation).isEmpty());

    pane->recorded(ShortcutID::pasteStack, spec(keyC, ModifierMask::control | ModifierMask::command));
    EXPECT_TRUE(pane->conflictText(ShortcutID::pasteStack).isEmpty()) << "its new combination registered";
}

// A shortcut changed in the settings file (by hand, while the pane is open) shows in its row at once, with the
// registration's answer under it.
TEST_F(ShortcutsPaneTest, RowsFollowShortcutsChangedInTheSettingsFile) {
    // Built before the writes, so the changes have to reach the rows through observation and not
    // through the first fill.
    auto pane = makePane();
    const ShortcutSpec free = spec(keyJ, ModifierMask::control | ModifierMask::command);
    const ShortcutSpec held = spec(keyK, ModifierMask::control | ModifierMask::command);
    // Has to come before the write further down, because the registration's answer is checked as
    // soon as that write returns.
    registrar.taken.insert({held.keyCode, held.modifiers});

    // The write skips recorded() and uses the manager's own key and encoding, so the value is read
    // just as a stored shortcut would be.
    defaults.set(ShortcutIDs::defaultsKey(ShortcutID::previousPinboard), ShortcutCoding::encode(free));
    EXPECT_EQ(pane->shownSpec(ShortcutID::previousPinboard), std::optional(free));
    EXPECT_TRUE(pane->conflictText(ShortcutID::previousPinboard).isEmpty());
    EXPECT_EQ(ShortcutRecorder::label(pane->shownSpec(ShortcutID::previousPinboard), false), free.display);
    // The recorder's own text is checked too, since the pane could know the new shortcut while the
    // widget still drew the old one.
    EXPECT_EQ(pane->recorder(ShortcutID::previousPinboard)->text(), free.display);

    defaults.set(ShortcutIDs::defaultsKey(ShortcutID::nextPinboard), ShortcutCoding::encode(held));
    // Unlike a refusal in recorded(), a stored combination that cannot be registered is not rolled
    // back. The row shows what the file says and carries the conflict under it.
    EXPECT_EQ(pane->shownSpec(ShortcutID::nextPinboard), std::optional(held));
    EXPECT_EQ(pane->conflictText(ShortcutID::nextPinboard), HotKeyManager::unavailableText());

    // Removing the key is not the same as clearing the shortcut: with nothing stored the row goes
    // back to its default, while recording nothing leaves the row empty.
    defaults.remove(ShortcutIDs::defaultsKey(ShortcutID::nextPinboard));
    EXPECT_EQ(pane->shownSpec(ShortcutID::nextPinboard), HotKeyManager::defaultTable().at(ShortcutID::nextPinboard));
    EXPECT_TRUE(pane->conflictText(ShortcutID::nextPinboard).isEmpty());
}

TEST_F(ShortcutsPaneTest, ClearingShowClipboardShowsTheTrayItemOnce) {
    auto pane = makePane();
    // Set to false first so that there is something to bring back, and before the observer is
    // attached so that this write is not counted.
    defaults.set(Settings::Keys::showInMenuBar, false);
    int writes = 0;
    // The observer is tied to this object. It is declared after the counter and so destroyed
    // before it, which keeps the captured reference valid for as long as the observer can run.
    QObject context;
    Settings::observe(defaults, Settings::Keys::showInMenuBar, &context, [&] { ++writes; });

    pane->recorded(ShortcutID::pasteStack, std::nullopt);
    EXPECT_EQ(writes, 0) << "clearing another shortcut leaves the tray item alone";
    EXPECT_FALSE(hotKeys.currentSpec(ShortcutID::pasteStack));

    pane->recorded(ShortcutID::activation, std::nullopt);
    // One notification, not merely a final value of true: the pane must not write the setting
    // again when it hears of its own change.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(defaults.boolValue(Settings::Keys::showInMenuBar), std::optional(true));
    EXPECT_FALSE(pane->shownSpec(ShortcutID::activation));
    EXPECT_EQ(ShortcutRecorder::label(pane->shownSpec(ShortcutID::activation), false),
              ShortcutRecorder::label(std::nullopt, false));
}

TEST_F(ShortcutsPaneTest, ResetRestoresTheDefaultsAndKeepsTheModifiers) {
    defaults.set(Settings::Keys::quickPasteModifier, QStringLiteral("option"));
    auto pane = makePane();
    // Two things are disturbed before the reset: one row is emptied, and the next line asks for a
    // combination Paste Stack holds, which leaves an error showing. The reset has to undo the
    // first and clear the second.
    pane->recorded(ShortcutID::activation, std::nullopt);
    pane->recorded(ShortcutID::nextPinboard, hotKeys.currentSpec(ShortcutID::pasteStack)); // refused
    ASSERT_FALSE(pane->errorText().isEmpty());

    pane->resetShortcuts();
    // The pane and the manager are compared with the default table separately, so rows that were
    // redrawn without the manager changing, or the reverse, would be caught.
    for (ShortcutID id : ShortcutIDs::all()) {
        EXPECT_EQ(pane->shownSpec(id), HotKeyManager::defaultTable().at(id)) << ShortcutIDs::caseName(id).toStdString();
        EXPECT_EQ(hotKeys.currentSpec(id), HotKeyManager::defaultTable().at(id));
    }
    EXPECT_TRUE(pane->errorText().isEmpty());
    EXPECT_EQ(defaults.stringValue(Settings::Keys::quickPasteModifier), std::optional(QStringLiteral("option")));
}

TEST_F(ShortcutsPaneTest, PickersShowTheStoredKeyWriteTheSwapAndFollowTheFile) {
    // A number where a modifier's name belongs: no selection, the fallback is what pastes obey.
    defaults.set(Settings::Keys::quickPasteModifier, qint64(3));
    auto pane = makePane();
    QComboBox* quick = pane->picker(Picker::quickPaste);
    QComboBox* plain = pane->picker(Picker::plainText);
    // An index of -1 means that no entry is selected, so the picker does not claim a key the file
    // does not name.
    EXPECT_EQ(quick->currentIndex(), -1);
    EXPECT_EQ(plain->currentData().toString(), QStringLiteral("shift")) << "absent: its fallback";
    // Read as a raw object, because a typed read as a string could not show that the number is
    // still stored.
    EXPECT_EQ(defaults.object(Settings::Keys::quickPasteModifier), QVariant(qint64(3))) << "not rewritten by showing";

    // The user picks Shift for quick paste, as the menu reports it.
    Q_EMIT quick->activated(quick->findData(QStringLiteral("shift")));
    // The emitted signal does not move the selection; it only reports the choice, as Qt does when
    // a user picks an entry. The stored pair reads as {command, shift}, both from fallbacks, so
    // choosing shift for quick paste gives {shift, command}, and both keys are written.
    EXPECT_EQ(defaults.stringValue(Settings::Keys::quickPasteModifier), std::optional(QStringLiteral("shift")));
    EXPECT_EQ(defaults.stringValue(Settings::Keys::plainTextModifier), std::optional(QStringLiteral("command")))
        << "plain text moves off the key (the unreadable old value falls back to command)";
    EXPECT_EQ(plain->currentData().toString(), QStringLiteral("command"));

    // An edit of the settings file shows at once.
    defaults.set(Settings::Keys::plainTextModifier, QStringLiteral("control"));
    EXPECT_EQ(plain->currentData().toString(), QStringLiteral("control"));
    // A string, but not one the picker offers, so it ends like the number above: no entry is
    // selected, and the previous one, control, does not stay.
    defaults.set(Settings::Keys::plainTextModifier, QStringLiteral("hyper"));
    EXPECT_EQ(plain->currentIndex(), -1);
}

} // namespace
