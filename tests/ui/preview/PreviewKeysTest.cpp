/*
 * Checks the two decisions made for a key press in the preview. interceptsBeforeFocus says whether
 * the key is taken before a focused child sees it, and decide says what the key does, given the
 * panel's position, its column count and the chosen plain-text modifier. Both take a plain event
 * value and are tested without a window.
 */
#include "platform/KeyTable.h"
#include "ui/preview/PreviewKeys.h"

#include <gtest/gtest.h>

namespace {

using Action = PreviewKeys::Action;
using Kind = Action::Kind;
using namespace ModifierMask;

// No modifiers by default, which is what the rows call a bare key.
PanelKeyEvent key(quint32 code, quint32 modifiers = 0) {
    PanelKeyEvent e;
    e.code = code;
    e.modifiers = modifiers;
    return e;
}

constexpr quint32 escape = 53, space = 49, returnKey = 36, keypadEnter = 76, o = 31, a = 0;
constexpr quint32 left = 123, right = 124, down = 125, up = 126;

} // namespace

TEST(PreviewKeys, OnlyBareEscapeAndExactlyCtrlWithOOrAnArrowGoBeforeAFocusedChild) {
    struct Case {
        const char* name;
        PanelKeyEvent event;
        bool intercepted;
    };
    // The rows named Ctrl pass command and those named Alt pass option. The match is exact: one
    // extra modifier leaves the key to the child, as do bare arrows, which a text view needs for
    // scrolling.
    const std::vector<Case> cases = {
        {"Escape", key(escape), true},
        {"Shift+Escape", key(escape, shift), false},
        {"Ctrl+O", key(o, command), true},
        {"Shift+Ctrl+O", key(o, command | shift), false},
        {"Ctrl+Left", key(left, command), true},
        {"Ctrl+Up", key(up, command), true},
        {"Alt+Ctrl+Down", key(down, command | option), false},
        {"bare Left", key(left), false},
        {"Space", key(space), false},
        {"Return", key(returnKey), false},
        {"bare O", key(o), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewKeys::interceptsBeforeFocus(c.event), c.intercepted) << c.name;
}

TEST(PreviewKeys, WhatEachKeyDoes) {
    struct Case {
        const char* name;
        PanelKeyEvent event;
        PanelPosition position;
        int columns;
        // An empty Action means the key is not handled. The second value is the signed selection
        // step, the third whether to paste as plain text.
        Action expected;
    };
    const auto bottom = PanelPosition::bottom;
    const auto window = PanelPosition::window;
    // Only Up and Down in the window position use the column count: 3 columns make Up a step of
    // -3. With 0 columns the step is still -1, so the key never turns into a move of nothing.
    const std::vector<Case> cases = {
        {"Ctrl+O opens", key(o, command), bottom, 1, {Kind::open}},
        {"Shift+Ctrl+O is not the preview's", key(o, command | shift), bottom, 1, {}},
        {"Return pastes", key(returnKey), bottom, 1, {Kind::paste, 0, false}},
        {"Shift+Return pastes plain text", key(returnKey, shift), bottom, 1, {Kind::paste, 0, true}},
        {"keypad Enter pastes", key(keypadEnter), bottom, 1, {Kind::paste, 0, false}},
        {"Left", key(left), bottom, 4, {Kind::moveSelection, -1}},
        {"Right", key(right), bottom, 4, {Kind::moveSelection, 1}},
        {"Up in a strip moves by one whatever the grid", key(up), bottom, 4, {Kind::moveSelection, -1}},
        {"Down in the window moves a grid row", key(down), window, 4, {Kind::moveSelection, 4}},
        {"Up in the window moves a grid row", key(up), window, 3, {Kind::moveSelection, -3}},
        {"one column: by one", key(down), window, 1, {Kind::moveSelection, 1}},
        {"no columns yet: by one", key(up), window, 0, {Kind::moveSelection, -1}},
        {"arrows ignore modifiers", key(right, command | shift), bottom, 1, {Kind::moveSelection, 1}},
        {"Escape closes", key(escape), bottom, 1, {Kind::close}},
        {"Space closes", key(space), bottom, 1, {Kind::close}},
        {"other keys are left alone", key(a), bottom, 1, {}},
    };
    for (const Case& c : cases) {
        // Shift is the plain-text modifier for the whole table, which is why Shift+Return expects
        // true there.
        EXPECT_EQ(PreviewKeys::decide(c.event, c.position, c.columns, ModifierChoice::shift), c.expected) << c.name;
    }
    // The plain-text modifier is the user's choice.
    EXPECT_EQ(PreviewKeys::decide(key(returnKey, option), bottom, 1, ModifierChoice::option),
              (Action{Kind::paste, 0, true}));
    // With Option chosen, Shift loses its meaning: Return still pastes, but with formatting.
    EXPECT_EQ(PreviewKeys::decide(key(returnKey, shift), bottom, 1, ModifierChoice::option),
              (Action{Kind::paste, 0, false}));
}
