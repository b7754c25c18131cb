/*
 * Turns a key press into an answer for the open preview, working from its arguments alone and
 * keeping no state between calls. One function says whether the key is claimed ahead of a focused
 * child, the other what it does.
 */
#include "ui/preview/PreviewKeys.h"

#include "platform/KeyTable.h"

namespace PreviewKeys {
namespace {

namespace Code = KeyTable::Code;
constexpr quint32 oKey = 31;
constexpr quint32 keypadEnter = 76;

bool isArrow(quint32 code) {
    return code == Code::left || code == Code::right || code == Code::down || code == Code::up;
}

quint32 held(const PanelKeyEvent& e) {
    return e.modifiers & ModifierMask::all;
}

} // namespace

bool interceptsBeforeFocus(const PanelKeyEvent& e) {
    if (held(e) == 0)
        return e.code == Code::escape;
    // Compares for equality, so a second modifier within the mask leaves the key to the focused
    // child.
    return held(e) == ModifierMask::command && (e.code == oKey || isArrow(e.code));
}

Action decide(const PanelKeyEvent& e, PanelPosition position, int windowGridColumns, ModifierChoice plainTextModifier) {
    using Kind = Action::Kind;
    if (held(e) == ModifierMask::command && e.code == oKey)
        return {Kind::open};
    if (e.code == Code::returnKey || e.code == keypadEnter)
        return {Kind::paste, 0, (e.modifiers & ModifierChoices::mask(plainTextModifier)) != 0};
    // With 4 columns in the free window, Up gives -4 and Down 4; a count of 0 or 1 falls back to
    // 1, so the selection still moves.
    const int rows = position == PanelPosition::window && windowGridColumns > 1 ? windowGridColumns : 1;
    switch (e.code) {
    case Code::left:
        return {Kind::moveSelection, -1};
    case Code::right:
        return {Kind::moveSelection, 1};
    case Code::up:
        return {Kind::moveSelection, -rows};
    case Code::down:
        return {Kind::moveSelection, rows};
    case Code::escape:
    case Code::space:
        return {Kind::close};
    default:
        return {};
    }
}

} // namespace PreviewKeys
