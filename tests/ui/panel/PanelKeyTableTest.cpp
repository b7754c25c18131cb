/*
 * Checks how the panel turns a key press into a command, as a decision from two values: the key
 * event and a snapshot of the panel's state. Nothing is carried out here; the result is a command
 * with a kind, a number, a flag and a text, compared as a whole. The first test feeds key codes
 * straight into the table, one row per situation. The second starts from real Qt events and so
 * also covers their translation into codes and modifiers. An empty command means the key is not
 * consumed and stays free for others, such as a text field.
 */
#include "../UiTestSupport.h"

#include "platform/KeyTable.h"
#include "ui/panel/PanelKeyTable.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

using Kind = PanelKeyCommand::Kind;
// cmd is what Qt's ControlModifier is translated to, so the rows named Ctrl use it. ctl is a
// separate bit that does not make a key a command shortcut.
constexpr quint32 cmd = ModifierMask::command, shift = ModifierMask::shift, opt = ModifierMask::option,
                  ctl = ModifierMask::control;

// Without characters a key cannot start a search, so the typing rows have to pass their text as
// well as a code.
PanelKeyEvent key(quint32 code, quint32 modifiers = 0, const QString& characters = {}) {
    return {code, modifiers, characters};
}

// What number and flag mean depends on the kind. For quickPaste they are the card counted from 1
// and plain text; for moveSelection a signed step and whether the selection is extended; for
// switchPinboard the number is the direction. The text stays empty, so rows expecting beginSearch
// write the command out in full.
PanelKeyCommand cmdOf(Kind kind, int number = 0, bool flag = false) {
    return {kind, number, flag, {}};
}

// The starting point for the states below: cards have the keyboard, one is selected and no search,
// rename or preview is open. The modifier choices keep their defaults, under which the rows expect
// Ctrl for quick paste and Shift for plain text.
PanelKeyState cards(int clips = 10) {
    PanelKeyState s;
    s.clipCount = clips;
    s.selectedCount = 1;
    return s;
}

} // namespace

TEST(PanelKeyTable, EventsToCommands) {
    PanelKeyState field = cards();
    field.isSearching = true;
    field.searchFieldFocused = true;
    // A search is running but the cards have the keyboard. Escape and Tab then go back to the
    // field, whereas Escape inside the field ends the search; the two flags must therefore be kept
    // apart.
    PanelKeyState searchOnCards = cards();
    searchOnCards.isSearching = true;
    PanelKeyState renaming = cards();
    renaming.renamingPinboard = true;
    PanelKeyState preview = cards();
    preview.previewOpen = true;
    // Plain Backspace deletes from two selected cards on; with one it is left alone and Ctrl is
    // needed.
    PanelKeyState twoSelected = cards();
    twoSelected.selectedCount = 2;
    PanelKeyState optionQuick = cards();
    // The choice replaces Ctrl rather than adding to it: Alt+3 pastes the third card and Ctrl+3 is
    // no longer consumed.
    optionQuick.quickPaste = ModifierChoice::option;
    PanelKeyState commandPlain = cards();
    commandPlain.plainText = ModifierChoice::command;
    PanelKeyState grid = cards();
    // Up and Down step by a row in the window and by one card in the strip: with four columns,
    // Down gives 4 and Up gives -4.
    grid.position = PanelPosition::window;
    grid.windowGridColumns = 4;
    PanelKeyState gridOne = grid;
    gridOne.windowGridColumns = 1;

    struct Case {
        const char* name;
        PanelKeyEvent event;
        PanelKeyState state;
        PanelKeyCommand expected;
    };
    // Digit codes do not run in order (1 is 18, 5 is 23, 9 is 25), so a digit cannot be had by
    // subtracting a base. Going to an end is sent as a step of the whole clip count: with ten
    // cards, 10 or -10, more than the nine steps that can separate any card from the end.
    const std::vector<Case> cases = {
        // Quick paste: main-row digits only, with the chosen modifiers.
        {"Ctrl+1 pastes the first card", key(18, cmd), cards(), cmdOf(Kind::quickPaste, 1, false)},
        {"Ctrl+Shift+1 as plain text", key(18, cmd | shift), cards(), cmdOf(Kind::quickPaste, 1, true)},
        {"Ctrl+9", key(25, cmd), cards(), cmdOf(Kind::quickPaste, 9, false)},
        {"Ctrl+5 (its code is 23)", key(23, cmd), cards(), cmdOf(Kind::quickPaste, 5, false)},
        {"Ctrl+0 is not a quick paste and not consumed", key(29, cmd), cards(), {}},
        {"keypad 1 is not a quick paste", key(83, cmd), cards(), {}},
        {"Alt+3 with the Alt choice", key(20, opt), optionQuick, cmdOf(Kind::quickPaste, 3, false)},
        {"Ctrl+3 with the Alt choice", key(20, cmd), optionQuick, {}},
        {"no quick paste while the field has the keys", key(18, cmd), field, {}},
        // Command shortcuts.
        {"Ctrl+A", key(0, cmd), cards(), cmdOf(Kind::selectAll)},
        {"Ctrl+A in the field stays with the text", key(0, cmd), field, {}},
        {"Ctrl+F also in the field", key(3, cmd), field, cmdOf(Kind::focusSearchField)},
        {"Ctrl+G also in the field", key(5, cmd), field, cmdOf(Kind::jumpToHistory)},
        {"Ctrl+F not while renaming", key(3, cmd), renaming, {}},
        {"Ctrl+Z", key(6, cmd), cards(), cmdOf(Kind::undoLast)},
        {"Ctrl+Shift+Z is not consumed", key(6, cmd | shift), cards(), {}},
        {"Ctrl+C", key(8, cmd), cards(), cmdOf(Kind::copySelection, 0, false)},
        {"Ctrl+Shift+C as plain text", key(8, cmd | shift), cards(), cmdOf(Kind::copySelection, 0, true)},
        {"Ctrl+E", key(14, cmd), cards(), cmdOf(Kind::editSelected)},
        {"Ctrl+R", key(15, cmd), cards(), cmdOf(Kind::renameSelected)},
        {"Ctrl+O", key(31, cmd), cards(), cmdOf(Kind::openFocused)},
        {"Ctrl+Return not with the Shift plain-text choice", key(36, cmd), cards(), {}},
        {"Ctrl+Return with the Ctrl plain-text choice", key(36, cmd), commandPlain,
         cmdOf(Kind::pasteSelection, 0, true)},
        {"Ctrl+keypad Enter likewise", key(76, cmd), commandPlain, cmdOf(Kind::pasteSelection, 0, true)},
        {"Ctrl+comma", key(43, cmd), cards(), cmdOf(Kind::openSettings)},
        {"Ctrl+N", key(45, cmd), cards(), cmdOf(Kind::newClip)},
        {"Ctrl+Backspace deletes even one", key(51, cmd), cards(), cmdOf(Kind::deleteSelected)},
        {"Ctrl+Delete", key(117, cmd), cards(), cmdOf(Kind::deleteSelected)},
        {"Ctrl+Shift+Backspace clears the history", key(51, cmd | shift), cards(), cmdOf(Kind::clearHistory)},
        {"Ctrl+Down to the last card", key(125, cmd), cards(10), cmdOf(Kind::moveSelection, 10, false)},
        {"Ctrl+Shift+Up extends to the first", key(126, cmd | shift), cards(10),
         cmdOf(Kind::moveSelection, -10, true)},
        {"Ctrl+Escape is not consumed", key(53, cmd), cards(), {}},
        {"Ctrl+Q is not ours", key(12, cmd), cards(), {}},
        // Escape unwinds one level.
        {"Escape cancels a rename only", key(53), renaming, cmdOf(Kind::cancelRename)},
        {"Escape on the cards while searching focuses the field", key(53), searchOnCards,
         cmdOf(Kind::focusSearchField)},
        {"Escape in the field ends the search", key(53), field, cmdOf(Kind::endSearch)},
        {"Escape with nothing open hides the panel", key(53), cards(), cmdOf(Kind::hidePanel)},
        {"Escape closes an open preview first", key(53), preview, cmdOf(Kind::closePreview)},
        // Text fields keep plain keys.
        {"Return in the field is the field's", key(36), field, {}},
        {"a letter while renaming is the field's", key(0, 0, QStringLiteral("a")), renaming, {}},
        // Navigation on the cards.
        {"Return pastes", key(36), cards(), cmdOf(Kind::pasteSelection, 0, false)},
        {"Shift+Return pastes plain text", key(36, shift), cards(), cmdOf(Kind::pasteSelection, 0, true)},
        {"keypad Enter pastes", key(76), cards(), cmdOf(Kind::pasteSelection, 0, false)},
        {"Tab next pinboard", key(48), cards(), cmdOf(Kind::switchPinboard, 1)},
        {"Shift+Tab previous pinboard", key(48, shift), cards(), cmdOf(Kind::switchPinboard, -1)},
        {"Tab while searching focuses the field", key(48), searchOnCards, cmdOf(Kind::focusSearchField)},
        {"Space previews", key(49, 0, QStringLiteral(" ")), cards(), cmdOf(Kind::showPreview)},
        {"Backspace with one selected is not consumed", key(51), cards(), {}},
        {"Backspace with two selected deletes", key(51), twoSelected, cmdOf(Kind::deleteSelected)},
        {"Home", key(115, shift), cards(10), cmdOf(Kind::moveSelection, -10, true)},
        {"End", key(119), cards(10), cmdOf(Kind::moveSelection, 10, false)},
        {"Left", key(123), cards(), cmdOf(Kind::moveSelection, -1, false)},
        {"Shift+Right", key(124, shift), cards(), cmdOf(Kind::moveSelection, 1, true)},
        {"Down in the strip moves one card", key(125), cards(), cmdOf(Kind::moveSelection, 1, false)},
        {"Down in a grid of four moves a row", key(125), grid, cmdOf(Kind::moveSelection, 4, false)},
        {"Up in a grid of four", key(126), grid, cmdOf(Kind::moveSelection, -4, false)},
        {"a one-column grid steps one", key(125), gridOne, cmdOf(Kind::moveSelection, 1, false)},
        // Typing.
        {"a letter starts a search", key(0, 0, QStringLiteral("a")), cards(),
         {Kind::beginSearch, 0, false, QStringLiteral("a")}},
        {"Super+a still types (Control is not Command)", key(0, ctl, QStringLiteral("a")), cards(),
         {Kind::beginSearch, 0, false, QStringLiteral("a")}},
        {"a control character does not", key(0xFFFF, 0, QStringLiteral("\x7f")), cards(), {}},
        {"a format character does not", key(0xFFFF, 0, QString(QChar(0x200B))), cards(), {}},
        {"no characters, nothing", key(0xFFFF), cards(), {}},
    };
    for (const Case& c : cases) {
        const PanelKeyCommand got = PanelKeyTable::decide(c.event, c.state);
        // The typed text is compared too but is missing from this message, so a row may fail with
        // kind, number and flag all as expected.
        EXPECT_EQ(got, c.expected) << c.name << ": got kind " << int(got.kind) << " number " << got.number
                                   << " flag " << got.flag;
    }
}

// Qt key events reach the table through the shared key-code table, whatever the layout's text.
TEST(PanelKeyTable, QtEventsThroughTheSharedTable) {
    // Ctrl with the 1 key has to arrive as code 18 with the command bit, the same pair the first
    // row of the table above uses.
    const QKeyEvent ctrlOne(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier, QStringLiteral("1"));
    const PanelKeyEvent one = PanelKeyEvent::fromQt(ctrlOne);
    EXPECT_EQ(one.code, 18u);
    EXPECT_EQ(one.modifiers, ModifierMask::command);
    EXPECT_EQ(PanelKeyTable::decide(one, cards()), cmdOf(Kind::quickPaste, 1, false));

    // Shift+1 gives "!" on a US layout: still the 1 key.
    const QKeyEvent bang(QEvent::KeyPress, Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier,
                         QStringLiteral("!"));
    // Qt reports the shifted key as Key_Exclam, not Key_1. Both must lead to code 18, or
    // plain-text quick paste would miss the digit; Shift then sets the flag.
    EXPECT_EQ(PanelKeyTable::decide(PanelKeyEvent::fromQt(bang), cards()), cmdOf(Kind::quickPaste, 1, true));

    // Differs from the first event just by KeypadModifier. The translation has to heed it, since
    // Key_1 alone would give the main-row digit and paste a card.
    const QKeyEvent keypadOne(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier,
                              QStringLiteral("1"));
    EXPECT_FALSE(PanelKeyTable::decide(PanelKeyEvent::fromQt(keypadOne), cards()).consumed());

    // Escape brings a control character as its text. The key itself decides, so the panel hides
    // and no search begins.
    const QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    EXPECT_EQ(PanelKeyTable::decide(PanelKeyEvent::fromQt(escape), cards()), cmdOf(Kind::hidePanel));

    // Qt key 0 names no key, so the text alone has to start the search; letters beyond the known
    // key codes can be typed this way.
    const QKeyEvent umlaut(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("ü"));
    EXPECT_EQ(PanelKeyTable::decide(PanelKeyEvent::fromQt(umlaut), cards()),
              (PanelKeyCommand{Kind::beginSearch, 0, false, QStringLiteral("ü")}));
}
