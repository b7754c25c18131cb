/*
 * Runs a table of key presses through PasteKeyRule::accepts, which decides from its three
 * arguments alone. V with Ctrl is a paste, also with Shift or Alt added, but Super or a repeat
 * rules it out.
 */
#include "platform/PasteKeyObserver.h"

#include <gtest/gtest.h>

// Ctrl stands for Command and Super for Control, as everywhere in our keys.
TEST(PasteKeyRule, WhichPressesArePastes) {
    struct Case {
        const char* name;
        bool letter;
        PasteKeyRule::Held held;
        bool repeat;
        bool paste;
    };
    // The flags in Held are Ctrl, Shift, Alt and Super, in that order.
    const Case cases[] = {
        {"Ctrl+V", true, {true, false, false, false}, false, true},
        {"Ctrl+Shift+V, as terminals paste", true, {true, true, false, false}, false, true},
        {"Ctrl+Alt+V", true, {true, false, true, false}, false, true},
        {"Ctrl+Super+V", true, {true, false, false, true}, false, false},
        {"V alone", true, {}, false, false},
        {"Shift+V", true, {false, true, false, false}, false, false},
        {"held Ctrl+V repeating", true, {true, false, false, false}, true, false},
        {"Ctrl with another letter", false, {true, false, false, false}, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasteKeyRule::accepts(c.letter, c.held, c.repeat), c.paste) << c.name;
}
