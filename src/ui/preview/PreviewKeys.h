#pragma once

#include "core/ClipTypes.h"
#include "platform/ModifierChoice.h"
#include "ui/panel/PanelKeyTable.h"

// The keys of the open preview: the arrows keep moving the panel's selection, Return pastes, Ctrl+O
// opens the clip, Escape and Space close.
namespace PreviewKeys {

struct Action {
    enum class Kind { none, open, paste, moveSelection, close };
    Kind kind = Kind::none;
    int delta = 0;          // moveSelection
    bool plainText = false; // paste
    bool operator==(const Action&) const = default;
};

// Keys taken before a focused child of the preview sees them: bare Escape, and Ctrl+O or Ctrl+arrow
// with exactly Ctrl held. The others reach the preview only when no child took them.
bool interceptsBeforeFocus(const PanelKeyEvent& event);

// What a key does; `none` leaves it to its normal way. Up and down step by the grid's columns in the
// free window, by one elsewhere; the arrows ignore modifiers.
Action decide(const PanelKeyEvent& event, PanelPosition position, int windowGridColumns,
              ModifierChoice plainTextModifier);

} // namespace PreviewKeys
