/*
 * Checks which paste shortcut is sent to a window, given the instance and class names it reports.
 * Known terminals get their own shortcut, and other windows, including one with empty names, get
 * Ctrl+V.
 */
#include "platform/x11/X11PasteKeystroke.h"

#include <gtest/gtest.h>

TEST(X11PasteKeystroke, ThePasteKeyIsChosenByWindowClass) {
    using Key = X11PasteKeystroke::PasteKey;
    struct Case {
        const char* instance;
        const char* className;
        Key key;
    };
    // The class decides when the two names disagree: instance "rxvt" with class "XTerm" is treated
    // as xterm. Names must match as a whole, since "Xtermish" gets plain Ctrl+V although it starts
    // like xterm.
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", Key::controlShiftV},
        {"konsole", "konsole", Key::controlShiftV},
        {"Alacritty", "Alacritty", Key::controlShiftV},
        {"kitty", "kitty", Key::controlShiftV},
        {"st-256color", "st-256color", Key::controlShiftV},
        {"xfce4-terminal", "Xfce4-terminal", Key::controlShiftV},
        // xterm pastes only PRIMARY; a renamed instance keeps its class.
        {"xterm", "XTerm", Key::shiftInsert},
        {"uxterm", "UXTerm", Key::shiftInsert},
        {"mywork", "XTerm", Key::shiftInsert},
        {"rxvt", "XTerm", Key::shiftInsert},
        // urxvt takes CLIPBOARD with Ctrl+Meta+V, whatever its instance is called.
        {"urxvt", "URxvt", Key::controlAltV},
        {"scratchpad", "URxvt", Key::controlAltV},
        {"gedit", "Gedit", Key::controlV},
        {"Navigator", "firefox", Key::controlV},
        {"code", "Code", Key::controlV},
        {"xtermish", "Xtermish", Key::controlV},
        {"", "", Key::controlV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instance) + " / " + c.className);
        EXPECT_EQ(X11PasteKeystroke::pasteKeyFor(QString::fromLatin1(c.instance), QString::fromLatin1(c.className)),
                  c.key);
    }
}
