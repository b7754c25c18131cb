/*
 * Decides what a key press in the panel means without carrying it out. PanelKeyEvent::fromQt
 * reduces a Qt event to a key code, a modifier mask and its text; decide then tries its rules in a
 * fixed order, and the first that applies settles the answer. An empty command leaves the key to
 * the caller. The answer depends on the event and the state passed in, so the order of the rules
 * is what must be kept when adding one.
 */
#include "ui/panel/PanelKeyTable.h"

#include "platform/KeyTable.h"

#include <QKeyEvent>
#include <array>

namespace {

using Kind = PanelKeyCommand::Kind;

// Key codes of the table below (positions of the ANSI keyboard).
namespace Code {
// Event codes from KeyTable::fromKeyEvent are compared with these, so both must use the same
// numbering.
constexpr quint32 a = 0, f = 3, g = 5, z = 6, c = 8, e = 14, r = 15, o = 31, comma = 43, n = 45;
constexpr quint32 keypadEnter = 76, home = 115, end = 119;
using namespace KeyTable::Code;
} // namespace Code

// The digit keys of the main row, 1 to 9 (the keypad does not quick-paste).
constexpr std::array<quint32, 9> digitCodes{18, 19, 20, 21, 23, 22, 26, 28, 25};

bool held(quint32 modifiers, quint32 mask) {
    // Further modifiers may be down as well. A zero mask has to be refused, as (modifiers & 0) ==
    // 0 would hold for any key.
    return mask != 0 && (modifiers & mask) == mask;
}

PanelKeyCommand make(Kind kind, int number = 0, bool flag = false) {
    return {kind, number, flag, {}};
}

bool isReturn(quint32 code) {
    return code == Code::returnKey || code == Code::keypadEnter;
}

// Cc and Cf: keys like Escape or arrows carry such characters and never type.
bool typesText(const QString& characters) {
    if (characters.isEmpty())
        return false;
    // Read as whole code points, so a character stored as a surrogate pair is judged once and not
    // by its halves. A single control or format character rejects the whole text.
    for (const char32_t c : characters.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

// During text entry most shortcuts here return an empty command, which leaves them to the field
// being edited.
PanelKeyCommand withCommand(const PanelKeyEvent& e, const PanelKeyState& s, bool textEntry) {
    const bool shift = held(e.modifiers, ModifierMask::shift);
    const int all = s.clipCount;
    switch (e.code) {
    case Code::a:
        return textEntry ? PanelKeyCommand{} : make(Kind::selectAll);
    case Code::f:
        // Checks renaming rather than textEntry, so it also works from inside the search field;
        // the same goes for jumping to the history.
        return s.renamingPinboard ? PanelKeyCommand{} : make(Kind::focusSearchField);
    case Code::g:
        return s.renamingPinboard ? PanelKeyCommand{} : make(Kind::jumpToHistory);
    case Code::z:
        return textEntry || shift ? PanelKeyCommand{} : make(Kind::undoLast);
    case Code::c:
        return textEntry ? PanelKeyCommand{} : make(Kind::copySelection, 0, shift);
    case Code::e:
        return textEntry ? PanelKeyCommand{} : make(Kind::editSelected);
    case Code::r:
        return textEntry ? PanelKeyCommand{} : make(Kind::renameSelected);
    case Code::o:
        return textEntry ? PanelKeyCommand{} : make(Kind::openFocused);
    case Code::returnKey:
    case Code::keypadEnter:
        // Unless Command is the plain text modifier, Command+Return stays unused: decide returns
        // this answer as it is and does not go on to its own Return rule.
        return textEntry || s.plainText != ModifierChoice::command ? PanelKeyCommand{}
                                                                   : make(Kind::pasteSelection, 0, true);
    case Code::comma:
        return textEntry ? PanelKeyCommand{} : make(Kind::openSettings);
    case Code::n:
        return textEntry ? PanelKeyCommand{} : make(Kind::newClip);
    case Code::backspace:
    case Code::forwardDelete:
        if (textEntry)
            return {};
        return shift ? make(Kind::clearHistory) : make(Kind::deleteSelected);
    case Code::down:
        // A step of the full clip count is longer than any way to an end: with 40 clips the
        // farthest is 39 away.
        return textEntry ? PanelKeyCommand{} : make(Kind::moveSelection, all, shift);
    case Code::up:
        return textEntry ? PanelKeyCommand{} : make(Kind::moveSelection, -all, shift);
    default:
        return {};
    }
}

} // namespace

PanelKeyEvent PanelKeyEvent::fromQt(const QKeyEvent& event) {
    PanelKeyEvent e;
    const std::optional<quint32> code =
        KeyTable::fromKeyEvent(event.key(), event.modifiers(), event.nativeVirtualKey());
    // An unknown key gets a code no rule names, so only its text counts.
    e.code = code.value_or(0xFFFF);
    // Shift+Tab arrives as its own key.
    if (event.key() == Qt::Key_Backtab)
        e.code = KeyTable::Code::tab;
    e.modifiers = ModifierMask::fromQt(event.modifiers(), ModifierMask::Context::window);
    e.characters = event.text();
    return e;
}

namespace PanelKeyTable {

PanelKeyCommand decide(const PanelKeyEvent& e, const PanelKeyState& s) {
    const bool textEntry = s.searchFieldFocused || s.renamingPinboard;
    const bool command = held(e.modifiers, ModifierMask::command);
    const bool shift = held(e.modifiers, ModifierMask::shift);

    // 1. Quick paste.
    if (!textEntry && held(e.modifiers, ModifierChoices::mask(s.quickPaste))) {
        // The codes do not rise with the digits, so the digit comes from the index: code 23 is at
        // index 4 and gives 5, code 22 at index 5 gives 6. This runs before the Command rule,
        // which would otherwise take the digits when Command is the quick paste modifier.
        for (size_t i = 0; i < digitCodes.size(); ++i) {
            if (digitCodes[i] == e.code)
                return make(Kind::quickPaste, static_cast<int>(i) + 1,
                            held(e.modifiers, ModifierChoices::mask(s.plainText)));
        }
    }
    // 2. Command shortcuts.
    if (command)
        return withCommand(e, s, textEntry);
    // 3. Escape unwinds one level at a time.
    if (e.code == Code::escape) {
        // Handled before the text field rule so that it works inside fields. With a search and a
        // preview open and the focus in the list, successive presses focus the field, end the
        // search, close the preview and hide the panel.
        if (s.renamingPinboard)
            return make(Kind::cancelRename);
        if (s.isSearching && !s.searchFieldFocused)
            return make(Kind::focusSearchField);
        if (s.isSearching)
            return make(Kind::endSearch);
        if (!s.previewOpen)
            return make(Kind::hidePanel);
        return make(Kind::closePreview);
    }
    // 4. Text fields keep their keys.
    if (textEntry)
        return {};
    // 5. Navigation.
    const int step = s.position == PanelPosition::window && s.windowGridColumns >= 2 ? s.windowGridColumns : 1;
    if (isReturn(e.code))
        return make(Kind::pasteSelection, 0, held(e.modifiers, ModifierChoices::mask(s.plainText)));
    switch (e.code) {
    case Code::tab:
        if (s.isSearching)
            return make(Kind::focusSearchField);
        return make(Kind::switchPinboard, shift ? -1 : 1);
    case Code::space:
        return make(Kind::showPreview);
    case Code::backspace:
        // With fewer than two clips selected the key is left unused; Command+Backspace has no such
        // limit.
        return s.selectedCount >= 2 ? make(Kind::deleteSelected) : PanelKeyCommand{};
    case Code::home:
        return make(Kind::moveSelection, -s.clipCount, shift);
    case Code::end:
        return make(Kind::moveSelection, s.clipCount, shift);
    case Code::left:
        return make(Kind::moveSelection, -1, shift);
    case Code::right:
        return make(Kind::moveSelection, 1, shift);
    // A free window with 4 columns moves by 4, one row down; elsewhere, or with a single column,
    // the step is 1 and Down equals Right.
    case Code::down:
        return make(Kind::moveSelection, step, shift);
    case Code::up:
        return make(Kind::moveSelection, -step, shift);
    // Keys named above have already returned, so Space shows the preview and cannot start a
    // search.
    default:
        break;
    }
    // 6. Typing opens the search.
    if (typesText(e.characters))
        return {Kind::beginSearch, 0, false, e.characters};
    return {};
}

} // namespace PanelKeyTable
