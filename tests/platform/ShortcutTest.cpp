/*
 * Follows a shortcut from a key press through its display text to its stored JSON, and checks the
 * modifier choices kept in the user defaults. A press becomes a spec of key code, modifier mask
 * and text; encoding that spec and decoding it again must give the same spec. Decoding also guards
 * against bad stored values, applying the same demands on key and modifiers as a fresh press. The
 * shortcut texts name keys as global hot keys do, with command as Super, while the modifier
 * choices use the names for windows, with command as Ctrl.
 */
#include "platform/Shortcut.h"
#include "core/UserDefaults.h"
#include "platform/KeyTable.h"
#include "platform/ModifierChoice.h"

#include <gtest/gtest.h>

using namespace ModifierMask;

TEST(ShortcutTextTest, ModifiersInLinuxOrderThenTheKeyName) {
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        const char* display;
    };
    // "Num+" belongs to the name of the key, not to the modifiers, so code 83 with control reads
    // Ctrl+Num+1. A mask of 0 adds no prefix, which leaves plain Esc for code 53.
    const Case cases[] = {
        {9, shift | command, "Shift+Super+V"},
        {35, command | option | control, "Ctrl+Alt+Super+P"}, // the order of the bits does not matter
        {49, command, "Super+Space"},
        {123, shift | command, "Shift+Super+Left"},
        {51, control | option | command, "Ctrl+Alt+Super+Backspace"},
        {33, control | command, "Ctrl+Super+["},
        {42, option, "Alt+\\"},
        {96, shift, "Shift+F5"},
        {83, control, "Ctrl+Num+1"},
        {53, 0, "Esc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(ShortcutText::display(c.keyCode, c.modifiers), QString::fromUtf8(c.display));
    }
    // A key the table has no name for shows its text upper-cased.
    EXPECT_EQ(ShortcutText::display(KeyPress{std::nullopt, command, QStringLiteral("ä")}), QStringLiteral("Super+Ä"));
}

// Three things are needed: a code the table knows, a key that is not itself a modifier, and at
// least one modifier bit left once stray bits are dropped.
TEST(ShortcutTextTest, KeyPressMakesAShortcutOnlyWithAModifierAndARealKey) {
    struct Case {
        const char* what;
        KeyPress press;
        std::optional<ShortcutSpec> expected;
    };
    // Code 0 is a real key, the one for A, so a missing code is nullopt and must not be tested for
    // as zero. Codes 55, 56 and 62 are modifier keys and are refused although the mask is not
    // empty.
    const Case cases[] = {
        {"Shift+Super+V", {9, shift | command, "v"}, ShortcutSpec{9, shift | command, "Shift+Super+V"}},
        {"lower-case letter shows upper-case", {40, command, "k"}, ShortcutSpec{40, command, "Super+K"}},
        {"Shift with a plain key", {0, shift, "A"}, ShortcutSpec{0, shift, "Shift+A"}},
        {"Super alone", {55, command, ""}, std::nullopt},
        {"Shift alone", {56, shift, ""}, std::nullopt},
        {"right Ctrl alone", {62, control, ""}, std::nullopt},
        {"no modifier", {9, 0, "v"}, std::nullopt},
        {"unknown key", {std::nullopt, command, "ä"}, std::nullopt},
        {"code the table lacks", {10, command, "§"}, std::nullopt},
        {"bits that are no modifier are dropped", {9, command | 1, "v"}, ShortcutSpec{9, command, "Super+V"}},
        {"only bits that are no modifier", {9, 1, "v"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The display text is part of the comparison, so a press with the text "k" has to come out
        // as Super+K.
        EXPECT_EQ(shortcutFromKeyPress(c.press), c.expected);
    }
}

// Decoding has three outcomes: valid with a spec, valid without one, which means that no shortcut
// is set, and invalid, where the caller is to use its default. Merging the last two would bring
// back a shortcut that had been cleared.
TEST(ShortcutCodingTest, StoredFormsRoundTripAndBadValuesAreRefused) {
    const ShortcutSpec v{9, 768, "Shift+Super+V"};
    // The text is compared byte for byte, so the order of the fields and the absence of spaces are
    // part of the stored form.
    EXPECT_EQ(ShortcutCoding::encode(v), R"({"spec":{"keyCode":9,"modifiers":768,"display":"Shift+Super+V"}})");
    EXPECT_EQ(ShortcutCoding::encode(std::nullopt), "{}");
    // The last spec has a backslash, quotes and a non-ASCII letter in its text, so the round trip
    // depends on correct JSON escaping and UTF-8.
    for (const auto& spec : {std::optional<ShortcutSpec>(v), std::optional<ShortcutSpec>(),
                             std::optional<ShortcutSpec>(ShortcutSpec{42, 6400, "Ctrl+Alt+Super+\\ \"é\""})}) {
        const auto decoded = ShortcutCoding::decode(ShortcutCoding::encode(spec));
        EXPECT_TRUE(decoded.valid);
        EXPECT_EQ(decoded.spec, spec);
    }

    struct Case {
        const char* json;
        bool valid;
        std::optional<ShortcutSpec> spec;
    };
    // Numbers must be whole and fit 32 bits: 9.0 is read as 9, but 9.5 is refused. 4294967305 is
    // 2^32 + 9, which would pass as key 9 if it were cut to 32 bits before the range check.
    // Likewise 769 is the valid mask 768 plus bit 1, and here a stray bit refuses the value,
    // whereas a key press merely loses it.
    const Case cases[] = {
        // Read first as a bare spec, then wrapped.
        {R"({"keyCode":9,"modifiers":768,"display":"⇧⌘V"})", true, ShortcutSpec{9, 768, "⇧⌘V"}},
        {R"({"display":"x","modifiers":256,"keyCode":8,"extra":1})", true, ShortcutSpec{8, 256, "x"}},
        {R"({"spec":{"keyCode":9,"modifiers":768,"display":"V"}})", true, ShortcutSpec{9, 768, "V"}},
        {R"({"spec":{"keyCode":9.0,"modifiers":768,"display":"V"}})", true, ShortcutSpec{9, 768, "V"}},
        {R"({})", true, std::nullopt},
        {R"({"spec":null})", true, std::nullopt},
        // Refused: the default applies.
        {"", false, std::nullopt},
        {"not json", false, std::nullopt},
        {R"({"spec":{"keyCode":9,"modifiers":768}})", false, std::nullopt},
        {R"({"keyCode":9,"modifiers":768})", false, std::nullopt},
        {R"({"spec":{"keyCode":"9","modifiers":768,"display":"V"}})", false, std::nullopt},
        {R"({"spec":{"keyCode":9,"modifiers":768,"display":7}})", false, std::nullopt},
        {R"({"spec":{"keyCode":-9,"modifiers":768,"display":"V"}})", false, std::nullopt},
        {R"({"spec":{"keyCode":9.5,"modifiers":768,"display":"V"}})", false, std::nullopt},
        {R"({"spec":{"keyCode":4294967305,"modifiers":768,"display":"V"}})", false, std::nullopt},
        {R"({"spec":{"keyCode":10,"modifiers":768,"display":"§"}})", false, std::nullopt},     // unknown key
        {R"({"spec":{"keyCode":500,"modifiers":768,"display":"?"}})", false, std::nullopt},    // unknown key
        {R"({"spec":{"keyCode":55,"modifiers":768,"display":"Super"}})", false, std::nullopt}, // modifier key
        {R"({"spec":{"keyCode":9,"modifiers":0,"display":"V"}})", false, std::nullopt},        // no modifier
        {R"({"spec":{"keyCode":9,"modifiers":769,"display":"V"}})", false, std::nullopt},      // stray bit
        {R"({"spec":"Shift+Super+V"})", false, std::nullopt},
        {R"([9,768,"V"])", false, std::nullopt},
        {"null", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = ShortcutCoding::decode(QByteArray(c.json));
        EXPECT_EQ(decoded.valid, c.valid);
        EXPECT_EQ(decoded.spec, c.spec);
        // An error text is present exactly when the value is refused; an empty but valid setting
        // has none.
        EXPECT_EQ(decoded.error.isEmpty(), c.valid);
    }
}

// With nothing stored, quick paste falls back to command and plain text to shift. The same
// fallbacks return after good values are overwritten with bad ones, so an earlier choice must not
// linger.
TEST(ModifierChoiceTest, StoredChoicesFallBackAndNameTheLinuxKeys) {
    UserDefaults defaults;
    EXPECT_EQ(ModifierChoices::quickPaste(defaults), ModifierChoice::command);
    EXPECT_EQ(ModifierChoices::plainText(defaults), ModifierChoice::shift);
    defaults.set(QStringLiteral("quickPasteModifier"), QStringLiteral("option"));
    defaults.set(QStringLiteral("plainTextModifier"), QStringLiteral("control"));
    EXPECT_EQ(ModifierChoices::quickPaste(defaults), ModifierChoice::option);
    EXPECT_EQ(ModifierChoices::plainText(defaults), ModifierChoice::control);
    defaults.set(QStringLiteral("quickPasteModifier"), QStringLiteral("Command")); // no raw value
    defaults.set(QStringLiteral("plainTextModifier"), qint64(1));                  // not a text
    EXPECT_EQ(ModifierChoices::quickPaste(defaults), ModifierChoice::command);
    EXPECT_EQ(ModifierChoices::plainText(defaults), ModifierChoice::shift);

    struct Case {
        ModifierChoice choice;
        const char* raw;
        const char* display;
        Qt::KeyboardModifier qt;
    };
    const Case cases[] = {
        {ModifierChoice::command, "command", "Ctrl", Qt::ControlModifier},
        {ModifierChoice::option, "option", "Alt", Qt::AltModifier},
        {ModifierChoice::control, "control", "Super", Qt::MetaModifier},
        {ModifierChoice::shift, "shift", "Shift", Qt::ShiftModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(ModifierChoices::rawValue(c.choice), QString::fromLatin1(c.raw));
        EXPECT_EQ(ModifierChoices::fromRawValue(QString::fromLatin1(c.raw)), c.choice);
        EXPECT_EQ(ModifierChoices::display(c.choice), QString::fromLatin1(c.display));
        EXPECT_EQ(ModifierChoices::qtModifier(c.choice), c.qt);
        // The keypad flag is added to show that unrelated flags do not hide a held modifier.
        EXPECT_TRUE(ModifierChoices::isHeld(c.choice, c.qt | Qt::KeypadModifier));
    }
    // Command is held as Ctrl here, so Super, which Qt reports as MetaModifier, does not count.
    EXPECT_FALSE(ModifierChoices::isHeld(ModifierChoice::command, Qt::MetaModifier | Qt::ShiftModifier));
    EXPECT_EQ(ModifierChoices::fromRawValue(QString()), std::nullopt);
}
