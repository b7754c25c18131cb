#pragma once

#include "core/ClipTypes.h"
#include "platform/ModifierChoice.h"

#include <QString>
#include <Qt>
#include <optional>

class QKeyEvent;

// One key press as the panel's key table reads it: the virtual key code of the shared key table
// (a key position, whatever the layout), the modifiers as stored masks (inside our windows Command is
// Ctrl), and the text it types.
struct PanelKeyEvent {
    quint32 code = 0;
    quint32 modifiers = 0; // ModifierMask bits
    QString characters;

    // Nothing for a key the shared table does not know; its text still types.
    static PanelKeyEvent fromQt(const QKeyEvent& event);
};

// What the panel's state is when a key arrives.
struct PanelKeyState {
    bool searchFieldFocused = false;
    bool renamingPinboard = false;
    bool isSearching = false;
    bool previewOpen = false;
    int selectedCount = 0;
    int clipCount = 0;
    PanelPosition position = PanelPosition::bottom;
    int windowGridColumns = 1;
    ModifierChoice quickPaste = ModifierChoice::command;
    ModifierChoice plainText = ModifierChoice::shift;
};

// The command a key stands for. `none` leaves the key to its normal way.
struct PanelKeyCommand {
    enum class Kind {
        none,
        quickPaste,       // number: the digit; flag: as plain text
        selectAll,
        focusSearchField,
        jumpToHistory,
        undoLast,
        copySelection,    // flag: as plain text
        editSelected,
        renameSelected,
        openFocused,
        pasteSelection,   // flag: as plain text
        openSettings,
        newClip,
        clearHistory,
        deleteSelected,
        moveSelection,    // number: the step; flag: extend
        cancelRename,
        endSearch,
        hidePanel,
        closePreview,
        switchPinboard,   // number: -1 or 1
        showPreview,
        beginSearch,      // text: what was typed
    };
    Kind kind = Kind::none;
    int number = 0;
    bool flag = false;
    QString text;

    bool consumed() const { return kind != Kind::none; }
    bool operator==(const PanelKeyCommand&) const = default;
};

namespace PanelKeyTable {
// Every key that reaches the cards is decided here; the first rule that applies wins.
PanelKeyCommand decide(const PanelKeyEvent& event, const PanelKeyState& state);
} // namespace PanelKeyTable
