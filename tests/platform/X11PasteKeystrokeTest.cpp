#include "platform/x11/X11PasteKeystroke.h"

#include <gtest/gtest.h>

TEST(X11PasteKeystroke, TerminalEmulatorsAreToldApartByWindowClass) {
    struct Case {
        const char* instance;
        const char* className;
        bool terminal;
    };
    const Case cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", true},
        {"konsole", "konsole", true},
        {"Alacritty", "Alacritty", true},
        {"kitty", "kitty", true},
        {"st-256color", "st-256color", true},
        {"xfce4-terminal", "Xfce4-terminal", true},
        {"gedit", "Gedit", false},
        {"Navigator", "firefox", false},
        {"code", "Code", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        EXPECT_EQ(X11PasteKeystroke::isTerminalEmulator(QString::fromLatin1(c.instance), QString::fromLatin1(c.className)),
                  c.terminal);
    }
}
