#pragma once

#include <QtGlobal>
#include <optional>

// The window that receives a paste: a top-level window of another application.
struct PasteTarget {
    quint32 window = 0;
    bool operator==(const PasteTarget&) const = default;
};

// Bringing a window to the front and sending it the paste keystroke. On X11 the keystroke goes
// through XTest to whatever has the keyboard, which is why callers check the active window first.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;

    // Whether keys can be sent at all: an X11 session whose server has XTest.
    virtual bool isTrusted() = 0;
    // The active top-level window now; absent when none is active.
    virtual std::optional<PasteTarget> activeWindow() = 0;
    // The window has the keyboard: the input focus is on it or inside it. A window manager may name a
    // window active a moment before it hands it the focus, and keys sent meanwhile go elsewhere.
    virtual bool hasKeyboard(const PasteTarget& target) = 0;
    // The window still exists.
    virtual bool isAlive(const PasteTarget& target) = 0;
    // Asks the window manager to activate the window; false when the request could not be made.
    virtual bool activate(const PasteTarget& target) = 0;
    // Releases held modifier keys and sends the target's paste keystroke (Ctrl+V, or what its program
    // pastes the clipboard with) while the target is the active window with the keyboard. True when the
    // key-down was sent.
    virtual bool send(const PasteTarget& target) = 0;
};
